#!/bin/bash
# Builds the libFuzzer targets with clang in BUILD_DIR/fuzz-clang and runs each one for a bounded
# time. Fails on any crash, sanitizer report, guard-zone write, hang or build failure.
#   --short          20 seconds a target, on a throw-away copy of the committed seeds (the test run)
#   --time SECONDS   that long a target (default 600), growing a corpus kept in BUILD_DIR/fuzz-clang
#   --only NAME      only that target (cfg or draw)
#   --build-only     configure and build the targets, run nothing
#   --no-build       run the targets as they are built (the tests build them once, then run
#                    both at the same time)
set -u

usage() {
    echo "usage: $0 [--short] [--time SECONDS] [--only cfg|draw] [--build-only | --no-build] BUILD_DIR" >&2
    exit 2
}

short=0
seconds=600
only=
build=
steps=both
while [ $# -gt 0 ]; do
    case "$1" in
    --short) short=1; seconds=20 ;;
    --time) [ $# -ge 2 ] || usage; seconds=$2; shift ;;
    --only) [ $# -ge 2 ] || usage; only=$2; shift ;;
    --build-only) steps=build ;;
    --no-build) steps=run ;;
    -*) usage ;;
    *) [ -z "$build" ] || usage; build=$1 ;;
    esac
    shift
done
[ -n "$build" ] || usage
case "$seconds" in '' | *[!0-9]*) usage ;; esac
[ "$seconds" -gt 0 ] || usage

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
mkdir -p "$build" || exit 1
fuzz_build=$(cd "$build" && pwd)/fuzz-clang
# shellcheck source=scripts/packages.bash
. "$source_dir/scripts/packages.bash"
packages="clang libclang-rt-$(clang_major)-dev"

fail() {
    echo "fuzz: $*" >&2
    exit 1
}

sudo=
[ "$(id -u)" -eq 0 ] || sudo="sudo "
command -v clang++ >/dev/null 2>&1 ||
    fail "clang++ not found: the fuzz targets need Debian's $packages (${sudo}apt-get install --no-install-recommends $packages)"
command -v timeout >/dev/null 2>&1 || fail "timeout (coreutils) not found"

mkdir -p "$fuzz_build" || exit 1
if [ "$steps" != run ]; then
    # The libFuzzer runtime is a package of its own; without it every link fails obscurely.
    probe_dir=$(mktemp -d) || exit 1
    printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' >"$probe_dir/probe.cpp"
    if ! clang++ -fsanitize=fuzzer,address,undefined "$probe_dir/probe.cpp" -o "$probe_dir/probe" >"$probe_dir/log" 2>&1; then
        cat "$probe_dir/log" >&2
        rm -rf "$probe_dir"
        fail "clang++ cannot link a libFuzzer program: install Debian's $packages (${sudo}apt-get install --no-install-recommends $packages)"
    fi
    rm -rf "$probe_dir"

    # The fuzz preset of CMakePresets.json (clang, the instrumentation), in this BUILD_DIR.
    (cd "$source_dir" && cmake --preset fuzz -B "$fuzz_build") >"$fuzz_build/configure.log" 2>&1 ||
        { cat "$fuzz_build/configure.log" >&2; fail "configuring the clang build failed"; }
    cmake --build "$fuzz_build" --target cfg_fuzz draw_fuzz -j "$(nproc)" >"$fuzz_build/build.log" 2>&1 ||
        { tail -n 60 "$fuzz_build/build.log" >&2; fail "building the fuzz targets failed"; }
fi
[ "$steps" != build ] || exit 0

export ASAN_OPTIONS="halt_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

status=0
for name in cfg draw; do
    [ -z "$only" ] || [ "$only" = "$name" ] || continue
    binary=$fuzz_build/${name}_fuzz
    artifacts=$fuzz_build/artifacts/$name
    [ "$short" = 0 ] || rm -rf "$artifacts"
    mkdir -p "$artifacts" || exit 1
    # Never into the repository: the seeds are copied, the run grows the copy.
    if [ "$short" = 1 ]; then
        work=$(mktemp -d) || exit 1
        corpus=$work/corpus
        mkdir -p "$corpus"
    else
        work=
        corpus=$fuzz_build/corpus/$name
        mkdir -p "$corpus"
    fi
    cp -n "$here/corpus/$name/"* "$corpus/" || exit 1
    dict=
    [ -f "$here/$name.dict" ] && dict="-dict=$here/$name.dict"
    log=$fuzz_build/$name.log
    echo "fuzz: $name for $seconds s"
    # shellcheck disable=SC2086
    timeout -k 10 $((seconds + 120)) "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=8192 -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$artifacts/" $dict \
        "$corpus" >"$log" 2>&1
    rc=$?
    if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
        echo "fuzz: $name did not finish within $((seconds + 120)) s" >&2
        rc=1
    fi
    if [ "$rc" != 0 ] || grep -Eq 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|_fuzz: ' "$log"; then
        echo "fuzz: $name FAILED (exit $rc); log $log; crashing inputs in $artifacts:" >&2
        ls -l "$artifacts" >&2
        grep -E -A 40 'ERROR: |runtime error:|_fuzz: ' "$log" | head -n 80 >&2
        status=1
    else
        grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^Done ' "$log"
        echo "fuzz: $name passed"
    fi
    [ -z "$work" ] || rm -rf "$work"
done
exit $status
