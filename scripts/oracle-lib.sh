# Shared by oracle.sh and oracle-check.sh: the reference settings and how one is rendered.
# Sourced, not run.
ORACLE_DIR=tests/oracle
ORACLE_FRAMES=(10 20 32)
ORACLE_TOLERANCE=2
# The shader time follows the host's frame times, not the wall clock, so a render repeats exactly.
export FX_VAVI_CLOCK=1

# Prints "name options..." for every setting whose name matches the grep pattern $1.
oracle_settings() {
  grep -v '^#' "$ORACLE_DIR/settings.txt" | grep -v '^[[:space:]]*$' | grep -E -- "^[^ ]*${1:-}[^ ]*( |$)" || true
}

# oracle_render BUILD_DIR OUT_DIR NAME [@N,N,...] OPTIONS...: the kept frames of one setting in
# OUT_DIR/NAME/; a first option "@3,4,5" keeps those frames instead of ORACLE_FRAMES.
oracle_render() {
  local build="$1" out="$2" name="$3"
  shift 3
  local frames=("${ORACLE_FRAMES[@]}")
  if [[ "${1:-}" == @* ]]; then
    IFS=, read -r -a frames <<<"${1#@}"
    shift
  fi
  local last=0 f
  for f in "${frames[@]}"; do if ((f > last)); then last="$f"; fi; done
  local scratch
  scratch="$(mktemp -d)"
  # shellcheck disable=SC2068 # the options are words on purpose
  "$build/host/vexhost" render "$build/VexSunwraith.so" --out "$scratch" --size 640x360 --frames "$last" \
    --background none $@ >/dev/null 2>"$scratch/log" || { cat "$scratch/log" >&2; rm -rf "$scratch"; return 1; }
  mkdir -p "$out/$name"
  for f in "${frames[@]}"; do
    cp "$scratch/$(printf 'frame_%04d.png' "$f")" "$out/$name/"
  done
  rm -rf "$scratch"
}

# oracle_render_main BUILD_DIR OUT_DIR: the main job's frames 8, 16 and 24 and its contact sheet.
oracle_render_main() {
  local build="$1" out="$2" scratch
  scratch="$(mktemp -d)"
  "$build/host/vexhost" render "$build/VexSunwraith.so" --out "$scratch" --size 960x540 --frames 24 --sheet \
    >/dev/null 2>"$scratch/log" || { cat "$scratch/log" >&2; rm -rf "$scratch"; return 1; }
  mkdir -p "$out/main-job"
  cp "$scratch"/frame_0008.png "$scratch"/frame_0016.png "$scratch"/frame_0024.png "$scratch"/sheet.png \
    "$out/main-job/"
  rm -rf "$scratch"
}
