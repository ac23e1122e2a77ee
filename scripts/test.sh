#!/usr/bin/env bash
# Builds everything and runs every test: once in the normal build (its GL tests also on Mesa's
# zink), once under AddressSanitizer + UndefinedBehaviorSanitizer, the threads test under
# ThreadSanitizer, then the Windows DLL under wine; last the release archives, built apart and
# checked unpacked. Each leg builds only what it runs, in a tree of its own; the time of each leg
# is printed as it ends, and all of them at the end (also when a leg fails).
set -euo pipefail
cd "$(dirname "$0")/.."

times=()
running=""  # the leg under way, if any
started=0
# "name   m min ss s"
took() { printf '%-22s %3d min %02d s%s' "$1" $(($2 / 60)) $(($2 % 60)) "$3"; }
report() {
  [ -z "$running" ] || times+=("$(took "$running" $((SECONDS - started)) "  (failed)")")
  [ ${#times[@]} -gt 0 ] || return 0
  echo "Legs of scripts/test.sh:"
  printf '  %s\n' "${times[@]}"
}
trap report EXIT
# leg NAME COMMAND...: runs the command and notes how long it took.
leg() {
  running="$1"
  started=$SECONDS
  shift
  "$@"
  times+=("$(took "$running" $((SECONDS - started)) "")")
  echo "== $running: $((SECONDS - started)) s"
  running=""
}

normal() {
  BUILD_DIR=build bash scripts/build.sh
  (cd build && ctest --output-on-failure -j2)
}

# The GL tests once more on a second OpenGL implementation: Mesa's zink over lavapipe (OpenGL on
# Vulkan on the CPU), a compiler path apart from llvmpipe's. zink takes a CPU Vulkan device only
# when asked for software rendering, and wants a runtime folder of its own.
zink() {
  local runtime
  runtime="$(mktemp -d)"
  chmod 700 "$runtime"
  (cd build && GALLIUM_DRIVER=zink LIBGL_ALWAYS_SOFTWARE=1 XDG_RUNTIME_DIR="$runtime" \
     VEX_EXPECT_RENDERER=zink ctest --output-on-failure -j2 -L zink)
  rm -rf "$runtime"
}

asan() {
  BUILD_DIR=build-asan bash scripts/build.sh -DVEX_SANITIZE=ON
  (source scripts/sanitizer-env.sh && cd build-asan && ctest --output-on-failure -j2)
}

# Two outputs drawing from two threads, a context each (apart, then shared), instances made and
# destroyed on both: only the plug-in and that test host are built. Any race ThreadSanitizer sees
# fails the leg (its exit code); tests/tsan.supp names what is Mesa's own. The lock-order checker
# is off: it overflows (a failed internal check) on the many locks LLVM holds while llvmpipe
# compiles a shader.
tsan() {
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEX_TSAN=ON >/dev/null
  cmake --build build-tsan -j"$(nproc)" --target threads_tests
  TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp detect_deadlocks=0" \
    VEX_THREADS_SECONDS=30 build-tsan/tests/threads_tests
}

leg "normal build + tests" normal
leg "zink" zink
leg "ASan + UBSan" asan
leg "ThreadSanitizer" tsan
# plugMain under libFuzzer for two minutes over the seed corpus of every code (the long run is
# `bash scripts/fuzz.sh <seconds>`).
leg "fuzz" bash scripts/fuzz.sh 120
# The Windows DLL, cross-built, and its tests under wine.
leg "Windows (wine)" bash scripts/test-windows.sh
# The release archives as scripts/package.sh builds them, unpacked: export and import tables,
# stripped libraries, no build paths, the manual's pictures.
leg "release archives" bash -c 'bash scripts/package.sh && bash scripts/check-dist.sh'
