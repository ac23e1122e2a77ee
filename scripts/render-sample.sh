#!/usr/bin/env bash
# Builds the plug-in and the reference host, then renders the built-in sample clip through the
# plug-in: PNG frames and a labelled contact sheet in out/sample/ (or the folder given).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=build bash scripts/build.sh
out="${1:-out/sample}"
./build/host/vexhost render ./build/VexSunwraith.so --out "$out" --size 960x540 --frames 24 --sheet
echo "Frames and contact sheet written to $out/"
