#!/usr/bin/env bash
# pelmoricw.exe on a display: a failing request shows its two boxes in order, each a window
# titled "Pelmoric Windows Application" that Return closes, and the program then ends with
# status 0. Runs on a private Xvfb display; exits 77 (skipped) when Xvfb or xdotool is missing.
#   gui_check.sh WINE_RUN PELMORICW.EXE
set -uo pipefail

wine_run=$1
exe=$2
caption="Pelmoric Windows Application"
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "no Xvfb or xdotool"; exit 77; }

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" </dev/null >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=:$(cat "$work/display")

fail() { echo "FAIL: $*"; [ -f "$work/out" ] && sed 's/^/  program: /' "$work/out"; exit 1; }

box_ids() { xdotool search --name "^$caption\$" 2>/dev/null; }
wait_for_box_other_than() {
  for _ in $(seq 200); do
    for id in $(box_ids); do [ "$id" != "$1" ] && { echo "$id"; return 0; }; done
    kill -0 "$program" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# Wine's processes keep the streams they were given: none of them may be this script's pipe.
start_program() {
  PELMORIC_WINE_DISPLAY=$DISPLAY "$wine_run" "$exe" L "$work/nothere/Foo.h" "$work/x" "$work/y" \
    CFoo </dev/null >"$work/out" 2>&1 &
  program=$!
}

# Wine's desktop process outlives the last program of a run by a second or so, and keeps the
# display it started with: a program started meanwhile after one without a display shows its
# boxes nowhere. Such a run ends at once without a box, and is tried again.
for attempt in 1 2 3; do
  start_program
  first=$(wait_for_box_other_than none) && break
  wait "$program"
  [ "$attempt" -lt 3 ] && sleep 2
done
[ -n "${first:-}" ] || fail "no first box"
# Return closes the file-error box; the failure box follows. Wine passes the key's release on
# to the box that has the focus then, so the release is sent once the second box is there.
xdotool keydown --window "$first" Return
second=$(wait_for_box_other_than "$first") || fail "no second box after the first"
xdotool keyup --window "$second" Return 2>/dev/null
for _ in $(seq 100); do
  kill -0 "$program" 2>/dev/null || break
  for id in $(box_ids); do xdotool key --window "$id" Return 2>/dev/null; done
  sleep 0.1
done
kill -0 "$program" 2>/dev/null && { kill "$program"; fail "still running after its boxes"; }
wait "$program"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q "nothere" "$work/out" || fail "no file error detail on standard error"
echo "two boxes shown and closed with Return; exit status 0"
