#!/usr/bin/python3
"""The sweep on a private weston: nested in its own Xvfb with XWayland, started and
stopped without leftovers, and the tool's picture judged from what the compositor
shows (XWayland's root window holds none of it): a window as it is, a full-screen
mode as XWayland emulates it, scaled to fill the output, and a spoiled picture."""
import os
import shutil
import socket
import tempfile
import time
import unittest

import sweeptest as t
import harness as h
import libraries
from talvorin_sweep import check, picture, weston, xserver
from talvorin_sweep.runs import Runner, Stop
from test_sweep import PAINT

FONT = picture.load_font()
OUTPUT = (1024, 768)


def missing():
    """Why weston cannot be tried here, or None."""
    for program, package in (("weston", "weston"), ("Xwayland", "xwayland")):
        if shutil.which(program) is None:
            return "%s is not installed (Debian package %s)" % (program, package)
    return None


def group_alive(group):
    try:
        os.killpg(group, 0)
    except ProcessLookupError:
        return False
    return True


def x_leftover(display, ours):
    """What of an X display's lock and socket a server of `ours` (process ids) left: a lock that
    names one of them or no living process, a socket nobody listens on. Another program's server
    that took the number since is not a leftover."""
    number = display.lstrip(":")
    lock, path = "/tmp/.X%s-lock" % number, "/tmp/.X11-unix/X%s" % number
    left = []
    try:
        with open(lock) as f:
            owner = int(f.read().strip() or 0)
        if owner in ours or not os.path.exists("/proc/%d" % owner):
            left.append(lock)
    except (OSError, ValueError):
        pass
    if os.path.lexists(path):
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            probe.settimeout(2)
            probe.connect(path)
        except ConnectionRefusedError:
            left.append(path)
        except OSError:
            pass
        finally:
            probe.close()
    return left


class WestonTest(unittest.TestCase):
    def setUp(self):
        why = missing()
        if why:
            self.skipTest(why)

    def start(self):
        w = weston.start(*OUTPUT, timeout=20 * h.SLOW)
        self.addCleanup(w.stop)
        return w

    def judge(self, w, conn, tool, mode, env=None):
        """The record of one run of `mode` through XWayland, captured from the compositor."""
        folder = tempfile.mkdtemp(prefix="talvorin-weston-run-")
        self.addCleanup(shutil.rmtree, folder, True)
        run_env = t.environment(folder)
        run_env.update(w.environment())
        run_env.update(env or {})
        take = lambda c, proc, job: weston.capture_run(w, c, proc, job)  # noqa: E731
        job = Runner(conn, tool, run_env, 30 * h.SLOW, Stop(), take).run(mode, folder)
        job["folder_name"] = "m"
        return check.judge(job, FONT)

    def test_start_and_stop_leave_nothing(self):
        started = time.monotonic()
        w = weston.start(*OUTPUT, timeout=20 * h.SLOW)
        try:
            self.assertLess(time.monotonic() - started, 20 * h.SLOW)
            self.assertEqual(os.stat(w.runtime).st_mode & 0o777, 0o700)
            self.assertTrue(os.path.exists(w.socket_path))
            number = w.display.lstrip(":")
            self.assertTrue(os.path.exists("/tmp/.X11-unix/X%s" % number), w.display)
            with xserver.Connection(w.display, 5) as conn:
                self.assertEqual(conn.screen_size(), OUTPUT)
            shown = weston.capture(w)
            self.assertEqual((shown.width, shown.height), OUTPUT)
        finally:
            w.stop()
        self.assertFalse(group_alive(w.proc.pid), "a process of weston's group outlived it")
        self.assertIsNotNone(w.xvfb.proc.poll(), "the Xvfb outlived weston")
        self.assertFalse(os.path.lexists(w.runtime), w.runtime)
        ours = (w.proc.pid, w.xvfb.proc.pid)
        self.assertEqual(x_leftover(w.display, ours) + x_leftover(w.xvfb.display, ours), [],
                         "XWayland on %s, Xvfb on %s" % (w.display, w.xvfb.display))

    def test_pictures_through_xwayland(self):
        w = self.start()
        conn = self.enterContext(xserver.Connection(w.display, 5))
        tool = t.wrapper(self, 'exec @BIN@ "$@"')
        spoiled = t.preloaded(self, t.shim(self, PAINT))
        square = {"SHIM_X": "200", "SHIM_Y": "200", "SHIM_SIZE": "16"}
        # tool, its settings, mode, result, what the reason says
        cases = [(tool, {}, (640, 480, 16, False), "right", None),
                 (tool, {}, (800, 600, 32, False), "right", None),
                 (tool, {}, (640, 480, 16, True), "scaled",
                  "shown scaled 1.6x to 1024x768 at 0,0 on a 1024x768 screen; the display's resolution was not "
                  "changed"),
                 (spoiled, square, (640, 480, 16, False), "wrong", "256 pixels differ, within x 200..215, y 200..215"),
                 (spoiled, square, (640, 480, 16, True), "wrong",
                  "shown scaled 1.6x to 1024x768 at 0,0 on a 1024x768 screen")]
        for tool_path, env, mode, result, words in cases:
            with self.subTest(mode=mode, spoiled=bool(env)):
                started = time.monotonic()
                rec = self.judge(w, conn, tool_path, mode, env)
                self.assertLess(time.monotonic() - started, 30 * h.SLOW)
                self.assertEqual(rec["result"], result, rec)
                self.assertEqual((rec["status"], rec["verdict"]), (1, "OK."), rec)
                if words:
                    self.assertIn(words, rec["reason"])
                if result == "wrong" and mode[3]:
                    # The 16-pixel square, scaled 1.6x, and the filter's spread around it.
                    self.assertTrue(16 * 16 * 1.6 ** 2 * 0.8 <= rec["differing_pixels"] <= 30 * 30, rec)


    def test_full_screen_of_another_shape(self):
        # A 16:10 mode on a 4:3 output: XWayland stretches the classic library's emulated mode to the
        # whole output, one factor a side; the compatibility library keeps the display's mode and
        # fits the picture itself.
        w = self.start()
        conn = self.enterContext(xserver.Connection(w.display, 5))
        rec = self.judge(w, conn, t.wrapper(self, 'exec @BIN@ "$@"'), (320, 200, 8, True))
        shown = ("3.2x to 1024x640 at 0,64" if libraries.loaded().compatibility else
                 "3.2x by 3.84x to 1024x768 at 0,0")
        self.assertEqual(rec["result"], "scaled", rec)
        self.assertEqual(rec["reason"].split(" (")[0], "shown scaled %s on a 1024x768 screen; the display's "
                                                       "resolution was not changed" % shown)


if __name__ == "__main__":
    h.main()
