# Sourced by scripts/run and scripts/test: finds the Debian packages that are
# missing and installs them as root, or says what to run and stops.

missing_packages=()

# need PACKAGE COMMAND...: PACKAGE is missing when COMMAND fails.
# Each package is named once, however many checks find it missing.
need() {
    local package=$1 known
    shift
    "$@" >/dev/null 2>&1 && return 0
    for known in "${missing_packages[@]}"; do
        [ "$known" != "$package" ] || return 0
    done
    missing_packages+=("$package")
}

have() { command -v "$1"; }
have_all() {
    local c
    for c in "$@"; do command -v "$c" || return 1; done
}
present() { compgen -G "$1"; }
sdl_headers() { have sdl-config && present /usr/include/SDL/SDL.h; }

need_build_tools() {
    need cmake have cmake
    need g++ have g++
    need make have make
    need libsdl1.2-dev sdl_headers
    # The retrace wait and the end of the frame-rate loop talk to the X server over XCB.
    need pkg-config have pkg-config
    need libx11-xcb-dev present /usr/include/X11/Xlib-xcb.h
    need libxcb-present-dev present /usr/include/xcb/present.h
}

need_display_tools() {
    need xvfb have Xvfb
    # The environment of a report: the X server and its screen.
    need x11-utils have xdpyinfo
    # The tool's own window is found by the process that owns it (X-Resource).
    need libxres1 present '/usr/lib/*/libXRes.so.1'
}

# The sweep checks its pictures with numpy under Debian's own interpreter, and packs its report.
need_sweep_tools() {
    need_display_tools
    # Asked of the file system: starting the interpreter to import it costs a tenth of a second.
    need python3-numpy present /usr/lib/python3/dist-packages/numpy/__init__.py
    # Its X connection: windows, images and X-Resource through Debian's binding.
    need python3-xlib present /usr/lib/python3/dist-packages/Xlib/__init__.py
    # Reports from outside are checked against the schema; compiled, the check of many bundles is fast.
    need python3-jsonschema present /usr/lib/python3/dist-packages/jsonschema/__init__.py
    need python3-fastjsonschema present /usr/lib/python3/dist-packages/fastjsonschema/__init__.py
    need tar have tar
    need gzip have gzip
    need pigz have pigz
    # The display's own modes and their claimed rates.
    need x11-xserver-utils have xrandr
}

# The major version of clang++, for its libFuzzer runtime's package: the installed one, else the
# one apt would install, else Debian 12's.
clang_major() {
    local version
    version=$(clang++ -dumpversion 2>/dev/null) ||
        version=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
    version=${version%%.*}
    echo "${version:-14}"
}

gtest_headers() { present /usr/include/gtest/gtest.h; }
fonttools() { /usr/bin/python3 -c 'import fontTools'; }
libfuzzer() { present "/usr/lib/llvm-$1/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a"; }

sdl2_library() { present '/usr/lib/*/libSDL2-2.0.so.0'; }

need_test_tools() {
    need libgtest-dev gtest_headers
    need python3 have python3
    # The font tables are checked against the fonts they were made from.
    need fonts-pc present /usr/share/fonts/pc/Px_IBM_VGA8.ttf
    need fonts-pc-extra present /usr/share/fonts/pc/Px_IBM_BIOS.ttf
    need python3-fonttools fonttools
    # The short fuzz run builds with clang and its libFuzzer runtime.
    local clang
    clang=$(clang_major)
    need clang have clang++
    need "libclang-rt-$clang-dev" libfuzzer "$clang"
    # The package check: CPack's Debian generator runs file and dpkg-shlibdeps; the .deb is read
    # by dpkg-deb and lintian, its binary by readelf, its man page by man.
    need file have file
    need dpkg-dev have dpkg-shlibdeps
    need lintian have lintian
    need binutils have readelf
    need man-db have man
    # The hostile-input runs: memcheck, a system-call trace of the key reads, an unprivileged user.
    need valgrind have valgrind
    need strace have strace
    need util-linux have setpriv
    # The screens test runs the binary over SDL 1.2's compatibility library too, which needs SDL 2.
    need libsdl2-2.0-0 sdl2_library
    # The sweep's runs, its spoiled-picture shim, and its page in a headless browser.
    need_sweep_tools
    need procps have ps
    need chromium have chromium
    # A desktop: a window manager and keys typed into the tool's window.
    need twm have twm
    # A desktop's window manager that honours full-screen windows, and XWayland under a Wayland
    # compositor, where the compatibility library and the server scale full screen.
    need openbox have openbox
    # scripts/test brings its font caches up to date before openbox first starts.
    need fontconfig have fc-cache
    need weston have weston
    need xwayland have Xwayland
    need xdotool have xdotool
    # A locale with a decimal comma is generated in the sweep's tests.
    need locales present /usr/sbin/locale-gen
    # A display with a mode list of its own: Xorg with its dummy video driver.
    need xserver-xorg-core have Xorg
    need xserver-xorg-video-dummy present '/usr/lib/xorg/modules/drivers/dummy_drv.so'
}

# The benchmarks (bench/): Google Benchmark, Xlib for the flip loop, a private X server.
need_bench_tools() {
    need libbenchmark-dev present /usr/include/benchmark/benchmark.h
    need libx11-dev present /usr/include/X11/Xlib.h
    need xvfb have Xvfb
    need python3 have python3
}

# The fresh-root check (tests/fresh/run): a Debian root made from scratch, entered in a namespace.
need_fresh_tools() {
    need debootstrap have debootstrap
    need git have git
    need util-linux have_all unshare chroot
}

apt_lists_empty() {
    ! compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null
}

# A copy installed by a package (the sweep's, under share/) sits in no checkout; its own package
# depends on what it checks, so it names what is missing and never installs anything.
packages_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
packages_installed_copy() { [ ! -f "$packages_dir/../CMakeLists.txt" ]; }

# The command that installs what is missing, as root would run it: no recommends.
install_command() {
    local sudo=
    [ "$(id -u)" -eq 0 ] || sudo="sudo "
    echo "${sudo}apt-get install --no-install-recommends ${missing_packages[*]}"
}

# apt-get that waits, up to 15 minutes, for the package manager's lock held by another apt-get or
# an unattended upgrade, instead of failing at once.
apt_get() { apt-get -o DPkg::Lock::Timeout=900 "$@"; }

# apt-get update does not wait for the package lists' lock, which another update holds (apt's
# daily timer, a user's apt-get update): it is tried again every 5 s for as long.
apt_update() {
    local waited=0 log status
    log=$(mktemp "${TMPDIR:-/tmp}/talvorin-apt.XXXXXX") || return 1
    while :; do
        apt_get update >"$log" 2>&1
        status=$?
        if [ "$status" -eq 0 ] || [ "$waited" -ge 900 ] || ! grep -q 'Could not get lock' "$log"; then
            break
        fi
        [ "$waited" -gt 0 ] || echo "another process updates the package lists; waiting for it"
        sleep 5
        waited=$((waited + 5))
    done
    cat "$log"
    rm -f "$log"
    return "$status"
}

# Installs what need() found missing; exits 2 when that cannot be done here.
install_missing() {
    local who=$1
    [ ${#missing_packages[@]} -gt 0 ] || return 0
    if packages_installed_copy; then
        echo "$who: missing Debian packages that its package depends on; reinstall it or run:" >&2
        install_command >&2
        exit 2
    fi
    if ! command -v apt-get >/dev/null 2>&1; then
        echo "$who: missing Debian packages, and this system has no apt-get: ${missing_packages[*]}" >&2
        exit 2
    fi
    if [ "$(id -u)" -ne 0 ]; then
        # The command as root would run it, so a user gets the same packages and no recommends.
        echo "$who: missing Debian packages; install them and run $who again:" >&2
        install_command >&2
        exit 2
    fi
    echo "$who: installing ${missing_packages[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    if apt_lists_empty; then
        apt_update >&2 || { echo "$who: apt-get update failed" >&2; exit 2; }
    fi
    # Stale package lists make the install fail; refresh them once and retry.
    if ! apt_get install -y --no-install-recommends "${missing_packages[@]}" >&2; then
        if ! { apt_update >&2 && apt_get install -y --no-install-recommends "${missing_packages[@]}" >&2; }; then
            echo "$who: apt-get install ${missing_packages[*]} failed" >&2
            exit 2
        fi
    fi
    missing_packages=()
}
