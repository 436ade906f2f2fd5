#!/usr/bin/env python3
"""On a desktop, the final wait ends on a key typed into the tool's own window, in a window and
full screen (where SDL holds the keyboard), without a window manager, under twm and under openbox
(which honours full-screen windows), and on the window manager's close of the window; the
terminal (a pipe kept open) gives no key. Each case runs on its own server, side by side with the
others. The same runs show the refresh rate measured from
the server's vertical blank."""
import unittest

import desktop as d
from desktop import h, t
import scaled  # openbox's desktop (beside the harness)

W, H, BPP = 640, 480, 16


def run_case(case):
    """(case, Result, what went wrong before the run ended or None)."""
    _, wm, kind, action = case
    with scaled.Desktop(wm, (1024, 768)) as desk:
        run = d.Running([str(W), str(H), str(BPP), kind], desk.display)
        try:
            run.at_final_wait()
            windows = []
            desk.wait_until("the tool's window", lambda: windows.extend(desk.windows_of(run.proc.pid)) or windows)
            if action == "key":
                desk.type_key(windows[0])
            else:
                desk.close_window(windows[0])
            return case, run.end(), None
        except AssertionError as e:
            return case, run.result(), str(e)
        finally:
            run.kill()


class Keys(unittest.TestCase):
    def test_final_wait_ends_from_the_screen(self):
        d.require_tools(self)
        scaled.require_tools(self, "openbox")
        cases = [
            # name, window manager, kind, what the user does
            ("window, twm, a key", "twm", "BS", "key"),
            ("full screen, twm, a key", "twm", "LFB", "key"),
            ("window, twm, window closed", "twm", "BS", "close"),
            ("window, no window manager, a key", None, "BS", "key"),
            ("full screen, no window manager, a key", None, "LFB", "key"),
            # Alt+F4 is openbox's own close.
            ("window, openbox, a key", "openbox", "BS", "key"),
            ("full screen, openbox, a key", "openbox", "LFB", "key"),
            ("window, openbox, window closed", "openbox", "BS", "close"),
        ]
        for (name, _, kind, _), r, failure in d.side_by_side(run_case, cases):
            with self.subTest(name):
                self.assertIsNone(failure, "%s\n%s" % (failure, r.describe()))
                t.check_clean(self, r)
                self.assertEqual(r.status, 1, r.describe())
                full = kind == "LFB"
                h.assert_transcript(self, r.stdout, h.banner() + h.probe_console(W, H, BPP, full, "x11")
                                    + h.verdict(W, H, BPP, True), r)
                h.assert_transcript(self, r.log, h.log_header("x11") + h.log_probe(W * H * 2, full, r.elapsed_ms)
                                    + h.log_end(W, H, BPP, True), r)
                # Xvfb's vertical blank ticks at about 60 Hz.
                figure = d.refresh_figure(r.log)
                self.assertIsNotNone(figure, "no refresh rate measured on Xvfb\n" + r.describe())
                self.assertTrue(50.0 <= figure <= 70.0, r.describe())


if __name__ == "__main__":
    h.main()
