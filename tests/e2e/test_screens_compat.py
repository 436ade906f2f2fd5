#!/usr/bin/env python3
"""The same binary over Debian's SDL 1.2 compatibility library (SDL 1.2 over SDL 2): the one it
loads where that is the system's SDL 1.2, else Debian 12's loaded at run time with LD_LIBRARY_PATH;
on Xvfb screens of depth 15, 16, 24 and 30."""
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import displays as d
import harness as h
import sdl12

LIBRARY_DIR, WHY_NOT = d.load_compat_library()


@unittest.skipUnless(LIBRARY_DIR is not None, "compatibility library unavailable: %s" % WHY_NOT)
class CompatScreens(d.DisplayTest):
    LIBRARY = "compat"
    # Full screen on a screen larger than the mode is shown scaled (test_full_screen_*.py): here it
    # is tried on screens of the mode's size.
    KINDS = {"BS": d.REQUESTS}

    def refused(self, request, depth):
        # It has no 15-bit surfaces.
        return request == 15

    def native_ten(self, request, depth):
        # Its surfaces are 8 bits a channel at most; SDL 2 widens them for the screen.
        return False

    def test_loads_the_compatibility_library(self):
        library = sdl12.library()
        self.assertTrue(library.compat, repr(library))
        with d.Screen(24) as screen:
            r = h.run_tool(["640", "480", "16", "BS"], display=screen.display)
        self.assertEqual(r.status, 1, r.describe())
        # The classic library reports no video memory over X11; this one does.
        self.assertGreater(library.video_memory_kb("x11"), 0, repr(library))
        self.assertIn("SDL VBE 2.0 wrapper [%d kB]\n" % library.video_memory_kb("x11"), r.log, r.describe())

    # One test a depth, so that they can run side by side.
    def check_full_screen(self, depth):
        self.check_screen(depth, (d.W, d.H), {"LFB": ("8", "16", "32")})

    def test_full_screen_on_a_screen_of_the_modes_size_15(self):
        self.check_full_screen(15)

    def test_full_screen_on_a_screen_of_the_modes_size_16(self):
        self.check_full_screen(16)

    def test_full_screen_on_a_screen_of_the_modes_size_24(self):
        self.check_full_screen(24)

    def test_full_screen_on_a_screen_of_the_modes_size_30(self):
        self.check_full_screen(30)

    def test_palette_change_reads_no_uninitialised_pixels(self):
        # This library repaints the screen from the frame buffer inside SDL_SetColors.
        if h.SANITIZE or not shutil.which("valgrind"):
            self.skipTest("needs valgrind and a build without sanitizers")
        directory = tempfile.mkdtemp(prefix="talvorin-e2e-")
        self.addCleanup(shutil.rmtree, directory, True)
        with d.Screen(24) as screen, tempfile.TemporaryFile() as err:
            run = subprocess.Popen(["valgrind", "--tool=memcheck"] + h.valgrind_suppressions()
                                   + [h.BIN, "320", "200", "8", "BS"],
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=err, cwd=directory,
                                   env=h._environment(screen.display))
            try:
                run.stdin.write(b"  ")
                run.stdin.close()
                # The palette is set and the picture drawn by the time the refresh rate is logged. The
                # 100 flips that follow take half the run under memcheck and set no colours, so the
                # run is ended there; the tool ends on SIGTERM as on any other end.
                deadline = time.monotonic() + h.RUN_TIMEOUT * 10
                while run.poll() is None and time.monotonic() < deadline:
                    if "Measured refresh rate" in (h._read_log(directory) or ""):
                        run.terminate()
                        break
                    time.sleep(0.1)
                run.wait(max(1.0, deadline - time.monotonic()))
            finally:
                if run.poll() is None:
                    run.kill()
                    run.wait()
            err.seek(0)
            report = err.read().decode("latin-1")
        self.assertIn("Measured refresh rate", h._read_log(directory) or "", report[-3000:])
        self.assertIn("ERROR SUMMARY", report)
        uninitialised = re.findall(r"(?:Use of uninitialised value|depends on uninitialised value)", report)
        self.assertEqual(uninitialised, [], report[-3000:])


if __name__ == "__main__":
    if len(sys.argv) > 1 or LIBRARY_DIR is None:
        h.main()
    else:
        # The run under valgrind is the longest: it starts first.
        d.main_side_by_side(CompatScreens, __file__, first="test_palette_change_reads_no_uninitialised_pixels")
