#!/usr/bin/env bash
# Installs the Debian packages that building and testing pelmoric needs, when they are missing.
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev diffutils util-linux acl)
install_options=()
if [ "${1:-}" = "--all" ]; then
  # Fuzzing, sanitizer runtimes, benchmarks and formatting.
  packages+=(clang libclang-rt-14-dev libbenchmark-dev clang-format hyperfine time)
elif [ "${1:-}" = "--package" ]; then
  # The package workflow: cpack's Debian generator, lintian, the man page as text, the Windows
  # compiler and Wine for the zip (the Windows build runs a program of its own under Wine), and
  # pre-commit and Vim for the integrations' tests. Recommends are not needed.
  packages+=(dpkg-dev file lintian groff-base g++-mingw-w64-x86-64-posix wine wine64 pre-commit
    git vim)
  install_options+=(--no-install-recommends)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q "${install_options[@]}" "${missing[@]}"
