#!/bin/bash
# Installs the configured build into a scratch prefix, builds the .deb with CPack and
# checks what a Debian user gets: the binary, the man page that renders, and the
# runtime packages it depends on. Everything it writes stays under the build dir.
set -eu -o pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
source_man=$source_dir/man/talvorin.1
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

# Only these may be in the package: the binary, its man page and its docs.
expected_path() {
  case "$1" in
    ./ | ./usr/ | ./usr/bin/ | ./usr/share/ | ./usr/share/man/ | ./usr/share/man/man1/) return 0 ;;
    ./usr/share/doc/ | ./usr/share/doc/talvorin/ | ./usr/share/doc/talvorin/*) return 0 ;;
    ./usr/bin/talvorin | ./usr/share/man/man1/talvorin.1 | ./usr/share/man/man1/talvorin.1.gz) return 0 ;;
    ./usr/bin/talvorin-sweep | ./usr/share/man/man1/talvorin-sweep.1.gz | ./usr/share/talvorin/ | ./usr/share/talvorin/sweep/*) return 0 ;;
  esac
  return 1
}

# The page must render without a single warning and be the one in the sources.
check_man_page() {
  local page=$1 text
  case "$page" in
    *.gz) gzip -dc "$page" > "$work/page.1" ;;
    *) cp "$page" "$work/page.1" ;;
  esac
  cmp -s "$work/page.1" "$source_man" || fail "$page differs from $source_man"
  text=$(LC_ALL=C MANWIDTH=80 man -l "$page" 2>"$work/man.err") || fail "man -l $page failed"
  [ ! -s "$work/man.err" ] || fail "man -l $page complained: $(cat "$work/man.err")"
  for heading in NAME SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS" ENVIRONMENT NOTES; do
    grep -qx "$heading" <<<"$text" || fail "man page has no $heading section"
  done
  grep -q 'talvorin \[W H BPP BS|LFB \[MTRRWC\]\]' <<<"$text" || fail "man page synopsis is wrong"
  if command -v groff >/dev/null; then
    groff -man -Tutf8 -ww -z "$work/page.1" 2>"$work/groff.err" || fail "groff failed on $page"
    [ ! -s "$work/groff.err" ] || fail "groff warns about $page: $(cat "$work/groff.err")"
  fi
}

find_man_page() {
  local dir=$1/share/man/man1
  if [ -f "$dir/talvorin.1.gz" ]; then echo "$dir/talvorin.1.gz"
  elif [ -f "$dir/talvorin.1" ]; then echo "$dir/talvorin.1"
  else fail "no talvorin.1 under $dir"
  fi
}

# 1. cmake --install into a scratch prefix.
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }
[ -x "$work/prefix/bin/talvorin" ] || fail "cmake --install put no executable bin/talvorin"
cmp -s "$work/prefix/bin/talvorin" "$build/talvorin" || fail "installed bin/talvorin is not the built one"
check_man_page "$(find_man_page "$work/prefix")"

# 2. The package itself, built beside the scratch tree so nothing lands elsewhere.
(cd "$build" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
shopt -s nullglob
debs=("$work"/cpack/talvorin_*.deb)
shopt -u nullglob
[ ${#debs[@]} -eq 1 ] || fail "expected one talvorin_*.deb, found ${#debs[@]}"
deb=${debs[0]}

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$version" ] || fail "no CPACK_PACKAGE_VERSION in CPackConfig.cmake"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = talvorin ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project's is $version"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
# Whether Depends names the package $1 (as itself, with or without a version).
depends_on() {
  local entry entries
  IFS=',' read -ra entries <<<"$depends"
  for entry in "${entries[@]}"; do
    entry=${entry# }
    [ "${entry%% *}" = "$1" ] && return 0
  done
  return 1
}
depends_on libsdl1.2debian || fail "Depends '$depends' does not name the SDL 1.2 runtime libsdl1.2debian"
dpkg-deb -I "$deb" >"$work/info.txt" || fail "dpkg-deb -I failed"
grep -Eq '^ *[0-9]+ bytes, +[0-9]+ lines +control' "$work/info.txt" || fail "dpkg-deb -I shows no control file"

dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents.txt"
grep -qx './usr/bin/talvorin' "$work/contents.txt" || fail "package holds no ./usr/bin/talvorin"
grep -Eqx '\./usr/share/man/man1/talvorin\.1(\.gz)?' "$work/contents.txt" || fail "package holds no man page"
grep -qx './usr/share/doc/talvorin/copyright' "$work/contents.txt" || fail "package holds no ./usr/share/doc/talvorin/copyright"
while read -r path; do
  expected_path "$path" || fail "package holds an unexpected $path"
done <"$work/contents.txt"

# 3. What the package unpacks to: a binary that needs SDL 1.2, and the page.
dpkg-deb -x "$deb" "$work/root"
binary=$work/root/usr/bin/talvorin
[ -x "$binary" ] || fail "unpacked usr/bin/talvorin is not executable"
# Every shared library the binary loads must come from a package that Depends names.
readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' >"$work/needed.txt"
grep -qx 'libSDL-1\.2\.so\.0' "$work/needed.txt" || fail "unpacked binary does not link libSDL-1.2.so.0"
while read -r soname; do
  case "$soname" in
    libSDL-1.2.so.*) runtime=libsdl1.2debian ;;
    libc.so.* | libm.so.*) runtime=libc6 ;;
    libstdc++.so.6) runtime=libstdc++6 ;;
    libgcc_s.so.1) runtime=libgcc-s1 ;;
    libasan.so.8) runtime=libasan8 ;;
    libubsan.so.1) runtime=libubsan1 ;;
    *) fail "binary needs $soname, which this check cannot map to a package" ;;
  esac
  depends_on "$runtime" || fail "binary needs $soname but Depends '$depends' does not name $runtime"
done <"$work/needed.txt"
check_man_page "$(find_man_page "$work/root/usr")"

# The package's licence text must be the one in LICENSE, word for word.
licence_text() { tr ' ' '\n' | grep -v -e '^\.$' -e '^$'; }
copyright=$work/root/usr/share/doc/talvorin/copyright
# The stand-alone licence paragraph, not the License: line of a Files: paragraph.
awk 'on && /^$/ { exit } on; /^License: Expat$/ && blank { on = 1 } { blank = /^$/ }' "$copyright" | licence_text >"$work/deb-licence.txt"
sed -n '/^Permission is hereby granted/,/^SOFTWARE\.$/p' "$source_dir/LICENSE" | licence_text >"$work/licence.txt"
[ -s "$work/licence.txt" ] || fail "LICENSE holds no MIT permission text"
cmp -s "$work/licence.txt" "$work/deb-licence.txt" || fail "the Expat licence in $copyright is not the text of LICENSE"
grep -q '^License: CC-BY-SA-4.0$' "$copyright" || fail "$copyright names no CC-BY-SA-4.0 licence for the font tables"

# 4. What Debian's own package checker finds: no error may stay; warnings are shown.
command -v lintian >/dev/null || fail "lintian is not installed"
lintian_status=0
(cd "$work" && lintian --allow-root "$deb") >"$work/lintian.txt" 2>&1 || lintian_status=$?
grep -E '^[WI]: ' "$work/lintian.txt" >&2 || true
! grep -q '^E: ' "$work/lintian.txt" || fail "lintian reports errors: $(grep '^E: ' "$work/lintian.txt")"
[ "$lintian_status" -eq 0 ] || fail "lintian failed with status $lintian_status: $(cat "$work/lintian.txt")"

echo "package ok: $(basename "$deb"), Depends: $depends"
