#!/usr/bin/env python3
"""The two measurements on a display server and without one: on Xvfb the refresh rate comes
from its vertical blank (60 Hz) and the frame rate is timed until the server has drawn the
frames, so no run reports the 100000 frames per second of a single tick or the zero-difference
text; on SDL's dummy driver there is nothing to wait for and the refresh text is the
zero-difference one. A stall of the tool or of the server during the waits does not change the
rate: it is the display's frame counter over the display's own clock."""
import os
import signal
import time
import unittest

import desktop as d
from desktop import h, t

ARGS = ["640", "480", "32", "LFB"]
FB_SIZE = 640 * 480 * 4
RUNS, SERVERS = 20, 4
# Xvfb's vertical blank: one frame every 1/60 s of its clock.
XVFB_HZ = 60.0


def near_true_rate(figure):
    return figure is not None and abs(figure - XVFB_HZ) <= XVFB_HZ / 10


def runs_on_a_server(count):
    with d.Desktop(False) as desk:
        return [h.run_tool(ARGS, display=desk.display) for _ in range(count)]


class Timing(unittest.TestCase):
    def test_measured_on_xvfb(self):
        d.require_tools(self)
        results = [r for batch in d.side_by_side(runs_on_a_server, [RUNS // SERVERS] * SERVERS, SERVERS)
                   for r in batch]
        for i, r in enumerate(results):
            with self.subTest(run=i + 1):
                h.check_sanitizer(self, r)
                self.assertEqual(r.status, 1, r.describe())
                h.assert_transcript(self, r.log, h.log_header("x11") + h.log_probe(FB_SIZE, True, r.elapsed_ms)
                                    + h.log_end(640, 480, 32, True), r)
                self.assertNotIn("FPS measure error", r.log, r.describe())
                self.assertNotIn("Measured 100000 FPS", r.log, r.describe())
                figure = d.refresh_figure(r.log)
                self.assertIsNotNone(figure, r.describe())
                self.assertTrue(50.0 <= figure <= 70.0, r.describe())

    def test_a_server_that_stops_answering_ends_the_refresh_measurement(self):
        """The server stopped (SIGSTOP) for longer than the bound of one wait once the waits have
        begun, then continued: the wait under way gives up after its bound and the rest do not
        wait, so the refresh text is the zero-difference one and the run goes on to its verdict.
        Waits without a bound would resume with the server and claim a rate of about 25 Hz."""
        d.require_tools(self)
        with d.Desktop(False) as desk:
            run = d.Running(ARGS, desk.display)
            try:
                # The first picture on the screen: the flip just before the waits has returned. A
                # server stopped earlier holds that flip instead, and the waits run after it whole.
                desk.wait_until("the picture on the screen", lambda: desk.shows_picture(run.proc.pid))
                desk.proc.send_signal(signal.SIGSTOP)
                try:
                    time.sleep(2.5)
                finally:
                    desk.proc.send_signal(signal.SIGCONT)
                r = run.finish(b"q")
            finally:
                run.kill()
        t.check_clean(self, r)
        self.assertEqual(r.status, 1, r.describe())
        self.assertIn("\nRefresh rate measure error, zero time difference\n", r.log, r.describe())
        self.assertIn("VESA videomode 640x480/32 (0h) test: OK.\n", r.stdout, r.describe())

    def stalled(self, stall):
        """A run whose picture is up, so the 100 waits are under way, when stall(desk, run) is
        called; its Result once continued and given its key."""
        d.require_tools(self)
        with d.Desktop(False) as desk:
            run = d.Running(ARGS, desk.display)
            try:
                desk.wait_until("the picture on the screen", lambda: desk.shows_picture(run.proc.pid))
                self.assertFalse(h.frame_rate_logged(t.read_log(run.directory) or ""),
                                 "the waits were over before the stall")
                stall(desk, run)
                return run.finish(b"q")
            finally:
                run.kill()

    def assert_true_rate(self, r):
        t.check_clean(self, r)
        self.assertEqual(r.status, 1, r.describe())
        figure = d.refresh_figure(r.log)
        self.assertTrue(near_true_rate(figure), "not the display's %s Hz\n%s" % (XVFB_HZ, r.describe()))

    def test_a_stall_of_the_tool_leaves_the_rate_true(self):
        """The tool stopped for 0.8 s during the waits: the display went on counting frames, so
        the rate stays 60 Hz. Timed on the host, the stall made it about 40 Hz."""
        def stop_tool(_, run):
            run.proc.send_signal(signal.SIGSTOP)
            try:
                time.sleep(0.8)
            finally:
                run.proc.send_signal(signal.SIGCONT)
        self.assert_true_rate(self.stalled(stop_tool))

    def test_stalls_of_the_server_leave_the_rate_true(self):
        """The X server stopped three times for 0.5 s during the waits (each within a wait's
        bound): its frame counter stands for the time it stood, so the rate stays 60 Hz. Timed
        on the host it was about 32 Hz."""
        def stop_server(desk, _):
            for _ in range(3):
                desk.proc.send_signal(signal.SIGSTOP)
                try:
                    time.sleep(0.5)
                finally:
                    desk.proc.send_signal(signal.SIGCONT)
                time.sleep(0.1)
        self.assert_true_rate(self.stalled(stop_server))

    def test_ctrl_z_and_fg_during_the_waits(self):
        """Ctrl-Z on the tool's terminal during the waits, then fg after 0.8 s: the run goes on
        and the rate stays the display's."""
        d.require_tools(self)
        with d.Desktop(False) as desk:
            term = d.OnTerminal(ARGS, desk.display)
            try:
                term.wait_for("first prompt", lambda: b"press any key to continue..." in term.output)
                term.wait_for("one-key mode", term.raw)
                term.type(b"k")
                term.wait_for("the picture on the screen", lambda: desk.shows_picture(term.pid))
                self.assertFalse(h.frame_rate_logged(term.log()), "the waits were over")
                term.type(b"\x1a")
                term.wait_for("the run stopped", term.stopped)
                time.sleep(0.8)
                os.kill(term.pid, signal.SIGCONT)
                term.wait_for("final wait", lambda: h.frame_rate_logged(term.log()))
                term.wait_for("one-key mode at the final wait", term.raw)
                term.type(b"k")
                self.assertEqual(term.end(), 1, t.decode(term.output))
                self.assertTrue(near_true_rate(d.refresh_figure(term.log())), "not the display's rate\n" + term.log())
            finally:
                term.close()

    def test_nothing_to_wait_for_on_the_dummy_driver(self):
        r = h.run_tool(ARGS)
        h.check_sanitizer(self, r)
        self.assertEqual(r.status, 1, r.describe())
        self.assertIn("\nRefresh rate measure error, zero time difference\n", r.log, r.describe())


if __name__ == "__main__":
    h.main()
