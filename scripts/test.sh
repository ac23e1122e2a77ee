#!/usr/bin/env bash
# Builds everything and runs every test: once in the normal build (its GL tests also on Mesa's
# zink), once under AddressSanitizer + UndefinedBehaviorSanitizer, then the Windows DLL under
# wine; last the release archives, built apart and checked unpacked.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=build bash scripts/build.sh
(cd build && ctest --output-on-failure -j2)

# The GL tests once more on a second OpenGL implementation: Mesa's zink over lavapipe (OpenGL on
# Vulkan on the CPU), a compiler path apart from llvmpipe's. zink takes a CPU Vulkan device only
# when asked for software rendering, and wants a runtime folder of its own.
zink_runtime="$(mktemp -d)"
chmod 700 "$zink_runtime"
(cd build && GALLIUM_DRIVER=zink LIBGL_ALWAYS_SOFTWARE=1 XDG_RUNTIME_DIR="$zink_runtime" \
   VEX_EXPECT_RENDERER=zink ctest --output-on-failure -j2 -L zink)
rm -rf "$zink_runtime"

BUILD_DIR=build-asan bash scripts/build.sh -DVEX_SANITIZE=ON
source scripts/sanitizer-env.sh
(cd build-asan && ctest --output-on-failure -j2)

# plugMain under libFuzzer for two minutes over the seed corpus of every code (the long run is
# `bash scripts/fuzz.sh <seconds>`).
bash scripts/fuzz.sh 120

# The Windows DLL, cross-built, and its tests under wine.
bash scripts/test-windows.sh

# The release archives as scripts/package.sh builds them, unpacked: export and import tables,
# stripped libraries, no build paths, the manual's pictures.
bash scripts/package.sh
bash scripts/check-dist.sh
