#!/usr/bin/env bash
# Runs a Windows program under Wine, as the Windows build's tests do (CMAKE_CROSSCOMPILING_EMULATOR).
#
# The Wine prefix is PELMORIC_WINEPREFIX, or wine/ in the current folder's build tree (the folder
# holding CMakeCache.txt, found upwards). It is made on first use, with no crash dialog, no Mono
# or Gecko, no menu files and the Wine fonts. One wineserver serves every run: the first run
# starts it, and the services that Wine starts with it, with their standard streams on
# /dev/null, since they live as long as the server and would keep a caller's pipe open.
# The server ends PELMORIC_WINE_PERSIST seconds (default 120) after its last program.
# DISPLAY is dropped unless PELMORIC_WINE_DISPLAY names one: without a display a message box
# returns at once.
set -euo pipefail

wine_dir=/usr/lib/wine
if [ -z "${PELMORIC_WINEPREFIX:-}" ]; then
  dir=$PWD
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ -f "$dir/CMakeCache.txt" ] || { echo "wine-run.sh: no build folder above $PWD" >&2; exit 125; }
  PELMORIC_WINEPREFIX=$dir/wine
fi
export WINEPREFIX=$PELMORIC_WINEPREFIX
export WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d'
export HOME=$WINEPREFIX-home
if [ -n "${PELMORIC_WINE_DISPLAY:-}" ]; then export DISPLAY=$PELMORIC_WINE_DISPLAY; else unset DISPLAY; fi
mkdir -p "$HOME"

start_wine() {
  if [ ! -f "$WINEPREFIX/.pelmoric-ready" ]; then
    "$wine_dir/wine64" wineboot -i
    "$wine_dir/wine64" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
    "$wine_dir/wine64" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f
    cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
    "$wine_dir/wineserver" -w
    touch "$WINEPREFIX/.pelmoric-ready"
  fi
  # Status 2: a server already runs for this prefix.
  if "$wine_dir/wineserver" -p"${PELMORIC_WINE_PERSIST:-120}"; then "$wine_dir/wine64" wineboot; fi
}

# The lock's descriptor is not passed on: the server and the services would hold it.
(
  flock 9
  start_wine </dev/null >>"$WINEPREFIX-start.log" 2>&1 9>&- || true
) 9>"$WINEPREFIX.lock"

exec "$wine_dir/wine64" "$@"
