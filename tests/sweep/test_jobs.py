#!/usr/bin/python3
"""Runs side by side (--jobs): the report is the one a sweep one at a time gives, in
run order; a signal ends the run on every screen and leaves no tool and no private
server behind; a private server that goes away costs the run it showed, and the
other screens take the rest."""
import json
import os
import signal
import time
import unittest
from unittest import mock

import sweeptest as t
import harness as h
import libraries

# The sweep's command line with --jobs N. Where the command line does not take --jobs yet, the
# runs go through the pool all the same: the one-at-a-time runs are swapped for it.
DRIVER = r"""#!/usr/bin/python3
import sys
from talvorin_sweep import cli, pool, sweep

argv = sys.argv[1:]
if "jobs" not in sweep.Options.__dataclass_fields__ and "--jobs" in argv:
    at = argv.index("--jobs")
    jobs = int(argv[at + 1])
    del argv[at:at + 2]
    sweep.sweep_runs = lambda ctx, runner, checker, runs=None: pool.sweep_runs(
        ctx, runner, checker, ctx.runs if runs is None else runs, jobs)
sys.exit(cli.main(argv))
"""

# What a run gives beyond the figures, which differ from one run to the next.
FIGURES = ("fps", "mb_s", "seconds", "refresh")


def outcome(entry):
    kept = {k: v for k, v in entry.items() if k not in FIGURES}
    if kept.get("waited"):
        kept["waited"] = outcome(kept["waited"])
    return kept


def sweep_with_jobs(test, jobs, args, **kwargs):
    """A t.Sweep of the command line with --jobs `jobs`."""
    driver = t.wrapper(test, "")
    with open(driver, "w") as f:
        f.write(DRIVER)
    env = dict(kwargs.pop("env", {}), PYTHONPATH=t.TOOLS, PYTHONDONTWRITEBYTECODE="1")
    with mock.patch.object(t, "SWEEP", driver):
        return t.Sweep(test, ["--jobs", str(jobs)] + list(args), env=env, **kwargs)


def children(pid):
    """{pid: command line} of the processes whose parent is `pid`."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name, "rb") as f:
                stat = f.read()
            with open("/proc/%s/cmdline" % name, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode("latin-1").strip()
        except OSError:
            continue
        if int(stat[stat.rindex(b")") + 2:].split()[1]) == pid:
            found[int(name)] = command
    return found


def servers(pid):
    return {p: c for p, c in children(pid).items() if c.startswith("Xvfb ")}


def server_of(display, candidates):
    """Which of the `candidates` (pids) listens on the X socket of `display`."""
    path = "/tmp/.X11-unix/X" + display[1:]
    with open("/proc/net/unix") as f:
        inodes = {line.split()[6] for line in f.read().split("\n")[1:] if line.split()[7:8] in ([path], ["@" + path])}
    for pid in candidates:
        try:
            fds = os.listdir("/proc/%d/fd" % pid)
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink("/proc/%d/fd/%s" % (pid, fd)) in {"socket:[%s]" % i for i in inodes}:
                    return pid
            except OSError:
                continue
    raise AssertionError("no server of %s among %r" % (display, candidates))


def still_there(processes):
    """Those of `processes` ({pid: command line}) that still run (a zombie has no command line)."""
    deadline = time.monotonic() + 5
    while True:
        left = {}
        for pid, command in processes.items():
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    now = f.read().replace(b"\0", b" ").decode("latin-1").strip()
            except OSError:
                continue
            if now == command:
                left[pid] = command
        if not left or time.monotonic() > deadline:
            return left
        time.sleep(0.05)


def in_folder(directory):
    """The processes whose working directory lies in `directory`: a tool's is its run's folder."""
    found = []
    for name in os.listdir("/proc"):
        try:
            if name.isdigit() and os.readlink("/proc/%s/cwd" % name).startswith(directory + os.sep):
                found.append(int(name))
        except OSError:
            continue
    return found


def wait_until(what, limit=60):
    deadline = time.monotonic() + limit * h.SLOW
    while not what():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def markers(directory, prefix):
    return sorted(n for n in os.listdir(directory) if n.startswith(prefix))


class JobsTest(unittest.TestCase):
    def test_records_as_one_at_a_time(self):
        # modes, the tool, runs at a time. The first mode is slow, so later runs end before it;
        # a crash after a wait keeps the sweep's own screen from showing a picture, so what SDL
        # library ran is seen on a private screen only.
        slow_first = t.wrapper(self, '[ "${PWD##*/}" != 640x480x8 ] || sleep 2; exec @BIN@ "$@"')
        crash_first = t.wrapper(self, '[ "${PWD##*/}" != 640x480x16 ] || { sleep 2; kill -SEGV $$; }; '
                                      'exec @BIN@ "$@"')
        cases = [(["--waited", "640x480x8", "320x200x8", "640x480x16:LFB", "800x600x15", "641x480x24"],
                  slow_first, 3),
                 (["640x480x16", "640x480x24"], crash_first, 2)]
        for args, tool, jobs in cases:
            with self.subTest(args=args, jobs=jobs):
                alone = t.Sweep(self, ["--tool", tool] + args)
                side = sweep_with_jobs(self, jobs, ["--tool", tool] + args)
                status = alone.finish()
                self.assertEqual(side.finish(), status, side.describe())
                with open(os.path.join(alone.out, "report.json")) as f:
                    expected = json.load(f)
                with open(os.path.join(side.out, "report.json")) as f:
                    got = json.load(f)
                self.assertEqual([outcome(m) for m in got["modes"]], [outcome(m) for m in expected["modes"]],
                                 side.describe())
                self.assertEqual(got["environment"]["sdl"], expected["environment"]["sdl"])
                self.assertIsNotNone(got["environment"]["sdl"])
                # The progress lines in run order, as one at a time.
                self.assertEqual([line.split(":")[0] for line in side.lines if line.startswith("[")],
                                 [line.split(":")[0] for line in alone.lines if line.startswith("[")])
                self.assertEqual(side.left_running(), [])

    def test_signal_ends_every_run(self):
        # The first two modes run; each later one waits for ever on its screen, one a screen, and
        # the last is never started.
        modes = ["640x480x%d" % b for b in (8, 16, 24, 32, 15)] + ["320x200x8"]
        tool = t.wrapper(self, 'case "${PWD##*/}" in 640x480x8|640x480x16) ;; *) : >"${0%/*}/on.${PWD##*/}"; '
                               'sleep 600 ;; esac; exec @BIN@ "$@"')
        here = os.path.dirname(tool)
        # the signal, how it is sent, the sweep's status
        cases = [(signal.SIGINT, "the terminal's group", 130), (signal.SIGTERM, "the sweep alone", 143)]
        for signum, how, status in cases:
            with self.subTest(signal=signum.name):
                for name in markers(here, "on."):
                    os.unlink(os.path.join(here, name))
                s = sweep_with_jobs(self, 3, ["--tool", tool] + modes)
                self.assertTrue(wait_until(lambda: len(markers(here, "on.")) == 3 or s.proc.poll() is not None),
                                s.describe())
                started = children(s.proc.pid)
                self.assertEqual(len(servers(s.proc.pid)), 3, started)
                if how == "the sweep alone":
                    os.kill(s.proc.pid, signum)
                else:
                    os.killpg(s.proc.pid, signum)
                self.assertEqual(s.finish(), status, s.describe())
                self.assertEqual(still_there(started), {})
                self.assertEqual(in_folder(s.dir), [])
                self.assertEqual(s.left_running(), [])
                rows = s.rows()
                self.assertEqual([r["mode"] for r in rows], modes)
                self.assertEqual([r["result"] for r in rows[:2]], [libraries.window_result(m) for m in modes[:2]])
                self.assertEqual([r["reason"] for r in rows[2:]], ["interrupted during the run"] * 3 +
                                 ["not run: the sweep was interrupted"], s.describe())

    def test_private_server_that_goes_away(self):
        modes = ["640x480x%d" % b for b in (8, 15, 16, 24, 32)] + ["800x600x%d" % b for b in (8, 16, 32)]
        tool = t.wrapper(self, 'echo "$DISPLAY" >"${0%/*}/on.${PWD##*/}"; sleep 1; exec @BIN@ "$@"')
        here = os.path.dirname(tool)
        with h.Xvfb(800, 600) as x:
            s = sweep_with_jobs(self, 3, ["--tool", tool] + modes, display=x.display)

            def on_private():
                for name in markers(here, "on."):
                    with open(os.path.join(here, name)) as f:
                        display = f.read().strip()
                    if display and display != x.display:
                        return name[3:], display
                return None
            self.assertTrue(wait_until(lambda: on_private() or s.proc.poll() is not None), s.describe())
            started = children(s.proc.pid)
            lost_mode, lost = on_private()
            server = server_of(lost, servers(s.proc.pid))
            os.kill(server, signal.SIGKILL)
            self.assertEqual(s.finish(), 3, s.describe())
        self.assertIn("the X display %s went away; the other screens take the runs left" % lost, s.stderr)
        self.assertEqual(still_there(started), {})
        self.assertEqual(in_folder(s.dir), [])
        rows = s.rows()
        self.assertEqual([r["mode"] for r in rows], modes)
        for row in rows:
            if row["mode"] == lost_mode:
                self.assertEqual((row["result"], row["reason"]),
                                 ("unjudged", "the X display %s went away during the run" % lost))
            else:
                self.assertEqual(row["result"], libraries.result_on(row["mode"], (800, 600)), row)
        # No run went to that display after it was gone.
        on_lost = []
        for name in markers(here, "on."):
            with open(os.path.join(here, name)) as f:
                if f.read().strip() == lost:
                    on_lost.append(name[3:])
        self.assertEqual(on_lost, [lost_mode])


if __name__ == "__main__":
    h.main()
