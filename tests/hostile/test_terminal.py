#!/usr/bin/env python3
"""The two key prompts on a real pseudo-terminal, the tool's controlling
terminal and its standard input and output (SDL's dummy driver): Ctrl-C at
either prompt ends the run by SIGINT and leaves the terminal's mode exactly as
it was; a plain key goes through, unechoed."""
import fcntl
import os
import select
import signal
import struct
import subprocess
import sys
import termios
import time
import unittest

import hostile as t
from hostile import h

PROMPT = b"press any key to continue..."
CTRL_C = b"\x03"
# xterm's title stack: the title is saved before it is set and given back at the end.
TITLE_PUSH = b"\033[22;0t"
TITLE_SET = b"\033]0;Quelmar driver test 1.47\007"
TITLE_POP = b"\033[23;0t"
FIRST, FINAL = "first", "final"


class Pty:
    """The tool on a fresh pseudo-terminal. The slave stays open here too, so
    its mode can be read before, during and after the run."""

    def __init__(self, args, term="xterm", where=t.DUMMY):
        self.master, self.slave = os.openpty()
        self.before = termios.tcgetattr(self.slave)
        self.output = b""
        self.directory = t.new_directory()
        self.proc = subprocess.Popen([h.BIN] + list(args), stdin=self.slave, stdout=self.slave,
                                     stderr=self.slave, cwd=self.directory,
                                     env=t.environment(where, {"TERM": term}),
                                     preexec_fn=self._take_terminal, close_fds=True)

    @staticmethod
    def _take_terminal():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)
        os.close(self.slave)

    def pump(self, seconds):
        ready, _, _ = select.select([self.master], [], [], seconds)
        if ready:
            try:
                self.output += os.read(self.master, 65536)
            except OSError:
                pass

    def wait_for(self, what, condition, timeout=None):
        deadline = time.monotonic() + (timeout or h.RUN_TIMEOUT)
        while not condition():
            if self.proc.poll() is not None:
                raise AssertionError("the tool ended while waiting for %s\n%s" % (what, self.describe()))
            if time.monotonic() > deadline:
                raise AssertionError("no %s within the bound\n%s" % (what, self.describe()))
            self.pump(0.02)

    def raw(self):
        """The tool's key read is under way: echo and line editing are off."""
        lflag = termios.tcgetattr(self.slave)[3]
        return not lflag & (termios.ECHO | termios.ICANON)

    def log(self):
        return t.read_log(self.directory) or ""

    def at_prompt(self, which):
        if which == FIRST:
            self.wait_for("first prompt", lambda: PROMPT in self.output)
        else:
            self.wait_for("frame-rate line in the log", lambda: h.frame_rate_logged(self.log()))
        self.wait_for("key read in raw mode", self.raw)

    def end(self):
        deadline = time.monotonic() + h.RUN_TIMEOUT
        while self.proc.poll() is None and time.monotonic() < deadline:
            self.pump(0.02)
        if self.proc.poll() is None:
            raise AssertionError("the tool did not end\n" + self.describe())
        self.pump(0)
        return self.proc.returncode

    def describe(self):
        return "status %r\n--- terminal ---\n%s\n--- log ---\n%s" % (
            self.proc.returncode, t.decode(self.output), self.log())


class Terminal(unittest.TestCase):
    def check_clean(self, pty):
        text = t.decode(pty.output)
        for marker in t.SANITIZER_MARKERS:
            self.assertNotIn(marker, text, pty.describe())

    def check_title_given_back(self, pty, ending):
        """The title was saved before it was set, and the output ends with
        `ending` and then the title given back."""
        out = pty.output
        self.assertTrue(TITLE_PUSH + TITLE_SET in out, "the title was not saved and set\n" + pty.describe())
        self.assertLess(out.index(TITLE_PUSH), out.index(b"Probing"), pty.describe())
        self.assertEqual(out.count(TITLE_POP), 1, "the title was not given back once\n" + pty.describe())
        self.assertTrue(out.endswith(ending + TITLE_POP), "the output does not end with %r and the title given "
                        "back\n%s" % (ending, pty.describe()))

    def test_signals_at_each_prompt_restore_the_terminal(self):
        """Ctrl-C and the other signals that end the run leave the terminal's mode
        and title as they were; at the first prompt the line is ended first."""
        cases = [
            # signal, typed at the terminal (else sent), wait
            (signal.SIGINT, True, FIRST),
            (signal.SIGINT, True, FINAL),
            (signal.SIGTERM, False, FIRST),
            (signal.SIGHUP, False, FIRST),
            (signal.SIGQUIT, False, FIRST),
            (signal.SIGUSR1, False, FIRST),
            (signal.SIGALRM, False, FINAL),
        ]
        for sig, typed, which in cases:
            with self.subTest(signal.Signals(sig).name, wait=which, typed=typed):
                pty = Pty(["640", "480", "16", "BS"])
                try:
                    if which == FINAL:
                        pty.at_prompt(FIRST)
                        os.write(pty.master, b"k")
                    pty.at_prompt(which)
                    if typed:
                        os.write(pty.master, CTRL_C)
                    else:
                        pty.proc.send_signal(sig)
                    status = pty.end()
                    self.assertEqual(status, -sig, pty.describe())
                    self.assertEqual(termios.tcgetattr(pty.slave), pty.before,
                                     "the terminal's mode changed\n" + pty.describe())
                    self.assertNotIn(b"test: ", pty.output, "no verdict after the signal\n" + pty.describe())
                    self.check_title_given_back(pty, (PROMPT if which == FIRST else b"") + b"\r\n")
                    self.check_clean(pty)
                finally:
                    pty.close()

    def test_title_given_back_after_a_whole_run_and_never_sent_to_a_dumb_terminal(self):
        for term in ("xterm", "dumb", None):
            with self.subTest(TERM=term):
                pty = Pty(["640", "480", "16", "BS"], term=term)
                try:
                    pty.at_prompt(FIRST)
                    os.write(pty.master, b"k")
                    pty.at_prompt(FINAL)
                    os.write(pty.master, b"q")
                    self.assertEqual(pty.end(), 1, pty.describe())
                    if term == "xterm":
                        self.check_title_given_back(pty, b"File TALVORIN.LOG was written to current directory.\r\n")
                    else:
                        self.assertNotIn(b"\033", pty.output, "an escape sequence to a dumb terminal\n"
                                         + pty.describe())
                    self.check_clean(pty)
                finally:
                    pty.close()

    def test_plain_keys_go_through_without_echo(self):
        pty = Pty(["640", "480", "16", "BS"])
        try:
            pty.at_prompt(FIRST)
            os.write(pty.master, b"k")
            pty.at_prompt(FINAL)
            os.write(pty.master, b"q")
            status = pty.end()
            self.assertEqual(status, 1, pty.describe())
            self.assertEqual(termios.tcgetattr(pty.slave), pty.before, pty.describe())
            after_prompt = pty.output.split(PROMPT, 1)[1]
            # An echoed key would stand before the line end; the terminal turns line ends into CR LF.
            self.assertTrue(after_prompt.startswith(b"\r\nVESA videomode 640x480/16 (0h) test: OK.\r\n"),
                            "a key was echoed or the run did not go on\n" + pty.describe())
            self.check_clean(pty)
        finally:
            pty.close()


# The job-control part of a shell, started as a session leader: the tool runs in a process group of its own in the foreground of
# the terminal's session (a stop of a session leader's own group would be dropped by the kernel);
# prints the tool's process id, and ends with the tool's status.
SHELL = r"""
import fcntl, os, signal, sys, termios
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.ioctl(fd, termios.TIOCSCTTY, 0)
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(fd, os.getpid())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    for i in (0, 1, 2):
        os.dup2(fd, i)
    os.execv(sys.argv[2], sys.argv[2:])
print(pid, flush=True)
while True:
    _, status = os.waitpid(pid, 0)
    if os.WIFEXITED(status) or os.WIFSIGNALED(status):
        sys.exit(os.waitstatus_to_exitcode(status) & 0xFF)
"""


def process_state(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return "?"


class Keys(unittest.TestCase):
    def test_a_key_of_several_bytes_is_one_key(self):
        """An arrow key, a function key or a non-ASCII character at the first prompt is taken whole:
        the final wait still waits, and no byte of it is left for the shell."""
        for name, key in (("arrow up", b"\x1b[A"), ("F5", b"\x1b[15~"), ("e acute in UTF-8", "\u00e9".encode())):
            with self.subTest(name):
                pty = Pty(["640", "480", "16", "BS"])
                try:
                    pty.at_prompt(FIRST)
                    os.write(pty.master, key)
                    pty.at_prompt(FINAL)
                    time.sleep(0.3)
                    self.assertIsNone(pty.proc.poll(), "the key's tail fed the final wait\n" + pty.describe())
                    os.write(pty.master, b"q")
                    self.assertEqual(pty.end(), 1, pty.describe())
                    left = struct.unpack("i", fcntl.ioctl(pty.slave, termios.FIONREAD, b"\0\0\0\0"))[0]
                    self.assertEqual(left, 0, "bytes of the key were left for the shell\n" + pty.describe())
                    after_prompt = pty.output.split(PROMPT, 1)[1]
                    self.assertTrue(after_prompt.startswith(b"\r\nVESA videomode 640x480/16 (0h) test: OK.\r\n"),
                                    pty.describe())
                finally:
                    pty.close()

    def test_ctrl_z_at_a_prompt_and_fg(self):
        """Ctrl-Z at either prompt stops the run with the terminal given back; continued, the prompt
        takes one key without echo again, and the run ends as usual."""
        master, slave = os.openpty()
        before = termios.tcgetattr(slave)
        directory = t.new_directory()
        shell = subprocess.Popen([sys.executable, "-c", SHELL, os.ttyname(slave), h.BIN, "640", "480", "16", "BS"],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, cwd=directory,
                                 env=t.environment(t.DUMMY), start_new_session=True)
        output = [b""]

        def pump():
            ready, _, _ = select.select([master], [], [], 0.02)
            if ready:
                try:
                    output[0] += os.read(master, 65536)
                except OSError:
                    pass

        def wait_for(what, condition):
            deadline = time.monotonic() + h.RUN_TIMEOUT
            while not condition():
                if shell.poll() is not None or time.monotonic() > deadline:
                    raise AssertionError("no %s (status %r)\n%s\n--- log ---\n%s" % (
                        what, shell.poll(), t.decode(output[0]), t.read_log(directory)))
                pump()

        def raw():
            return not termios.tcgetattr(slave)[3] & (termios.ECHO | termios.ICANON)

        try:
            ready, _, _ = select.select([shell.stdout], [], [], h.RUN_TIMEOUT)
            self.assertTrue(ready, "the shell did not start the tool")
            tool = int(shell.stdout.readline())
            for which in (FIRST, FINAL):
                with self.subTest(wait=which):
                    if which == FIRST:
                        wait_for("first prompt", lambda: PROMPT in output[0])
                    else:
                        wait_for("final wait", lambda: h.frame_rate_logged(t.read_log(directory) or ""))
                    wait_for("one-key mode", raw)
                    os.write(master, b"\x1a")
                    wait_for("the run stopped", lambda: process_state(tool) == "T")
                    self.assertEqual(termios.tcgetattr(slave)[3], before[3],
                                     "the stopped run kept the terminal\n" + t.decode(output[0]))
                    os.kill(tool, signal.SIGCONT)
                    wait_for("one-key mode after the run continued", raw)
                    os.write(master, b"k")
            shell.wait(h.RUN_TIMEOUT)
            self.assertEqual(shell.returncode, 1, t.decode(output[0]))
            pump()
            self.assertIn(b"VESA videomode 640x480/16 (0h) test: OK.", output[0])
            self.assertEqual(termios.tcgetattr(slave), before, "the terminal's mode changed")
        finally:
            if shell.poll() is None:
                os.killpg(shell.pid, signal.SIGKILL)
                shell.wait()
            shell.stdout.close()
            os.close(master)
            os.close(slave)


if __name__ == "__main__":
    h.main()
