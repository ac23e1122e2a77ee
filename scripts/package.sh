#!/usr/bin/env bash
# Builds the release archives into dist/ from this checkout, in build folders of their own:
#   VexSunwraith-VERSION-linux-x86_64.tar.gz  VexSunwraith.so, VexSunwraith-FFGL16.so, INSTALL.txt,
#                                             CHANGELOG.md, manual/
#   VexSunwraith-VERSION-windows-x64.zip      VexSunwraith.dll, VexSunwraith-FFGL16.dll, INSTALL.txt,
#                                             CHANGELOG.md, manual/
#   SHA256SUMS
# VERSION is the CMake project's. Each archive unpacks into one folder of its own name; the
# libraries are stripped of every symbol a host does not load them by. The manual is the files of
# docs/ that git tracks, as scripts/manual.sh wrote them. The archives hold the same bytes whatever
# the packer's umask. Installs what it needs (scripts/install-deps.sh and the Windows ones).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
linux="${LINUX_BUILD_DIR:-build-dist}"
windows="${WINDOWS_BUILD_DIR:-build-dist-win}"
# Files, the archives and the DLL's header (the linker and strip read SOURCE_DATE_EPOCH) carry the
# last commit's time, so one commit packs into the same bytes.
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}"
stamp="$SOURCE_DATE_EPOCH"
# No path of this machine in the binaries: the sources are named from the checkout's top.
prefix="-ffile-prefix-map=$root/="
BUILD_DIR="$linux" bash scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DVEX_TESTS=OFF \
  -DCMAKE_C_FLAGS="$prefix" -DCMAKE_CXX_FLAGS="$prefix"
BUILD_DIR="$windows" bash scripts/build-windows.sh -DCMAKE_BUILD_TYPE=Release -DVEX_TESTS=OFF \
  -DCMAKE_C_FLAGS="$prefix" -DCMAKE_CXX_FLAGS="$prefix"
version="$("$linux/host/vexhost" --version)"
version="${version#vexhost }"
[ -f docs/manual.md ] || { echo "package.sh: no docs/manual.md; run scripts/manual.sh" >&2; exit 1; }

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT

# stage_common DIR PLATFORM: the manual (tracked files only), the change log and the install text.
stage_common() {
  mkdir -p "$1/manual"
  git ls-files -z docs | (cd docs && sed -z 's|^docs/||' | xargs -0 cp --parents -t "$1/manual")
  cp CHANGELOG.md "$1/"
  sed "s/@VERSION@/$version/" "packaging/INSTALL-$2.txt" >"$1/INSTALL.txt"
}

rm -rf dist
mkdir -p dist
lin="VexSunwraith-$version-linux-x86_64"
stage_common "$stage/$lin" linux
win="VexSunwraith-$version-windows-x64"
stage_common "$stage/$win" windows
# The library for FFGL 2 hosts and the one for hosts that speak only FFGL 1.6.
for library in VexSunwraith VexSunwraith-FFGL16; do
  strip --strip-all -o "$stage/$lin/$library.so" "$linux/$library.so"
  x86_64-w64-mingw32-strip --strip-all -o "$stage/$win/$library.dll" "$windows/$library.dll"
done
# Windows editors want CRLF line ends in text files: every file of the Windows folder that is not
# binary (grep -I takes a file with a NUL byte for one).
grep -rIlZ '' "$stage/$win" | xargs -0 -r sed -i 's/\r*$/\r/'

# Modes as a release has them, not as the packer's umask left them: the libraries executable.
find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod 644 {} +
chmod 755 "$stage/$lin/"*.so "$stage/$win/"*.dll
find "$stage" -exec touch -h -d "@$stamp" {} +
(cd "$stage" && tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$stamp" -cf - "$lin" |
  gzip -9n >"$root/dist/$lin.tar.gz")
(cd "$stage" && find "$win" | LC_ALL=C sort | TZ=UTC zip -X -9 -q "$root/dist/$win.zip" -@)
(cd dist && sha256sum "$lin.tar.gz" "$win.zip" >SHA256SUMS)
ls -l dist
