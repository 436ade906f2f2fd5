#!/usr/bin/env python3
"""Whole runs under valgrind's memcheck, on SDL's dummy driver and on a private
Xvfb: no invalid access, no use of uninitialised memory and no definite leak
outside what the committed suppressions name for SDL and Xlib."""
import os
import sys
import unittest

import hostile as t
from hostile import h

SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "valgrind.supp")
ERROR_STATUS = 99
MEMCHECK = tuple(["valgrind", "--tool=memcheck", "--error-exitcode=%d" % ERROR_STATUS, "--leak-check=full",
                  "--errors-for-leak-kinds=definite"] + h.valgrind_suppressions(SUPPRESSIONS))
X11 = "x11"

LONG_WORDS_CFG = ("; words as long as a line holds\n[800 600]\n1 2 3 4 " + "a" * 122 + " " + "b" * 123
                  + "\n1 2 3 4 " + "c" * 246 + "\n60.0\nset_crtc = 1\nbpp = 32\nuse_lfb = 1\n")

# name, args, where, files, status
CASES = [
    ("no arguments", [], t.DUMMY, None, 1),
    ("crtc.cfg with long words, 32 bits full screen", ["640", "480", "16", "BS"], t.DUMMY,
     {"crtc.cfg": LONG_WORDS_CFG}, 0),
    ("1 x 1 at 8 bits", ["1", "1", "8", "BS"], t.DUMMY, None, 1),
    ("height 3 at 24 bits", ["640", "3", "24", "BS"], t.DUMMY, None, 1),
    ("a depth SDL refuses", ["640", "480", "264", "BS"], t.DUMMY, None, 4),
    ("X11, 8 bits full screen", ["640", "480", "8", "LFB"], X11, None, 1),
    ("X11, 16 bits in a window", ["800", "600", "16", "BS"], X11, None, 1),
]


class Valgrind(unittest.TestCase):
    def test_memcheck_finds_nothing_in_the_tool(self):
        t.require(self, "valgrind", "valgrind")
        with h.Xvfb() as x:
            for name, args, where, files, status in CASES:
                with self.subTest(name):
                    r = t.run(args, where=x.display if where == X11 else where, files=files, wrapper=MEMCHECK,
                              timeout=h.RUN_TIMEOUT * 10)
                    self.assertNotEqual(r.status, ERROR_STATUS, "memcheck found errors:\n" + r.stderr)
                    self.assertIn("ERROR SUMMARY: 0 errors", r.stderr, r.describe())
                    self.assertEqual(r.status, status, r.describe())
                    self.assertRegex(r.stdout, r"test: (OK|failed)\.\nFile TALVORIN\.LOG was written to current "
                                     r"directory\.\n\Z", r.describe())


if __name__ == "__main__":
    if h.SANITIZE:
        # Valgrind cannot run a binary built with AddressSanitizer.
        print("skipped: sanitizer build")
        sys.exit(77)  # ctest lists it as skipped
    h.main()
