#!/usr/bin/env python3
"""Hostile command lines on the real binary: each run ends within its bound,
with no sanitizer report, and prints and logs exactly what the numbers, cut to
their low 16 bits, and SDL's answer to them give."""
import unittest

import hostile as t
from hostile import h

X11 = "x11"  # a private Xvfb of SCREEN's size
SCREEN = (1024, 768)
DEFAULT = (640, 480, 16, False)
REFUSED = None
# A zero width, height or depth is the desktop's, as the library reports it: the classic library
# knows no desktop size on the dummy driver and refuses there.
DESKTOP = t.DESKTOP

# name, args, where, syntax help, asked (w, h, bpp, full screen), granted (the same) or REFUSED (code
# 4); the compatibility library refuses every depth but 8, 16, 24 and 32 besides
CASES = [
    # SDL 1.2 holds a surface's pitch in 16 bits: a longer row comes back cut, and is refused.
    ("-1 is 65535: a row of 131070 bytes, more than the 16-bit pitch holds",
     ["-1", "480", "16", "BS"], t.DUMMY, False, (65535, 480, 16, False), REFUSED),
    ("-65536 is 0, the desktop's width",
     ["-65536", "480", "16", "BS"], t.DUMMY, False, (0, 480, 16, False), (DESKTOP, 480, 16, False)),
    ("a height of -1 is 65535",
     ["1", "-1", "16", "BS"], t.DUMMY, False, (1, 65535, 16, False), (1, 65535, 16, False)),
    ("0 x 0 on the dummy driver: the desktop's size",
     ["0", "0", "16", "BS"], t.DUMMY, False, (0, 0, 16, False), (DESKTOP, DESKTOP, 16, False)),
    ("0 x 0 on X11: the screen's own size",
     ["0", "0", "16", "BS"], X11, False, (0, 0, 16, False), (DESKTOP, DESKTOP, 16, False)),
    # The compatibility library read past the pixels it sized by the cut pitch in SDL_Flip.
    ("65535 wide and 1 high at 24 bits: a row of 196605 bytes",
     ["65535", "1", "24", "BS"], t.DUMMY, False, (65535, 1, 24, False), REFUSED),
    ("21845 wide at 24 bits: a row of 65535 bytes, the longest the pitch holds",
     ["21845", "1", "24", "BS"], t.DUMMY, False, (21845, 1, 24, False), (21845, 1, 24, False)),
    ("21846 wide at 24 bits: a row of 65538 bytes",
     ["21846", "1", "24", "BS"], t.DUMMY, False, (21846, 1, 24, False), REFUSED),
    ("65535 wide on X11: a scanline too wide",
     ["65535", "480", "16", "BS"], X11, False, (65535, 480, 16, False), REFUSED),
    ("65535 x 65535 x 32: a scanline too wide",
     ["65535", "65535", "32", "BS"], X11, False, (65535, 65535, 32, False), REFUSED),
    # SDL sizes surfaces in int arithmetic: the dummy driver would overrun its own allocation.
    ("65535 x 32769 x 16 on the dummy driver: more bytes than SDL can size",
     ["65535", "32769", "16", "BS"], t.DUMMY, False, (65535, 32769, 16, False), REFUSED),
    ("1 x 1", ["1", "1", "16", "BS"], t.DUMMY, False, (1, 1, 16, False), (1, 1, 16, False)),
    ("1 x 1 full screen on X11",
     ["1", "1", "32", "LFB"], X11, False, (1, 1, 32, True), (1, 1, 32, True)),
    # Below 20 lines the ellipse step is 0: the series must still end.
    ("height 2", ["640", "2", "16", "BS"], t.DUMMY, False, (640, 2, 16, False), (640, 2, 16, False)),
    ("height 3 at 8 bits", ["640", "3", "8", "BS"], t.DUMMY, False, (640, 3, 8, False), (640, 3, 8, False)),
    ("height 4, the first with corner ellipses",
     ["640", "4", "24", "BS"], t.DUMMY, False, (640, 4, 24, False), (640, 4, 24, False)),
    ("height 19 at 32 bits", ["640", "19", "32", "BS"], t.DUMMY, False, (640, 19, 32, False), (640, 19, 32, False)),
    ("height 19 on X11, full screen",
     ["640", "19", "16", "LFB"], X11, False, (640, 19, 16, True), (640, 19, 16, True)),
    ("depth 0 on the dummy driver: its display depth",
     ["640", "480", "0", "BS"], t.DUMMY, False, (640, 480, 0, False), (640, 480, DESKTOP, False)),
    ("depth 0 on X11: the screen's depth",
     ["640", "480", "0", "BS"], X11, False, (640, 480, 0, False), (640, 480, DESKTOP, False)),
    ("depth 4: SDL takes 8 to 32 bits only",
     ["640", "480", "4", "BS"], t.DUMMY, False, (640, 480, 4, False), REFUSED),
    ("depth 4 on X11", ["640", "480", "4", "LFB"], X11, False, (640, 480, 4, True), REFUSED),
    # The dummy driver allocates bpp / 8 bytes a pixel and SDL then clears (bpp + 7) / 8: refused before SDL.
    ("depth 12 on the dummy driver: no multiple of 8, refused",
     ["100", "100", "12", "BS"], t.DUMMY, False, (100, 100, 12, False), REFUSED),
    ("depth 15 at 100 x 100 on the dummy driver: refused",
     ["100", "100", "15", "BS"], t.DUMMY, False, (100, 100, 15, False), REFUSED),
    ("depth 15 at 640 x 480 on the dummy driver, where the overrun used to land in spare heap",
     ["640", "480", "15", "BS"], t.DUMMY, False, (640, 480, 15, False), REFUSED),
    ("depth 15 at 640 x 1", ["640", "1", "15", "BS"], t.DUMMY, False, (640, 1, 15, False), REFUSED),
    ("depth 15 at 65535 x 2", ["65535", "2", "15", "BS"], t.DUMMY, False, (65535, 2, 15, False), REFUSED),
    ("depth 31 full screen", ["640", "480", "31", "LFB"], t.DUMMY, False, (640, 480, 31, True), REFUSED),
    ("depth 15 on X11: granted", ["100", "100", "15", "BS"], X11, False, (100, 100, 15, False),
     (100, 100, 15, False)),
    ("depth 12 on X11, through SDL's shadow surface",
     ["640", "480", "12", "BS"], X11, False, (640, 480, 12, False), (640, 480, 12, False)),
    ("depth 264: above SDL's 32",
     ["640", "480", "264", "BS"], t.DUMMY, False, (640, 480, 264, False), REFUSED),
    ("depth 264 on X11", ["640", "480", "264", "BS"], X11, False, (640, 480, 264, False), REFUSED),
    ("depth 65544 keeps its low 16 bits: 8",
     ["640", "480", "65544", "BS"], t.DUMMY, False, (640, 480, 8, False), (640, 480, 8, False)),
    ("four empty arguments: 0 x 0 x 0, bank switched, the dummy driver's desktop",
     ["", "", "", ""], t.DUMMY, False, (0, 0, 0, False), (DESKTOP, DESKTOP, DESKTOP, False)),
    ("four empty arguments on X11: the screen's size and depth",
     ["", "", "", ""], X11, False, (0, 0, 0, False), (DESKTOP, DESKTOP, DESKTOP, False)),
    ("an empty kind is bank switched, an empty fifth argument asks no write-combining",
     ["640", "480", "16", "", ""], t.DUMMY, False, (640, 480, 16, False), (640, 480, 16, False)),
    ("eight arguments: the syntax help and the default mode",
     ["800", "600", "32", "LFB", "MTRRWC", "x", "", "-1"], t.DUMMY, True, DEFAULT, DEFAULT),
]


class CommandLines(unittest.TestCase):
    def test_hostile_command_lines(self):
        with h.Xvfb(*SCREEN) as x:
            for name, args, where, syntax, asked, granted in CASES:
                with self.subTest(name, args=args):
                    r = t.run(args, where=x.display if where == X11 else where)
                    t.check_clean(self, r)
                    granted = t.granted_by_library(asked, granted, where)
                    self.assertEqual(r.status, 4 if granted is REFUSED else 1, r.describe())
                    console, log = t.expected_run(asked, granted, where, r.elapsed_ms, syntax=syntax)
                    h.assert_transcript(self, r.stdout, console, r)
                    self.assertIsNotNone(r.log, r.describe())
                    h.assert_transcript(self, r.log, log, r)


if __name__ == "__main__":
    h.main()
