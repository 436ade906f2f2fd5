#!/usr/bin/env python3
"""The window closed by the window manager (twm's delete) while the tool measures: the close is
kept, and the run ends at its final wait at once, as a close at that wait does, though the
terminal (a pipe kept open) gives no key. Before, a flip took the close from SDL's queue and
dropped it, and the run waited at its final key with the window still there."""
import time
import unittest

import desktop as d
from desktop import h, t

W, H, BPP = 640, 480, 16
# Once the final wait has begun, a kept close ends it within a poll of the screen.
AT_ONCE_S = 5


class Close(unittest.TestCase):
    def test_a_close_during_the_measurement_ends_the_run(self):
        d.require_tools(self)
        with d.Desktop(True) as desk:
            run = d.Running([str(W), str(H), str(BPP), "BS"], desk.display)
            try:
                windows = []
                desk.wait_until("the tool's window", lambda: windows.extend(desk.windows_of(run.proc.pid)) or windows)
                # Pointed at first, so the close itself is one quick step inside the 100 waits.
                desk.point_at(windows[0])
                desk.wait_until("the picture on the screen", lambda: desk.shows_picture(run.proc.pid))
                desk.close_pointed()
                self.assertFalse(h.frame_rate_logged(t.read_log(run.directory) or ""),
                                 "the close came after the measurement")
                run.at_final_wait()
                waited = time.monotonic()
                r = run.end(AT_ONCE_S)
                self.assertLess(time.monotonic() - waited, AT_ONCE_S)
            finally:
                run.kill()
        t.check_clean(self, r)
        self.assertEqual(r.status, 1, r.describe())
        self.assertTrue(r.stdout.endswith("\n".join(h.verdict(W, H, BPP, True)) + "\n"), r.describe())


if __name__ == "__main__":
    h.main()
