#!/usr/bin/env python3
"""Runs that fail or half fail: no video device, a log that cannot be created,
modes that SDL refuses (on SDL's dummy driver and on a private Xvfb), each library by its own
rules."""
import os
import unittest

import harness as h
import sdl12

SET_MODE_4 = ["", "ERROR: vesa_set_mode() failed, code: 4", "SDL cannot set required videomode"]


class Failures(unittest.TestCase):
    def test_no_video_device(self):
        changes = {"SDL_VIDEODRIVER": "nosuchdriver"}
        r = h.run_tool([], env=changes)
        h.check_sanitizer(self, r)
        self.assertEqual(r.status, 255, r.describe())
        # The classic library says "No available video device", the compatibility one names the driver.
        why = sdl12.library().init_error(dict(h._environment(None), **changes))
        h.assert_transcript(self, r.stdout,
                            h.banner() + h.SYNTAX
                            + ["ERROR: cannot initialize SDL: " + why,
                               "VESA compatible display adapter not found!"], r)
        self.assertEqual(os.listdir(r.directory), [], "no log file may be left: " + r.describe())

    def test_log_file_cannot_be_created(self):
        r = h.run_tool(["800", "600", "16", "BS"], files={"TALVORIN.LOG": None})
        h.check_sanitizer(self, r)
        self.assertEqual(r.status, 1, r.describe())
        h.assert_transcript(self, r.stdout,
                            h.banner() + ["ERROR: cannot create log file TALVORIN.LOG"]
                            + h.probe_console(800, 600, 16, False, "dummy")
                            + h.verdict(800, 600, 16, True, log_ok=False), r)
        self.assertEqual(os.listdir(os.path.join(r.directory, "TALVORIN.LOG")), [])

    def test_modes_sdl_refuses(self):
        # (args, why SDL says no, the libraries that refuse it); the Xvfb screen is 1024 x 768
        cases = [
            # The compatibility library shows any full-screen mode scaled to the screen's size.
            (["1280", "1024", "16", "LFB"], "no full-screen mode that large", ("classic",)),
            (["20000", "20000", "32", "BS"], "a scanline is too wide", ("classic", "compat")),
            # The compatibility library has 8, 16, 24 and 32 bits only.
            (["640", "480", "15", "BS"], "no 15-bit surfaces", ("compat",)),
        ]
        library = sdl12.library()
        with h.Xvfb() as x:
            for args, why, refused_by in cases:
                with self.subTest(why, library=library.name):
                    r = h.run_tool(args, display=x.display)
                    h.check_sanitizer(self, r)
                    w, hgt, bpp = (int(a) for a in args[:3])
                    full = args[3] == "LFB"
                    console = h.banner() + h.probe_console(w, hgt, bpp, full, "x11")
                    if library.name not in refused_by:
                        self.assertEqual(r.status, 1, r.describe())
                        h.assert_transcript(self, r.stdout, console + h.verdict(w, hgt, bpp, True), r)
                        h.assert_transcript(self, r.log, h.log_header("x11")
                                            + h.log_probe(w * hgt * ((bpp + 7) // 8), full, r.elapsed_ms)
                                            + h.log_end(w, hgt, bpp, True), r)
                        continue
                    self.assertEqual(r.status, 4, r.describe())
                    h.assert_transcript(self, r.stdout, console + SET_MODE_4 + h.verdict(w, hgt, bpp, False), r)
                    h.assert_transcript(self, r.log,
                                        h.log_header("x11") + ["ERROR: vesa_set_mode() failed, code: 4", ""]
                                        + h.log_end(w, hgt, bpp, False), r)

if __name__ == "__main__":
    h.main()
