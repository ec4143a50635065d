#!/usr/bin/env bash
# Installs the Debian packages that building and testing pelmoric needs, when they are missing.
set -euo pipefail

# --windows: the Windows build (mingw-w64 with the posix thread model; googletest's sources,
# which libgtest-dev brings) and Wine for its tests, Xvfb and xdotool for the message-box check.
# --package: cpack's Debian generator, lintian, the man page as text, the Windows compiler and
# Wine for the zip (the Windows build runs a program of its own under Wine), and pre-commit and
# Vim for the integrations' tests. --tests: both, and Neovim and Emacs with eglot for the
# language server's editor tests: what tools/test.sh needs for every test.
# The recommends of these (mesa, gstreamer, ...) are not needed.
packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libxxhash-dev diffutils util-linux acl
          nlohmann-json3-dev)
windows=(g++-mingw-w64-x86-64-posix wine wine64 xvfb xdotool fonts-wine)
package=(dpkg-dev file lintian groff-base g++-mingw-w64-x86-64-posix wine wine64 pre-commit git vim)
editors=(neovim emacs-nox elpa-eglot)
no_recommends=()
case "${1:-}" in
  --all)
    # Fuzzing, sanitizer runtimes, benchmarks and formatting.
    packages+=(clang libclang-rt-14-dev libbenchmark-dev clang-format hyperfine time)
    ;;
  --windows) no_recommends=("${windows[@]}") ;;
  --package) no_recommends=("${package[@]}") ;;
  --tests) no_recommends=("${windows[@]}" "${package[@]}" "${editors[@]}") ;;
esac

is_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing=()
for p in "${packages[@]}"; do is_installed "$p" || missing+=("$p"); done
missing_plain=()
for p in "${no_recommends[@]}"; do is_installed "$p" || missing_plain+=("$p"); done
[ ${#missing[@]} -eq 0 ] && [ ${#missing_plain[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing: ${missing[*]} ${missing_plain[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
[ ${#missing[@]} -eq 0 ] || $sudo apt-get install -y -q "${missing[@]}"
[ ${#missing_plain[@]} -eq 0 ] || $sudo apt-get install -y -q --no-install-recommends "${missing_plain[@]}"
