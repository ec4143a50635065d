#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, ASan + UBSan) and runs every fuzz target for a
# bounded time on a copy of its seed corpus, all targets side by side. Exits non-zero when any
# target finds something; the inputs that did are kept under build/fuzz/findings/ and replayed
# once more with the operations' messages shown.
#
#   fuzz/run.sh [SECONDS]     seconds per target: the argument, else $PELMORIC_FUZZ_SECONDS,
#                             else 60
#   PELMORIC_FUZZ_TARGETS="create_class copy_file_head" fuzz/run.sh    some targets only
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-${PELMORIC_FUZZ_SECONDS:-60}}"
targets="${PELMORIC_FUZZ_TARGETS:-source_buffer create_class copy_file_head copy_class_sections}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work="$(mktemp -d "${TMPDIR:-/tmp}/pelmoric-fuzz-run-XXXXXX")"
trap 'rm -rf "$work"' EXIT
findings="build/fuzz/findings"
mkdir -p "$findings"

pids=()
for t in $targets; do
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  cp fuzz/corpus/"$t"/* "$work/$t/corpus/"
  build/fuzz/fuzz/fuzz_"$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -dict=fuzz/markers.dict -print_final_stats=1 -artifact_prefix="$work/$t/artifacts/" \
    "$work/$t/corpus" >"$work/$t/log" 2>&1 &
  pids+=($!)
done

status=0
i=0
for t in $targets; do
  rc=0
  wait "${pids[$i]}" || rc=$?
  i=$((i + 1))
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log" | tail -1)"
  found=("$work/$t/artifacts"/*)
  if [ "$rc" -ne 0 ] || [ -e "${found[0]}" ]; then
    status=1
    echo "fuzz $t: FINDING (exit $rc, ${execs:-?} executions)"
    tail -n 40 "$work/$t/log"
    for a in "${found[@]}"; do
      [ -e "$a" ] || continue
      cp "$a" "$findings/$t-$(basename "$a")"
      echo "-- kept $findings/$t-$(basename "$a"); replayed with messages:"
      PELMORIC_FUZZ_VERBOSE=1 build/fuzz/fuzz/fuzz_"$t" "$a" 2>&1 | tail -n 40 || true
    done
  else
    echo "fuzz $t: ok, ${execs:-?} executions in ${seconds} s"
  fi
done
exit "$status"
