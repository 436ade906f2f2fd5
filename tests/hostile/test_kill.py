#!/usr/bin/env python3
"""The log is flushed line by line: a run killed with SIGKILL at a key wait
(standard input a pipe kept open) leaves every line written up to then, the
same lines a complete run of the same mode writes up to that point."""
import fcntl
import os
import re
import signal
import struct
import subprocess
import termios
import threading
import time
import unittest

import hostile as t
from hostile import h

PROMPT = "press any key to continue..."
FIRST, FINAL = "first", "final"
# The probe's first log line; the header ends before it.
PROBE_START = "VideoModeNumber = "


def timing_aside(log):
    """The log's lines with the measured figures replaced by what they are."""
    out = []
    for line in log.split("\n"):
        if line.startswith("Measured refresh rate") or line.startswith("Refresh rate measure error"):
            line = "<refresh rate>"
        elif re.fullmatch(r"Measured \d+ FPS \(FrameBuffer>VRAM\)", line) or line.startswith("FPS measure error"):
            line = "<frame rate>"
        elif re.fullmatch(r"\(transfer speed \d+ MB/s\)", line):
            continue
        out.append(line)
    return out


# The read system call's number, and those of poll and ppoll, by machine.
READ_SYSCALL = {"x86_64": 0, "aarch64": 63, "i686": 3, "i386": 3}
POLL_SYSCALLS = {"x86_64": (7, 271), "aarch64": (73,), "i686": (168, 309), "i386": (168, 309)}


def in_key_read(pid):
    """Whether the process is blocked reading one byte from descriptor 0, or (the final wait, which
    watches the screen too) polling one or two descriptors; None when /proc does not tell."""
    machine = os.uname().machine
    number = READ_SYSCALL.get(machine)
    try:
        with open("/proc/%d/syscall" % pid) as f:
            fields = f.read().split()
    except OSError:
        return None
    if number is None or not fields:
        return None
    if fields[0] == "running" or len(fields) < 4:
        return False
    if int(fields[0]) in POLL_SYSCALLS.get(machine, ()):
        return int(fields[2], 16) in (1, 2)
    return int(fields[0]) == number and int(fields[1], 16) == 0 and int(fields[3], 16) == 1


def unread(pipe):
    """Bytes still in the pipe."""
    return struct.unpack("i", fcntl.ioctl(pipe.fileno(), termios.FIONREAD, b"\0\0\0\0"))[0]


def killed_run(args, which, where, files=None):
    """Run until the given key wait, kill the process there, and return
    (status, log as left, console so far)."""
    directory = t.new_directory(files)
    proc = subprocess.Popen([h.BIN] + list(args), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, cwd=directory, env=t.environment(where))
    chunks = []

    def pump():
        for chunk in iter(lambda: os.read(proc.stdout.fileno(), 65536), b""):
            chunks.append(chunk)

    reader = threading.Thread(target=pump, daemon=True)
    reader.start()
    deadline = time.monotonic() + h.RUN_TIMEOUT
    try:
        if which == FINAL:
            proc.stdin.write(b"k")
            proc.stdin.flush()
        while True:
            # Once the first key has been taken, a blocked read is the final one.
            taken = which == FIRST or unread(proc.stdin) == 0
            waiting = in_key_read(proc.pid)
            if waiting is None:
                # No view of the process's system call: fall back on what it printed and logged.
                waiting = (PROMPT in t.decode(b"".join(chunks)) if which == FIRST
                           else h.frame_rate_logged(t.read_log(directory) or ""))
            waiting = waiting and taken
            if waiting:
                break
            if proc.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("the run did not reach its %s key wait (status %r)\n%s"
                                     % (which, proc.poll(), t.decode(b"".join(chunks))))
            time.sleep(0.02)
        proc.send_signal(signal.SIGKILL)
        status = proc.wait(h.RUN_TIMEOUT)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stdin.close()
    reader.join(h.RUN_TIMEOUT)
    proc.stdout.close()
    return status, t.read_log(directory), t.decode(b"".join(chunks))


class Kill(unittest.TestCase):
    def test_killed_at_a_key_wait_keeps_every_line(self):
        cases = [
            # name, args, where, files
            ("800 x 600 x 16 windowed", ["800", "600", "16", "BS"], t.DUMMY, None),
            ("640 x 480 x 32 full screen, crtc.cfg read", ["640", "480", "32", "LFB"], t.DUMMY,
             {"crtc.cfg": "[800 600]\nbpp = 16\n"}),
        ]
        for name, args, where, files in cases:
            complete = t.run(args, where=where, files=files)
            t.check_clean(self, complete)
            self.assertIn(complete.status, (0, 1), complete.describe())
            whole = timing_aside(complete.log)
            header = whole[:next(i for i, line in enumerate(whole) if line.startswith(PROBE_START))]
            # At the final key wait all is written but the verdict, which ends the log.
            self.assertTrue(whole[-2].startswith("VESA videomode "), complete.describe())
            probed = whole[:-2] + [""]
            for which, expected in ((FIRST, header), (FINAL, probed)):
                with self.subTest(name, wait=which):
                    status, log, console = killed_run(args, which, where, files)
                    self.assertEqual(status, -signal.SIGKILL, "the run ended before the kill:\n" + console)
                    self.assertIsNotNone(log, "no log after the kill")
                    # The header ends with an empty line, so the kept text ends with a line end.
                    self.assertEqual(timing_aside(log), expected + ([""] if which == FIRST else []),
                                     "lines written before the kill are missing:\n" + log)


if __name__ == "__main__":
    h.main()
