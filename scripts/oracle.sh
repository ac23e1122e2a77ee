#!/usr/bin/env bash
# Renders the reference frames ("the oracle") from a named commit into tests/oracle/: every setting
# of tests/oracle/settings.txt and the main job's frames. Run once, from the code as it stood before
# a change that must keep the picture; the frames are never edited by hand nor rendered from the
# changed code. scripts/oracle-check.sh compares a build with them. With a PATTERN only the settings
# whose names match it are rendered (settings added later), and tests/oracle/COMMIT gains a line
# naming the commit and the pattern.
#   bash scripts/oracle.sh COMMIT [PATTERN]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/oracle-lib.sh
commit="$(git rev-parse --verify "${1:?usage: oracle.sh COMMIT}^{commit}")"
bash scripts/install-deps.sh
tree="$(mktemp -d)/tree"
git worktree add --detach "$tree" "$commit" >/dev/null
trap 'git worktree remove --force "$tree"' EXIT
cmake -S "$tree" -B "$tree/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$tree/build" -j"$(nproc)" --target VexSunwraith vexhost-cli >/dev/null
pattern="${2:-}"
[[ -n "$pattern" ]] || find "$ORACLE_DIR" -mindepth 1 -maxdepth 1 -type d -exec rm -rf {} +
while read -r name options; do
  echo "rendering $name"
  rm -rf "${ORACLE_DIR:?}/$name"
  # shellcheck disable=SC2086
  oracle_render "$tree/build" "$ORACLE_DIR" "$name" $options
done < <(oracle_settings "$pattern")
if [[ -n "$pattern" ]]; then
  echo "$commit $pattern" >> "$ORACLE_DIR/COMMIT"
  echo "settings matching $pattern rendered from $commit into $ORACLE_DIR/"
  exit 0
fi
echo "rendering the main job"
oracle_render_main "$tree/build" "$ORACLE_DIR"
echo "$commit" > "$ORACLE_DIR/COMMIT"
echo "oracle of $commit written to $ORACLE_DIR/"
