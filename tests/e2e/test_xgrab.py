#!/usr/bin/env python3
"""tools/xgrab.py: channel widening, the PNG it writes, the visuals it reads and the
errors it raises instead of ending the process."""
import struct
import unittest
import zlib

import displays as d
import harness as h
from displays import xgrab


def read_png(path):
    """(width, height, rows of RGB bytes) of an 8-bit RGB PNG whose rows have no filter or Up."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, chunks = 8, {}
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert crc == zlib.crc32(kind + body) & 0xFFFFFFFF, kind
        chunks.setdefault(kind, b"")
        chunks[kind] += body
        pos += 12 + length
    width, height, depth, colour, _, _, _ = struct.unpack(">IIBBBBB", chunks[b"IHDR"])
    assert (depth, colour) == (8, 2)
    raw = zlib.decompress(chunks[b"IDAT"])
    stride = 1 + 3 * width
    rows, above = [], bytes(3 * width)
    for y in range(height):
        kind, line = raw[y * stride], raw[y * stride + 1:(y + 1) * stride]
        assert kind in (0, 2), kind
        if kind == 2:
            line = bytes((a + b) & 0xFF for a, b in zip(line, above))
        rows.append(line)
        above = line
    return width, height, rows


class Widen(unittest.TestCase):
    def test_values(self):
        cases = [(31, 5, 255), (16, 5, 132), (1, 5, 8), (0, 5, 0), (63, 6, 255), (32, 6, 130), (1, 1, 255),
                 (0, 1, 0), (255, 8, 255), (0x80, 8, 0x80), (0x3FF, 10, 255), (0x201, 10, 128), (0, 0, 0)]
        for value, bits, want in cases:
            self.assertEqual(xgrab.widen(value, bits), want, (value, bits))


class Png(unittest.TestCase):
    def test_written_by_bit_replication(self):
        # Two pixels of a 5-6-5 screen, little-endian: full red, and (16, 32, 1).
        pixels = [0xF800, (16 << 11) | (32 << 5) | 1]
        data = b"".join(struct.pack("<H", p) for p in pixels)
        image = xgrab.Grab(2, 1, (5, 6, 5), "TrueColor", (0xF800, 0x07E0, 0x001F), 2, 4, "little", data)
        self.assertEqual(image.pixel(1, 0), (16, 32, 1))
        path = h._new_directory(None) + "/out.png"
        xgrab.write_png(path, image)
        self.assertEqual(read_png(path), (2, 1, [bytes([255, 0, 0, 132, 130, 8])]))


class Screens(unittest.TestCase):
    def test_visuals(self):
        for depth, bits in ((15, (5, 5, 5)), (16, (5, 6, 5)), (24, (8, 8, 8)), (30, (10, 10, 10))):
            with self.subTest(depth=depth), d.Screen(depth) as screen:
                image = xgrab.grab(screen.display, 3, 4, 5, 6)
                self.assertEqual((image.width, image.height, image.bits, image.visual_class),
                                 (5, 6, bits, "TrueColor"))
                self.assertTrue(all(0 <= v < 2 ** b for v, b in zip(image.pixel(4, 5), bits)))
                with self.assertRaises(IndexError):
                    image.pixel(5, 0)

    def test_errors(self):
        with d.Screen(8) as screen:
            # Colour-map indices are read through the map the screen has installed.
            image = xgrab.grab(screen.display, 0, 0, 4, 4)
            self.assertEqual((image.visual_class, image.bits), ("PseudoColor", (8, 8, 8)))
        with d.Screen(24) as screen:
            for rect in ((0, 0, d.SCREEN[0] + 1, 1), (-1, 0, 4, 4), (0, 0, 0, 4)):
                with self.subTest(rect=rect), self.assertRaises(xgrab.GrabError):
                    xgrab.grab(screen.display, *rect)
            with self.assertRaisesRegex(xgrab.GrabError, "X error"):
                xgrab.window_rect(screen.display, 0x7FFFFFF)
            # Still connected and working after the errors.
            self.assertEqual(xgrab.grab(screen.display, 0, 0, 2, 2).width, 2)
        with self.assertRaisesRegex(xgrab.GrabError, "cannot open"):
            xgrab.grab(":99999", 0, 0, 1, 1)

    def test_command_line(self):
        with d.Screen(16) as screen:
            out = h._new_directory(None) + "/grab.png"
            self.assertEqual(xgrab.main(["--display", screen.display, "--rect", "1", "2", "7", "3", out]), 0)
            width, height, rows = read_png(out)
            self.assertEqual((width, height, len(rows[0])), (7, 3, 21))
            self.assertEqual(xgrab.main(["--display", screen.display, "--window", "0x7FFFFFF", out]), 1)


if __name__ == "__main__":
    h.main()
