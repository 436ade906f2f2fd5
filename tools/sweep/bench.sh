#!/usr/bin/env bash
# tools/sweep/bench.sh [ROUNDS] [TOOL]: what the sweep costs beyond the runs themselves.
# Each round times the default modes run one by one (talvorin W H BPP BS|LFB </dev/null)
# on a fresh private Xvfb, then a whole sweep of them, which starts its own, and prints
# both times and their ratio; the last line gives the medians over the rounds. Both
# sides get a new server each round: the first runs on a fresh one are slower.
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

runs=() sweeps=()
for ((r = 1; r <= rounds; r++)); do
    unset DISPLAY
    display_start_xvfb "$work" || { echo "bench: $display_error" >&2; exit 2; }
    start=$EPOCHREALTIME
    for mode in "${modes[@]}"; do
        # shellcheck disable=SC2086  # the mode is four words
        (cd "$work" && "$tool" $mode </dev/null >/dev/null 2>&1)
    done
    alone=$(awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.2f", e - s }')
    display_stop_xvfb
    start=$EPOCHREALTIME
    (cd "$work" && env -u DISPLAY "$repo/scripts/sweep" --private --tool "$tool" --out "$work/report" 2>/dev/null)
    whole=$(awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.2f", e - s }')
    echo "round $r: ${#modes[@]} runs alone ${alone} s, the sweep of them ${whole} s, ratio $(awk -v a="$alone" -v w="$whole" 'BEGIN { printf "%.2f", w / a }')"
    runs+=("$alone") sweeps+=("$whole")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
a=$(median "${runs[@]}") w=$(median "${sweeps[@]}")
echo "median: runs alone $a s, sweep $w s, ratio $(awk -v a="$a" -v w="$w" 'BEGIN { printf "%.2f", w / a }') (target 1.3)"
