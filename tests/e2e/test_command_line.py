#!/usr/bin/env python3
"""The command line, end to end on SDL's dummy driver: whole console
transcripts and logs, and the exit status."""
import os
import unittest

import harness as h
import sdl12

DEFAULT = (640, 480, 16, False)

# args, syntax help shown, mode asked (w, h, bpp, full screen), write-combining line
CASES = [
    ([], True, DEFAULT, False),
    (["800", "600", "16"], True, DEFAULT, False),
    (["800", "600", "16", "LFB", "MTRRWC", "extra"], True, DEFAULT, False),
    (["800", "600", "16", "LfB"], False, (800, 600, 16, True), False),
    (["800", "600", "16", "BS"], False, (800, 600, 16, False), False),
    (["640", "480", "32", "lfbx"], False, (640, 480, 32, False), False),
    (["640", "480", "16", "BS", "MtrrWc"], False, (640, 480, 16, False), True),
    (["640", "480", "16", "BS", "mtrr"], False, (640, 480, 16, False), False),
    (["70000", "480", "16", "BS"], False, (4464, 480, 16, False), False),
    (["800x", "600", "8", "BS"], False, (800, 600, 8, False), False),
    (["  320", "200", "24", "bs"], False, (320, 200, 24, False), False),
    # a single argument that asks for nothing the tool knows: the help, then the default test
    (["--helpme"], True, DEFAULT, False),
    (["-v"], True, DEFAULT, False),
]



def answered():
    """The only argument asks for help or the version: that is printed and nothing else happens.
    The version is the SDL 1.2 the tool is built with, which is the one it loads unless
    LD_LIBRARY_PATH swaps it (not in this file's runs)."""
    version = [h.TITLE, "Simple DirectMedia Layer " + sdl12.library().version_text()]
    # --help alone adds where to read on; the syntax help of a wrong argument count does not.
    help_text = h.SYNTAX + ["See also: talvorin --version, man talvorin"]
    return [(["--help"], help_text), (["-h"], help_text), (["--version"], version), (["-V"], version)]


class CommandLine(unittest.TestCase):
    def test_modes_that_run_through(self):
        for args, syntax, (w, hgt, bpp, full), mtrr in CASES:
            with self.subTest(args=args):
                r = h.run_tool(args)
                h.check_sanitizer(self, r)
                self.assertEqual(r.status, 1, r.describe())
                h.assert_transcript(self, r.stdout,
                                    h.banner() + (h.SYNTAX if syntax else [])
                                    + h.probe_console(w, hgt, bpp, full, "dummy", mtrr)
                                    + h.verdict(w, hgt, bpp, True), r)
                self.assertIsNotNone(r.log, r.describe())
                fb_size = w * hgt * ((bpp + 7) // 8)
                h.assert_transcript(self, r.log, h.log_header("dummy") + h.log_probe(fb_size, full, r.elapsed_ms)
                                    + h.log_end(w, hgt, bpp, True), r)

    def test_help_and_version_run_no_test(self):
        previous = "the log of an earlier test\n"
        for args, text in answered():
            with self.subTest(args=args):
                r = h.run_tool(args, files={h.LOG_NAME: previous})
                h.check_sanitizer(self, r)
                self.assertEqual(r.status, 0, r.describe())
                h.assert_transcript(self, r.stdout, text, r)
                self.assertEqual(r.stderr, "", r.describe())
                self.assertEqual(r.log, previous, "the earlier log was touched\n" + r.describe())
                self.assertEqual(os.listdir(r.directory), [h.LOG_NAME], r.describe())

    def test_width_abc_is_zero_which_takes_the_desktops_width(self):
        r = h.run_tool(["abc", "480", "16", "BS"])
        h.check_sanitizer(self, r)
        console = h.banner() + h.probe_console(0, 480, 16, False, "dummy")
        # Both libraries take a width of 0 as the desktop's; the classic one knows none on this driver.
        width = sdl12.library().desktop_size("dummy")[0]
        if width:
            self.assertEqual(r.status, 1, r.describe())
            h.assert_transcript(self, r.stdout, console + h.verdict(width, 480, 16, True), r)
            h.assert_transcript(self, r.log, h.log_header("dummy")
                                + h.log_probe(width * 480 * 2, False, r.elapsed_ms)
                                + h.log_end(width, 480, 16, True), r)
            return
        self.assertEqual(r.status, 4, r.describe())
        h.assert_transcript(self, r.stdout,
                            console + ["", "ERROR: vesa_set_mode() failed, code: 4", "SDL cannot set required videomode"]
                            + h.verdict(0, 480, 16, False), r)
        h.assert_transcript(self, r.log, h.log_header("dummy") + ["ERROR: vesa_set_mode() failed, code: 4", ""]
                            + h.log_end(0, 480, 16, False), r)

    def test_no_input_runs_straight_through(self):
        r = h.run_tool([], keys=b"")
        h.check_sanitizer(self, r)
        self.assertEqual(r.status, 1, r.describe())
        self.assertTrue(r.stdout.endswith("\n".join(h.verdict(640, 480, 16, True)) + "\n"), r.describe())


if __name__ == "__main__":
    h.main()
