"""Shared by the sweep's tests: the helper modules on the path, the e2e harness,
and a writer of synthetic window dumps."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tools", "sweep"))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

SWEEP = os.path.join(REPO, "scripts", "sweep")
# Debian's interpreter, the one that sees python3-numpy.
PYTHON = "/usr/bin/python3"

CLASS = {"StaticGray": 0, "GrayScale": 1, "StaticColor": 2, "PseudoColor": 3, "TrueColor": 4, "DirectColor": 5}


def xwd_bytes(width, height, values, bits_per_pixel, visual, masks=(0, 0, 0), colours=(), bits_per_rgb=8,
              lsb_first=True):
    """A ZPixmap dump as xwd writes it: `values` holds one pixel value per pixel, row by row;
    `colours` are (pixel, red16, green16, blue16) entries of the window's colour map."""
    name = b"test\0"
    header_size = 100 + len(name)
    size = bits_per_pixel // 8
    bytes_per_line = width * size + 3 & ~3
    header = struct.pack(">25I", header_size, 7, 2, bits_per_pixel, width, height, 0, 0 if lsb_first else 1,
                         32, 0, 32, bits_per_pixel, bytes_per_line, CLASS[visual], masks[0], masks[1], masks[2],
                         bits_per_rgb, 256, len(colours), width, height, 0, 0, 0)
    cmap = b"".join(struct.pack(">IHHHBB", p, r, g, b, 7, 0) for p, r, g, b in colours)
    rows = b""
    for y in range(height):
        row = b"".join(v.to_bytes(size, "little" if lsb_first else "big") for v in values[y * width:(y + 1) * width])
        rows += row + b"\0" * (bytes_per_line - len(row))
    return header + name + cmap + rows
