"""Reads an X window dump into channel values at the screen's own precision,
through the window's colour map where the visual has one."""
import re
import struct

import numpy as np

CLASSES = ("StaticGray", "GrayScale", "StaticColor", "PseudoColor", "TrueColor", "DirectColor")
# Visuals whose pixels mean the same through any colour map.
FIXED = ("StaticGray", "StaticColor", "TrueColor")
# Visuals whose pixels are indices into one table of colours for all channels.
INDEXED = ("StaticGray", "GrayScale", "StaticColor", "PseudoColor")


class XwdError(ValueError):
    pass


class Capture:
    """rgb: height x width x 3 channel values; bits: (r, g, b) bits of those values."""

    def __init__(self, width, height, rgb, bits, visual_class, identity_map):
        self.width = width
        self.height = height
        self.rgb = rgb
        self.bits = bits
        self.visual_class = visual_class
        self.identity_map = identity_map

    def to_8bit(self):
        """The picture for a PNG: each channel widened to 8 bits by repeating its top bits."""
        out = np.empty(self.rgb.shape, dtype=np.uint8)
        for c, b in enumerate(self.bits):
            v = self.rgb[..., c].astype(np.uint32)
            if b >= 8:
                out[..., c] = v >> (b - 8)
            else:
                wide = v << (8 - b)
                shift = b
                while shift < 8:
                    wide |= wide >> shift
                    shift *= 2
                out[..., c] = wide & 0xFF
        return out


def _shift(mask):
    return (mask & -mask).bit_length() - 1


def read(data):
    if len(data) < 100:
        raise XwdError("the dump is %d bytes long, shorter than its header" % len(data))
    fields = struct.unpack(">25I", data[:100])
    (header_size, version, pixmap_format, depth, width, height, _xoffset, byte_order,
     _unit, _bit_order, _pad, bits_per_pixel, bytes_per_line, visual_class,
     red_mask, green_mask, blue_mask, bits_per_rgb, _entries, ncolors) = fields[:20]
    if version != 7 or pixmap_format != 2:
        raise XwdError("not a ZPixmap dump of version 7 (version %d, format %d)" % (version, pixmap_format))
    if bits_per_pixel not in (8, 16, 24, 32) or visual_class >= len(CLASSES):
        raise XwdError("cannot decode %d bits per pixel of visual class %d" % (bits_per_pixel, visual_class))
    if not 1 <= bits_per_rgb <= 16:
        raise XwdError("colour map precision of %d bits" % bits_per_rgb)
    name = CLASSES[visual_class]
    start = header_size + 12 * ncolors
    need = start + height * bytes_per_line
    if len(data) < need or bytes_per_line < width * bits_per_pixel // 8:
        raise XwdError("the dump is short: %d of %d bytes" % (len(data), need))
    colours = np.frombuffer(data, dtype=">u4,>u2,>u2,>u2,u1,u1", count=ncolors, offset=header_size)
    rows = np.frombuffer(data, dtype=np.uint8, count=height * bytes_per_line, offset=start)
    rows = rows.reshape(height, bytes_per_line)[:, :width * bits_per_pixel // 8]
    size = bits_per_pixel // 8
    if size in (2, 4):
        # Whole pixels read at once in the dump's byte order: the last check waits for this.
        kind = (">u%d" if byte_order == 1 else "<u%d") % size
        value = np.ascontiguousarray(rows).view(kind).reshape(height, width).astype(np.uint32)
    else:
        grouped = rows.reshape(height, width, size).astype(np.uint32)
        order = range(size) if byte_order == 1 else reversed(range(size))
        value = np.zeros((height, width), dtype=np.uint32)
        for i in order:
            value = (value << 8) | grouped[..., i]
    masks = (red_mask, green_mask, blue_mask)
    identity = True
    if name in ("TrueColor", "StaticColor", "DirectColor") and all(masks):
        parts = [(value & m) >> _shift(m) for m in masks]
        bits = tuple(bin(m).count("1") for m in masks)
        if name == "DirectColor":
            # Each channel's index goes through its own column of the colour map; the screen
            # keeps no more bits of it than the index has, nor than the map's precision.
            bits = tuple(min(b, bits_per_rgb) for b in bits)
            plain = [np.arange(1 << bin(m).count("1"), dtype=np.uint32) >> (bin(m).count("1") - b)
                     for m, b in zip(masks, bits)]
            tables = [p.copy() for p in plain]
            for entry in colours:
                levels = (entry[1], entry[2], entry[3])
                for c, m in enumerate(masks):
                    index = (int(entry[0]) & m) >> _shift(m)
                    if index < len(tables[c]):
                        tables[c][index] = int(levels[c]) >> (16 - bits[c])
            # The map agrees with a plain TrueColor screen when each entry keeps its index's top bits.
            identity = all(np.array_equal(t, p) for t, p in zip(tables, plain))
            parts = [tables[c][parts[c]] for c in range(3)]
        rgb = np.stack(parts, axis=-1)
    else:
        table = np.zeros((max(1, int(value.max()) + 1), 3), dtype=np.uint32)
        for entry in colours:
            if int(entry[0]) < len(table):
                table[int(entry[0])] = [int(entry[k]) >> (16 - bits_per_rgb) for k in (1, 2, 3)]
        rgb = table[value]
        bits = (bits_per_rgb,) * 3
        identity = name in FIXED
    return Capture(width, height, rgb.astype(np.uint16), bits, name, identity)


def colour_map_installed(window_info):
    """From xwininfo's text: True, False, or None when it does not say."""
    m = re.search(r"Colormap: \S+ \((not )?installed\)", window_info or "")
    return None if m is None else m.group(1) is None
