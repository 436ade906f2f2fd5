#!/usr/bin/python3
"""The wall time of a sweep of the default modes with runs side by side.

    tools/sweep-bench/bench_jobs.py [--tool build/talvorin] [--jobs 1,2,4,8] [--rounds 1]

Each sweep is the whole command (--private, N runs at a time): its screens, the runs, the
checks and the report. Printed for each: the load average before it, the wall time, the
runs' mean time (the per-mode time), and the bound 1.3 x ceil(modes / N) x the per-mode
time one at a time. On a shared machine the load says how far a figure can be trusted.
"""
import argparse
import contextlib
import io
import json
import math
import os
import shutil
import sys
import tempfile
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tools"))
from talvorin_sweep import cli, pool, sweep  # noqa: E402
from talvorin_sweep.modes import default_modes  # noqa: E402

SHARE = 1.3


def through_pool(jobs):
    """The sweep's runs, N at a time, for a command line that does not take --jobs."""
    def runs(ctx, runner, checker, chosen=None):
        return pool.sweep_runs(ctx, runner, checker, ctx.runs if chosen is None else chosen, jobs)
    return runs


def run_sweep(tool, jobs, out):
    """(seconds, report) of one sweep; what it says goes nowhere unless it fails."""
    argv = ["--private", "--tool", tool, "--out", out]
    one_at_a_time = sweep.sweep_runs
    if "jobs" in sweep.Options.__dataclass_fields__:
        argv += ["--jobs", str(jobs)]
    elif jobs > 1:
        sweep.sweep_runs = through_pool(jobs)
    start = time.monotonic()
    try:
        with contextlib.redirect_stderr(io.StringIO()) as said:
            status = cli.main(argv)
    finally:
        sweep.sweep_runs = one_at_a_time
    seconds = time.monotonic() - start
    if status != 0:
        sys.exit("bench: the sweep of %d at a time ended with status %d:\n%s" % (jobs, status, said.getvalue()))
    with open(os.path.join(out, "report.json")) as f:
        return seconds, json.load(f)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tool", default=os.path.join(REPO, "build", "talvorin"))
    parser.add_argument("--jobs", default="1,2,4,8", help="runs at a time, comma-separated (default 1,2,4,8)")
    parser.add_argument("--rounds", type=int, default=1, help="sweeps at each count, the fastest kept")
    args = parser.parse_args()
    counts = [int(n) for n in args.jobs.split(",")]
    if 1 not in counts:
        counts.insert(0, 1)
    modes = len(default_modes())
    work = tempfile.mkdtemp(prefix="talvorin-bench-jobs-")
    try:
        per_mode = None
        print("%5s %6s %8s %9s %8s %6s" % ("jobs", "load", "wall s", "per-mode", "bound s", "ratio"))
        for jobs in counts:
            best = None
            for n in range(args.rounds):
                load = os.getloadavg()[0]
                seconds, got = run_sweep(args.tool, jobs, os.path.join(work, "j%d-%d" % (jobs, n)))
                runs = [m["seconds"] for m in got["modes"] if m.get("seconds") is not None]
                if best is None or seconds < best[1]:
                    best = (load, seconds, sum(runs) / len(runs))
            load, seconds, mean = best
            if jobs == 1:
                per_mode = mean
            bound = SHARE * math.ceil(modes / jobs) * per_mode
            print("%5d %6.2f %8.2f %9.3f %8.2f %6.2f" % (jobs, load, seconds, mean, bound, seconds / bound),
                  flush=True)
        print("%d modes; per-mode: the runs' mean time; bound: %.1f x ceil(%d / jobs) x the per-mode time "
              "one at a time; with 1.9 s a mode the bound at 8 is %.2f s" % (modes, SHARE, modes, SHARE * math.ceil(
                  modes / 8) * 1.9))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
