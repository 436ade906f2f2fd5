#!/usr/bin/python3
"""scripts/sweep end to end on a private Xvfb: the report of a few modes, a
spoiled picture, runs that hang or crash, Ctrl-C, refused command lines and
the replacement of an old report."""
import csv
import os
import shutil
import signal
import subprocess
import tarfile
import tempfile
import threading
import time
import unittest

import numpy as np

import sweeptest as t
import check
import harness as h
import png

SHIM = r"""
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <SDL/SDL.h>
#include <dlfcn.h>
#include <string.h>

/* Paints a 32 x 32 square at (200, 200) into the surface before each presentation. */
int SDL_Flip(SDL_Surface *s) {
    int (*real)(SDL_Surface *) = (int (*)(SDL_Surface *))dlsym(RTLD_NEXT, "SDL_Flip");
    if (s && s->pixels && s->w >= 232 && s->h >= 232) {
        int y;
        for (y = 200; y < 232; y++)
            memset((Uint8 *)s->pixels + y * s->pitch + 200 * s->format->BytesPerPixel, 0x5A,
                   32 * s->format->BytesPerPixel);
    }
    return real(s);
}
"""


def _session_processes(sid):
    out = subprocess.run(["ps", "-o", "pid=,args=", "-s", str(sid)], stdout=subprocess.PIPE, text=True).stdout
    return [line for line in out.split("\n") if line.strip()]


class Sweep:
    """One run of the sweep in its own session, with a bound on its time."""

    def __init__(self, test, args, out=None, timeout=None):
        self.dir = tempfile.mkdtemp(prefix="talvorin-sweep-test-")
        test.addCleanup(shutil.rmtree, self.dir, True)
        self.out = out or os.path.join(self.dir, "report")
        self.tmp = os.path.join(self.dir, "tmp")
        os.mkdir(self.tmp)
        env = t.environment(self.tmp)
        self.argv = [t.SWEEP, "--private", "--out", self.out, "--timeout", str(30 * h.SLOW)] + list(args)
        self.stdout = open(os.path.join(self.dir, "stdout.txt"), "w+")
        test.addCleanup(self.stdout.close)
        self.proc = subprocess.Popen(self.argv, stdin=subprocess.DEVNULL, stdout=self.stdout,
                                     stderr=subprocess.PIPE, text=True, env=env, start_new_session=True)
        self.timeout = timeout or 300 * h.SLOW
        self.lines = []
        self.pump = threading.Thread(target=self._read, daemon=True)
        self.pump.start()
        test.addCleanup(self._stop)

    def _stop(self):
        # A failed test must not leave the sweep running.
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self.pump.join(30)
        # A reader still blocked (a helper left holding the pipe) keeps the file; closing it
        # under that thread would wait for it.
        if not self.pump.is_alive():
            self.proc.stderr.close()

    def _read(self):
        for line in self.proc.stderr:
            self.lines.append(line)

    @property
    def stderr(self):
        return "".join(self.lines)

    def wait_for(self, text):
        """Waits, bounded, until the progress shows `text`."""
        deadline = time.monotonic() + 120 * h.SLOW
        while text not in self.stderr and self.proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        return text in self.stderr

    def finish(self):
        try:
            self.proc.wait(timeout=self.timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
            raise AssertionError("the sweep did not end within %d s" % self.timeout)
        self.pump.join(30)
        return self.proc.returncode

    def left_running(self):
        deadline = time.monotonic() + 5
        while _session_processes(self.proc.pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        return _session_processes(self.proc.pid)

    def rows(self):
        with open(os.path.join(self.out, "summary.csv"), newline="") as f:
            return list(csv.DictReader(f))

    def describe(self):
        return "%s\n--- stderr ---\n%s" % (" ".join(self.argv), self.stderr)


def wrapper(test, body):
    """A --tool that is a shell script around the real binary."""
    directory = tempfile.mkdtemp(prefix="talvorin-sweep-tool-")
    test.addCleanup(shutil.rmtree, directory, True)
    path = os.path.join(directory, "tool")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body.replace("@BIN@", h.BIN) + "\n")
    os.chmod(path, 0o755)
    return path, directory


class ReportTest(unittest.TestCase):
    def test_a_few_modes(self):
        modes = ["320x200x8", "640x480x16:LFB", "800x600x15", "641x480x24:bs", "2000x1200x32:LFB"]
        s = Sweep(self, ["--tool", h.BIN, "--waited"] + modes)
        self.assertEqual(s.finish(), 0, s.describe())
        self.assertEqual(s.left_running(), [])
        rows = s.rows()
        # mode, status, picture, picture size
        want = [("320x200x8", "1", "right", (320, 200)), ("640x480x16:LFB", "1", "right", (640, 480)),
                ("800x600x15", "1", "right", (800, 600)), ("641x480x24", "1", "right", (641, 480)),
                ("2000x1200x32:LFB", "4", "none", None)]
        self.assertEqual([r["mode"] for r in rows], [w[0] for w in want])
        for row, (mode, status, result, size) in zip(rows, want):
            with self.subTest(mode=mode):
                self.assertEqual((row["status"], row["picture"]), (status, result), row)
                self.assertEqual(row["waited_status"], "0" if status == "1" else status, row)
                self.assertEqual(row["waited_picture"], result, row)
                self.assertEqual(row["verdict"], "OK." if status == "1" else "failed.")
                self.assertTrue(os.path.isfile(os.path.join(s.out, row["log"])))
                if size is None:
                    self.assertEqual((row["png"], row["fps"], row["differing_pixels"]), ("", "", ""))
                    continue
                self.assertEqual(row["differing_pixels"], "0")
                self.assertRegex(row["fps"], r"^\d+$")
                self.assertRegex(row["waited_mb_s"], r"^\d+$")
                for column in ("png", "waited_png"):
                    with open(os.path.join(s.out, row[column]), "rb") as f:
                        self.assertEqual(png.size(f.read()), size)
        self.assertIn("[2/5] 640x480x16 full screen: OK, picture right, %s FPS" % rows[1]["fps"], s.stderr)
        self.assertIn("5 of 5 modes in ", s.stderr)
        self.assertIn("8 right, 0 wrong, 2 none, 0 unjudged; 0 runs hung or crashed", s.stderr)
        with tarfile.open(s.out + ".tar.gz") as tar:
            names = tar.getnames()
            summary = tar.extractfile("report/summary.csv").read()
        for name in ("report/index.html", "report/320x200x8/TALVORIN.PNG", "report/640x480x16_LFB/waited/TALVORIN.LOG",
                     "report/2000x1200x32_LFB/console.txt"):
            self.assertIn(name, names)
        with open(os.path.join(s.out, "summary.csv"), "rb") as f:
            self.assertEqual(summary, f.read())
        self.assertEqual(os.listdir(s.tmp), [])
        self.assertEqual(sorted(os.listdir(s.dir)), ["report", "report.tar.gz", "stdout.txt", "tmp"])


class FaultTest(unittest.TestCase):
    def test_spoiled_picture(self):
        directory = tempfile.mkdtemp(prefix="talvorin-sweep-shim-")
        self.addCleanup(shutil.rmtree, directory, True)
        with open(os.path.join(directory, "shim.c"), "w") as f:
            f.write(SHIM)
        shim = os.path.join(directory, "shim.so")
        cflags = subprocess.run(["sdl-config", "--cflags"], stdout=subprocess.PIPE, text=True, check=True).stdout.split()
        subprocess.run(["cc", "-shared", "-fPIC", "-o", shim, os.path.join(directory, "shim.c")] + cflags + ["-ldl"],
                       check=True, timeout=120)
        # A sanitizer build wants its runtime first; the shim goes after it.
        tool, _ = wrapper(self, 'ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0" LD_PRELOAD=%s exec @BIN@ "$@"' % shim)
        s = Sweep(self, ["--tool", tool, "640x480x16", "800x600x32:LFB", "320x200x8"])
        self.assertEqual(s.finish(), 1, s.describe())
        rows = s.rows()
        self.assertEqual([r["picture"] for r in rows], ["wrong", "wrong", "right"], rows)
        for row in rows[:2]:
            with self.subTest(mode=row["mode"]):
                self.assertEqual(row["status"], "1")
                self.assertTrue(900 < int(row["differing_pixels"]) <= 32 * 32, row)
                with open(os.path.join(s.out, row["diff"]), "rb") as f:
                    diff = png.decode(f.read())
                marked = np.argwhere((diff == check.MARK).all(axis=-1))
                self.assertEqual(len(marked), int(row["differing_pixels"]))
                self.assertTrue(((marked >= 200) & (marked < 232)).all(), marked[:5])
        self.assertRegex(s.stderr, r"\[1/3\] 640x480x16 window: OK, picture wrong \(\d+ pixels differ\)")

    def test_runs_that_hang_or_crash(self):
        # tool body, status in the report, words in the progress line
        cases = [("exec sleep 600", "timeout", "hung"), ("kill -SEGV $$", "139", "ended with status 139"),
                 ("@BIN@ \"$@\"; exit 3", "3", "ended with status 3")]
        for body, status, words in cases:
            with self.subTest(tool=body):
                tool, _ = wrapper(self, body)
                s = Sweep(self, ["--tool", tool, "--timeout", "2", "640x480x16"])
                self.assertEqual(s.finish(), 1, s.describe())
                self.assertEqual(s.left_running(), [])
                row = s.rows()[0]
                self.assertEqual((row["status"], row["picture"]), (status, "none"), row)
                self.assertIn("[1/1] 640x480x16 window: " + words, s.stderr)
                self.assertIn("1 runs hung or crashed", s.stderr)


class InterruptTest(unittest.TestCase):
    def test_ctrl_c_keeps_the_modes_done(self):
        tool, _ = wrapper(self, 'sleep 0.7; exec @BIN@ "$@"')
        modes = ["640x480x%d" % b for b in (8, 15, 16, 24, 32)] + ["800x600x%d" % b for b in (8, 15, 16)]
        s = Sweep(self, ["--tool", tool] + modes)
        self.assertTrue(s.wait_for("[2/8]"), s.describe())
        os.killpg(s.proc.pid, signal.SIGINT)  # what a terminal sends to the foreground group
        self.assertEqual(s.finish(), 130, s.describe())
        self.assertEqual(s.left_running(), [])
        rows = s.rows()
        self.assertTrue(2 <= len(rows) < 8, rows)
        self.assertEqual([r["mode"] for r in rows], modes[:len(rows)])
        self.assertTrue(all(r["picture"] == "right" for r in rows), rows)
        with open(os.path.join(s.out, "index.html")) as f:
            self.assertIn("interrupted", f.read())
        self.assertEqual(sorted(os.listdir(s.dir)), ["report", "report.tar.gz", "stdout.txt", "tmp"])
        self.assertEqual(os.listdir(s.tmp), [])


class CommandLineTest(unittest.TestCase):
    def test_refused(self):
        cases = [(["640x480"], "not a mode"), (["640x480x16:XYZ"], "not a mode"), (["0x480x16"], "65535"),
                 (["640x480x16", "640x480x16:bs"], "given twice"), (["--timeout", "0", "640x480x16"], "--timeout"),
                 (["--bogus"], "unknown option"), (["--out", ".", "640x480x16"], "of its own"), (["--tool", "/nonexistent/talvorin", "640x480x16"], "not an executable")]
        for args, words in cases:
            with self.subTest(args=args):
                s = Sweep(self, (["--tool", h.BIN] if "--tool" not in args else []) + args)
                self.assertEqual(s.finish(), 2, s.describe())
                self.assertIn(words, s.stderr)
                self.assertFalse(os.path.exists(s.out))

    def test_other_directory_is_not_replaced(self):
        directory = tempfile.mkdtemp(prefix="talvorin-sweep-mine-")
        self.addCleanup(shutil.rmtree, directory, True)
        with open(os.path.join(directory, "notes.txt"), "w") as f:
            f.write("mine\n")
        s = Sweep(self, ["--tool", h.BIN, "640x480x16"], out=directory)
        self.assertEqual(s.finish(), 2, s.describe())
        self.assertIn("not a report", s.stderr)
        self.assertEqual(os.listdir(directory), ["notes.txt"])

    def test_old_report_stays_until_the_new_one_is_whole(self):
        tool, _ = wrapper(self, 'sleep 2; exec @BIN@ "$@"')
        first = Sweep(self, ["--tool", h.BIN, "320x200x8"])
        self.assertEqual(first.finish(), 0, first.describe())
        with open(os.path.join(first.out, "old.txt"), "w") as f:
            f.write("old\n")
        second = Sweep(self, ["--tool", tool, "640x480x16"], out=first.out)
        time.sleep(1)
        self.assertIsNone(second.proc.poll())
        self.assertEqual([r["mode"] for r in first.rows()], ["320x200x8"])
        self.assertTrue(os.path.isfile(os.path.join(first.out, "old.txt")))
        self.assertEqual(second.finish(), 0, second.describe())
        self.assertEqual([r["mode"] for r in second.rows()], ["640x480x16"])
        self.assertEqual(sorted(os.listdir(first.out)), ["640x480x16", "index.html", "summary.csv"])
        with tarfile.open(first.out + ".tar.gz") as tar:
            self.assertIn("report/640x480x16/TALVORIN.PNG", tar.getnames())
            self.assertNotIn("report/320x200x8", tar.getnames())


if __name__ == "__main__":
    h.main()
