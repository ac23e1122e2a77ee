#!/usr/bin/env bash
# Cross-builds the Windows x64 plug-in build-win/VexSunwraith.dll (and, unless VEX_TESTS=OFF is
# passed, the Windows test programs) with MinGW-w64. GLEW is compiled from Debian's source
# package, fetched into build-win/ on the first run. Extra arguments go to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-windows-deps.sh
build="${BUILD_DIR:-build-win}"
mkdir -p "$build/glew"
if ! ls "$build"/glew/glew-*/src/glew.c >/dev/null 2>&1; then
  (cd "$build/glew" && apt-get source -qq glew >/dev/null 2>&1) || { echo "apt-get source glew failed" >&2; exit 1; }
fi
glew="$(cd "$(dirname "$(ls -d "$build"/glew/glew-*/src)")" && pwd)"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEX_GLEW_SOURCE="$glew" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
