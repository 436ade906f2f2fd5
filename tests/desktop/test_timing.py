#!/usr/bin/env python3
"""The two measurements on a display server and without one: on Xvfb the refresh rate comes
from its vertical blank (about 60 Hz) and the frame rate is timed until the server has drawn the
frames, so no run reports the 100000 frames per second of a single tick or the zero-difference
text; on SDL's dummy driver there is nothing to wait for and the refresh text is the
zero-difference one."""
import signal
import time
import unittest

import desktop as d
from desktop import h, t

ARGS = ["640", "480", "32", "LFB"]
FB_SIZE = 640 * 480 * 4
RUNS, SERVERS = 20, 4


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
                self.assertTrue(d.ticks_for(figure, 1000, 2000), "no tick difference gives %s Hz" % figure)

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

    def test_nothing_to_wait_for_on_the_dummy_driver(self):
        r = h.run_tool(ARGS)
        h.check_sanitizer(self, r)
        self.assertEqual(r.status, 1, r.describe())
        self.assertIn("\nRefresh rate measure error, zero time difference\n", r.log, r.describe())


if __name__ == "__main__":
    h.main()
