#!/usr/bin/env bash
# Builds and runs every test: the Linux suite (release preset), the Windows suite under Wine
# (windows preset) and the package checks with the editor, completion and pre-commit tests
# (package preset). Stops at the first failure. tools/deps.sh --tests installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each Wine prefix lives in its build folder; its server ends with this script.
trap 'for prefix in build/windows/wine build/package/windows/wine; do
        WINEPREFIX=$PWD/$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
      done' EXIT

echo "== tests (Linux, release)"
cmake --workflow --preset test
echo "== tests (Windows, under Wine)"
cmake --workflow --preset windows
echo "== packages (Debian package, Windows zip) and integrations"
cmake --workflow --preset package
