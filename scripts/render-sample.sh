#!/usr/bin/env bash
# Builds the plug-in and the reference host, then renders the built-in sample clip through the
# plug-in: PNG frames, a labelled contact sheet and an MP4 of the run in out/sample/ (or the folder
# given).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=build bash scripts/build.sh
out="${1:-out/sample}"
./build/host/vexhost render ./build/VexSunwraith.so --out "$out" --out "$out/sample.mp4" --size 960x540 \
  --frames 24 --sheet
echo "Frames, contact sheet and sample.mp4 written to $out/"
