#!/usr/bin/env bash
# Builds this tree and compares its frames with the oracle in tests/oracle/ (see oracle.sh): every
# kept frame of every setting whose name matches the optional pattern, and the main job's frames.
# Prints the largest difference per setting; fails if any frame is more than 2/255 off in a channel.
# The frames rendered here stay in out/oracle-check/ for a look.
#   bash scripts/oracle-check.sh [PATTERN]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/oracle-lib.sh
BUILD_DIR="${BUILD_DIR:-build}" bash scripts/build.sh >/dev/null
build="${BUILD_DIR:-build}"
out=out/oracle-check
rm -rf "$out"
failed=0
check() {
  local name="$1" largest=0 bad=0 frame result
  for frame in "$ORACLE_DIR/$name"/*.png; do
    if result="$("$build/host/vexhost" compare "$frame" "$out/$name/$(basename "$frame")" --tolerance "$ORACLE_TOLERANCE")"; then :; else bad=1; fi
    local d
    d="$(sed -n 's/^largest difference \([0-9]*\).*/\1/p' <<<"$result")"
    [[ -n "$d" && "$d" -gt "$largest" ]] && largest="$d"
    [[ -z "$d" ]] && { bad=1; echo "  $(basename "$frame"): $result"; }
  done
  printf '%-18s largest %3d/255  %s\n' "$name" "$largest" "$([[ $bad == 0 ]] && echo PASS || echo FAIL)"
  [[ $bad == 0 ]] || failed=1
}
echo "oracle of $(head -n 1 "$ORACLE_DIR/COMMIT"), tolerance $ORACLE_TOLERANCE/255"
tail -n +2 "$ORACLE_DIR/COMMIT" | while read -r commit pattern; do echo "  settings matching $pattern from $commit"; done
while read -r name options; do
  # shellcheck disable=SC2086
  oracle_render "$build" "$out" "$name" $options
  check "$name"
done < <(oracle_settings "${1:-}")
if [[ -z "${1:-}" || "main-job" == *"${1}"* ]]; then
  oracle_render_main "$build" "$out"
  check main-job
fi
exit "$failed"
