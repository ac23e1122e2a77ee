#!/usr/bin/env bash
# ctest in a sanitizer build folder (the current directory), arguments passed on.
# LeakSanitizer's tracer now and then crashes while it stops the threads at exit ("Tracer caught
# signal 11 ... LeakSanitizer has encountered a fatal error"): a fault of the tool, known upstream,
# that says nothing about leaks. When every failed test failed only that way, those tests run once
# more and must pass; any other failure stands.
set -uo pipefail

ctest "$@" && exit 0
status=$?

failed=Testing/Temporary/LastTestsFailed.log
log=Testing/Temporary/LastTest.log
[[ -s $failed && -f $log ]] || exit "$status"

while IFS=: read -r _ name; do
  # The test's block in the log runs from its "N/M Test: name" line to its "end time" line.
  if ! awk -v name="$name" '
      /^[0-9]+\/[0-9]+ Test: / { inside = (substr($0, index($0, "Test: ") + 6) == name); next }
      inside && /end time:/ { inside = 0 }
      inside && /LeakSanitizer has encountered a fatal error/ { found = 1 }
      END { exit !found }' "$log"; then
    exit "$status"
  fi
done < "$failed"

echo "LeakSanitizer's tracer crashed in: $(cut -d: -f2 "$failed" | tr '\n' ' ')- running them once more"
exec ctest "$@" --rerun-failed
