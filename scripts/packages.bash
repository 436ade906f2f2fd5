# Sourced by scripts/run and scripts/test: finds the Debian packages that are
# missing and installs them as root, or says what to run and stops.

missing_packages=()

# need PACKAGE COMMAND...: PACKAGE is missing when COMMAND fails.
need() {
    local package=$1
    shift
    "$@" >/dev/null 2>&1 || missing_packages+=("$package")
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
}

need_display_tools() {
    need xvfb have Xvfb
    need x11-apps have xwd
    need x11-utils have_all xwininfo xdpyinfo
}

# The sweep checks its pictures with numpy under Debian's own interpreter, and packs its report.
need_sweep_tools() {
    need_display_tools
    # Asked of the file system: starting the interpreter to import it costs a tenth of a second.
    need python3-numpy present /usr/lib/python3/dist-packages/numpy/__init__.py
    need tar have tar
    need gzip have gzip
}

# ImageMagick reads SDL's DirectColor windows right; netpbm's xwdtopnm mixes up their channels.
# Asked of dpkg: some machines put a stand-in named convert on PATH ahead of the real one.
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }
need_png_converter() {
    need imagemagick installed imagemagick
}

apt_lists_empty() {
    ! compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null
}

# Installs what need() found missing; exits 2 when that cannot be done here.
install_missing() {
    local who=$1
    [ ${#missing_packages[@]} -gt 0 ] || return 0
    if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null 2>&1; then
        echo "$who: missing Debian packages; install them as root and run $who again:" >&2
        echo "apt-get install ${missing_packages[*]}" >&2
        exit 2
    fi
    echo "$who: installing ${missing_packages[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    if apt_lists_empty; then
        apt-get update >&2 || { echo "$who: apt-get update failed" >&2; exit 2; }
    fi
    # Stale package lists make the install fail; refresh them once and retry.
    if ! apt-get install -y --no-install-recommends "${missing_packages[@]}" >&2; then
        if ! { apt-get update >&2 && apt-get install -y --no-install-recommends "${missing_packages[@]}" >&2; }; then
            echo "$who: apt-get install ${missing_packages[*]} failed" >&2
            exit 2
        fi
    fi
    missing_packages=()
}
