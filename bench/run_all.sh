#!/bin/bash
# Every performance figure in one go: the test picture in memory against memset, the flip loop
# against the bare SDL loop, and the whole run against bare_sdl.
# Usage: bench/run_all.sh [PAIRS]   (PAIRS for compare_run.sh, 41 by default)
set -u
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

pairs=${1:-41}
bench_build talvorin picture_bench flip_bench bare_sdl || exit 1
work=$(mktemp -d)
trap 'bench_stop_xvfb; rm -rf "$work"' EXIT

bench_machine
lscpu | head -15
echo

echo "== test picture in memory, ns per pixel (bench/picture_bench)"
"$BENCH_BUILD/bench/picture_bench" --benchmark_color=false \
    --benchmark_out="$work/picture.json" --benchmark_out_format=json || exit 1
python3 - "$work/picture.json" <<'EOF'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"}
print("\n%-12s %16s %16s %10s" % ("mode", "picture ns/px", "memset ns/px", "ratio"))
for name, b in runs.items():
    if not name.startswith("picture/"):
        continue
    mode = name.split("/", 1)[1]
    m = runs.get("memset/" + mode)
    pic, mem = b["per_pixel"] * 1e9, m["per_pixel"] * 1e9 if m else float("nan")
    print("%-12s %16.3f %16.4f %10.0f" % (mode, pic, mem, pic / mem))
EOF
echo

echo "== 100 flips: vesa_flip against SDL_Flip + SDL_PollEvent (bench/flip_bench, private Xvfb)"
bench_start_xvfb || exit 1
"$BENCH_BUILD/bench/flip_bench" --benchmark_color=false || exit 1
bench_stop_xvfb
echo

echo "== whole run against bare_sdl (bench/compare_run.sh $pairs)"
"$(dirname "${BASH_SOURCE[0]}")/compare_run.sh" "$pairs"
