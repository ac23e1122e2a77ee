#!/usr/bin/env bash
# Builds the Windows DLL and its test programs (scripts/build-windows.sh), then runs the tests
# under wine: an in-memory X server on a free display for wine's OpenGL (Mesa's llvmpipe), a
# fresh wine prefix in the build folder with the crash dialog off, one persistent wineserver for
# the whole run, and a time limit on every test.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build-win}"
start=$(date +%s)
BUILD_DIR="$build" bash scripts/build-windows.sh -DVEX_TESTS=ON
built=$(date +%s)

display=99
while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export WINEPREFIX="$PWD/$build/wineprefix"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=":$display"
finish() {
  wineserver -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap finish EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display}" ] && break; sleep 0.1; done

# Wine's own services start with the first program; started here they do not hold CTest's
# output pipes open.
make_prefix() {
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 &&
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 &&
    wineserver -w && wineserver -p && wine cmd /c exit </dev/null >/dev/null 2>&1
}
# A new prefix was once seen failing to start on a loaded machine, silently: say so and try once
# more from scratch.
if ! make_prefix; then
  echo "test-windows.sh: the wine prefix did not start; once more"
  wineserver -k 2>/dev/null || true
  make_prefix || { echo "test-windows.sh: the wine prefix did not start" >&2; exit 1; }
fi
prefixed=$(date +%s)

# A test program was once seen killed while exiting after its test had passed (wine's or Mesa's
# tear-down under heavy load); a failing test gets one more run, and both runs are in the log.
(cd "$build" && ctest --output-on-failure -j2 --timeout 600 --repeat until-pass:2)
end=$(date +%s)
echo "Windows leg: build $((built - start)) s, wine prefix $((prefixed - built)) s, tests $((end - prefixed)) s"
