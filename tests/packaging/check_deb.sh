#!/bin/bash
# Installs the configured build into a scratch prefix, builds the two .deb files with CPack
# and checks what a Debian user gets: talvorin (the binary, its man page, the runtime
# packages it depends on and nothing else) and talvorin-sweep (the sweep, its helpers and
# page, the tool and what the sweep runs), both without a lintian error or warning.
# Everything it writes stays under the build dir.
set -eu -o pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# The cpack beside the cmake that configured the build, so both read the same CPack.
cmake_command=$(sed -n 's/^CMAKE_COMMAND:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
cpack=$(dirname "${cmake_command:-/usr/bin/cmake}")/cpack
[ -x "$cpack" ] || cpack=cpack
for tool in "$cpack" dpkg-deb man readelf cmp gzip; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
[ -x "$build/talvorin" ] || fail "$build/talvorin is not built"
[ -f "$build/CPackConfig.cmake" ] || fail "$build has no CPackConfig.cmake"

work=$(mktemp -d "$build/packaging-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Only these may be in the packages: the tool's binary, page and docs; the sweep's.
expected_path() {
  case "$2:$1" in
    *:./ | *:./usr/ | *:./usr/bin/ | *:./usr/share/ | *:./usr/share/man/ | *:./usr/share/man/man1/ | *:./usr/share/doc/) return 0 ;;
    talvorin:./usr/share/doc/talvorin/ | talvorin:./usr/share/doc/talvorin/*) return 0 ;;
    talvorin:./usr/bin/talvorin | talvorin:./usr/share/man/man1/talvorin.1.gz) return 0 ;;
    talvorin-sweep:./usr/share/doc/talvorin-sweep/ | talvorin-sweep:./usr/share/doc/talvorin-sweep/*) return 0 ;;
    talvorin-sweep:./usr/bin/talvorin-sweep | talvorin-sweep:./usr/share/man/man1/talvorin-sweep.1.gz) return 0 ;;
    talvorin-sweep:./usr/share/talvorin/ | talvorin-sweep:./usr/share/talvorin/sweep/ | talvorin-sweep:./usr/share/talvorin/sweep/*) return 0 ;;
  esac
  return 1
}

# check_man_page PAGE SOURCE: the page renders without a single warning and is the one in the sources.
check_man_page() {
  local page=$1 source=$2 text
  case "$page" in
    *.gz) gzip -dc "$page" > "$work/page.1" ;;
    *) cp "$page" "$work/page.1" ;;
  esac
  cmp -s "$work/page.1" "$source" || fail "$page differs from $source"
  text=$(LC_ALL=C MANWIDTH=80 man -l "$page" 2>"$work/man.err") || fail "man -l $page failed"
  [ ! -s "$work/man.err" ] || fail "man -l $page complained: $(cat "$work/man.err")"
  if command -v groff >/dev/null; then
    groff -man -Tutf8 -ww -z "$work/page.1" 2>"$work/groff.err" || fail "groff failed on $page"
    [ ! -s "$work/groff.err" ] || fail "groff warns about $page: $(cat "$work/groff.err")"
  fi
  printf '%s\n' "$text" >"$work/page.txt"
}

# The tool's page: its sections, its synopsis, the options that only answer, and the way to the sweep.
check_tool_page() {
  local text
  check_man_page "$1" "$source_dir/man/talvorin.1"
  text=$(cat "$work/page.txt")
  for heading in NAME SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS" ENVIRONMENT NOTES "SEE ALSO"; do
    grep -qx "$heading" <<<"$text" || fail "man page has no $heading section"
  done
  grep -q 'talvorin \[W H BPP BS|LFB \[MTRRWC\]\]' <<<"$text" || fail "man page synopsis is wrong"
  for option in --help -h --version -V; do
    grep -q -- "$option" <<<"$text" || fail "man page does not document $option"
  done
  grep -q 'talvorin-sweep(1)' <<<"$text" || fail "man page does not point to talvorin-sweep(1)"
}

# 1. cmake --install into a scratch prefix: the tool, the sweep and both pages.
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }
[ -x "$work/prefix/bin/talvorin" ] || fail "cmake --install put no executable bin/talvorin"
cmp -s "$work/prefix/bin/talvorin" "$build/talvorin" || fail "installed bin/talvorin is not the built one"
[ -x "$work/prefix/bin/talvorin-sweep" ] || fail "cmake --install put no executable bin/talvorin-sweep"
check_tool_page "$work/prefix/share/man/man1/talvorin.1.gz"
check_man_page "$work/prefix/share/man/man1/talvorin-sweep.1.gz" "$source_dir/man/talvorin-sweep.1"

# 2. The packages, built beside the scratch tree so nothing lands elsewhere.
(cd "$build" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$version" ] || fail "no CPACK_PACKAGE_VERSION in CPackConfig.cmake"
arch=$(dpkg --print-architecture)
tool_deb=$work/cpack/talvorin_${version}_$arch.deb
sweep_deb=$work/cpack/talvorin-sweep_${version}_all.deb
shopt -s nullglob
debs=("$work"/cpack/*.deb)
shopt -u nullglob
[ ${#debs[@]} -eq 2 ] && [ -f "$tool_deb" ] && [ -f "$sweep_deb" ] ||
  fail "expected $(basename "$tool_deb") and $(basename "$sweep_deb"), found: $(cd "$work/cpack" && echo *.deb)"

# depends_on DEPENDS PACKAGE: whether the Depends field names PACKAGE (with or without a version).
depends_on() {
  local entry entries
  IFS=',' read -ra entries <<<"$1"
  for entry in "${entries[@]}"; do
    entry=${entry# }
    [ "${entry%% *}" = "$2" ] && return 0
  done
  return 1
}

# check_fields DEB PACKAGE ARCHITECTURE: the control fields every package has.
check_fields() {
  local deb=$1 field
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = "$2" ] || fail "$deb: Package is '$(field Package)'"
  [ "$(field Version)" = "$version" ] || fail "$deb: Version is '$(field Version)', the project's is $version"
  [ "$(field Section)" = utils ] || fail "$deb: Section is '$(field Section)'"
  [ "$(field Architecture)" = "$3" ] || fail "$deb: Architecture is '$(field Architecture)'"
  [ -n "$(field Maintainer)" ] || fail "$deb: no Maintainer"
  [ -n "$(field Description)" ] || fail "$deb: no Description"
  dpkg-deb -I "$deb" >"$work/info.txt" || fail "dpkg-deb -I $deb failed"
  grep -Eq '^ *[0-9]+ bytes, +[0-9]+ lines +control' "$work/info.txt" || fail "dpkg-deb -I $deb shows no control file"
}

# check_contents DEB PACKAGE ROOT: nothing but the expected paths, a copyright file; unpacked into ROOT.
check_contents() {
  local path
  dpkg-deb -c "$1" | awk '{print $6}' >"$work/contents.txt"
  grep -qx "./usr/share/doc/$2/copyright" "$work/contents.txt" || fail "$2 holds no ./usr/share/doc/$2/copyright"
  while read -r path; do
    expected_path "$path" "$2" || fail "$2 holds an unexpected $path"
  done <"$work/contents.txt"
  dpkg-deb -x "$1" "$3"
}

# 3. talvorin: a binary that needs SDL 1.2, its page, and a Depends field of exactly the
# packages of the libraries it loads (so installing it alone pulls in no Python or X server).
check_fields "$tool_deb" talvorin "$arch"
check_contents "$tool_deb" talvorin "$work/tool"
binary=$work/tool/usr/bin/talvorin
[ -x "$binary" ] || fail "unpacked usr/bin/talvorin is not executable"
depends=$(dpkg-deb -f "$tool_deb" Depends)
depends_on "$depends" libsdl1.2debian || fail "Depends '$depends' does not name the SDL 1.2 runtime libsdl1.2debian"
readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' >"$work/needed.txt"
grep -qx 'libSDL-1\.2\.so\.0' "$work/needed.txt" || fail "unpacked binary does not link libSDL-1.2.so.0"
runtimes=()
while read -r soname; do
  case "$soname" in
    libSDL-1.2.so.*) runtime=libsdl1.2debian ;;
    libc.so.* | libm.so.*) runtime=libc6 ;;
    libstdc++.so.6) runtime=libstdc++6 ;;
    libgcc_s.so.1) runtime=libgcc-s1 ;;
    libasan.so.8) runtime=libasan8 ;;
    libubsan.so.1) runtime=libubsan1 ;;
    libX11.so.6) runtime=libx11-6 ;;
    libxcb.so.1) runtime=libxcb1 ;;
    libX11-xcb.so.1) runtime=libx11-xcb1 ;;
    libxcb-present.so.0) runtime=libxcb-present0 ;;
    *) fail "binary needs $soname, which this check cannot map to a package" ;;
  esac
  depends_on "$depends" "$runtime" || fail "binary needs $soname but Depends '$depends' does not name $runtime"
  runtimes+=("$runtime")
done <"$work/needed.txt"
IFS=',' read -ra entries <<<"$depends"
for entry in "${entries[@]}"; do
  entry=${entry# }
  entry=${entry%% *}
  [[ " ${runtimes[*]} " == *" $entry "* ]] || fail "Depends '$depends' names $entry, which the binary does not load"
done
check_tool_page "$work/tool/usr/share/man/man1/talvorin.1.gz"

# The package's licence text must be the one in LICENSE, word for word.
licence_text() { tr ' ' '\n' | grep -v -e '^\.$' -e '^$'; }
copyright=$work/tool/usr/share/doc/talvorin/copyright
# The stand-alone licence paragraph, not the License: line of a Files: paragraph.
awk 'on && /^$/ { exit } on; /^License: Expat$/ && blank { on = 1 } { blank = /^$/ }' "$copyright" | licence_text >"$work/deb-licence.txt"
sed -n '/^Permission is hereby granted/,/^SOFTWARE\.$/p' "$source_dir/LICENSE" | licence_text >"$work/licence.txt"
[ -s "$work/licence.txt" ] || fail "LICENSE holds no MIT permission text"
cmp -s "$work/licence.txt" "$work/deb-licence.txt" || fail "the Expat licence in $copyright is not the text of LICENSE"
grep -q '^License: CC-BY-SA-4.0$' "$copyright" || fail "$copyright names no CC-BY-SA-4.0 licence for the font tables"

# 4. talvorin-sweep: the same on every architecture, the tool of the same version and what the
# sweep runs, its helpers as they stand in the sources.
check_fields "$sweep_deb" talvorin-sweep all
check_contents "$sweep_deb" talvorin-sweep "$work/sweep"
sweep_depends=$(dpkg-deb -f "$sweep_deb" Depends)
depends_on "$sweep_depends" talvorin || fail "talvorin-sweep's Depends '$sweep_depends' does not name talvorin"
[[ ", $sweep_depends," == *", talvorin (= $version),"* ]] || fail "talvorin-sweep does not depend on talvorin (= $version)"
for runtime in python3 python3-numpy python3-xlib python3-jsonschema python3-fastjsonschema xvfb x11-utils pigz; do
  depends_on "$sweep_depends" "$runtime" || fail "talvorin-sweep's Depends '$sweep_depends' does not name $runtime"
done
share=$work/sweep/usr/share/talvorin/sweep
cmp -s "$work/sweep/usr/bin/talvorin-sweep" "$source_dir/scripts/sweep" || fail "usr/bin/talvorin-sweep is not scripts/sweep"
cmp -s "$share/packages.bash" "$source_dir/scripts/packages.bash" || fail "$share/packages.bash is not scripts/packages.bash"
for module in "$source_dir"/tools/talvorin_sweep/*.py "$source_dir"/tools/talvorin_sweep/*.schema.json; do
  cmp -s "$share/talvorin_sweep/$(basename "$module")" "$module" || fail "$share/talvorin_sweep/$(basename "$module") is not $module"
done
[ -s "$share/talvorin_sweep/font_8x16.hex" ] || fail "font_8x16.hex is missing"
# Only the package goes to users: no benchmark, no C++ source, no bytecode.
unwanted=$(find "$work/sweep" \( -name 'bench*' -o -name '*.cpp' -o -name '__pycache__' -o -name '*.pyc' \) -print)
[ -z "$unwanted" ] || fail "talvorin-sweep holds files it should not: $unwanted"
grep -q -- '-B ' "$work/sweep/usr/bin/talvorin-sweep" && grep -q 'PYTHONDONTWRITEBYTECODE=1' "$work/sweep/usr/bin/talvorin-sweep" ||
  fail "talvorin-sweep's launcher does not keep bytecode off"
check_man_page "$work/sweep/usr/share/man/man1/talvorin-sweep.1.gz" "$source_dir/man/talvorin-sweep.1"
cmp -s "$work/sweep/usr/share/doc/talvorin-sweep/copyright" "$copyright" || fail "talvorin-sweep's copyright is not the tool's"
# The installed helpers never install packages: a missing one is named once, and apt-get is not run.
mkdir -p "$work/bin"
printf '#!/bin/sh\ntouch "%s/apt-get-ran"\n' "$work" >"$work/bin/apt-get"
chmod +x "$work/bin/apt-get"
if PATH=$work/bin:$PATH bash -c '. "$1"; need talvorin-no-such-package false; need talvorin-no-such-package false
  install_missing talvorin-sweep' _ \
  "$share/packages.bash" >"$work/missing.txt" 2>&1; then
  fail "the installed packages.bash went on with a package missing"
fi
[ ! -e "$work/apt-get-ran" ] || fail "the installed packages.bash ran apt-get"
grep -q 'apt-get install --no-install-recommends talvorin-no-such-package$' "$work/missing.txt" ||
  fail "the installed packages.bash does not name the command to run: $(cat "$work/missing.txt")"

# 5. What Debian's own package checker finds: no error and no warning may stay.
command -v lintian >/dev/null || fail "lintian is not installed"
for deb in "$tool_deb" "$sweep_deb"; do
  lintian_status=0
  (cd "$work" && lintian --allow-root "$deb") >"$work/lintian.txt" 2>&1 || lintian_status=$?
  ! grep -Eq '^[EW]: ' "$work/lintian.txt" || fail "lintian reports on $(basename "$deb"): $(grep -E '^[EW]: ' "$work/lintian.txt")"
  [ "$lintian_status" -eq 0 ] || fail "lintian failed with status $lintian_status: $(cat "$work/lintian.txt")"
done

echo "packages ok: $(basename "$tool_deb") (Depends: $depends), $(basename "$sweep_deb") (Depends: $sweep_depends)"
