#!/usr/bin/env bash
# The language server in a real editor, headless: Neovim's own client (nvim_lsp_test.lua) or
# Emacs with eglot (eglot_lsp_test.el) opens the work file of a two-tree project and writes what
# it shows: the diagnostics, the buffer after a code action that edits it, the symbols. After a
# second action (the head copied to the counterpart, which is not open) the files on the disk
# must hold what the command line makes of the same requests.
#   lsp_test.sh nvim|emacs PELMORIC
# Exits 77 (skipped) when the editor is not installed.
set -euo pipefail
editor=$1
pelmoric=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)

case $editor in
  nvim) command -v nvim >/dev/null || { echo "SKIPPED: nvim is not installed (Debian: neovim)"; exit 77; } ;;
  emacs)
    command -v emacs >/dev/null || { echo "SKIPPED: emacs is not installed (Debian: emacs-nox)"; exit 77; }
    emacs --batch -q --eval "(require 'eglot)" 2>/dev/null ||
      { echo "SKIPPED: eglot is not installed (Debian: elpa-eglot)"; exit 77; } ;;
  *) echo "usage: lsp_test.sh nvim|emacs PELMORIC" >&2; exit 2 ;;
esac

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
make_project() {
  mkdir -p "$1/p/w" "$1/p/m"
  printf '{"trees": [{"work": "w", "master": "m"}], "eol": "auto"}\n' >"$1/p/pelmoric.json"
  printf '// work head\n//%%%%RaRuz:CFoo%%%%\nnew\n//%%%%EndRaRuz:CFoo%%%%\n//%%%%RaRuz:CBar%%%%\nopen\n' \
    >"$1/p/w/a.h"
  printf '// master head\n//%%%%RaRuz:CFoo%%%%\nold\n//%%%%EndRaRuz:CFoo%%%%\n' >"$1/p/m/a.h"
}
make_project "$dir/editor"
make_project "$dir/expected"
p=$dir/editor/p

# What the command line makes of the two requests, with the project's line ends.
(cd "$dir/expected/p" && "$pelmoric" --eol=auto --exit-code U w/a.h m w CFoo &&
  "$pelmoric" --eol=auto --exit-code F w/a.h m w)

cat >"$dir/diagnostics.expected" <<END
3 0 the head differs from the head of $p/m/a.h
3 1 CFoo differs from its section in $p/m/a.h
1 4 begin marker of CBar without its end marker: the operations on CBar fail
END
printf 'CFoo\nCBar\n' >"$dir/symbols.expected"

export PELMORIC_BIN=$pelmoric LSP_FILE=$p/w/a.h LSP_OUT=$dir
case $editor in
  nvim) timeout 60 nvim --headless -u NONE -i NONE -n -c "luafile $here/nvim_lsp_test.lua" ;;
  emacs) timeout 60 emacs --batch -q -l "$here/eglot_lsp_test.el" ;;
esac

status=0
check() {  # what, expected file, actual file
  if ! cmp -s "$2" "$3"; then
    echo "FAIL: $1"
    diff -u "$2" "$3" || true
    status=1
  fi
}
check "diagnostics" "$dir/diagnostics.expected" "$dir/diagnostics.txt"
check "the buffer after taking CFoo from the counterpart" "$dir/expected/p/w/a.h" "$dir/buffer.txt"
check "the work file, saved" "$dir/expected/p/w/a.h" "$p/w/a.h"
check "the counterpart after the head was copied to it" "$dir/expected/p/m/a.h" "$p/m/a.h"
check "symbols" "$dir/symbols.expected" "$dir/symbols.txt"
[ $status -eq 0 ] && echo "$editor: diagnostics, code actions and symbols as expected"
exit $status
