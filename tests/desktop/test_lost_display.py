#!/usr/bin/env python3
"""The X server killed under a run, wherever the run is: while the picture is drawn, in the
refresh-rate waits, in the frame-rate loop, at the final wait. The run ends with status 255, no
verdict and no heap error, and its log keeps every line written before the loss. Each case runs
on its own server, side by side with the others."""
import os
import termios
import unittest

import desktop as d
from desktop import h, t
from test_kill import timing_aside
from test_terminal import FINAL, FIRST, Pty, TITLE_POP

# The frame-rate loop lasts while the server copies 64 MB a frame onto a screen that shows it all.
SCREEN = (4096, 4096)
LOOP_MODE = ["4096", "4096", "32", "BS"]
# Drawing a picture of 64 million pixels outlasts finding the window that the mode opened.
DRAW_MODE = ["8192", "8192", "32", "BS"]


def drawing(desk, run):
    """The mode is set (its window is there) and the probe has logged nothing yet."""
    desk.wait_until("the tool's window", lambda: desk.windows_of(run.proc.pid))
    return "VideoModeNumber" not in (t.read_log(run.directory) or "")


def logged(text):
    def get_there(desk, run):
        run.wait_for(repr(text) + " in the log", lambda: text in (t.read_log(run.directory) or ""))
        return True
    return get_there


def frame_rate_logged(desk, run):
    run.at_final_wait()
    return True


def run_case(case):
    """(case, Result, what went wrong before the kill or None)."""
    _, args, get_there = case
    with d.Desktop(False, *SCREEN) as desk:
        run = d.Running(args, desk.display)
        try:
            if not get_there(desk, run):
                return case, run.result(), "the run was past the point of the case"
            d.kill_server(desk)
            return case, run.end(), None
        except AssertionError as e:
            return case, run.result(), str(e)
        finally:
            run.kill()


class LostDisplay(unittest.TestCase):
    def test_server_killed_wherever_the_run_is(self):
        d.require_tools(self)
        cases = [
            ("while the picture is drawn", DRAW_MODE, drawing),
            ("in the refresh-rate waits", LOOP_MODE, logged("VideoModeNumber")),
            ("in the frame-rate loop", LOOP_MODE, logged("Measured refresh rate")),
            ("at the final wait", LOOP_MODE, frame_rate_logged),
        ]
        # What the loss leaves must be the start of a complete run's log, the driver's name aside.
        complete = {}
        for args in (DRAW_MODE, LOOP_MODE):
            r = t.run(args)
            self.assertIn(r.status, (0, 1), r.describe())
            complete[tuple(args)] = timing_aside(r.log.replace("\ndummy\n", "\nx11\n"))
        for (name, args, _), r, failure in d.side_by_side(run_case, cases):
            with self.subTest(name):
                self.assertIsNone(failure, "%s\n%s" % (failure, r.describe()))
                t.check_clean(self, r)
                self.assertEqual(r.status, 255, r.describe())
                self.assertNotIn("test: ", r.stdout, "a verdict after the loss\n" + r.describe())
                self.assertIsNotNone(r.log, r.describe())
                kept = timing_aside(r.log)
                whole = complete[tuple(args)]
                self.assertEqual(kept[-1], "", "the log ends inside a line\n" + r.describe())
                self.assertEqual(kept[:-1], whole[:len(kept) - 1], "the log is no prefix of a complete run's\n"
                                 + r.describe())

    def test_terminal_given_back_when_the_server_is_lost_at_the_final_wait(self):
        d.require_tools(self)
        with d.Desktop(False) as desk:
            pty = Pty(["640", "480", "16", "BS"], where=desk.display)
            try:
                pty.at_prompt(FIRST)
                os.write(pty.master, b"k")
                pty.at_prompt(FINAL)
                d.kill_server(desk)
                status = pty.end()
                self.assertEqual(status, 255, pty.describe())
                self.assertEqual(termios.tcgetattr(pty.slave), pty.before,
                                 "the terminal's mode changed\n" + pty.describe())
                self.assertTrue(pty.output.endswith(b"ERROR: connection to the display lost\r\n" + TITLE_POP),
                                "the title was not given back last\n" + pty.describe())
            finally:
                pty.close()


if __name__ == "__main__":
    h.main()
