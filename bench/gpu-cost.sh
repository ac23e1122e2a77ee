#!/usr/bin/env bash
# What the plug-in's frames would cost on AMD GPUs (README, "What a GPU would pay"): builds
# gpu_cost if needed and prints the per-program table for both families and the frame model of
# every configuration at both sizes. Texts, SPIR-V and statistics stay in out/gpu-cost/.
#   bash bench/gpu-cost.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
[ -x "$build/bench/gpu_cost" ] || BUILD_DIR="$build" bash scripts/build.sh
cmake --build "$build" --target gpu_cost -j2 >/dev/null
mkdir -p out/gpu-cost
"$build/bench/gpu_cost" "$@" "$PWD/out/gpu-cost"
