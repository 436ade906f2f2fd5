#!/usr/bin/env python3
"""Raw grab of an X screen: XGetImage of the root window (or a rectangle of it,
or of one window's area), decoded by the root visual's channel masks.

Pixel values come back at the screen's own channel precision (5 bits per
channel on a 15-bit screen, 10 on a 30-bit one), so a picture can be judged
exactly, not through the colour maps an X window dump reads.

Python standard library only (ctypes over libX11, zlib for the PNG).

    python3 tools/xgrab.py [--display D] [--window ID | --rect X Y W H] OUT.png
"""
import argparse
import ctypes
import ctypes.util
import os
import struct
import sys
import zlib

__all__ = ["GrabError", "Grab", "grab", "window_rect", "viewable_windows", "screen_size", "widen", "write_png"]


class GrabError(Exception):
    """The display, window or visual cannot be grabbed or decoded."""


# ---------------------------------------------------------------- libX11

class _Visual(ctypes.Structure):
    _fields_ = [("ext_data", ctypes.c_void_p), ("visualid", ctypes.c_ulong), ("c_class", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("bits_per_rgb", ctypes.c_int), ("map_entries", ctypes.c_int)]


class _ImageFuncs(ctypes.Structure):
    _fields_ = [("create_image", ctypes.c_void_p),
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)),
                ("get_pixel", ctypes.c_void_p), ("put_pixel", ctypes.c_void_p),
                ("sub_image", ctypes.c_void_p), ("add_pixel", ctypes.c_void_p)]


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p), ("f", _ImageFuncs)]


class _XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p), ("resourceid", ctypes.c_ulong),
                ("serial", ctypes.c_ulong), ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_IS_VIEWABLE = 2
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_XErrorEvent))
_ZPIXMAP = 2
_LSB_FIRST = 0
_ALL_PLANES = ctypes.c_ulong(-1).value
VISUAL_CLASSES = {0: "StaticGray", 1: "GrayScale", 2: "StaticColor", 3: "PseudoColor",
                  4: "TrueColor", 5: "DirectColor"}

_lib = None
# X errors are recorded here instead of ending the process (Xlib's default).
_errors = []


@_ERROR_HANDLER
def _on_error(_display, event):
    _errors.append((event.contents.error_code, event.contents.request_code))
    return 0


def _x11():
    global _lib
    if _lib is None:
        name = ctypes.util.find_library("X11") or "libX11.so.6"
        try:
            lib = ctypes.CDLL(name)
        except OSError as e:
            raise GrabError("cannot load libX11 (%s): %s" % (name, e)) from None
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        lib.XDefaultScreen.argtypes = [ctypes.c_void_p]
        lib.XRootWindow.restype = ctypes.c_ulong
        lib.XRootWindow.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XDefaultVisual.restype = ctypes.POINTER(_Visual)
        lib.XDefaultVisual.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XDefaultDepth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XGetImage.restype = ctypes.POINTER(_XImage)
        lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        lib.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                     ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint),
                                     ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint)]
        lib.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                              ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                              ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XWindowAttributes)]
        lib.XFree.argtypes = [ctypes.c_void_p]
        lib.XSetErrorHandler.restype = ctypes.c_void_p
        lib.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
        lib.XSetErrorHandler(_on_error)
        _lib = lib
    return _lib


class _Connection:
    def __init__(self, display_name):
        self.lib = _x11()
        name = display_name if display_name is not None else os.environ.get("DISPLAY", "")
        self.dpy = self.lib.XOpenDisplay(name.encode() if name else None)
        if not self.dpy:
            raise GrabError("cannot open X display %r" % name)
        self.screen = self.lib.XDefaultScreen(self.dpy)
        self.root = self.lib.XRootWindow(self.dpy, self.screen)

    def __enter__(self):
        del _errors[:]
        return self

    def __exit__(self, *exc):
        self.lib.XCloseDisplay(self.dpy)

    def check(self, what):
        self.lib.XSync(self.dpy, 0)
        if _errors:
            code, request = _errors[0]
            del _errors[:]
            raise GrabError("%s: X error %d (request %d)" % (what, code, request))


# ---------------------------------------------------------------- decoding

def _shift(mask):
    return (mask & -mask).bit_length() - 1


def _bits(mask):
    shifted = mask >> _shift(mask) if mask else 0
    if shifted & (shifted + 1):
        raise GrabError("channel mask %#x is not one run of bits" % mask)
    return shifted.bit_length()


def widen(value, bits, to=8):
    """A channel value of `bits` bits at `to` bits: its top bits, or its bits repeated below it."""
    if bits <= 0:
        return 0
    if bits >= to:
        return value >> (bits - to)
    out, have = 0, 0
    while have < to:
        out = (out << bits) | value
        have += bits
    return out >> (have - to)


class Grab:
    """One grabbed rectangle: pixel(x, y) is (r, g, b) at the screen's precision."""

    def __init__(self, width, height, bits, visual_class, masks, bytes_per_pixel, bytes_per_line, byteorder,
                 data):
        self.width = width
        self.height = height
        self.bits = bits
        self.visual_class = visual_class
        self.masks = masks
        self._bytes = bytes_per_pixel
        self._line = bytes_per_line
        self._order = byteorder
        self._data = data
        self._shifts = tuple(_shift(m) for m in masks)

    def raw(self, x, y):
        """The pixel value as the screen holds it."""
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError("pixel (%d, %d) outside %dx%d" % (x, y, self.width, self.height))
        offset = y * self._line + x * self._bytes
        return int.from_bytes(self._data[offset:offset + self._bytes], self._order)

    def pixel(self, x, y):
        value = self.raw(x, y)
        return tuple((value & m) >> s for m, s in zip(self.masks, self._shifts))

    def row(self, y):
        """Every pixel of row y, left to right, as pixel() gives them."""
        return [self.pixel(x, y) for x in range(self.width)]

    def rgb8(self, x, y):
        """pixel(x, y) widened to 8 bits a channel."""
        return tuple(widen(v, b) for v, b in zip(self.pixel(x, y), self.bits))


def grab(display_name, x, y, width, height):
    """Grab the rectangle (x, y, width, height) of the root window of `display_name`
    (None: $DISPLAY). Raises GrabError when it cannot be grabbed or decoded."""
    if width <= 0 or height <= 0:
        raise GrabError("empty rectangle %dx%d" % (width, height))
    with _Connection(display_name) as c:
        lib = c.lib
        visual = lib.XDefaultVisual(c.dpy, c.screen).contents
        visual_class = VISUAL_CLASSES.get(visual.c_class, "class %d" % visual.c_class)
        if visual_class not in ("TrueColor", "DirectColor"):
            raise GrabError("the root visual is %s (depth %d): its pixels are colour-map indices, "
                            "not channel values" % (visual_class, lib.XDefaultDepth(c.dpy, c.screen)))
        masks = (visual.red_mask, visual.green_mask, visual.blue_mask)
        bits = tuple(_bits(m) for m in masks)
        sw, sh = lib.XDisplayWidth(c.dpy, c.screen), lib.XDisplayHeight(c.dpy, c.screen)
        if x < 0 or y < 0 or x + width > sw or y + height > sh:
            raise GrabError("rectangle %dx%d+%d+%d is not inside the %dx%d screen" % (width, height, x, y, sw, sh))
        image_p = lib.XGetImage(c.dpy, c.root, x, y, width, height, _ALL_PLANES, _ZPIXMAP)
        c.check("XGetImage")
        if not image_p:
            raise GrabError("XGetImage returned nothing")
        try:
            image = image_p.contents
            if image.bits_per_pixel % 8:
                raise GrabError("%d bits per pixel in the image cannot be decoded" % image.bits_per_pixel)
            data = ctypes.string_at(image.data, image.bytes_per_line * image.height)
            result = Grab(image.width, image.height, bits, visual_class, masks, image.bits_per_pixel // 8,
                          image.bytes_per_line, "little" if image.byte_order == _LSB_FIRST else "big", data)
        finally:
            image.f.destroy_image(ctypes.cast(image_p, ctypes.c_void_p))
        return result


def window_rect(display_name, window_id):
    """(x, y, width, height) of window `window_id` in root coordinates."""
    with _Connection(display_name) as c:
        lib = c.lib
        root, child = ctypes.c_ulong(), ctypes.c_ulong()
        gx, gy, rx, ry = ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        w, h, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        ok = lib.XGetGeometry(c.dpy, window_id, ctypes.byref(root), ctypes.byref(gx), ctypes.byref(gy),
                              ctypes.byref(w), ctypes.byref(h), ctypes.byref(border), ctypes.byref(depth))
        c.check("XGetGeometry of window %#x" % window_id)
        if not ok:
            raise GrabError("no window %#x" % window_id)
        lib.XTranslateCoordinates(c.dpy, window_id, c.root, 0, 0, ctypes.byref(rx), ctypes.byref(ry),
                                  ctypes.byref(child))
        c.check("XTranslateCoordinates of window %#x" % window_id)
        return rx.value, ry.value, w.value, h.value


def viewable_windows(display_name):
    """Every viewable window below the root, parents first: (window_id, level, x, y, width, height),
    level 1 for the root's children, x and y in root coordinates."""
    found = []
    with _Connection(display_name) as c:
        lib = c.lib
        pending = [(c.root, 0, 0, 0)]
        while pending:
            window, level, wx, wy = pending.pop(0)
            root, parent = ctypes.c_ulong(), ctypes.c_ulong()
            children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
            if not lib.XQueryTree(c.dpy, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                                  ctypes.byref(count)):
                continue
            ids = [children[i] for i in range(count.value)]
            if children:
                lib.XFree(children)
            for child in ids:
                attributes = _XWindowAttributes()
                ok = lib.XGetWindowAttributes(c.dpy, child, ctypes.byref(attributes))
                lib.XSync(c.dpy, 0)
                if _errors:  # gone while we looked
                    del _errors[:]
                    continue
                if not ok or attributes.map_state != _IS_VIEWABLE:
                    continue
                x = wx + attributes.x + attributes.border_width
                y = wy + attributes.y + attributes.border_width
                found.append((child, level + 1, x, y, attributes.width, attributes.height))
                pending.append((child, level + 1, x, y))
    return found


def screen_size(display_name):
    """(width, height) of the default screen."""
    with _Connection(display_name) as c:
        return c.lib.XDisplayWidth(c.dpy, c.screen), c.lib.XDisplayHeight(c.dpy, c.screen)


# ---------------------------------------------------------------- PNG

def _chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def write_png(path, image):
    """Write `image` (a Grab) as an 8-bit RGB PNG."""
    tables = [[widen(v, b) for v in range(1 << b)] for b in image.bits]
    rows = bytearray()
    for y in range(image.height):
        rows.append(0)  # filter: none
        for r, g, b in image.row(y):
            rows += bytes((tables[0][r], tables[1][g], tables[2][b]))
    header = struct.pack(">IIBBBBB", image.width, image.height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header) + _chunk(b"IDAT", zlib.compress(bytes(rows), 6))
                + _chunk(b"IEND", b""))


def main(argv=None):
    parser = argparse.ArgumentParser(description="Grab an X screen, a rectangle or a window raw into a PNG.")
    parser.add_argument("--display", default=None, help="X display (default: $DISPLAY)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--window", type=lambda s: int(s, 0), metavar="ID", help="window id (0x... or decimal)")
    where.add_argument("--rect", type=int, nargs=4, metavar=("X", "Y", "W", "H"))
    parser.add_argument("out", metavar="OUT.png")
    args = parser.parse_args(argv)
    try:
        if args.window is not None:
            rect = window_rect(args.display, args.window)
        elif args.rect is not None:
            rect = tuple(args.rect)
        else:
            rect = (0, 0) + screen_size(args.display)
        image = grab(args.display, *rect)
        write_png(args.out, image)
    except (GrabError, OSError) as e:
        print("xgrab: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
