#!/usr/bin/env python3
"""The test picture as it stands on a real X screen (a private Xvfb) during
the final key wait: gradient values, black cross and ellipse pixels and the
white report text, compared exactly; plus the whole transcript and log."""
import math
import struct
import unittest

import harness as h
import sdl12

FH = 16  # the probe's font height
# Rows of the 8 x 16 'P', the first character of the mode line; bit 7 is the leftmost pixel.
GLYPH_P = [0x00, 0x00, 0xFC, 0x66, 0x66, 0x66, 0x7C, 0x60, 0x60, 0x60, 0x60, 0xF0, 0x00, 0x00, 0x00, 0x00]
TEXT_X = 20
LONGEST_TEXT = 50  # characters; no report text on screen is longer

CFG = "[800 600]\n1056 40000 840 968 +hsync horizontal\n628 1 601 605 +vsync\n60.0\nset_crtc = 1\nbpp = 32\nuse_lfb = 1\n"

# command line, crtc.cfg or None, mode set: width, height, bpp, full screen
MODES = [
    (["640", "480", "32", "LFB"], None, (640, 480, 32, True)),
    (["800", "600", "16", "BS"], None, (800, 600, 16, False)),
    (["320", "200", "8", "BS"], None, (320, 200, 8, False)),
    (["641", "480", "24", "BS"], None, (641, 480, 24, False)),
    (["641", "480", "15", "BS"], None, (641, 480, 15, False)),
    (["640", "480", "16", "BS"], CFG, (800, 600, 32, True)),
]


def gradient(w, hgt, x, y):
    gy = (y * 256) // hgt
    red = (((w - 1 - x) * 256 * gy) // w) // 256
    green = (((x * 256) // w) * gy) // 256
    blue = ((hgt - 1 - y) * 256) // hgt
    return red, green, blue


def shown(bpp, rgb):
    """How SDL 1.2.15 shows a packed colour of each depth on Xvfb's 24-bit screen."""
    r, g, b = rgb
    if bpp in (24, 32):
        return rgb
    if bpp == 16:
        return (r >> 3) << 3, (g >> 2) << 2, (b >> 3) << 3
    if bpp == 15:
        return (r >> 3) << 3, (g >> 3) << 3, (b >> 3) << 3
    if bpp == 8:
        i = (r & 0xE0) | ((g & 0xE0) >> 3) | (b >> 6)
        return 36 * (i >> 5), 36 * ((i >> 2) & 7), 84 * (i & 3)
    raise ValueError(bpp)


WHITE = (255, 255, 255)
BLACK = (0, 0, 0)


class Picture:
    """Where the figures and texts of one mode lie."""

    def __init__(self, w, hgt, bpp, full, cfg):
        self.w, self.h, self.bpp = w, hgt, bpp
        aspect = struct.unpack("f", struct.pack("f", w / hgt * 0.75))[0]
        step = hgt // 20
        self.centre = list(range(0, hgt // 2, step))
        self.corner = list(range(0, hgt // 4, step))
        self.rx = {v: int(v * aspect + 0.5) for v in set(self.centre) | set(self.corner)}
        self.ellipses = [(w // 2, hgt // 2, self.rx[v], v) for v in self.centre]
        for v in self.corner:
            for cx, cy in ((0, 0), (w - 1, 0), (0, hgt - 1), (w - 1, hgt - 1)):
                self.ellipses.append((cx, cy, self.rx[v], v))
        self.top = FH if hgt > 200 else 0
        # Text rows of the report block: mode line, configuration line, mode number
        # (two lines), frame buffer (two lines full screen, four in a window), result.
        mode_number = self.top + (2 if cfg else 1) * FH
        frame_buffer = mode_number + 2 * FH
        result = frame_buffer + 4 * FH
        self.text_rows = ([self.top] + ([self.top + FH] if cfg else []) + [mode_number, mode_number + FH]
                          + [frame_buffer + i * FH for i in range(2 if full else 4)] + [result])
        self.block = (TEXT_X, self.top, TEXT_X + 8 * LONGEST_TEXT, result + FH)
        self.text_boxes = [self.block]
        if hgt > 200:
            self.wait_box = (TEXT_X, hgt - 3 * FH, TEXT_X + 8 * 14, hgt - 2 * FH)
            self.text_boxes.append(self.wait_box)
        else:
            self.wait_box = None

    def in_text(self, x, y):
        return any(x0 <= x < x1 and y0 <= y < y1 for x0, y0, x1, y1 in self.text_boxes)

    def near_outline(self, x, y, margin=2.5):
        if abs(x - self.w // 2) <= margin or abs(y - self.h // 2) <= margin:
            return True
        for cx, cy, rx, ry in self.ellipses:
            if ry == 0 or rx == 0:
                if abs(x - cx) <= margin + rx and abs(y - cy) <= margin + ry:
                    return True
                continue
            t = math.hypot((x - cx) / rx, (y - cy) / ry)
            if abs(t - 1) * min(rx, ry) <= margin:
                return True
        return False

    def black_points(self):
        w, hgt = self.w, self.h
        points = [(x, hgt // 2) for x in range(0, w, 7)] + [(w // 2, y) for y in range(0, hgt, 7)]
        for v in self.centre[1:]:
            # Beside the top and bottom points: the ellipse's, not the cross's.
            points += [(w // 2 + dx, hgt // 2 + dy) for dx in (-1, 1) for dy in (-v, v)]
        for v in self.corner:
            # The edge column always; the next one from the second point of an outline of radius 2 on.
            for x in ((0, w - 1) if v < 2 else (0, 1, w - 2, w - 1)):
                points += [(x, v), (x, hgt - 1 - v)]
        return [p for p in points if not self.in_text(*p)]

    def gradient_points(self):
        w, hgt = self.w, self.h
        # Off the round fractions of the size, where a wrong order of division would still agree.
        grid = [(w * i // 16 + 3, hgt * j // 12 + 5) for i in range(16) for j in range(12)]
        seed, scattered = 12345, []
        for _ in range(150):
            seed = (seed * 1103515245 + 12345) % 2 ** 31
            scattered.append((seed % w, (seed // w) % hgt))
        extremes = [(3, hgt - 4), (w - 4, hgt - 4), (w // 3, 3), (w - 4, 3), (w // 2 + 5, hgt // 2 + 5)]
        return [p for p in grid + scattered + extremes if not self.in_text(*p) and not self.near_outline(*p)]


class PictureTest(unittest.TestCase):
    def test_modes(self):
        library = sdl12.library()
        by_screen = {}
        for mode in MODES:
            _, _, (w, hgt, _, full) = mode
            # The compatibility library scales full screen to a larger screen: that is judged apart.
            screen = (w, hgt) if full and library.compat else (1024, 768)
            by_screen.setdefault(screen, []).append(mode)
        for screen, modes in by_screen.items():
            with h.Xvfb(*screen) as x:
                for args, cfg, granted in modes:
                    with self.subTest(args=args, cfg=cfg is not None, library=library.name):
                        self.check_mode(x, args, cfg, granted, library)

    def check_mode(self, x, args, cfg, granted, library):
        w, hgt, bpp, full = granted
        asked = [int(a) for a in args[:3]] + [args[3] == "LFB"]
        if bpp == 15 and library.compat:
            # It has no 15-bit surfaces.
            r = h.run_tool(args, display=x.display, files={"crtc.cfg": cfg} if cfg else None)
            h.check_sanitizer(self, r)
            self.assertEqual(r.status, 4, r.describe())
            return
        r, image = h.run_with_capture(args, x, files={"crtc.cfg": cfg} if cfg else None)
        h.check_sanitizer(self, r)
        self.assertEqual(r.status, 0 if cfg else 1, r.describe())
        h.assert_transcript(self, r.stdout,
                            h.banner() + h.probe_console(*asked, "x11") + h.verdict(w, hgt, bpp, True), r)
        h.assert_transcript(self, r.log,
                            h.log_header("x11")
                            + h.log_probe(w * hgt * ((bpp + 7) // 8), full, r.elapsed_ms)
                            + h.log_end(w, hgt, bpp, True), r)
        self.assertEqual((image.width, image.height), (w, hgt))
        # The classic library widens 5 and 6-bit channels by shifting; the compatibility library by
        # scaling to 255, which keeps the same top bits: only those are compared there.
        kept = {15: (5, 5, 5), 16: (5, 6, 5)}.get(bpp, (8, 8, 8)) if library.compat else (8, 8, 8)
        self.check_pixels(image, Picture(w, hgt, bpp, full, cfg is not None), kept)

    def check_pixels(self, image, pic, kept=(8, 8, 8)):
        bpp = pic.bpp
        wrong = []

        def top(rgb):
            return tuple(v >> (8 - k) for v, k in zip(rgb, kept))

        def expect(point, want, what):
            got = image.pixel(*point)
            if top(got) != top(want):
                wrong.append("%s at %r: expected %r, got %r" % (what, point, want, got))

        samples = pic.gradient_points()
        self.assertGreater(len(samples), 60)
        for p in samples:
            expect(p, shown(bpp, gradient(pic.w, pic.h, *p)), "gradient")
        for p in pic.black_points():
            expect(p, BLACK, "outline")
        white = shown(bpp, WHITE)
        for i, row in enumerate(GLYPH_P):
            for j in range(8):
                p = (TEXT_X + j, pic.top + i)
                if row & (0x80 >> j):
                    expect(p, white, "'P' pixel")
                elif not pic.near_outline(*p):
                    expect(p, shown(bpp, gradient(pic.w, pic.h, *p)), "beside the 'P'")
        self.assertEqual(wrong, [], "%d wrong pixels, first ones:\n%s" % (len(wrong), "\n".join(wrong[:20])))

        # White is text and nothing else: the gradient never reaches it.
        whites = [(x, y) for y in range(pic.h) for x in range(pic.w) if top(image.pixel(x, y)) == top(white)]
        self.assertEqual([p for p in whites if not pic.in_text(*p)], [], "white outside the report text")

        # Text stands on its rows and nowhere else in the block; "please wait..." only above 200 lines.
        x0, y0, x1, y1 = pic.block
        for row in range(y0, y1, FH):
            inked = any(x0 <= x < x1 and row <= y < row + FH for x, y in whites)
            self.assertEqual(inked, row in pic.text_rows, "text on the row at y = %d" % row)
        if pic.wait_box:
            x0, y0, x1, y1 = pic.wait_box
            self.assertTrue(any(x0 <= x < x1 and y0 <= y < y1 for x, y in whites), "no 'please wait...'")

if __name__ == "__main__":
    h.main()
