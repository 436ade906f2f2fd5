#!/usr/bin/python3
"""The sweep's X connection (tools/talvorin_sweep/xserver.py) on real servers: a server
that goes away is one exception, DisplayLost, from whichever request notices
it; a display that accepts and never answers costs the time limit only; a grab
decodes the pixels of every screen depth, rows padded as the server pads them;
and the window of a process is found by its owner, clipped by the screen and
covered by another program's window above it; the window manager known by the
EWMH name it gives, or by the frame it put around a process's window; and the
server's own process."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import sweeptest as t
import xorg_dummy
import xserver

import Xlib.display
import Xlib.Xatom
from Xlib import X

# A window of another process, at the place and size given, kept until its input closes.
OTHER = r"""
import sys
import Xlib.display
import Xlib.Xatom
from Xlib import X
d = Xlib.display.Display(sys.argv[1])
x, y, width, height = (int(v) for v in sys.argv[2:6])
w = d.screen().root.create_window(x, y, width, height, 0, X.CopyFromParent, background_pixel=0,
                                  override_redirect=1)
w.map()
d.sync()
print("up", flush=True)
sys.stdin.read()
"""


def free_display():
    """A display number no server listens on here."""
    for number in range(900, 1000):
        if not os.path.exists("/tmp/.X11-unix/X%d" % number) and not os.path.exists("/tmp/.X%d-lock" % number):
            return ":%d" % number
    raise unittest.SkipTest("no free display number from 900 to 999")


def client(test, display):
    """A connection of the test's own, closed after it (its server may be gone by then)."""
    d = Xlib.display.Display(display)
    test.addCleanup(xserver._close_quietly, d)
    return d


def window(test, display, x, y, width, height, pixel):
    """A mapped window of this process, with a background pixel value of its own."""
    d = client(test, display)
    w = d.screen().root.create_window(x, y, width, height, 0, X.CopyFromParent, background_pixel=pixel,
                                      override_redirect=1)
    w.map()
    d.sync()
    return d, w


def other_window(test, display, x, y, width, height):
    proc = subprocess.Popen([t.PYTHON, "-c", OTHER, display, str(x), str(y), str(width), str(height)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, start_new_session=True)
    test.addCleanup(proc.wait, 30)
    test.addCleanup(proc.stdin.close)
    test.assertEqual(proc.stdout.readline().strip(), "up")
    proc.stdout.close()
    return proc


@unittest.skipIf(shutil.which("Xvfb") is None, "Xvfb is not installed")
class LostTest(unittest.TestCase):
    def test_every_request_on_a_server_gone(self):
        # what is asked of the connection once its server has gone
        cases = [("look", lambda c: c.look()), ("grab", lambda c: c.grab(0, 0, 8, 8)), ("windows", lambda c: c.windows()),
                 ("find_window", lambda c: c.find_window(pid=os.getpid())),
                 ("window_rect", lambda c: c.window_rect(c.root)), ("client_pids", lambda c: c.client_pids())]
        heard = []
        xserver.connection_lost.append(lambda: heard.append(1))
        self.addCleanup(xserver.connection_lost.pop)
        with xserver.start_private(320, 200) as server:
            conns = [xserver.Connection(server.display) for _ in cases]
            server.proc.kill()
            server.proc.wait()
        for (name, ask), conn in zip(cases, conns):
            with self.subTest(name):
                with self.assertRaises(xserver.DisplayLost) as caught:
                    ask(conn)
                self.assertIn("went away", str(caught.exception))
                self.assertIsInstance(caught.exception, xserver.XError)
                # Asked again, the same exception; the hooks heard it once.
                self.assertRaises(xserver.DisplayLost, ask, conn)
                conn.close()
                conn.close()
        self.assertEqual(len(heard), len(cases))


class OpenTest(unittest.TestCase):
    def test_displays_that_cannot_be_used(self):
        with xorg_dummy.SilentDisplay(200, 100) as silent:
            # display, time limit, words of the reason
            cases = [(silent.display, 0.5, "did not answer within 0.5 s"), (free_display(), 5.0, "cannot be opened"),
                     ("", 5.0, "DISPLAY is not set")]
            for display, limit, words in cases:
                with self.subTest(display=display):
                    start = time.monotonic()
                    ok, why = xserver.answers(display, limit)
                    self.assertLess(time.monotonic() - start, limit + 3)
                    self.assertFalse(ok)
                    self.assertIn(words, why)
            start = time.monotonic()
            with self.assertRaisesRegex(xserver.XError, "did not answer"):
                xserver.Connection(silent.display, 0.5)
            self.assertLess(time.monotonic() - start, 3.5)


@unittest.skipIf(shutil.which("Xvfb") is None, "Xvfb is not installed")
class ScreenTest(unittest.TestCase):
    def test_grab_at_every_depth(self):
        # An odd width at an odd place, so that rows are padded and pixels unaligned.
        for depth in (8, 15, 16, 24, 30):
            with self.subTest(depth=depth), xserver.start_private(320, 200, depth) as server:
                with xserver.Connection(server.display) as conn:
                    d = client(self, server.display)
                    screen = d.screen()
                    if depth == 8:
                        # A colour of our own in the colour map the screen shows.
                        colour = screen.default_colormap.alloc_color(0x1234, 0x5678, 0x9ABC)
                        pixel, want = colour.pixel, (colour.red >> 8, colour.green >> 8, colour.blue >> 8)
                    else:
                        masks = [conn.describe()["screen"]["visual"]["masks"][c] for c in range(3)]
                        masks = [int(m, 16) for m in masks]
                        bits = [bin(m).count("1") for m in masks]
                        want = ((1 << bits[0]) - 2, 1, 1 << (bits[2] - 1))
                        pixel = sum(v << ((m & -m).bit_length() - 1) for v, m in zip(want, masks))
                    w = screen.root.create_window(33, 17, 101, 7, 0, X.CopyFromParent, background_pixel=pixel,
                                                  override_redirect=1)
                    w.map()
                    d.sync()
                    grab = conn.grab(33, 17, 101, 7)
                    self.assertEqual((grab.width, grab.height), (101, 7))
                    self.assertEqual({grab.raw(x, y) for x in range(101) for y in range(7)}, {pixel})
                    self.assertEqual(grab.pixel(100, 6), want)
                    if depth == 8:
                        self.assertEqual(grab.visual_class, "PseudoColor")
                    else:
                        self.assertEqual(grab.bits, tuple(bits))
                    # The same rows as the server keeps them around the window: black outside it.
                    around = conn.grab(32, 16, 103, 9)
                    self.assertEqual(around.raw(1, 1), pixel)
                    self.assertNotEqual(around.raw(0, 0), pixel)
                    self.assertNotEqual(around.raw(102, 8), pixel)

    def test_grab_of_several_bands(self):
        # A grab taller than the binding reads at once, with a window across where one read ends.
        rows = xserver._BAND_BYTES // (640 * 4)
        with xserver.start_private(640, rows + 200, 24) as server, xserver.Connection(server.display) as conn:
            window(self, server.display, 5, rows - 4, 7, 9, 0x123456)
            grab = conn.grab(0, 0, 640, rows + 200)
            self.assertEqual(len(grab.data), 640 * 4 * (rows + 200))
            column = [grab.raw(8, y) for y in range(rows - 6, rows + 7)]
            self.assertEqual(column, [0, 0] + [0x123456] * 9 + [0, 0])
            self.assertEqual(grab.raw(12, rows), 0)

    def test_window_of_a_process(self):
        with xserver.start_private(640, 480, 24) as server, xserver.Connection(server.display) as conn:
            self.assertIsNone(conn.find_window(pid=os.getpid()))
            # Ours runs off the right edge; a larger one of another process lies over part of it.
            _, mine = window(self, server.display, 580, 10, 100, 40, 0x00FF00)
            other_window(self, server.display, 560, 20, 50, 300)
            found = conn.find_window(pid=os.getpid())
            self.assertEqual(found.id, mine.id)
            self.assertEqual(found.rect, (580, 10, 100, 40))
            self.assertEqual(found.shown, (580, 10, 60, 40))
            self.assertEqual(found.covers, [(580, 20, 30, 30)])
            self.assertTrue(found.override_redirect)
            self.assertEqual(conn.window_rect(mine.id), (580, 10, 100, 40))
            listed = {w[0]: w[1:] for w in conn.windows()}
            self.assertEqual(listed[mine.id], (1, 580, 10, 100, 40))
            self.assertEqual(conn.find_window(session=os.getsid(0)).id, mine.id)
            with self.assertRaisesRegex(xserver.XError, "window 0x7ffffff: X error"):
                conn.window_rect(0x7FFFFFF)

    def test_frame_around_a_window(self):
        with xserver.start_private(640, 480, 24) as server, xserver.Connection(server.display) as conn:
            self.assertIsNone(conn.frame_owner(pid=os.getpid()))
            other = other_window(self, server.display, 10, 10, 50, 40)
            theirs = conn.find_window(pid=other.pid).id
            self.assertEqual(conn.frame_owner(pid=other.pid), (theirs, "own"))
            # A frame of this process's around it, as a window manager puts one.
            d, frame = window(self, server.display, 100, 100, 80, 60, 0)
            d.create_resource_object("window", theirs).reparent(frame, 4, 20)
            d.sync()
            self.assertEqual(conn.frame_owner(pid=other.pid), (frame.id, os.getpid()))
            self.assertEqual(conn.find_window(pid=other.pid).id, theirs)

    def test_window_manager_by_its_check_window(self):
        with xserver.start_private(320, 200, 24) as server, xserver.Connection(server.display) as conn:
            self.assertIsNone(conn.wm_check())
            d, check = window(self, server.display, -10, -10, 1, 1, 0)
            atom, utf8 = d.intern_atom("_NET_SUPPORTING_WM_CHECK"), d.intern_atom("UTF8_STRING")
            d.screen().root.change_property(atom, Xlib.Xatom.WINDOW, 32, [check.id])
            d.sync()
            # The root naming a window that does not name itself is what a manager gone leaves.
            self.assertIsNone(conn.wm_check())
            check.change_property(atom, Xlib.Xatom.WINDOW, 32, [check.id])
            check.change_property(d.intern_atom("_NET_WM_NAME"), utf8, 8, "Fenêtre".encode())
            d.sync()
            self.assertEqual(conn.wm_check(), (check.id, "Fenêtre", os.getpid()))
            check.destroy()
            d.sync()
            self.assertIsNone(conn.wm_check())

    def test_server_log(self):
        # A stand-in for the server: a process whose command line and home are the test's.
        home = tempfile.mkdtemp(prefix="talvorin-xhome-")
        self.addCleanup(shutil.rmtree, home, True)
        own = os.path.join(home, ".local", "share", "xorg", "Xorg.987.log")
        os.makedirs(os.path.dirname(own))
        given = os.path.join(home, "given.log")
        # the server's arguments, the log written before it started, the log found
        cases = [(["-logfile", "given.log"], given, False, given),
                 ([], own, False, own),
                 ([], own, True, None)]
        for args, log, stale, expected in cases:
            with self.subTest(args=args, stale=stale):
                server = subprocess.Popen([t.PYTHON, "-c", "import sys; print(flush=True); sys.stdin.read()"] + args,
                                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=home,
                                          env=dict(os.environ, HOME=home, XDG_DATA_HOME=""))
                self.addCleanup(server.wait, 30)
                self.addCleanup(server.stdout.close)
                self.addCleanup(server.stdin.close)
                server.stdout.readline()
                with open(log, "w") as f:
                    f.write("log\n")
                if stale:
                    # An earlier server's log of the same display number.
                    os.utime(log, (time.time() - 3600, time.time() - 3600))
                path, why = xserver.server_log(server.pid, ":987")
                self.assertEqual(path, expected, why)
                if expected is None:
                    self.assertIn("no log of the X server written since it started", why)

    def test_server_process(self):
        with xserver.start_private(320, 200, 24) as server:
            self.assertEqual(xserver.server_pid(server.display), (server.proc.pid, None))
        pid, why = xserver.server_pid(free_display())
        self.assertIsNone(pid)
        self.assertIn("nothing listens", why)
        self.assertEqual(xserver.server_pid("127.0.0.1:3")[0], None)


if __name__ == "__main__":
    unittest.main(verbosity=2)
