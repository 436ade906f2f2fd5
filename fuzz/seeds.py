#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/ (run it to regenerate them)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def request(width=640, height=480, bpp=16, lfb=0, vsync=0, mtrr=1):
    return struct.pack("<HHHBBB", width, height, bpp, lfb, vsync, mtrr)


VALID = (b"[800 600]\n800 840 968 1056 +hsync +vsync\n600 601 605 628 +vsync\n40.0\n"
         b"set_crtc = 1\nbpp = 32\nuse_lfb = 1\nuse_mtrr_wc = 1\nuse_vsync = 1\n")

CFG = {
    "valid": request() + VALID,
    "crlf": request() + VALID.replace(b"\n", b"\r\n"),
    "comments_only": request() + b"; a comment\n# another\n$ and one more\n\n\n",
    "empty": request(),
    "long_line": request() + b";" + b"x" * 299 + b"\n" + VALID,
    "word_254": request() + b"[800 600]\n1 2 3 4 " + b"w" * 245 + b" x\n" + b"y" * 253 + b"\r\n",
    "nul_bytes": request() + b"[800\x00 600]\n\x00bpp = 8\nuse_lfb\x00 = 1\n" + VALID[10:],
    "big_numbers": request() + (b"[70000 4294967296]\n99999 4294967296 65536 1 a b\n"
                                b"65535 4294967295 65535 65535 w\n1e999\nset_crtc = 4294967296\n"
                                b"bpp = 4294967304\nuse_lfb = 4294967296\nuse_mtrr_wc = 258\nuse_vsync = 256\n"),
    "no_final_newline": request() + b"[1024 768]",
    "width_alone": request() + b"[1024]\n",
    "blank_first": request() + b" [800 600]\n\tbpp = 8\n",
    "bpp_at_line_2": request() + b"[800 600]\nbpp = 8\nuse_lfb = 1\n",
    "only_cr": request() + b"\r\r\r[800 600]\r\r",
    "key_blanks": request(0, 0, 0, 2, 9, 0) + (b"[1 1]\n\n\n\n\nbpp=8\nuse_lfb   =   5\n"
                                              b"use_mtrr_wc =1\n use_vsync = 1\n"),
    "refused": request(0, 0, 0) + b"[0 0]\n",
}


def near(v):
    """A coordinate near the screen: tag 3, value v (-32 .. 731)."""
    return struct.pack("<BH", 3, v + 32)


def any_int(v):
    return struct.pack("<Bi", 1, v)


def colour(c):
    return struct.pack("<I", c)


def mode(width, height, pick, pitch, bpp=None):
    head = struct.pack("<HHB", width, height, pick)
    if bpp is not None:
        head += struct.pack("<H", bpp)
    return head + struct.pack("<H", pitch)


def font(height_pick, fill=0x55, offset=3, width=None):
    """Glyphs first: an odd fill takes noise from the offset, an even one fills every byte."""
    op = struct.pack("<BBBB", 3, fill, offset, height_pick)
    return op + (struct.pack("<B", 0) if width is None else struct.pack("<BB", 255, width))


def text(x, y, c, s):
    return struct.pack("<B", 6) + x + y + colour(c) + struct.pack("<B", len(s)) + s


def pixel(x, y, c):
    return struct.pack("<B", 0) + x + y + colour(c)


def line(x, y, dx, dy, c):
    return struct.pack("<B", 1) + x + y + struct.pack("<hh", dx, dy) + colour(c)


def small(r):
    return struct.pack("<BH", 4, r)


def large(r):
    return struct.pack("<BI", 1, r)


def ellipse(cx, cy, rx, ry, c):
    return struct.pack("<B", 2) + cx + cy + rx + ry + colour(c)


# Depth picks: 0 -> 0, 1 -> 4, 2 -> 8, 3 -> 12, 4 -> 15, 5 -> 16, 6 -> 24, 7 -> 32, 8 -> 264.
DRAW = {
    "vga16": mode(640, 480, 5, 1280) + font(3) + text(near(20), near(40), 0xFFFFFF, b"XY\nZ\r\n") +
             ellipse(near(320), near(240), small(100), small(75), 0xFF0000) +
             line(near(-10), near(5), 700, 30, 0x00FF00),
    "padded24": mode(641, 480, 6, 1924) + font(1) + text(near(636), near(476), 0x123456, b"edge\nA") +
                pixel(near(640), near(479), 0xFFFFFF) + ellipse(near(0), near(0), small(50), small(50), 0xFF),
    "narrow15": mode(100, 50, 4, 100) + pixel(near(99), near(49), 0x7FFF) + pixel(near(49), near(0), 0xFFFFFF) +
                line(near(0), near(0), 99, 49, 0xFFFFFF),
    "depth264": mode(200, 100, 8, 200) + font(2) + text(near(0), near(0), 0xE0, b"264 has no format"),
    "tall_font": mode(320, 200, 7, 1280) + font(8, 0xFE) + text(near(-5), near(-7), 0xAB123456,
                                                                    bytes(range(0x80, 0x100))),
    "wide_font": mode(64, 64, 2, 64) + font(4, 0x81, 0, 200) + struct.pack("<BB", 4, 127) +
                 text(near(-7), near(0), 0x1F1F3F, b"A\x82A"),
    "big_ellipse": mode(300, 300, 7, 1100) + ellipse(near(150), near(150), large(100000), large(75000), 0xFFFFFF) +
                   ellipse(any_int(-2147483648), any_int(2147483647), small(20), small(1), 0xFF),
    "no_size": mode(0, 0, 5, 0) + pixel(near(0), near(0), 0xFFFFFF) + font(3) + text(near(0), near(0), 1, b"A"),
}


def write(kind, seeds):
    directory = os.path.join(HERE, "corpus", kind)
    os.makedirs(directory, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


write("cfg", CFG)
write("draw", DRAW)
