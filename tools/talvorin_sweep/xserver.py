"""The X side of the sweep, scripts/run's capture, tools/xgrab.py and the tests:
a private X server, whether a display answers (with a time limit), the window
of one process found through the X-Resource extension, what of it the screen
shows, and a raw grab of the screen.

Python standard library (ctypes over libX11 and libXRes); the PNG is written
by png.py beside this file.
"""
import ctypes
import ctypes.util
import os
import select
import signal
import subprocess
import time

__all__ = ["XError", "Server", "start_private", "answers", "Connection", "Grab", "Window", "widen",
           "session_of", "PRIVATE_LIMIT"]

# A private screen never grows beyond this; larger modes are judged on what it shows.
PRIVATE_LIMIT = (4096, 4096)


class XError(Exception):
    """The server, a window or a visual cannot be used as asked."""


# ---------------------------------------------------------------- servers

class Server:
    """A private Xvfb in a session of its own, so a Ctrl-C meant for the caller does not end it."""

    def __init__(self, proc, display):
        self.proc = proc
        self.display = display

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            # A server ends at once; one that is stuck is not waited for long.
            try:
                self.proc.wait(2)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def start_private(width=1920, height=1080, depth=24, timeout=30):
    """A new Xvfb of the given screen; raises XError when it does not come up in time."""
    read_end, write_end = os.pipe()
    try:
        proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp",
                                 "-screen", "0", "%dx%dx%d" % (width, height, depth)],
                                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, start_new_session=True)
    except OSError as e:
        os.close(read_end)
        os.close(write_end)
        raise XError("cannot start Xvfb: %s" % e) from None
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + timeout
    try:
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                proc.kill()
                proc.wait()
                why = proc.stderr.read().decode("latin-1", "replace").strip().split("\n")[-1:]
                raise XError("Xvfb did not report a display within %d s%s" % (
                    timeout, (": " + why[0]) if why and why[0] else ""))
            number += chunk
    finally:
        os.close(read_end)
    # Nothing reads its messages from here on; a full pipe must not stop the server.
    proc.stderr.close()
    return Server(proc, ":" + number.decode().strip())


def answers(display, timeout=5.0):
    """(True, "") when `display` accepts a client within `timeout` seconds, else (False, why).
    The look is made by xdpyinfo in a session of its own, ended at the time limit: a server
    that accepts connections and never answers would keep Xlib waiting for ever."""
    if not display:
        return False, "DISPLAY is not set"
    try:
        proc = subprocess.Popen(["xdpyinfo", "-display", display], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    except OSError as e:
        return False, "cannot run xdpyinfo: %s" % e
    try:
        status = proc.wait(timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        return False, "the display %s did not answer within %g s" % (display, timeout)
    if status != 0:
        return False, "the display %s cannot be opened" % display
    return True, ""


def session_of(pid):
    """The session id of a process, or None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            stat = f.read()
    except OSError:
        return None
    # The command name may hold blanks and parentheses; the fields after its last ')' do not.
    fields = stat[stat.rindex(b")") + 2:].split()
    return int(fields[3])


# ---------------------------------------------------------------- libX11 and libXRes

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
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.POINTER(_Visual)),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class _XColor(ctypes.Structure):
    _fields_ = [("pixel", ctypes.c_ulong), ("red", ctypes.c_ushort), ("green", ctypes.c_ushort),
                ("blue", ctypes.c_ushort), ("flags", ctypes.c_char), ("pad", ctypes.c_char)]


class _XResClient(ctypes.Structure):
    _fields_ = [("resource_base", ctypes.c_ulong), ("resource_mask", ctypes.c_ulong)]


# The client and the kinds of id asked of X-Resource, as its client-id query takes them.
class _XResClientIdAsked(ctypes.Structure):
    _fields_ = [("client", ctypes.c_ulong), ("mask", ctypes.c_uint)]


class _XResClientIdValue(ctypes.Structure):
    _fields_ = [("asked", _XResClientIdAsked), ("length", ctypes.c_long), ("value", ctypes.c_void_p)]


_IS_VIEWABLE = 2
_INPUT_OUTPUT = 1
_ZPIXMAP = 2
_LSB_FIRST = 0
_ALL_PLANES = ctypes.c_ulong(-1).value
_PID_MASK = 1 << 1
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_XErrorEvent))
VISUAL_CLASSES = {0: "StaticGray", 1: "GrayScale", 2: "StaticColor", 3: "PseudoColor",
                  4: "TrueColor", 5: "DirectColor"}
# Visuals whose pixels are channel values, read through the masks.
CHANNEL_VISUALS = ("TrueColor", "DirectColor")

_libs = {}
# X errors are recorded here instead of ending the process (Xlib's default).
_errors = []
_IO_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)
# Called (with the display's name) when a server goes away under a connection; Xlib ends the
# process right after, so this is the last chance to tidy up.
connection_lost = []
# Bytes of Xlib's XEvent union (24 longs), the buffer XNextEvent fills.
_XEVENT_SIZE = 24 * ctypes.sizeof(ctypes.c_long)


@_IO_ERROR_HANDLER
def _on_io_error(display):
    for hook in connection_lost:
        hook()
    return 0


@_ERROR_HANDLER
def _on_error(_display, event):
    _errors.append((event.contents.error_code, event.contents.request_code))
    return 0


def _declare(lib, name, restype, argtypes):
    f = getattr(lib, name)
    f.restype = restype
    f.argtypes = argtypes


def _load(short, soname, purpose=""):
    """The shared library `short` (libX11 is "X11"), or XError naming what it is needed for."""
    name = ctypes.util.find_library(short) or soname
    try:
        return ctypes.CDLL(name)
    except OSError as e:
        raise XError("cannot load lib%s (%s)%s: %s" % (short, name, purpose, e)) from None


def _x11():
    if "X11" not in _libs:
        lib = _load("X11", "libX11.so.6")
        P, I, U, UL, V = ctypes.POINTER, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_void_p
        _declare(lib, "XOpenDisplay", V, [ctypes.c_char_p])
        _declare(lib, "XCloseDisplay", I, [V])
        _declare(lib, "XDefaultScreen", I, [V])
        _declare(lib, "XRootWindow", UL, [V, I])
        _declare(lib, "XDefaultVisual", P(_Visual), [V, I])
        _declare(lib, "XDefaultDepth", I, [V, I])
        _declare(lib, "XDisplayWidth", I, [V, I])
        _declare(lib, "XDisplayHeight", I, [V, I])
        _declare(lib, "XGetImage", P(_XImage), [V, UL, I, I, U, U, UL, I])
        _declare(lib, "XSync", I, [V, I])
        _declare(lib, "XConnectionNumber", I, [V])
        _declare(lib, "XPending", I, [V])
        _declare(lib, "XNextEvent", I, [V, ctypes.c_char_p])
        _declare(lib, "XQueryTree", I, [V, UL, P(UL), P(UL), P(P(UL)), P(U)])
        _declare(lib, "XGetWindowAttributes", I, [V, UL, P(_XWindowAttributes)])
        _declare(lib, "XListInstalledColormaps", P(UL), [V, UL, P(I)])
        _declare(lib, "XQueryColors", I, [V, UL, P(_XColor), I])
        _declare(lib, "XFree", I, [V])
        _declare(lib, "XServerVendor", ctypes.c_char_p, [V])
        _declare(lib, "XVendorRelease", I, [V])
        _declare(lib, "XProtocolVersion", I, [V])
        _declare(lib, "XProtocolRevision", I, [V])
        _declare(lib, "XSetErrorHandler", V, [_ERROR_HANDLER])
        lib.XSetErrorHandler(_on_error)
        _declare(lib, "XSetIOErrorHandler", ctypes.c_void_p, [_IO_ERROR_HANDLER])
        lib.XSetIOErrorHandler(_on_io_error)
        _libs["X11"] = lib
    return _libs["X11"]


def _xres():
    if "XRes" not in _libs:
        lib = _load("XRes", "libXRes.so.1", ", which finds a window's process")
        V, P = ctypes.c_void_p, ctypes.POINTER
        _declare(lib, "XResQueryExtension", ctypes.c_int, [V, P(ctypes.c_int), P(ctypes.c_int)])
        _declare(lib, "XResQueryClients", ctypes.c_int, [V, P(ctypes.c_int), P(P(_XResClient))])
        _declare(lib, "XResQueryClientIds", ctypes.c_int,
                 [V, ctypes.c_long, P(_XResClientIdAsked), P(ctypes.c_long), P(P(_XResClientIdValue))])
        _declare(lib, "XResClientIdsDestroy", None, [ctypes.c_long, P(_XResClientIdValue)])
        _libs["XRes"] = lib
    return _libs["XRes"]


def _bits(mask):
    if not mask:
        return 0
    shifted = mask >> ((mask & -mask).bit_length() - 1)
    if shifted & (shifted + 1):
        raise XError("channel mask %#x is not one run of bits" % mask)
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


# ---------------------------------------------------------------- grabs and windows

class Grab:
    """One grabbed rectangle of the screen. Pixels are channel values at the screen's
    precision (`bits`), read through `masks`, or through `table` (one (r, g, b) of
    `bits` each per pixel value) on a screen of colour-map indices."""

    def __init__(self, width, height, bits, visual_class, masks, bytes_per_pixel, bytes_per_line, byteorder,
                 data, table=None):
        self.width = width
        self.height = height
        self.bits = bits
        self.visual_class = visual_class
        self.masks = masks
        self.bytes_per_pixel = bytes_per_pixel
        self.bytes_per_line = bytes_per_line
        self.byteorder = byteorder
        self.data = data
        self.table = table
        self._shifts = tuple((m & -m).bit_length() - 1 if m else 0 for m in masks)

    def raw(self, x, y):
        """The pixel value as the screen holds it."""
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError("pixel (%d, %d) outside %dx%d" % (x, y, self.width, self.height))
        offset = y * self.bytes_per_line + x * self.bytes_per_pixel
        return int.from_bytes(self.data[offset:offset + self.bytes_per_pixel], self.byteorder)

    def pixel(self, x, y):
        value = self.raw(x, y)
        if self.table is not None:
            return self.table[value] if value < len(self.table) else (0, 0, 0)
        return tuple((value & m) >> s for m, s in zip(self.masks, self._shifts))

    def row(self, y):
        """Every pixel of row y, left to right, as pixel() gives them."""
        return [self.pixel(x, y) for x in range(self.width)]

    def rgb8(self, x, y):
        """pixel(x, y) widened to 8 bits a channel."""
        return tuple(widen(v, b) for v, b in zip(self.pixel(x, y), self.bits))


class Window:
    """A window as the screen shows it, in root coordinates: `rect` is its area (x, y, width,
    height); `shown` the part of it inside the screen and every ancestor; `covers` the
    rectangles of other windows stacked above it, clipped to `shown`."""

    def __init__(self, wid, rect, shown, covers, depth, colormap, map_installed, override_redirect):
        self.id = wid
        self.rect = rect
        self.shown = shown
        self.covers = covers
        self.depth = depth
        self.colormap = colormap
        self.map_installed = map_installed
        self.override_redirect = override_redirect

    def __repr__(self):
        return "<window %#x %r shown %r covered by %r>" % (self.id, self.rect, self.shown, self.covers)


def _intersect(a, b):
    x, y = max(a[0], b[0]), max(a[1], b[1])
    right, bottom = min(a[0] + a[2], b[0] + b[2]), min(a[1] + a[3], b[1] + b[3])
    return (x, y, max(0, right - x), max(0, bottom - y))


class _Node:
    __slots__ = ("id", "parent", "x", "y", "width", "height", "attributes", "children")

    def __init__(self, wid, parent, x, y, width, height, attributes):
        self.id, self.parent, self.x, self.y = wid, parent, x, y
        self.width, self.height, self.attributes = width, height, attributes
        self.children = []


class Connection:
    """One connection to an X display (None: $DISPLAY), closed when the block ends."""

    def __init__(self, display_name=None):
        self.lib = _x11()
        name = display_name if display_name is not None else os.environ.get("DISPLAY", "")
        self.name = name
        self.dpy = self.lib.XOpenDisplay(name.encode() if name else None)
        if not self.dpy:
            raise XError("cannot open X display %r" % name)
        self.screen = self.lib.XDefaultScreen(self.dpy)
        self.root = self.lib.XRootWindow(self.dpy, self.screen)
        self._xres = None

    def __enter__(self):
        del _errors[:]
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.dpy:
            self.lib.XCloseDisplay(self.dpy)
            self.dpy = None

    def fileno(self):
        """The connection's socket, readable when the server sends something or goes away."""
        return self.lib.XConnectionNumber(self.dpy)

    def look(self):
        """Reads what the server sent; a server that has gone away is noticed here, at once, and
        not at the next request."""
        event = ctypes.create_string_buffer(_XEVENT_SIZE)
        while self.lib.XPending(self.dpy) > 0:
            self.lib.XNextEvent(self.dpy, event)

    def _check(self, what):
        self.lib.XSync(self.dpy, 0)
        if _errors:
            code, request = _errors[0]
            del _errors[:]
            raise XError("%s: X error %d (request %d)" % (what, code, request))

    def _quiet(self):
        """Whether the requests since the last look went through; windows may vanish while we look."""
        self.lib.XSync(self.dpy, 0)
        ok = not _errors
        del _errors[:]
        return ok

    def screen_size(self):
        return self.lib.XDisplayWidth(self.dpy, self.screen), self.lib.XDisplayHeight(self.dpy, self.screen)

    def depth(self):
        return self.lib.XDefaultDepth(self.dpy, self.screen)

    def describe(self):
        """The server and its screen, for the report."""
        lib = self.lib
        visual = lib.XDefaultVisual(self.dpy, self.screen).contents
        width, height = self.screen_size()
        return {"vendor": (lib.XServerVendor(self.dpy) or b"").decode("latin-1"),
                "release": lib.XVendorRelease(self.dpy),
                "protocol": "%d.%d" % (lib.XProtocolVersion(self.dpy), lib.XProtocolRevision(self.dpy)),
                "screen": {"width": width, "height": height, "depth": self.depth(),
                           "visual": {"class": VISUAL_CLASSES.get(visual.c_class, "TrueColor"),
                                      "id": "%#x" % visual.visualid, "bits_per_rgb": visual.bits_per_rgb,
                                      "masks": ["%#x" % m for m in (visual.red_mask, visual.green_mask,
                                                                    visual.blue_mask)]}}}

    # ---- which client owns what

    def _xres_lib(self):
        if self._xres is None:
            lib = _xres()
            event, error = ctypes.c_int(), ctypes.c_int()
            if not lib.XResQueryExtension(self.dpy, ctypes.byref(event), ctypes.byref(error)):
                raise XError("the display %s has no X-Resource extension, which tells whose window is whose"
                             % self.name)
            self._xres = lib
        return self._xres

    def client_pids(self):
        """{client resource base: process id} of every local client the server knows the process of,
        and the mask that maps a resource id to its client's base."""
        lib = self._xres_lib()
        count, clients = ctypes.c_int(), ctypes.POINTER(_XResClient)()
        if not lib.XResQueryClients(self.dpy, ctypes.byref(count), ctypes.byref(clients)):
            raise XError("X-Resource does not list the clients")
        mask = clients[0].resource_mask if count.value else 0
        if clients:
            self.lib.XFree(clients)
        asked = _XResClientIdAsked(0, _PID_MASK)
        n, values = ctypes.c_long(), ctypes.POINTER(_XResClientIdValue)()
        if lib.XResQueryClientIds(self.dpy, 1, ctypes.byref(asked), ctypes.byref(n), ctypes.byref(values)) != 0:
            raise XError("X-Resource does not give the clients' process ids")
        pids = {}
        for i in range(n.value):
            v = values[i]
            if v.asked.mask & _PID_MASK and v.length == 4 and v.value:
                pids[v.asked.client & ~mask] = ctypes.cast(v.value, ctypes.POINTER(ctypes.c_uint32))[0]
        lib.XResClientIdsDestroy(n, values)
        return pids, mask

    # ---- the window tree

    def _tree(self):
        """Every viewable window with its absolute position, children bottom to top."""
        lib = self.lib
        sw, sh = self.screen_size()
        top = _Node(self.root, None, 0, 0, sw, sh, None)
        pending = [top]
        while pending:
            node = pending.pop()
            root, parent = ctypes.c_ulong(), ctypes.c_ulong()
            children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
            ok = lib.XQueryTree(self.dpy, node.id, ctypes.byref(root), ctypes.byref(parent),
                                ctypes.byref(children), ctypes.byref(count))
            ids = [children[i] for i in range(count.value)] if ok else []
            if children:
                lib.XFree(children)
            if not self._quiet():
                continue
            for child in ids:
                a = _XWindowAttributes()
                ok = lib.XGetWindowAttributes(self.dpy, child, ctypes.byref(a))
                if not self._quiet() or not ok or a.map_state != _IS_VIEWABLE:
                    continue
                n = _Node(child, node, node.x + a.x + a.border_width, node.y + a.y + a.border_width,
                          a.width, a.height, a)
                node.children.append(n)
                pending.append(n)
        return top

    def windows(self):
        """Every viewable window below the root, parents first: (id, level, x, y, width, height)."""
        out, pending = [], [(self._tree(), 0)]
        while pending:
            node, level = pending.pop(0)
            for child in node.children:
                out.append((child.id, level + 1, child.x, child.y, child.width, child.height))
                pending.append((child, level + 1))
        return out

    def find_window(self, session=None, pid=None):
        """The window that a process of `session` (or the process `pid`) draws into: its deepest
        viewable InputOutput window, the largest of those at that depth; None when it has none.
        Only those clients count, whoever else has windows on the screen."""
        pids, mask = self.client_pids()
        bases = {base for base, p in pids.items() if (p == pid if session is None else session_of(p) == session)}
        if not bases:
            return None
        tree = self._tree()
        best, pending = None, [(tree, 0)]
        while pending:
            node, level = pending.pop()
            for child in node.children:
                pending.append((child, level + 1))
                a = child.attributes
                if a.c_class != _INPUT_OUTPUT or (child.id & ~mask) not in bases:
                    continue
                key = (level, child.width * child.height)
                if best is None or key > best[0]:
                    best = (key, child)
        return None if best is None else self._describe(best[1])

    def _describe(self, node):
        x, y = node.x, node.y
        shown = (x, y, node.width, node.height)
        covers = []
        n = node
        while n.parent is not None:
            parent = n.parent
            shown = _intersect(shown, (parent.x, parent.y, parent.width, parent.height))
            # Siblings later in the list are stacked above; any of them covers what it overlaps.
            above = parent.children[parent.children.index(n) + 1:]
            for s in above:
                if s.attributes.c_class == _INPUT_OUTPUT:
                    covers.append((s.x - s.attributes.border_width, s.y - s.attributes.border_width,
                                   s.width + 2 * s.attributes.border_width, s.height + 2 * s.attributes.border_width))
            n = parent
        covers = [c for c in (_intersect(c, shown) for c in covers) if c[2] and c[3]]
        a = node.attributes
        override = False
        n = node
        while n.attributes is not None:
            override = override or bool(n.attributes.override_redirect)
            n = n.parent
        return Window(node.id, (x, y, node.width, node.height), shown, covers, a.depth, a.colormap,
                      bool(a.map_installed), override)

    def window_rect(self, window_id):
        """(x, y, width, height) of a window in root coordinates."""
        a = _XWindowAttributes()
        ok = self.lib.XGetWindowAttributes(self.dpy, window_id, ctypes.byref(a))
        self._check("the window %#x" % window_id)
        if not ok:
            raise XError("no window %#x" % window_id)
        x, y = a.x + a.border_width, a.y + a.border_width
        for node in self._ancestors(window_id):
            x += node[0]
            y += node[1]
        return x, y, a.width, a.height

    def _ancestors(self, window_id):
        out, current = [], window_id
        while True:
            root, parent = ctypes.c_ulong(), ctypes.c_ulong()
            children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
            ok = self.lib.XQueryTree(self.dpy, current, ctypes.byref(root), ctypes.byref(parent),
                                     ctypes.byref(children), ctypes.byref(count))
            if children:
                self.lib.XFree(children)
            self._check("the tree above %#x" % window_id)
            if not ok or not parent.value or parent.value == root.value:
                return out
            a = _XWindowAttributes()
            self.lib.XGetWindowAttributes(self.dpy, parent.value, ctypes.byref(a))
            self._check("the window %#x" % parent.value)
            out.append((a.x + a.border_width, a.y + a.border_width))
            current = parent.value

    # ---- pixels

    def _colour_table(self, visual):
        """(r, g, b) per pixel value through the colour map the screen has installed."""
        lib = self.lib
        count = ctypes.c_int()
        maps = lib.XListInstalledColormaps(self.dpy, self.root, ctypes.byref(count))
        self._check("the installed colour maps")
        if not maps or count.value < 1:
            raise XError("the screen has no installed colour map")
        cmap = maps[0]
        lib.XFree(maps)
        entries = max(1, visual.map_entries)
        colours = (_XColor * entries)()
        for i in range(entries):
            colours[i].pixel = i
        lib.XQueryColors(self.dpy, cmap, colours, entries)
        self._check("the colours of the installed map")
        bits = max(1, min(16, visual.bits_per_rgb))
        table = [(c.red >> (16 - bits), c.green >> (16 - bits), c.blue >> (16 - bits)) for c in colours]
        return table, (bits,) * 3

    def grab(self, x, y, width, height):
        """The rectangle (x, y, width, height) of the screen as it shows it."""
        if width <= 0 or height <= 0:
            raise XError("empty rectangle %dx%d" % (width, height))
        lib = self.lib
        visual = lib.XDefaultVisual(self.dpy, self.screen).contents
        visual_class = VISUAL_CLASSES.get(visual.c_class, "class %d" % visual.c_class)
        sw, sh = self.screen_size()
        if x < 0 or y < 0 or x + width > sw or y + height > sh:
            raise XError("rectangle %dx%d+%d+%d is not inside the %dx%d screen" % (width, height, x, y, sw, sh))
        masks = (visual.red_mask, visual.green_mask, visual.blue_mask)
        table = None
        if visual_class == "TrueColor":
            bits = tuple(_bits(m) for m in masks)
        elif visual_class == "DirectColor":
            raise XError("the screen is DirectColor: its pixels go through a colour map per channel, "
                         "which is not read here")
        else:
            table, bits = self._colour_table(visual)
        image_p = lib.XGetImage(self.dpy, self.root, x, y, width, height, _ALL_PLANES, _ZPIXMAP)
        self._check("XGetImage")
        if not image_p:
            raise XError("XGetImage returned nothing")
        image = image_p.contents
        try:
            if image.bits_per_pixel % 8:
                raise XError("%d bits per pixel in the image cannot be decoded" % image.bits_per_pixel)
            data = ctypes.string_at(image.data, image.bytes_per_line * image.height)
            return Grab(image.width, image.height, bits, visual_class, masks, image.bits_per_pixel // 8,
                        image.bytes_per_line, "little" if image.byte_order == _LSB_FIRST else "big", data, table)
        finally:
            image.f.destroy_image(ctypes.cast(image_p, ctypes.c_void_p))
