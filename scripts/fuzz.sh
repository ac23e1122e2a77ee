#!/usr/bin/env bash
# Fuzzes plugMain with libFuzzer (clang, AddressSanitizer, UndefinedBehaviorSanitizer, leak
# checks) on llvmpipe: builds the target in build-fuzz/, writes a seed corpus that reaches every
# function code in both sessions (FFGL 2 and 1.x), then runs for the given seconds (default 180).
# Extra arguments go to libFuzzer, for example -runs=1000000 for the long run. Stops with the
# sanitizer's report on any finding, whose input is written to build-fuzz/crash-* and fails the
# same way run alone (each input starts from a fresh session):
#   bash scripts/fuzz.sh [seconds] [libFuzzer flags...]
#   ./build-fuzz/fuzz/plugmain_fuzz build-fuzz/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-180}"
shift || true

bash scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEX_TESTS=OFF \
  -DVEX_SANITIZE=ON -DVEX_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target plugmain_fuzz

# One seed per code and session (the first byte: 0 FFGL 2, 1 FFGL 1.x), with and without an
# instance: instantiate (18), set a time (20), process (17), then the code on that instance; a
# byte left out reads as the sane choice.
seeds=build-fuzz/seeds
corpus=build-fuzz/corpus
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus"
for session in 0 1; do
  s=$(printf '\\x%02x' "$session")
  for code in $(seq 0 55); do
    hex=$(printf '\\x%02x' "$code")
    printf "$s$hex\\x00" >"$seeds/global_${session}_$code"
    printf "$s\\x12\\x00\\x00\\x00\\x00\\x00\\x14\\x01\\x00\\x11\\x01\\x00\\x00\\x00\\x00$hex\\x01" >"$seeds/instance_${session}_$code"
    printf "$s\\x12\\x00\\x00\\x00\\x00\\x00$hex\\x81" >"$seeds/no_context_${session}_$code"
  done
done

source scripts/sanitizer-env.sh
./build-fuzz/fuzz/plugmain_fuzz -max_total_time="$seconds" -print_final_stats=1 -max_len=4096 \
  -len_control=0 -artifact_prefix=build-fuzz/ "$@" "$corpus" "$seeds"
