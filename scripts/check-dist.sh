#!/usr/bin/env bash
# Checks the archives scripts/package.sh wrote into dist/: their checksums; that each unpacks into
# one folder of its own name holding the plug-in, INSTALL.txt, CHANGELOG.md and the manual with
# every picture it shows; the export and import tables of the unpacked plug-in as the build's
# tests check them (tests/check_exports.cmake, tests/windows/check_pe.cmake); and that neither
# library carries a symbol table, debug sections or a path of the machine that built it; and the
# line ends of the texts: CRLF in the Windows archive, LF in the Linux one.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
fail() {
  echo "check-dist.sh: $*" >&2
  exit 1
}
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

# check_folder PLATFORM FOLDER LIBRARY: one folder, the files a user needs, the manual's pictures.
check_folder() {
  local top
  top="$(ls -A "$unpacked/$1")"
  [ "$top" = "$2" ] || fail "the $1 archive unpacks into '$top', not one folder $2"
  local dir="$unpacked/$1/$2" f
  for f in "$3" INSTALL.txt CHANGELOG.md manual/manual.md; do
    [ -s "$dir/$f" ] || fail "$2 has no $f"
  done
  grep -q "$version" "$dir/INSTALL.txt" || fail "$2/INSTALL.txt does not name version $version"
  for f in $(grep -o '](strips/[^)]*)' "$dir/manual/manual.md" | sed 's/^](//; s/)$//'); do
    [ -s "$dir/manual/$f" ] || fail "$2/manual/manual.md shows $f, which is not in the archive"
  done
  if strings -a "$dir/$3" | grep -F -q -e "$root" -e "/build"; then
    fail "$2/$3 names a build path: $(strings -a "$dir/$3" | grep -F -e "$root" -e "/build" | head -3)"
  fi
}
check_folder linux "$lin" VexSunwraith.so
check_folder windows "$win" VexSunwraith.dll

so="$unpacked/linux/$lin/VexSunwraith.so"
dll="$unpacked/windows/$win/VexSunwraith.dll"
cmake -DLIB="$so" -P tests/check_exports.cmake
cmake -DLIB="$dll" -DDLL_NAME=VexSunwraith.dll -P tests/windows/check_pe.cmake
# The Linux library loads only libraries a desktop with OpenGL and GLEW has.
needed="$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | LC_ALL=C sort | tr '\n' ' ')"
for lib in $needed; do
  case "$lib" in
    libGLEW.so.* | libOpenGL.so.0 | libGL.so.1 | libGLX.so.0 | libEGL.so.1 | libstdc++.so.6 | libm.so.6 | \
      libgcc_s.so.1 | libc.so.6) ;;
    *) fail "VexSunwraith.so needs $lib" ;;
  esac
done
echo "-- imports: $needed"
readelf -S "$so" | grep -q -E '\.symtab|\.debug_' && fail "VexSunwraith.so keeps a symbol table or debug sections"
x86_64-w64-mingw32-objdump -h "$dll" | grep -q '\.debug_' && fail "VexSunwraith.dll keeps debug sections"
x86_64-w64-mingw32-objdump -t "$dll" | grep -q '^\[' && fail "VexSunwraith.dll keeps a symbol table"

# ---- Line ends of the texts a user opens: Windows editors want CRLF on every line; the Linux
# archive keeps plain LF.
for f in INSTALL.txt CHANGELOG.md manual/manual.md; do
  bare="$(grep -c -v $'\r$' "$unpacked/windows/$win/$f" || true)"
  [ "$bare" = 0 ] || fail "$win/$f has $bare lines without a CRLF end, the first: line $(grep -n -v $'\r$' \
    "$unpacked/windows/$win/$f" | head -1 | cut -d: -f1)"
  crs="$(grep -c $'\r' "$unpacked/linux/$lin/$f" || true)"
  [ "$crs" = 0 ] || fail "$lin/$f has $crs lines with a CR"
done
# ---- end of the line-end check

echo "check-dist.sh: $lin.tar.gz and $win.zip are whole, stripped, and export and import what a host needs"
