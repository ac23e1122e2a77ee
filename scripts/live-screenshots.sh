#!/usr/bin/env bash
# Builds, then makes the README's pictures of the live window under Xvfb: the effect at four
# clones in the sample's sideways step, and the test plug-in with a control of every kind set.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=build bash scripts/build.sh
mkdir -p docs/images
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat >"$work/effect.txt" <<SCRIPT
set Clones 4
set Glow 1.5
wait 30
screenshot $PWD/docs/images/live.png
SCRIPT
cat >"$work/copy.txt" <<SCRIPT
set Border 0.04
set Colour Blue
set Mirror 1
set Caption any text
wait 2
screenshot $PWD/docs/images/live-test-plugin.png
SCRIPT
export FX_VAVI_CLOCK=1
run() { xvfb-run -a -s "-screen 0 1920x1080x24" build/host/vexhost live "$@"; }
run build/VexSunwraith.so --size 640x400 --script "$work/effect.txt"
run build/tests/libhost_copy_plugin.so --size 400x300 --script "$work/copy.txt"
ls -l docs/images/live.png docs/images/live-test-plugin.png
