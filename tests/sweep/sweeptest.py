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

def environment(tmpdir):
    """What the sweep runs with in a test: no display of the caller's, working files in
    `tmpdir`, and under a sanitizer build no leak report to change the tool's status."""
    env = dict(os.environ, TMPDIR=tmpdir)
    env.pop("DISPLAY", None)
    if os.environ.get("TALVORIN_SANITIZE", "0").upper() in ("1", "ON", "TRUE", "YES"):
        env["ASAN_OPTIONS"] = "detect_leaks=0"
    return env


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


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def read_png(data):
    """Any 8-bit RGB or RGBA PNG without interlace (as a browser writes them) as rows of (r, g, b)."""
    import zlib
    import numpy as np
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", data[pos + 8:pos + 8 + length])
        elif kind == b"IDAT":
            idat += data[pos + 8:pos + 8 + length]
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("PNG of depth %d, colour type %d, interlace %d" % (depth, colour, interlace))
    n = 3 if colour == 2 else 4
    raw = np.frombuffer(zlib.decompress(idat), dtype=np.uint8).reshape(height, 1 + n * width)
    out = np.zeros((height, n * width), dtype=np.uint8)
    prior = np.zeros(n * width, dtype=np.int64)
    for y in range(height):
        kind, line = raw[y, 0], raw[y, 1:].astype(np.int64)
        if kind == 0:
            row = line
        elif kind == 2:
            row = (line + prior) & 0xFF
        elif kind == 1:
            # Each channel is a running sum along the row.
            row = (np.cumsum(line.reshape(width, n), axis=0) & 0xFF).reshape(-1)
        else:
            row = line.copy()
            for i in range(n * width):
                left = row[i - n] if i >= n else 0
                up = prior[i]
                if kind == 3:
                    row[i] = (row[i] + ((left + up) >> 1)) & 0xFF
                else:
                    row[i] = (row[i] + _paeth(left, up, prior[i - n] if i >= n else 0)) & 0xFF
        out[y] = row
        prior = row
    return out.reshape(height, width, n)[..., :3]
