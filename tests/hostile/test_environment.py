#!/usr/bin/env python3
"""A hostile environment around the real binary: no display, a working
directory that cannot be written, standard input closed. Each run ends within
its bound, with no sanitizer report, and with the outcome the tool promises."""
import atexit
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import hostile as t
from hostile import h

NOBODY = 65534
DEFAULT = (640, 480, 16, False)
LOG_ERROR = ["ERROR: cannot create log file TALVORIN.LOG"]


def dead_display():
    """A display name that no X server answers."""
    for n in range(90, 400):
        if not (os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n)):
            return ":%d" % n
    raise AssertionError("no free display number")


def as_nobody():
    """The command prefix that runs the tool as an unprivileged user, or () when
    this process is not root (its own permissions then apply)."""
    if os.geteuid() != 0:
        return ()
    if shutil.which("setpriv"):
        return ("setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups")
    if shutil.which("runuser"):
        return ("runuser", "-u", "nobody", "--")
    return None


def readable_copy_of_binary():
    """The binary where an unprivileged user can run it, whatever the build tree's modes."""
    directory = tempfile.mkdtemp(prefix="talvorin-bin-")
    atexit.register(t.remove_tree, directory)
    shutil.copy2(h.BIN, directory)
    os.chmod(directory, 0o755)
    return os.path.join(directory, os.path.basename(h.BIN))


class Environment(unittest.TestCase):
    def check_no_adapter(self, r):
        t.check_clean(self, r)
        self.assertEqual(r.status, 255, r.describe())
        h.assert_transcript(self, r.stdout, h.banner() + h.SYNTAX + t.NO_ADAPTER, r)
        self.assertEqual(os.listdir(r.directory), [], "no log file may be left: " + r.describe())

    def check_ended_by_driver(self, r):
        """The fallback driver ended the process inside SDL's start-up: never a successful status."""
        t.check_clean(self, r)
        self.assertEqual(r.status, 255, r.describe())
        self.assertIn("Syntax: TALVORIN W H BPP BS|LFB [MTRRWC]\n", r.stdout, r.describe())
        self.assertNotIn("test: OK.", r.stdout, r.describe())
        self.assertEqual(os.listdir(r.directory), [], "no log file may be left: " + r.describe())

    def check_fallback_run(self, r):
        """SDL found a driver of its own: the default mode is tested on it, start to verdict."""
        t.check_clean(self, r)
        # The driver may draw on the console; the verdict still closes the transcript.
        self.assertRegex(r.stdout, r"VESA videomode 640x480/16 \(0h\) test: OK\.\n"
                         r"File TALVORIN\.LOG was written to current directory\.\n\Z",
                         "the run ended before its verdict: " + r.describe())
        self.assertEqual(r.status, 1, r.describe())
        self.assertIsNotNone(r.log, r.describe())
        log_lines = r.log.split("\n")
        driver = log_lines[5] if len(log_lines) > 5 else ""
        self.assertNotIn(driver, ("", "x11", "dummy"), r.describe())
        full = "LFB Selector = 0h" in log_lines
        h.assert_transcript(self, r.log, h.log_header(driver) + h.log_probe(t.fb_size(640, 480, 16), full,
                                                                            r.elapsed_ms), r)
        self.assertIn("\n" + driver + "\n", r.stdout, r.describe())

    def test_no_display(self):
        # name, environment changes, check
        cases = [
            ("x11 named, DISPLAY unset", {"SDL_VIDEODRIVER": "x11"}, self.check_no_adapter),
            ("x11 named, DISPLAY of a dead server", {"SDL_VIDEODRIVER": "x11", "DISPLAY": dead_display()},
             self.check_no_adapter),
            ("no driver named, DISPLAY unset: SDL falls back to a driver of its own",
             {"TERM": "xterm"}, self.check_fallback_run),
            ("no driver named, DISPLAY of a dead server", {"TERM": "xterm", "DISPLAY": dead_display()},
             self.check_fallback_run),
            # Debian's SDL then falls back to libcaca, whose curses start-up calls exit(1) inside
            # SDL_Init ("Error opening terminal"); the tool turns that into status 255.
            ("no driver named, DISPLAY and TERM unset", {"TERM": None}, self.check_ended_by_driver),
        ]
        for name, changes, check in cases:
            with self.subTest(name):
                r = t.run([], where=t.NO_DISPLAY, env=changes)
                if r.status == 255 and check != self.check_ended_by_driver:
                    self.check_no_adapter(r)
                else:
                    check(r)

    def check_log_not_created(self, r, created_nothing_in):
        t.check_clean(self, r)
        self.assertEqual(r.status, 1, r.describe())
        console, _ = t.expected_run((800, 600, 16, False), (800, 600, 16, False), t.DUMMY, r.elapsed_ms,
                                    log_ok=False, before_probe=LOG_ERROR)
        h.assert_transcript(self, r.stdout, console, r)
        self.assertTrue(r.stdout.endswith("File TALVORIN.LOG write error!\n"), r.describe())
        self.assertEqual(os.listdir(created_nothing_in[0]), created_nothing_in[1], r.describe())

    def test_working_directory_not_writable(self):
        prefix = as_nobody()
        if prefix is None:
            self.fail("running as root without setpriv or runuser: install the Debian package util-linux")
        directory = t.new_directory()
        os.chmod(directory, 0o555)
        binary = readable_copy_of_binary() if prefix else h.BIN
        start = time.monotonic()
        proc = subprocess.run(list(prefix) + [binary, "800", "600", "16", "BS"], input=b"  ",
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=directory,
                              env=t.environment(t.DUMMY), timeout=h.RUN_TIMEOUT)
        r = t.Result(["800", "600", "16", "BS"], proc.returncode, t.decode(proc.stdout), t.decode(proc.stderr),
                     t.read_log(directory), directory, int((time.monotonic() - start) * 1000) + 1)
        self.check_log_not_created(r, (directory, []))

    def test_log_name_is_a_dangling_symlink(self):
        directory = t.new_directory()
        missing = os.path.join(directory, "no-such-directory")
        os.symlink(os.path.join(missing, "TALVORIN.LOG"), os.path.join(directory, h.LOG_NAME))
        r = t.run(["800", "600", "16", "BS"], directory=directory)
        self.check_log_not_created(r, (directory, [h.LOG_NAME]))
        self.assertFalse(os.path.exists(missing), r.describe())

    def test_standard_input_closed(self):
        """With descriptor 0 closed, the next file opened takes it: on X11 the
        display connection, on the dummy driver the log. The key waits must read
        neither: the run goes straight through."""
        with h.Xvfb() as x:
            for where, driver in ((x.display, "x11"), (t.DUMMY, "dummy")):
                with self.subTest(driver):
                    r = t.run([], where=where, stdin_closed=True)
                    t.check_clean(self, r)
                    self.assertEqual(r.status, 1, r.describe())
                    console, log = t.expected_run(DEFAULT, DEFAULT, driver, r.elapsed_ms, syntax=True)
                    h.assert_transcript(self, r.stdout, console, r)
                    h.assert_transcript(self, r.log, log, r)

    def test_standard_input_closed_never_reads_the_display_connection(self):
        t.require(self, "strace", "strace")
        with h.Xvfb() as x:
            trace = os.path.join(t.new_directory(), "trace")
            r = t.run([], where=x.display, stdin_closed=True, wrapper=("strace", "-f", "-o", trace),
                      timeout=h.RUN_TIMEOUT * 2)
            self.assertEqual(r.status, 1, r.describe())
            with open(trace, encoding="latin-1") as f:
                calls = f.read().split("\n")
        connected = [i for i, c in enumerate(calls) if re.search(r"\bconnect\(0, .*X11-unix", c)]
        self.assertTrue(connected, "the display connection did not take descriptor 0; the case tests nothing")
        reads = [c for c in calls[connected[0]:] if re.search(r"\b(read|readv|pread64)\(0,", c)]
        self.assertEqual(reads, [], "a key read took bytes from the display connection")


if __name__ == "__main__":
    h.main()
