#!/usr/bin/python3
"""Full screen as the desktop shows it: the SDL 1.2 compatibility library under a
window manager that honours full-screen windows (openbox) shows a full-screen
mode scaled in a window that covers the screen, and without a window manager a
part of that scaled picture in a window of the mode's size. Each run goes through
the sweep's own run and capture, then its judge."""
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import sweeptest as t
import displays
import harness as h
from talvorin_sweep import check, environment, picture, png, xserver
from talvorin_sweep.runs import Runner, Stop
from test_sweep import PAINT, PALETTE

FONT = picture.load_font()
SCREEN = (1280, 1024)
# The first release of the compatibility library; the classic library is 1.2.15.
COMPAT_FROM = (1, 2, 50)


def linked_sdl():
    """The SDL 1.2 library file the binary loads, or None."""
    out = subprocess.run(["ldd", h.BIN], stdout=subprocess.PIPE, text=True, timeout=30).stdout
    m = re.search(r"libSDL-1\.2\.so\.0 => (\S+)", out)
    return m.group(1) if m else None


def compat_environment():
    """(variables that make the binary load the compatibility library, why not): none where it
    already does (Debian 13), else the library unpacked beside the build."""
    path = linked_sdl()
    version = environment.sdl_version(path)[0] if path else None
    if version and tuple(int(v) for v in version.split(".")) >= COMPAT_FROM:
        return "", None
    directory, why = displays.compat_library()
    return (None, why) if directory is None else ("LD_LIBRARY_PATH=%s " % directory, None)


class Desktop:
    """A 1280x1024 Xvfb, with openbox on it or no window manager, and a connection to it."""

    def __init__(self, test, manager=None, depth=24):
        self.x = test.enterContext(h.Xvfb(SCREEN[0], SCREEN[1], depth))
        self.conn = test.enterContext(xserver.Connection(self.x.display))
        if manager:
            proc = subprocess.Popen([manager], env=dict(os.environ, DISPLAY=self.x.display),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            test.addCleanup(lambda: (proc.kill(), proc.wait()))
            # openbox maps its own check window once it manages the screen.
            deadline = time.monotonic() + 15 * h.SLOW
            while self.conn.find_window(pid=proc.pid) is None:
                test.assertIsNone(proc.poll(), "%s ended at start" % manager)
                test.assertLess(time.monotonic(), deadline, "%s did not start within its time" % manager)
                time.sleep(0.05)

    def judge(self, test, tool, mode, env=None):
        """The record of one run of `mode` (w, h, bpp, full screen) on this desktop."""
        folder = tempfile.mkdtemp(prefix="talvorin-scaled-")
        test.addCleanup(shutil.rmtree, folder, True)
        run_env = t.environment(folder, self.x.display)
        run_env.update(env or {})
        job = Runner(self.conn, tool, run_env, 60 * h.SLOW, Stop()).run(mode, folder)
        job["folder_name"] = "m"
        rec = check.judge(job, FONT)
        rec["folder"] = folder
        return rec


class ScaledTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix, why = compat_environment()
        if cls.prefix is None:
            raise unittest.SkipTest(why)

    def tool(self, shim=None):
        if shim is None:
            return t.wrapper(self, '%sexec @BIN@ "$@"' % self.prefix)
        return t.preloaded(self, t.shim(self, shim), self.prefix)

    def test_right_pictures_at_two_factors(self):
        desktop = Desktop(self, "openbox")
        tool = self.tool()
        # mode, environment, factor; the library filters linearly unless told otherwise
        cases = [((640, 480, 16, True), {}, "2"), ((800, 600, 32, True), {}, "1.6"),
                 ((800, 600, 16, True), {"SDL12COMPAT_SCALE_METHOD": "nearest"}, "1.6")]
        for mode, env, factor in cases:
            with self.subTest(mode=mode, env=env):
                rec = desktop.judge(self, tool, mode, env)
                self.assertEqual(rec["result"], "scaled", rec)
                self.assertEqual(rec["reason"], "shown scaled %sx to 1280x960 at 0,32 on a 1280x1024 screen; "
                                                "the display's resolution was not changed" % factor)
                self.assertEqual((rec["differing_pixels"], sorted(rec["files"])),
                                 (0, ["console", "log", "picture", "thumb"]))
                with open(os.path.join(rec["folder"], "TALVORIN.PNG"), "rb") as f:
                    self.assertEqual(png.size(f.read()), SCREEN)

    def test_wrong_pictures_under_scaling(self):
        desktop = Desktop(self, "openbox")
        # shim, its settings, mode, where the differing pixels must lie on the screen (x, y, w, h)
        cases = [(PAINT, {"SHIM_X": "200", "SHIM_Y": "200", "SHIM_SIZE": "16"}, (640, 480, 16, True),
                  (400, 432, 32, 32)),
                 (PALETTE, {}, (640, 480, 8, True), (0, 32, 1280, 960))]
        for shim, env, mode, (x, y, w, hgt) in cases:
            with self.subTest(mode=mode, env=env):
                rec = desktop.judge(self, self.tool(shim), mode, env)
                self.assertEqual(rec["result"], "wrong", rec)
                self.assertIn("; shown scaled 2x to 1280x960 at 0,32 on a 1280x1024 screen", rec["reason"])
                with open(os.path.join(rec["folder"], "diff.png"), "rb") as f:
                    marked = (png.decode(f.read()) == check.MARK).all(axis=-1)
                self.assertEqual(int(marked.sum()), rec["differing_pixels"])
                # The linear filter spreads a spoiled texel over one more pixel each side.
                inside = marked[max(0, y - 1):y + hgt + 1, max(0, x - 1):x + w + 1]
                self.assertEqual(int(inside.sum()), rec["differing_pixels"])
                self.assertGreater(rec["differing_pixels"], 0.8 * w * hgt if shim is PAINT else 1000)

    def test_without_a_window_manager(self):
        desktop = Desktop(self, None)
        rec = desktop.judge(self, self.tool(), (640, 480, 16, True))
        self.assertEqual(rec["result"], "wrong", rec)
        self.assertRegex(rec["reason"], r"^\d+ pixels differ, within x 0\.\.639, y 0\.\.479; the window is the "
                                        r"mode's size but holds a part of a larger picture: the part at \d+,\d+ of "
                                        r"the picture scaled 2x to fill the 1280x1024 screen")
        self.assertIn("needs a window manager that supports full-screen windows", rec["reason"])


if __name__ == "__main__":
    h.main()
