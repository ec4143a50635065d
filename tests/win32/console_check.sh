#!/usr/bin/env bash
# pelmoric.exe's text on a console and redirected: a name with letters beyond ASCII shows as
# it is on a console (which Wine gives a program started on a terminal: script(1) makes one
# here), whatever the console's code page, and arrives as UTF-8 bytes in a file or a pipe.
# Exits 77 (skipped) when script(1) is missing.
#   console_check.sh WINE_RUN PELMORIC.EXE
set -uo pipefail

wine_run=$1
exe=$2
command -v script >/dev/null || { echo "no script(1)"; exit 77; }

# The Wine prefix is the build folder's, found from where the test starts.
if [ -z "${PELMORIC_WINEPREFIX:-}" ]; then
  dir=$PWD
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  export PELMORIC_WINEPREFIX=$dir/wine
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
name='Ünïcödé/Föö.h'  # in a folder that does not exist: the request fails and names it
message="Creation of CFoo in $name not possible"

fail() { echo "FAIL: $*"; exit 1; }

# Redirected: the bytes are UTF-8, standard error and standard output alike.
"$wine_run" "$exe" H "$name" - CFoo 2>err.txt </dev/null
grep -qF "$message" err.txt || fail "standard error in a file: $(od -c err.txt | head -5)"
"$wine_run" "$exe" --diff H Föö.h - CFoo >out.txt 2>/dev/null </dev/null
grep -qxF "+++ b/Föö.h" out.txt || fail "standard output in a file: $(od -c out.txt | head -5)"

# On a console. The console's drawing is read back without its escape sequences and line
# ends; raw UTF-8 bytes would come back in the console's code page ("Ã\u009c..." for "Ü").
on_console() {
  script -qec "$(printf '%q ' "$wine_run" "$exe" "$@") </dev/null" /dev/null </dev/null |
    sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d '\r'
}
on_console H "$name" - CFoo >console.txt
grep -qF "$name" console.txt || fail "standard error on a console: $(od -c console.txt | head -8)"
on_console --diff H Föö.h - CFoo >console.txt
grep -qF "b/Föö.h" console.txt || fail "standard output on a console: $(od -c console.txt | head -8)"
echo "console and redirected text are UTF-8"
