#!/usr/bin/env bash
# tools/sweep/bench.sh [ROUNDS] [TOOL]: what the sweep costs beyond the runs themselves.
# Each round times the default modes run one by one (talvorin W H BPP BS|LFB </dev/null,
# each in a new folder of its own, as in the sweep) on a fresh private Xvfb, and a whole
# sweep of them, which starts its own, and prints both times and their ratio; the last
# lines give the medians over the rounds. Both sides get a new server each round: the
# first runs on a fresh one are slower. Which side goes first alternates, so that a
# machine getting busier or quieter during a round weighs on both alike. The tool's flips
# swing most with the load; what the sweep adds beyond the runs is also given without them.
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=scripts/display.bash
. "$repo/scripts/display.bash"
rounds=${1:-3}
tool=${2:-$repo/build/talvorin}
[ -x "$tool" ] || { echo "bench: $tool is not built" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/talvorin-sweep-bench.XXXXXX") || exit 2
trap 'display_stop_xvfb; rm -rf "$work"' EXIT

modes=("320 200 8 BS")
for size in "640 480" "800 600" "1024 768"; do
    for bpp in 8 15 16 24 32; do modes+=("$size $bpp BS" "$size $bpp LFB"); done
done

since() { awk -v s="$1" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.2f", e - s }'; }

# The runs alone, each in a new folder, on a server of their own; prints the seconds they took.
runs_alone() {
    local m start
    rm -rf "$work/alone"
    for ((m = 0; m < ${#modes[@]}; m++)); do mkdir -p "$work/alone/$m"; done
    unset DISPLAY
    # shellcheck disable=SC2154  # set by display.bash
    display_start_xvfb "$work" || { echo "bench: $display_error" >&2; exit 2; }
    start=$EPOCHREALTIME
    for ((m = 0; m < ${#modes[@]}; m++)); do
        # shellcheck disable=SC2086  # the mode is four words
        (cd "$work/alone/$m" && "$tool" ${modes[m]} </dev/null >/dev/null 2>&1)
    done
    since "$start"
    display_stop_xvfb
}

# The whole sweep of the same modes, with the server it starts; prints the seconds it took.
whole_sweep() {
    local start=$EPOCHREALTIME
    (cd "$work" && env -u DISPLAY "$repo/scripts/sweep" --private --tool "$tool" --out "$work/report" 2>/dev/null)
    since "$start"
}

# Seconds the runs spent in their 100 flips, from the frame rates in their logs: the part of a
# run that swings most with the machine's load, set apart so what the sweep adds shows.
flips() { awk '/^Measured [0-9]+ FPS/ { s += 100 / $2 } END { printf "%.2f", s }' "$@"; }

runs=() sweeps=() ratios=() adds=()
for ((r = 1; r <= rounds; r++)); do
    if ((r % 2)); then
        alone=$(runs_alone) whole=$(whole_sweep)
    else
        whole=$(whole_sweep) alone=$(runs_alone)
    fi
    [ -n "$alone" ] || exit 2
    ratio=$(awk -v a="$alone" -v w="$whole" 'BEGIN { printf "%.2f", w / a }')
    fa=$(flips "$work"/alone/*/TALVORIN.LOG) fw=$(flips "$work"/report/*/TALVORIN.LOG)
    add=$(awk -v a="$alone" -v w="$whole" -v fa="$fa" -v fw="$fw" 'BEGIN { printf "%.2f", (w - fw) - (a - fa) }')
    echo "round $r: ${#modes[@]} runs alone ${alone} s, the sweep of them ${whole} s, ratio $ratio;" \
        "flips $fa s alone, $fw s in the sweep; the sweep adds $add s"
    runs+=("$alone") sweeps+=("$whole") ratios+=("$ratio") adds+=("$add")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
a=$(median "${runs[@]}") w=$(median "${sweeps[@]}")
echo "median: runs alone $a s, sweep $w s, ratio $(awk -v a="$a" -v w="$w" 'BEGIN { printf "%.2f", w / a }') (target 1.3)"
echo "median of the rounds' ratios: $(median "${ratios[@]}"); the sweep adds $(median "${adds[@]}") s beyond the runs' own work"
