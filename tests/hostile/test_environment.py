#!/usr/bin/env python3
"""A hostile environment around the real binary: no display, a working
directory that cannot be written, standard input closed. Each run ends within
its bound, with no sanitizer report, and with the outcome the tool promises."""
import atexit
import os
import re
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

import hostile as t
from hostile import h

NOBODY = 65534
DEFAULT = (640, 480, 16, False)
LOG_ERROR = ["ERROR: cannot create log file TALVORIN.LOG"]
LOG_BUSY = "TALVORIN.LOG is being written by another run in this directory"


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
    def check_no_adapter(self, r, changes):
        t.check_clean(self, r)
        self.assertEqual(r.status, 255, r.describe())
        h.assert_transcript(self, r.stdout, h.banner() + h.SYNTAX + t.no_adapter(t.NO_DISPLAY, changes), r)
        self.assertEqual(os.listdir(r.directory), [], "no log file may be left: " + r.describe())

    def check_no_display(self, r, changes):
        """No driver named and no display: the tool names SDL's display drivers itself, so the library
        never falls back to one that draws in characters or nowhere, and the last it names (x11) gives
        the reason."""
        self.check_no_adapter(r, dict(changes, SDL_VIDEODRIVER="x11"))

    def test_no_display(self):
        # name, environment changes, check
        cases = [
            ("x11 named, DISPLAY unset", {"SDL_VIDEODRIVER": "x11"}, self.check_no_adapter),
            ("x11 named, DISPLAY of a dead server", {"SDL_VIDEODRIVER": "x11", "DISPLAY": dead_display()},
             self.check_no_adapter),
            # Left to itself, the classic library would take libcaca and the compatibility library SDL 2's
            # offscreen driver, and either would report a text terminal or nothing as the display.
            ("no driver named, DISPLAY unset", {"TERM": "xterm"}, self.check_no_display),
            ("no driver named, DISPLAY of a dead server", {"TERM": "xterm", "DISPLAY": dead_display()},
             self.check_no_display),
            ("no driver named, DISPLAY and TERM unset", {"TERM": None}, self.check_no_display),
        ]
        for name, changes, check in cases:
            with self.subTest(name):
                check(t.run([], where=t.NO_DISPLAY, env=changes), changes)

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

    def test_what_stands_at_the_log_name_is_never_followed_or_waited_on(self):
        """Anything but a regular file of this directory with no other name takes
        the cannot-be-created path; no file elsewhere is created or changed."""
        for name, make in LOG_IN_THE_WAY:
            with self.subTest(name):
                directory = t.new_directory()
                elsewhere = t.new_directory()
                reader = make(os.path.join(directory, h.LOG_NAME), elsewhere)
                before = snapshot(elsewhere)
                try:
                    r = t.run(["800", "600", "16", "BS"], directory=directory)
                    self.check_log_not_created(r, (directory, [h.LOG_NAME]))
                    self.assertEqual(snapshot(elsewhere), before, "a file outside the directory changed")
                    if reader is not None:
                        self.assertEqual(os.read(reader, 4096), b"", "the FIFO's reader got log lines")
                finally:
                    if reader is not None:
                        os.close(reader)

    def test_standard_descriptors_closed(self):
        """A closed 0, 1 or 2 is taken by nothing the tool opens: the log gets no
        console text, the display connection no printf and no key read, and the
        run goes straight through (standard input closed means no keys)."""
        cases = [
            # name, descriptors closed, driver
            ("standard input, X11", (0,), "x11"),
            ("standard input, dummy", (0,), "dummy"),
            ("standard output, X11: printf would go into the X connection and XSync wait for ever",
             (1,), "x11"),
            ("standard output, dummy: the log would get the console text", (1,), "dummy"),
            ("standard error, X11", (2,), "x11"),
            ("all three, X11", (0, 1, 2), "x11"),
            ("all three, dummy", (0, 1, 2), "dummy"),
        ]
        with h.Xvfb() as x:
            for name, closed, driver in cases:
                with self.subTest(name):
                    r = t.run([], where=x.display if driver == "x11" else t.DUMMY, closed=closed)
                    t.check_clean(self, r)
                    self.assertEqual(r.status, 1, r.describe())
                    console, log = t.expected_run(DEFAULT, DEFAULT, driver, r.elapsed_ms, syntax=True)
                    if 1 in closed:
                        self.assertEqual(r.stdout, "", r.describe())
                    else:
                        h.assert_transcript(self, r.stdout, console, r)
                    h.assert_transcript(self, r.log, log, r)

    def test_closed_standard_descriptors_never_hold_the_display_connection(self):
        t.require(self, "strace", "strace")
        with h.Xvfb() as x:
            trace = os.path.join(t.new_directory(), "trace")
            r = t.run([], where=x.display, closed=(0, 1), wrapper=("strace", "-f", "-o", trace),
                      timeout=h.RUN_TIMEOUT * 2)
            self.assertEqual(r.status, 1, r.describe())
            with open(trace, encoding="latin-1") as f:
                calls = f.read().split("\n")
        connected = [int(m.group(1)) for m in (re.search(r"\bconnect\((\d+), .*X11-unix", c) for c in calls) if m]
        self.assertTrue(connected, "no display connection in the trace; the case tests nothing")
        self.assertTrue(all(fd > 2 for fd in connected), "the display connection took descriptor %r" % connected)

    def test_two_runs_in_one_directory_never_splice_one_log(self):
        directory = t.new_directory()
        first = t.Started(["1024", "768", "32", "LFB"], directory)
        try:
            first.at_prompt()
            second = t.run(["640", "480", "8", "BS"], directory=directory)
            t.check_clean(self, second)
            self.assertEqual(second.status, 1, second.describe())
            console, _ = t.expected_run((640, 480, 8, False), (640, 480, 8, False), t.DUMMY, second.elapsed_ms,
                                        log_ok=False, before_probe=LOG_ERROR + [LOG_BUSY])
            h.assert_transcript(self, second.stdout, console, second)
            r = first.finish()
        finally:
            first.kill()
        t.check_clean(self, r)
        self.assertEqual(r.status, 1, r.describe())
        console, log = t.expected_run((1024, 768, 32, True), (1024, 768, 32, True), t.DUMMY, r.elapsed_ms)
        h.assert_transcript(self, r.stdout, console, r)
        h.assert_transcript(self, r.log, log, r)

    def test_a_log_that_did_not_survive_the_run_is_no_log_written(self):
        cases = [
            # name, what happens to the log while the run waits at its first key
            ("deleted", lambda path: os.unlink(path)),
            ("replaced by another file", lambda path: (os.unlink(path), write_file(path, b"someone else's\n"))),
            ("renamed away", lambda path: os.rename(path, path + ".old")),
        ]
        for name, change in cases:
            with self.subTest(name):
                directory = t.new_directory()
                run = t.Started(["800", "600", "16", "BS"], directory)
                try:
                    run.at_prompt()
                    change(os.path.join(directory, h.LOG_NAME))
                    left = snapshot(directory, skip=h.LOG_NAME + ".old")
                    r = run.finish()
                finally:
                    run.kill()
                t.check_clean(self, r)
                self.assertEqual(r.status, 1, r.describe())
                console, _ = t.expected_run((800, 600, 16, False), (800, 600, 16, False), t.DUMMY, r.elapsed_ms,
                                            log_ok=False)
                h.assert_transcript(self, r.stdout, console, r)
                self.assertEqual(snapshot(directory, skip=h.LOG_NAME + ".old"), left,
                                 "a file the run no longer owned changed")


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def snapshot(directory, skip=None):
    """Every name in `directory` with its kind and content."""
    seen = {}
    for name in sorted(os.listdir(directory)):
        if name == skip:
            continue
        path = os.path.join(directory, name)
        st = os.lstat(path)
        if stat.S_ISREG(st.st_mode):
            with open(path, "rb") as f:
                seen[name] = ("file", f.read(), st.st_nlink)
        elif stat.S_ISLNK(st.st_mode):
            seen[name] = ("link", os.readlink(path))
        else:
            seen[name] = ("other", stat.S_IFMT(st.st_mode))
    return seen


def fifo_without_reader(path, elsewhere):
    os.mkfifo(path)


def fifo_with_reader(path, elsewhere):
    os.mkfifo(path)
    return os.open(path, os.O_RDONLY | os.O_NONBLOCK)


def link_to_a_file_elsewhere(path, elsewhere):
    write_file(os.path.join(elsewhere, "file"), b"not the tool's\n")
    os.symlink(os.path.join("..", os.path.basename(elsewhere), "file"), path)


def dangling_link_elsewhere(path, elsewhere):
    os.symlink(os.path.join(elsewhere, "file"), path)


def dangling_link_into_no_directory(path, elsewhere):
    os.symlink(os.path.join(elsewhere, "no-such-directory", "file"), path)


def hard_link_to_a_file_elsewhere(path, elsewhere):
    write_file(os.path.join(elsewhere, "file"), b"not the tool's\n")
    os.link(os.path.join(elsewhere, "file"), path)


def a_directory(path, elsewhere):
    os.mkdir(path)


def link_to_a_device(path, elsewhere):
    os.symlink("/dev/full", path)


# name, what stands at TALVORIN.LOG: made by a function of the path and a directory elsewhere,
# which returns a descriptor to read back, or None
LOG_IN_THE_WAY = [
    ("a FIFO nobody reads: opening it must not wait", fifo_without_reader),
    ("a FIFO with a reader: no log lines into it, no SIGPIPE", fifo_with_reader),
    ("a symlink to a file in another directory", link_to_a_file_elsewhere),
    ("a dangling symlink into another directory", dangling_link_elsewhere),
    ("a dangling symlink into a missing directory", dangling_link_into_no_directory),
    ("a hard link to a file in another directory", hard_link_to_a_file_elsewhere),
    ("a directory", a_directory),
    ("a symlink to a device", link_to_a_device),
]


if __name__ == "__main__":
    h.main()
