#!/usr/bin/env bash
# Checks the archives scripts/package.sh wrote into dist/: their checksums; that each unpacks into
# one folder of its own name holding the plug-in (its library for FFGL 2 hosts and the one for
# FFGL 1.6 hosts), INSTALL.txt, CHANGELOG.md and the manual with every picture it shows; the
# export and import tables of each unpacked library as the build's tests check them
# (tests/check_exports.cmake, tests/windows/check_pe.cmake); that no library carries a symbol
# table, debug sections or a path of the machine that built it; that the archives hold those files
# and nothing else, with the modes and owner of a release and the commit's time on every entry
# (what makes them the same bytes whatever the packer's umask and clock); that both install texts
# name OpenGL 4.1; that each plug-in library of the release build carries its own effect's shader
# text only; and the line ends of every text file: CRLF in the Windows archive, LF in the Linux one.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
linux="${LINUX_BUILD_DIR:-build-dist}"
windows="${WINDOWS_BUILD_DIR:-build-dist-win}"
fail() {
  echo "check-dist.sh: $*" >&2
  exit 1
}
# has PATTERN...: standard input holds a line matching one of the grep options. grep reads all of
# it: with -q it would stop early, the writer would die of SIGPIPE and pipefail would fail the
# pipeline as if nothing matched.
has() { grep "$@" >/dev/null; }
(cd dist && sha256sum --quiet -c SHA256SUMS) || fail "checksums differ from dist/SHA256SUMS"
version="$(sed -n 's/^project(VexSunwraith VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
[ -n "$version" ] || fail "no version in CMakeLists.txt"
lin="VexSunwraith-$version-linux-x86_64"
win="VexSunwraith-$version-windows-x64"
[ "$(ls dist | LC_ALL=C sort | tr '\n' ' ')" = "SHA256SUMS $lin.tar.gz $win.zip " ] ||
  fail "dist/ holds $(ls dist | tr '\n' ' '), not SHA256SUMS $lin.tar.gz $win.zip"

unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
mkdir "$unpacked/linux" "$unpacked/windows"
tar -xzf "dist/$lin.tar.gz" -C "$unpacked/linux"
unzip -q "dist/$win.zip" -d "$unpacked/windows"

# check_folder PLATFORM FOLDER LIBRARY...: one folder, the files a user needs, the manual's
# pictures.
check_folder() {
  local top
  top="$(ls -A "$unpacked/$1")"
  [ "$top" = "$2" ] || fail "the $1 archive unpacks into '$top', not one folder $2"
  local dir="$unpacked/$1/$2" f
  for f in "${@:3}" INSTALL.txt CHANGELOG.md manual/manual.md; do
    [ -s "$dir/$f" ] || fail "$2 has no $f"
  done
  grep -q "$version" "$dir/INSTALL.txt" || fail "$2/INSTALL.txt does not name version $version"
  grep -q "OpenGL 4\.1" "$dir/INSTALL.txt" || fail "$2/INSTALL.txt does not say that OpenGL 4.1 is needed"
  # The manual is the tracked files of docs/, nothing else.
  local packed tracked
  packed="$(cd "$dir/manual" && find . -type f | sed 's|^\./|docs/|' | LC_ALL=C sort)"
  tracked="$(git ls-files docs | LC_ALL=C sort)"
  [ "$packed" = "$tracked" ] ||
    fail "$2/manual differs from the tracked files of docs/: $(diff <(echo "$tracked") <(echo "$packed") | grep '^[<>]' | head -3 | tr '\n' ' ')"
  for f in $(grep -o '](strips/[^)]*)' "$dir/manual/manual.md" | sed 's/^](//; s/)$//'); do
    [ -s "$dir/manual/$f" ] || fail "$2/manual/manual.md shows $f, which is not in the archive"
  done
  # Nothing else: the files above and the manual, with the folders that hold them.
  local want got
  want="$({ printf '%s\n' "${@:3}" INSTALL.txt CHANGELOG.md && git ls-files docs | sed 's|^docs/|manual/|'; } |
    awk '{ print; while (sub("/[^/]*$", "")) print }' | LC_ALL=C sort -u)"
  got="$(cd "$dir" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)"
  [ "$got" = "$want" ] ||
    fail "$2 holds other entries than a release's: $(diff <(echo "$want") <(echo "$got") | grep '^[<>]' | head -3 | tr '\n' ' ')"
  for f in "${@:3}"; do
    if strings -a "$dir/$f" | has -F -e "$root" -e "/build"; then
      fail "$2/$f names a build path: $(strings -a "$dir/$f" | grep -F -e "$root" -e "/build" | head -3)"
    fi
  done
}
# The library for FFGL 2 hosts and the one for hosts that speak only FFGL 1.6.
libraries="VexSunwraith VexSunwraith-FFGL16"
check_folder linux "$lin" $(printf '%s.so ' $libraries)
check_folder windows "$win" $(printf '%s.dll ' $libraries)

# check_modes PLATFORM LISTING: "MODE NAME" per entry; folders 755, the library 755, the rest 644.
check_modes() {
  local mode name want
  while read -r mode name; do
    case "$name" in
      */) want=drwxr-xr-x ;;
      */VexSunwraith.so | */VexSunwraith.dll | */VexSunwraith-FFGL16.so | */VexSunwraith-FFGL16.dll) want=-rwxr-xr-x ;;
      *) want=-rw-r--r-- ;;
    esac
    [ "$mode" = "$want" ] || fail "the $1 archive holds $name as $mode, not $want"
  done <<<"$2"
}
check_modes linux "$(tar --numeric-owner -tvzf "dist/$lin.tar.gz" | awk '{print $1, $6}')"
check_modes windows "$(zipinfo "dist/$win.zip" | awk '$2 ~ /^[0-9.]+$/ && NF >= 9 {print $1, $NF}')"
owners="$(tar --numeric-owner -tvzf "dist/$lin.tar.gz" | awk '{print $2}' | sort -u | tr '\n' ' ')"
[ "$owners" = "0/0 " ] || fail "the linux archive's owners are $owners, not 0/0"
# Every entry carries the time package.sh gives them: the last commit's. A zip keeps local times
# in two-second steps, written in UTC by package.sh, and zip rounds an odd second up.
stamp="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}"
want="$(TZ=UTC date -d "@$stamp" '+%Y-%m-%d %H:%M:%S')"
times="$(TZ=UTC tar --full-time -tvzf "dist/$lin.tar.gz" | awk '{print $4, $5}' | sort -u | paste -sd ' ')"
[ "$times" = "$want" ] || fail "the linux archive's entries carry $times, not the commit's time $want (UTC)"
want="$(TZ=UTC date -d "@$((stamp + stamp % 2))" '+%Y%m%d.%H%M%S')"
times="$(TZ=UTC zipinfo -T "dist/$win.zip" | awk '$2 ~ /^[0-9.]+$/ && NF >= 8 {print $7}' | sort -u | paste -sd ' ')"
[ "$times" = "$want" ] || fail "the windows archive's entries carry $times, not the commit's time $want"

# Each effect's shader text only in its own library: a function of each text stands for it.
aura=cloneLayer echo=echoCopy
grep -q "$aura" effects/sunwraith.glsl && grep -q "$echo" effects/echo.glsl ||
  fail "the marker functions $aura and $echo are gone from effects/*.glsl; name others"
for name in $libraries; do
  so="$unpacked/linux/$lin/$name.so"
  dll="$unpacked/windows/$win/$name.dll"
  cmake -DLIB="$so" -P tests/check_exports.cmake
  cmake -DLIB="$dll" -DDLL_NAME="$name.dll" -P tests/windows/check_pe.cmake
  # The Linux library loads only libraries a desktop with OpenGL and GLEW has (glibc's dynamic
  # linker among them: a thread-local variable of a loaded library is reached through it).
  needed="$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | LC_ALL=C sort | tr '\n' ' ')"
  for lib in $needed; do
    case "$lib" in
      libGLEW.so.* | libOpenGL.so.0 | libGL.so.1 | libGLX.so.0 | libEGL.so.1 | libstdc++.so.6 | libm.so.6 | \
        libgcc_s.so.1 | libc.so.6 | ld-linux-x86-64.so.2) ;;
      *) fail "$name.so needs $lib" ;;
    esac
  done
  echo "-- $name.so imports: $needed"
  readelf -S "$so" | has -E '\.symtab|\.debug_' && fail "$name.so keeps a symbol table or debug sections"
  x86_64-w64-mingw32-objdump -h "$dll" | has '\.debug_' && fail "$name.dll keeps debug sections"
  x86_64-w64-mingw32-objdump -t "$dll" | has '^\[' && fail "$name.dll keeps a symbol table"
  for lib in "$so" "$dll"; do
    strings -a "$lib" | has "$aura" || fail "$(basename "$lib") does not carry its effect's shader text"
    strings -a "$lib" | has "$echo" && fail "$(basename "$lib") carries the echo effect's shader text"
  done
done
for lib in "$linux/VexEcho.so" "$windows/VexEcho.dll" "$linux/VexEcho-FFGL16.so" "$windows/VexEcho-FFGL16.dll"; do
  [ -f "$lib" ] || fail "no $lib: the release build (scripts/package.sh) makes it"
  strings -a "$lib" | has "$echo" || fail "$lib does not carry its effect's shader text"
  strings -a "$lib" | has "$aura" && fail "$lib carries the aura effect's shader text"
done

# ---- Line ends of the texts a user opens: Windows editors want CRLF on every line; the Linux
# archive keeps plain LF. A text file is any file without a NUL byte (grep -I).
texts="$(cd "$unpacked/windows/$win" && grep -rIl '' . | sed 's|^\./||' | LC_ALL=C sort)"
[ "$texts" = "$(cd "$unpacked/linux/$lin" && grep -rIl '' . | sed 's|^\./||' | LC_ALL=C sort)" ] ||
  fail "the two archives hold different text files"
for f in $texts; do
  bare="$(grep -c -v $'\r$' "$unpacked/windows/$win/$f" || true)"
  [ "$bare" = 0 ] || fail "$win/$f has $bare lines without a CRLF end, the first: line $(grep -n -v $'\r$' \
    "$unpacked/windows/$win/$f" | head -1 | cut -d: -f1)"
  crs="$(grep -c $'\r' "$unpacked/linux/$lin/$f" || true)"
  [ "$crs" = 0 ] || fail "$lin/$f has $crs lines with a CR"
done
# ---- end of the line-end check

echo "check-dist.sh: $lin.tar.gz and $win.zip are whole, stripped, and export and import what a host needs"
