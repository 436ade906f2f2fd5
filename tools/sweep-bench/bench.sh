#!/usr/bin/env bash
# tools/sweep-bench/bench.sh [ROUNDS] [TOOL]: what the sweep costs beyond the runs themselves.
#
# 1. Each round times the ten 640 x 480 modes (8, 15, 16, 24 and 32 bits, window and full
#    screen) run one by one (talvorin W H BPP BS|LFB </dev/null, each in a new folder, as in
#    the sweep) on a fresh private Xvfb, and a whole sweep of them, which starts its own. The
#    tool's 100 flips per run, read from the logs, swing most with the machine's load; they are
#    set apart, and what the sweep adds beyond the runs' own work is printed, in all and a mode.
#    Which side goes first alternates, so that a machine getting busier weighs on both alike.
# 2. At 1920 x 1080 the check of one mode (model, comparison, PNG, thumbnail) is timed against
#    a run of the tool at that size: the check must end before the next run does.
set -uo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
rounds=${1:-3}
tool=${2:-$repo/build/talvorin}
[ -x "$tool" ] || { echo "bench: $tool is not built" >&2; exit 2; }
python=/usr/bin/python3
# The package, as scripts/sweep runs it.
export PYTHONPATH=$repo/tools PYTHONDONTWRITEBYTECODE=1

work=$(mktemp -d "${TMPDIR:-/tmp}/talvorin-sweep-bench.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

modes=()
for bpp in 8 15 16 24 32; do modes+=("640x480x$bpp" "640x480x$bpp:LFB"); done

# runs_alone MODE...: the runs alone, each in a new folder, on a server of their own; prints the seconds they took.
runs_alone() {
    rm -rf "$work/alone" && mkdir -p "$work/alone"
    "$python" - "$tool" "$work/alone" "$@" <<'PY'
import os, subprocess, sys, time
from talvorin_sweep import xserver
tool, where, modes = sys.argv[1], sys.argv[2], sys.argv[3:]
with xserver.start_private(640, 480) as server:
    env = dict(os.environ, DISPLAY=server.display)
    start = time.monotonic()
    for i, mode in enumerate(modes):
        w, h, rest = mode.split("x")
        bpp, _, kind = rest.partition(":")
        folder = os.path.join(where, str(i))
        os.mkdir(folder)
        subprocess.run([tool, w, h, bpp, "LFB" if kind else "BS"], cwd=folder, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    print("%.3f" % (time.monotonic() - start))
PY
}

# whole_sweep MODE...: the whole sweep of the same modes, with the server it starts; prints the seconds it took.
whole_sweep() {
    local start=$EPOCHREALTIME
    rm -rf "$work/report" "$work/report.tar.gz"
    (cd "$work" && env -u DISPLAY "$python" -B -m talvorin_sweep --private --tool "$tool" \
        --out "$work/report" "$@" 2>"$work/sweep.txt")
    awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.3f", e - s }'
}

# Seconds the runs spent in their 100 flips, from the frame rates in their logs.
flips() { awk '/^Measured [0-9]+ FPS/ { s += 100 / $2 } END { printf "%.3f", s }' "$@"; }

# added MODE...: seconds the sweep of the modes adds beyond their runs' own work, flips set apart.
added() {
    local alone whole fa fw
    if ((r % 2)); then
        alone=$(runs_alone "$@") whole=$(whole_sweep "$@")
    else
        whole=$(whole_sweep "$@") alone=$(runs_alone "$@")
    fi
    [ -n "$alone" ] && [ -n "$whole" ] || exit 2
    fa=$(flips "$work"/alone/*/TALVORIN.LOG) fw=$(flips "$work"/report/*/TALVORIN.LOG)
    awk -v a="$alone" -v w="$whole" -v fa="$fa" -v fw="$fw" 'BEGIN { printf "%.3f", (w - fw) - (a - fa) }'
}

adds=() ones=() each=()
for ((r = 1; r <= rounds; r++)); do
    # One mode and ten: what a sweep costs once (server, workers, report, archive) and what a mode adds.
    one=$(added "${modes[0]}") all=$(added "${modes[@]}")
    per=$(awk -v a="$all" -v o="$one" -v n=${#modes[@]} 'BEGIN { printf "%.1f", 1000 * (a - o) / (n - 1) }')
    echo "round $r: the sweep adds $one s to 1 run, $all s to ${#modes[@]} runs: $per ms a mode beyond the first" \
        "($(tail -n 2 "$work/sweep.txt" | head -n 1 | sed 's/^[^:]*: //'))"
    adds+=("$all") ones+=("$one") each+=("$per")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "median: the sweep adds $(median "${ones[@]}") s once and $(median "${each[@]}") ms a mode at 640 x 480" \
    "($(median "${adds[@]}") s to ${#modes[@]} runs)"

# The check of a 1920 x 1080 mode against a run of that mode.
"$python" - "$tool" "$work" <<'PY'
import os, subprocess, sys, time
from talvorin_sweep import check, fonts, picture, png, xserver
from talvorin_sweep.modes import Mode
from talvorin_sweep.runs import Runner, Stop
tool, work = sys.argv[1], sys.argv[2]
font = fonts.load()
with xserver.start_private(1920, 1080) as server, xserver.Connection(server.display) as conn:
    env = dict(os.environ, DISPLAY=server.display)
    for bpp in (32, 16, 8):
        mode = Mode(1920, 1080, bpp, True)
        folder = os.path.join(work, "big%d" % bpp)
        os.mkdir(folder)
        start = time.monotonic()
        job = Runner(conn, tool, env, 60, Stop()).run(mode, folder)
        ran = time.monotonic() - start
        job["folder_name"] = "big"
        times = []
        for _ in range(5):
            start = time.monotonic()
            rec = check.judge(job, font)
            times.append(time.monotonic() - start)
        # The parts, from the same capture.
        capture = job["capture"]
        parts = {}
        t = time.monotonic(); seen, got, bits, shown = check.shown_picture(capture); parts["grab to picture"] = time.monotonic() - t
        t = time.monotonic(); want, wbits = picture.expected(1920, 1080, bpp, True, False, font, rec["refresh"]); parts["model"] = time.monotonic() - t
        t = time.monotonic(); check.compare(got, bits, want, wbits, shown); parts["comparison"] = time.monotonic() - t
        t = time.monotonic(); data = png.encode(seen); parts["PNG"] = time.monotonic() - t
        t = time.monotonic(); png.thumbnail(seen); parts["thumbnail"] = time.monotonic() - t
        print("1920x1080x%d full screen: the run %.0f ms, its check %.0f ms (median of 5; %s), result %s, PNG %d kB"
              % (bpp, 1000 * ran, 1000 * sorted(times)[2],
                 ", ".join("%s %.0f" % (k, 1000 * v) for k, v in parts.items()), rec["result"], len(data) // 1024))
PY
