#!/usr/bin/env python3
"""SIGINT, SIGTERM and SIGHUP end the run wherever it is: at a key wait, while
the picture is drawn, inside an SDL call that waits for a frozen X server. The
run then ends by that signal, prints no verdict, and its log keeps the lines
written up to then (every one a line of the complete run's log)."""
import signal
import time
import unittest

import hostile as t
from hostile import h
from test_kill import timing_aside, unread

ENDING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# 1 GB of pixels on the dummy driver: drawing takes seconds, far longer than the wait before the signal.
HUGE = ["16384", "16384", "32", "BS"]
# The log's last header line: the probe has not logged yet.
HEADER_END = "0 videomodes available on this card"


def drawing(run):
    """The first key is taken and the probe has logged nothing yet: it sets the mode or draws."""
    run.proc.stdin.write(b"k")
    run.proc.stdin.flush()
    run.wait_for("first key taken", lambda: unread(run.proc.stdin) == 0)
    time.sleep(0.3)
    return "VideoModeNumber" not in (t.read_log(run.directory) or "")


def at_first_prompt(run):
    return True


def at_final_wait(run):
    run.proc.stdin.write(b"k")
    run.proc.stdin.flush()
    run.wait_for("frame rate logged", lambda: h.frame_rate_logged(t.read_log(run.directory) or ""))
    return True


class Signals(unittest.TestCase):
    def check_ended(self, r, sig, complete_log):
        t.check_clean(self, r)
        self.assertEqual(r.status, -sig, "the run did not end by the signal\n" + r.describe())
        self.assertNotIn("test: ", r.stdout, "a verdict after the signal\n" + r.describe())
        self.assertNotIn("was written", r.stdout, r.describe())
        self.assertIsNotNone(r.log, r.describe())
        kept = timing_aside(r.log)
        whole = timing_aside(complete_log)
        self.assertEqual(kept[-1], "", "the log ends inside a line\n" + r.describe())
        self.assertEqual(kept[:-1], whole[:len(kept) - 1], "the log is no prefix of a complete run's\n"
                         + r.describe())
        self.assertIn(HEADER_END, kept, r.describe())

    def test_ending_signals_wherever_the_run_is(self):
        cases = [
            # name, args, how to get there (returns whether the run is where the case wants it)
            ("at the first prompt", ["800", "600", "16", "BS"], at_first_prompt),
            ("while the picture is drawn", HUGE, drawing),
            ("at the final key wait", ["800", "600", "16", "BS"], at_final_wait),
        ]
        # What a signal leaves must be the start of what a complete run writes; the header is the same for any mode.
        complete = t.run(["800", "600", "16", "BS"])
        for name, args, get_there in cases:
            for sig in ENDING:
                with self.subTest(name, signal=signal.Signals(sig).name):
                    run = t.Started(args, t.new_directory())
                    try:
                        run.at_prompt()
                        self.assertTrue(get_there(run), "the run was past the point of the case\n"
                                        + run.result().describe())
                        run.proc.send_signal(sig)
                        r = run.finish(b"")
                    finally:
                        run.kill()
                    self.check_ended(r, sig, complete.log)

    def test_signals_ignored_at_the_start_stay_ignored_at_every_prompt(self):
        """As under nohup, or in a background job: SIGHUP and SIGINT ignored when the run starts are
        still ignored at both key waits, and the run goes on to its verdict."""
        ignored = (signal.SIGHUP, signal.SIGINT)

        def ignore():
            for sig in ignored:
                signal.signal(sig, signal.SIG_IGN)

        args = ["800", "600", "16", "BS"]
        for name, get_there in (("at the first prompt", at_first_prompt), ("at the final key wait", at_final_wait)):
            with self.subTest(name):
                run = t.Started(args, t.new_directory(), preexec_fn=ignore)
                try:
                    run.at_prompt()
                    get_there(run)
                    for sig in ignored:
                        run.proc.send_signal(sig)
                    time.sleep(0.3)
                    self.assertIsNone(run.proc.poll(), "an ignored signal ended the run\n" + run.result().describe())
                    r = run.finish(b"kq" if get_there is at_first_prompt else b"q")
                finally:
                    run.kill()
                t.check_clean(self, r)
                self.assertEqual(r.status, 1, r.describe())
                self.assertIn("VESA videomode 800x600/16 (0h) test: OK.\n", r.stdout, r.describe())
                self.assertTrue(h.frame_rate_logged(r.log or ""), r.describe())

    def test_ending_signals_while_the_x_server_is_frozen(self):
        """SIGSTOP on the X server after the first key: the tool waits inside an
        SDL call for an answer that does not come, and the signal must still end it."""
        args = ["640", "480", "16", "BS"]
        for sig in ENDING:
            with self.subTest(signal=signal.Signals(sig).name):
                with h.Xvfb() as x:
                    complete = t.run(args, where=x.display)
                    run = t.Started(args, t.new_directory(), where=x.display)
                    try:
                        run.at_prompt()
                        x.proc.send_signal(signal.SIGSTOP)
                        try:
                            run.proc.stdin.write(b"k")
                            run.proc.stdin.flush()
                            run.wait_for("first key taken", lambda: unread(run.proc.stdin) == 0)
                            time.sleep(0.3)
                            run.proc.send_signal(sig)
                            r = run.finish(b"")
                        finally:
                            x.proc.send_signal(signal.SIGCONT)
                    finally:
                        run.kill()
                    self.check_ended(r, sig, complete.log)


if __name__ == "__main__":
    h.main()
