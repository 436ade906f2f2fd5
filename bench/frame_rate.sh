#!/bin/bash
# The refresh and frame-rate lines of the log, before and after a change, on a private Xvfb
# (1920x1080x24, as scripts/run starts it): for each mode and each binary, RUNS runs with both key
# waits answered at once, summarised as the median and range of FPS and MB/s and how many runs
# logged the zero-difference texts or the 100000 FPS of a single tick.
# Usage: bench/frame_rate.sh BEFORE [AFTER] [RUNS]
#   BEFORE, AFTER: talvorin binaries (AFTER: the bench build's own); RUNS: 20 by default.
set -u
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

[ $# -ge 1 ] || { echo "usage: bench/frame_rate.sh BEFORE [AFTER] [RUNS]" >&2; exit 2; }
before=$(realpath "$1")
if [ -n "${2:-}" ]; then
    after=$(realpath "$2")
else
    bench_build talvorin || exit 1
    after=$BENCH_BUILD/talvorin
fi
runs=${3:-20}
work=$(mktemp -d)
trap 'bench_stop_xvfb; rm -rf "$work"' EXIT
bench_start_xvfb || exit 1
bench_machine
echo "display $DISPLAY (Xvfb 1920x1080x24), $runs runs a mode"
echo "before: $before"
echo "after:  $after"

python3 - "$runs" "$before" "$after" "$work" <<'PY'
import os, re, statistics, subprocess, sys

runs, before, after, work = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
modes = [["640", "480", "32", "LFB"], ["800", "600", "32", "LFB"], ["1920", "1080", "32", "BS"],
         ["640", "480", "16", "BS"]]
os.chdir(work)  # the tool writes TALVORIN.LOG into its working directory


def one_run(tool, mode):
    subprocess.run([tool] + mode, input=b"  ", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=120, check=False)
    with open("TALVORIN.LOG", encoding="latin-1") as f:
        log = f.read()
    refresh = re.search(r"^Measured refresh rate = ([\d.]+) Hz$", log, re.M)
    fps = re.search(r"^Measured (\d+) FPS \(FrameBuffer>VRAM\)\n\(transfer speed (\d+) MB/s\)$", log, re.M)
    return (float(refresh.group(1)) if refresh else None,
            (int(fps.group(1)), int(fps.group(2))) if fps else None)


def span(values, fmt):
    if not values:
        return "-"
    return (fmt + " (" + fmt + " to " + fmt + ")") % (statistics.median(values), min(values), max(values))


print("\n| Mode | Build | Refresh rate, Hz | Refresh error texts | FPS | MB/s | FPS error texts | 100000 FPS |")
print("|---|---|---|---|---|---|---|---|")
for mode in modes:
    for name, tool in (("before", before), ("after", after)):
        results = [one_run(tool, mode) for _ in range(runs)]
        rates = [r for r, _ in results if r is not None]
        frames = [f for _, f in results if f is not None]
        print("| %s | %s | %s | %d | %s | %s | %d | %d |" % (
            " ".join(mode), name, span(rates, "%.1f"), runs - len(rates),
            span([f for f, _ in frames], "%d"), span([s for _, s in frames], "%d"),
            runs - len(frames), sum(1 for f, _ in frames if f == 100000)))
PY
