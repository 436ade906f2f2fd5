# shellcheck shell=bash
# Shared by the bench scripts: the Release build of the benchmarks and a private X server.
# Source it; BENCH_ROOT and BENCH_BUILD may be set beforehand.

BENCH_ROOT=${BENCH_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
BENCH_BUILD=${BENCH_BUILD:-$BENCH_ROOT/build-bench}
BENCH_XVFB_PID=

# What the benchmarks build and run with: installed as root, or named for the user to install.
# shellcheck source=scripts/packages.bash
. "$BENCH_ROOT/scripts/packages.bash"
need_build_tools
need_bench_tools
install_missing bench

# Configures the bench build with the bench preset of CMakePresets.json (Release, benchmarks on,
# tests off) in BENCH_BUILD and builds the given targets.
bench_build() {
    mkdir -p "$BENCH_BUILD" || return 1
    local dir
    dir=$(cd "$BENCH_BUILD" && pwd) || return 1
    (cd "$BENCH_ROOT" && cmake --preset bench -B "$dir") >"$BENCH_BUILD/bench-configure.log" 2>&1 ||
        { cat "$BENCH_BUILD/bench-configure.log" >&2; return 1; }
    cmake --build "$BENCH_BUILD" -j"$(nproc)" --target "$@" >"$BENCH_BUILD/bench-build.log" 2>&1 ||
        { tail -40 "$BENCH_BUILD/bench-build.log" >&2; return 1; }
    local t
    for t in "$@"; do
        [ "$t" = talvorin ] && continue
        # A preloaded library (hide_present) is built as NAME.so.
        [ -x "$BENCH_BUILD/bench/$t" ] || [ -f "$BENCH_BUILD/bench/$t.so" ] ||
            { echo "bench: $t was not built (is libbenchmark-dev installed?)" >&2; return 1; }
    done
}

# Starts Xvfb on a free display of its own choosing and exports DISPLAY; bench_stop_xvfb ends it.
bench_start_xvfb() {
    local dir
    dir=$(mktemp -d)
    mkfifo "$dir/displayfd"
    Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1920x1080x24 3>"$dir/displayfd" >"$dir/xvfb.log" 2>&1 &
    BENCH_XVFB_PID=$!
    local number
    # The server writes its display number once it accepts clients; a dead server closes the pipe.
    if ! read -r -t 30 number <"$dir/displayfd" || [ -z "$number" ]; then
        echo "bench: Xvfb did not start:" >&2
        cat "$dir/xvfb.log" >&2
        bench_stop_xvfb
        rm -rf "$dir"
        return 1
    fi
    rm -rf "$dir"
    export DISPLAY=":$number"
    export SDL_VIDEODRIVER=x11
}

bench_stop_xvfb() {
    if [ -n "$BENCH_XVFB_PID" ]; then
        kill "$BENCH_XVFB_PID" 2>/dev/null
        wait "$BENCH_XVFB_PID" 2>/dev/null
        BENCH_XVFB_PID=
    fi
}

# The machine the figures come from.
bench_machine() {
    echo "machine: $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(uname -sr)"
}
