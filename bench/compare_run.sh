#!/bin/bash
# A whole run of the tool (1920 x 1080 x 32, windowed, no key waits) against bare_sdl, which does
# only the same SDL work, on a private Xvfb: medians of wall time and peak memory, and their ratios.
# All run with hide_present.so preloaded: without the server's vertical-blank clock the tool's
# refresh measurement (100 waits, 1.7 s at 60 Hz) returns at once, as bare_sdl has no such waits.
# Usage: bench/compare_run.sh [RUNS]   (RUNS rounds, 41 by default, after one warm-up round)
# TALVORIN_BIN=path compares another build of the tool instead of the bench build's own.
# TALVORIN_BEFORE=path times an earlier build as well, in the same rounds, so that both builds meet
# the same load of the machine.
set -u
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

runs=${1:-41}
if [ -n "${TALVORIN_BIN:-}" ]; then
    bench_build bare_sdl hide_present || exit 1
    tool=$(realpath "$TALVORIN_BIN")
else
    bench_build talvorin bare_sdl hide_present || exit 1
    tool=$BENCH_BUILD/talvorin
fi
before=
[ -n "${TALVORIN_BEFORE:-}" ] && before=$(realpath "$TALVORIN_BEFORE")
work=$(mktemp -d)
trap 'bench_stop_xvfb; rm -rf "$work"' EXIT
bench_start_xvfb || exit 1
bench_machine
echo "display $DISPLAY (Xvfb 1920x1080x24), $runs rounds, tool $tool${before:+, before $before}"

python3 - "$runs" "$tool" "$BENCH_BUILD/bench/bare_sdl" "$work" "$BENCH_BUILD/bench/hide_present.so" "$before" <<'EOF'
import os, statistics, sys, time

runs, tool, bare, work, hide, before = int(sys.argv[1]), *sys.argv[2:7]
env = dict(os.environ, LD_PRELOAD=hide)
os.chdir(work)  # the tool writes TALVORIN.LOG into its working directory
# Standard input at its end: both key waits return at once; exit code 1: mode set, no crtc.cfg.
programs = {"tool": ([tool, "1920", "1080", "32", "BS"], 1), "bare": ([bare, "1920", "1080", "32"], 0)}
if before:
    programs["before"] = ([before, "1920", "1080", "32", "BS"], 1)
kinds = list(programs)

def run(kind):
    argv, expected = programs[kind]
    out = os.path.join(work, kind + ".out")
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
        (os.POSIX_SPAWN_DUP2, 1, 2),
    ]
    t0 = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)  # this child's own peak, not the maximum of all children
    wall = time.perf_counter() - t0
    code = os.waitstatus_to_exitcode(status)
    if code != expected:
        sys.exit("%s exited with %d, expected %d:\n%s" % (kind, code, expected, open(out).read()))
    if kind != "bare":
        if "test: OK." not in open(out).read():
            sys.exit("the tool did not finish its test:\n" + open(out).read())
        if "Refresh rate measure error" not in open(os.path.join(work, "TALVORIN.LOG")).read():
            sys.exit("the tool waited for vertical blanks: is %s preloaded?" % hide)
    return wall, usage.ru_maxrss  # seconds, kB

results = {kind: [] for kind in kinds}
for kind in kinds:
    run(kind)  # warm-up: page cache and the server's first window
for i in range(runs):
    # Each round starts with another program, so none always runs on a server another just used.
    for j in range(len(kinds)):
        kind = kinds[(i + j) % len(kinds)]
        results[kind].append(run(kind))

print("%-7s %12s %12s %12s %14s" % ("", "median ms", "min ms", "max ms", "peak RSS MB"))
med = {}
for kind in kinds:
    walls = [w * 1000.0 for w, _ in results[kind]]
    rss = [m / 1024.0 for _, m in results[kind]]
    med[kind] = (statistics.median(walls), statistics.median(rss))
    print("%-7s %12.1f %12.1f %12.1f %14.2f" % (kind, med[kind][0], min(walls), max(walls), med[kind][1]))
for kind in kinds:
    if kind == "bare":
        continue
    # Each round ran back to back, so its own ratio cancels slow drift of the machine.
    pairs = statistics.median(t[0] / b[0] for t, b in zip(results[kind], results["bare"]))
    best = min(w for w, _ in results[kind]) / min(w for w, _ in results["bare"])
    print("%s / bare: median of the per-round ratios %.3f (target <= 1.05: %s), ratio of the medians %.3f, "
          "of the fastest runs %.3f" % (kind, pairs, "met" if pairs <= 1.05 else "missed",
                                        med[kind][0] / med["bare"][0], best))
    extra = med[kind][1] - med["bare"][1]
    print("%s peak memory above bare: %+.2f MB (target <= 2 MB: %s)" % (kind, extra,
                                                                       "met" if extra <= 2.0 else "missed"))
EOF
