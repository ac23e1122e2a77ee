#!/usr/bin/env bash
# Writes the VJ's manual, docs/manual.md, and its pictures in docs/strips/, from the plug-in
# itself: its parameters (names, ranges, defaults, options, in the host's order) come from the
# built plug-in through build/host/vexdoc, what each does from manual/parameters.txt, and every
# picture is rendered by build/host/vexhost from the built-in sample clip on the host's clock
# (FX_VAVI_CLOCK), so a rerun writes the same files. Builds first when there is no build.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
started=$(date +%s)
if [ ! -x "$build/host/vexdoc" ] || [ ! -x "$build/host/vexhost" ]; then BUILD_DIR="$build" bash scripts/build.sh; fi
plugin="$build/VexSunwraith.so"
export FX_VAVI_CLOCK=1

size=480x270
still=24                 # the frame of the still strips: the figure waves, just before its step
motion=(34 40 46 52 58)  # frames of the motion strips: in the step (24 to 40), its stop and after
table=manual/parameters.txt

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/host/vexdoc" params "$plugin" >"$work/params.tsv"
version="$("$build/host/vexhost" --version)"
version="${version#vexhost }"

# The words of $1 with single blanks between them.
words() {
  local w
  read -r -a w <<<"$1"
  echo "${w[*]}"
}

declare -A display kind default minimum maximum elements with values moving prose
order=()
while IFS=$'\t' read -r name disp type def lo hi elems; do
  order+=("$name")
  display[$name]="$disp"
  default[$name]="$def"
  minimum[$name]="$lo"
  maximum[$name]="$hi"
  elements[$name]="$elems"
  kind[$name]=$([ -n "$elems" ] && echo option || echo range)
  [ "$type" = 10 ] || [ -n "$elems" ] ||
    { echo "manual.sh: $name has FFGL type $type, which the manual cannot show" >&2; exit 1; }
done <"$work/params.tsv"

while IFS= read -r line; do
  [[ -z "$line" || "$line" == \#* ]] && continue
  IFS='|' read -r name set vals mov text <<<"$line"
  name="$(words "$name")"
  with[$name]="$(words "$set")"
  values[$name]="$(words "$vals")"
  moving[$name]="$(words "$mov")"
  prose[$name]="$(words "$text")"
done <"$table"

for name in "${order[@]}"; do
  [ -n "${prose[$name]:-}" ] || { echo "manual.sh: $table has no row for the parameter $name" >&2; exit 1; }
done

# The name of an option's element for a value, else the value itself.
shown() {
  local name="$1" value="$2" pair
  local IFS='|'
  for pair in ${elements[$name]}; do
    if [ "${pair%%=*}" = "$value" ]; then
      echo "${pair#*=}"
      return
    fi
  done
  echo "$value"
}

same() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 == b + 0) }'; }

# A strip's values: the table's, else five steps across the range.
strip_values() {
  local name="$1"
  if [ "${values[$name]}" != - ]; then
    echo "${values[$name]}"
  else
    awk -v lo="${minimum[$name]}" -v hi="${maximum[$name]}" \
      'BEGIN { for (i = 0; i < 5; ++i) printf "%s%g", (i ? " " : ""), lo + (hi - lo) * i / 4; print "" }'
  fi
}

# A run is one render of the sample clip with some settings; runs with the same settings are shared.
# run_of NAME VALUE sets `run` to the run's key: its folder under $work/runs.
declare -A run_sets run_frames
run_of() {
  local name="$1" value="$2" sets="${with[$1]}"
  [ "$sets" = - ] && sets=""
  same "$value" "${default[$name]}" || sets="$sets $name=$value"
  sets="$(words "$sets")"
  run="$(echo "$sets" | md5sum | cut -c1-12)"
  run_sets[$run]="$sets"
}
need() {  # need KEY FRAME: the run must reach FRAME
  if [ "${run_frames[$1]:-0}" -lt "$2" ]; then run_frames[$1]="$2"; fi
}

# First pass: which runs, and how far each must go.
# A parameter with motion values gets the motion strip, and a still strip only when its values are
# given; every other parameter gets the still strip.
has_still() { [ "${moving[$1]}" = - ] || [ "${values[$1]}" != - ]; }
for name in "${order[@]}"; do
  if [ "${moving[$name]}" != - ]; then
    for v in ${moving[$name]}; do run_of "$name" "$v"; need "$run" "${motion[-1]}"; done
  fi
  if has_still "$name"; then
    for v in $(strip_values "$name"); do run_of "$name" "$v"; need "$run" "$still"; done
  fi
done

count=0
for key in "${!run_frames[@]}"; do
  args=()
  for s in ${run_sets[$key]}; do args+=(--set "$s"); done
  "$build/host/vexhost" render "$plugin" --size "$size" --frames "${run_frames[$key]}" --out "$work/runs/$key" \
    "${args[@]}" >/dev/null 2>"$work/log" || { cat "$work/log" >&2; exit 1; }
  count=$((count + 1))
done
rendered=$(date +%s)

frame() { printf '%s/runs/%s/frame_%04d.png' "$work" "$1" "$2"; }
file_of() { echo "$1" | tr 'A-Z_' 'a-z-'; }

mkdir -p "$work/strips"
{
  echo "# Vex Sunwraith $version: the VJ's manual"
  echo
  echo "<!-- Written by scripts/manual.sh from the plug-in and manual/; do not edit by hand. -->"
  echo
  cat manual/intro.md
  echo
  echo "## The parameters"
  echo
  echo "In the order the host lists them. In the pictures \`*\` marks the default value."
  index=0
  for name in "${order[@]}"; do
    index=$((index + 1))
    disp="${display[$name]}"
    file="$(file_of "$name")"
    echo
    echo "### $index. $disp (\`$name\`)"
    echo
    echo "${prose[$name]}"
    echo
    if [ "${kind[$name]}" = option ]; then
      list=""
      IFS='|' read -r -a pairs <<<"${elements[$name]}"
      for pair in "${pairs[@]}"; do list="$list${list:+, }\"${pair#*=}\""; done
      echo "Options $list; default \"$(shown "$name" "${default[$name]}")\"."
    else
      echo "Range ${minimum[$name]} to ${maximum[$name]}, default ${default[$name]}."
    fi
    if [ "${with[$name]}" != - ]; then
      said=""
      for s in ${with[$name]}; do
        other="${s%%=*}"
        value="$(shown "$other" "${s#*=}")"
        [ "${kind[$other]}" = option ] && value="\"$value\""
        said="$said${said:+, }${display[$other]} $value"
      done
      echo "Shown with $said."
    fi
    if has_still "$name"; then
      cells=()
      shown_values=""
      for v in $(strip_values "$name"); do
        run_of "$name" "$v"
        mark=""; same "$v" "${default[$name]}" && mark=" *"
        shown_values="$shown_values${shown_values:+, }$(shown "$name" "$v")"
        label="$(shown "$name" "$v")"
        [ "${kind[$name]}" = option ] || label="$disp $v"
        cells+=("$label$mark" "$(frame "$run" "$still")")
      done
      n=$((${#cells[@]} / 2))
      "$build/host/vexdoc" sheet "$work/strips/$file.jpg" $((n <= 6 ? n : (n + 1) / 2)) "${cells[@]}"
      echo
      echo "![$disp at $shown_values](strips/$file.jpg)"
    fi
    if [ "${moving[$name]}" != - ]; then
      cells=()
      shown_values=""
      for v in ${moving[$name]}; do
        run_of "$name" "$v"
        mark=""; same "$v" "${default[$name]}" && mark=" *"
        shown_values="$shown_values${shown_values:+, }$(shown "$name" "$v")"
        for f in "${motion[@]}"; do cells+=("$disp $(shown "$name" "$v")$mark, frame $f" "$(frame "$run" "$f")"); done
      done
      "$build/host/vexdoc" sheet "$work/strips/$file-motion.jpg" "${#motion[@]}" "${cells[@]}"
      echo
      echo "In motion, one row for each of $shown_values; frames ${motion[0]} to ${motion[-1]}, a fifth of a"
      echo "second apart: the figure steps sideways from frame 24 to 40, then stands."
      echo
      echo "![$disp at $shown_values, frames ${motion[0]} to ${motion[-1]}](strips/$file-motion.jpg)"
    fi
  done
  echo
  cat manual/host.md
} >"$work/manual.md"

mkdir -p docs
rm -rf docs/strips
mv "$work/strips" docs/strips
mv "$work/manual.md" docs/manual.md
ended=$(date +%s)
echo "wrote docs/manual.md on ${#order[@]} parameters with $(find docs/strips -name "*.jpg" | wc -l) strips in docs/strips/ ($(du -sh docs | cut -f1) in docs/);" \
  "$count renders in $((rendered - started)) s, $((ended - started)) s in all"
