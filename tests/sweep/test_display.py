#!/usr/bin/python3
"""scripts/run's display side: the display check with a time limit, and the
capture on a private server (tools/talvorin_sweep/run.py), which writes TALVORIN.PNG
only as a regular file of the current directory and only for the run that
holds the log."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import sweeptest as t
import harness as h
import png
import xorg_dummy

RUN = t.module("run")[0]
DISPLAY_BASH = os.path.join(t.REPO, "scripts", "display.bash")


# Holds its log as the tool does, kills its X server, then logs its frame rate and ends.
LOSING_TOOL = """#!/usr/bin/python3
import fcntl, os, time
log = open("TALVORIN.LOG", "w")
fcntl.flock(log, fcntl.LOCK_EX)
time.sleep(0.5)
# The server is scripts/run's other child.
with open("/proc/%d/task/%d/children" % (os.getppid(), os.getppid())) as f:
    children = [int(p) for p in f.read().split()]
server = [p for p in children if open("/proc/%d/comm" % p).read().strip() == "Xvfb"][0]
os.kill(server, 9)
deadline = time.monotonic() + 10
def alive():
    try:
        with open("/proc/%d/stat" % server) as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except OSError:
        return False
while alive() and time.monotonic() < deadline:
    time.sleep(0.01)
log.write("Measured 100 FPS\\n")
log.flush()
time.sleep(2)
raise SystemExit(1)
"""


def environment(directory):
    """The sweep tests' environment, where the capture's module finds its package."""
    package = t.module("run")[1]
    return dict(t.environment(directory), PYTHONPATH=package["PYTHONPATH"], PYTHONDONTWRITEBYTECODE="1")


def run(directory, args, keys=b"", env=None):
    environ = environment(directory)
    environ.update(env or {})
    return subprocess.run(RUN + [h.BIN] + args, input=keys, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, cwd=directory, env=environ, timeout=120 * h.SLOW)


class CaptureTest(unittest.TestCase):
    def folder(self):
        directory = tempfile.mkdtemp(prefix="talvorin-run-")
        self.addCleanup(shutil.rmtree, directory, True)
        return directory

    def test_picture_beside_the_log(self):
        # arguments, keys, picture size
        cases = [(["640", "480", "16", "BS"], b"", (640, 480)), (["800", "600", "8", "LFB"], b"xy", (800, 600)),
                 (["2048", "1200", "32", "LFB"], b"", (2048, 1200))]
        for args, keys, size in cases:
            with self.subTest(args=args):
                directory = self.folder()
                r = run(directory, args, keys)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(b"The picture was saved as TALVORIN.PNG", r.stdout)
                with open(os.path.join(directory, "TALVORIN.PNG"), "rb") as f:
                    self.assertEqual(png.size(f.read()), size)
                self.assertEqual(sorted(os.listdir(directory)), ["TALVORIN.LOG", "TALVORIN.PNG"])

    def test_no_picture_through_other_names(self):
        elsewhere = self.folder()
        directory = self.folder()
        os.symlink(elsewhere, os.path.join(directory, "TALVORIN.PNG"))
        r = run(directory, ["640", "480", "16", "BS"])
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(b"TALVORIN.PNG here is not a regular file", r.stderr)
        self.assertEqual(os.listdir(elsewhere), [])
        self.assertTrue(os.path.islink(os.path.join(directory, "TALVORIN.PNG")))

    def test_only_the_run_that_holds_the_log(self):
        directory = self.folder()
        first = subprocess.Popen(RUN + [h.BIN, "640", "480", "16", "BS"], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=directory,
                                 env=environment(directory))
        self.addCleanup(lambda: first.poll() is None and first.kill())
        # The first run holds its log and waits for its final key; the second run comes meanwhile.
        first.stdin.write(b" ")
        first.stdin.flush()
        deadline = time.monotonic() + 60 * h.SLOW
        while time.monotonic() < deadline and not os.path.isfile(os.path.join(directory, "TALVORIN.PNG")):
            time.sleep(0.02)
        with open(os.path.join(directory, "TALVORIN.PNG"), "rb") as f:
            picture = f.read()
        second = run(directory, ["320", "200", "8", "BS"])
        self.assertIn(b"another run in this directory holds TALVORIN.LOG", second.stderr)
        out, err = first.communicate(b" ", timeout=60 * h.SLOW)
        self.assertIn(b"The picture was saved", out, err)
        with open(os.path.join(directory, "TALVORIN.PNG"), "rb") as f:
            self.assertEqual(f.read(), picture)
        self.assertEqual(png.size(picture), (640, 480))

    def test_display_that_goes_away(self):
        # A tool whose server goes while it holds the log, just before its frame-rate line.
        directory = self.folder()
        tool = os.path.join(directory, "..", os.path.basename(directory) + "-tool")
        with open(tool, "w") as f:
            f.write(LOSING_TOOL)
        os.chmod(tool, 0o755)
        self.addCleanup(os.unlink, tool)
        r = subprocess.run(RUN + [tool, "640", "480", "16", "BS"], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, cwd=directory, env=environment(directory), timeout=60)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(b"no picture captured (", r.stderr)
        self.assertNotIn(b"Traceback", r.stderr)
        self.assertEqual(os.listdir(directory), ["TALVORIN.LOG"])

    def test_display_check_has_a_time_limit(self):
        silent = self.enterContext(xorg_dummy.SilentDisplay(400, 250))
        start = time.monotonic()
        checked = subprocess.run(["bash", "-c", '. "$1"; display_answers', "check", DISPLAY_BASH],
                                 env=dict(os.environ, DISPLAY=silent.display), timeout=60)
        self.assertNotEqual(checked.returncode, 0)
        self.assertLess(time.monotonic() - start, 30)


if __name__ == "__main__":
    h.main()
