#!/usr/bin/env bash
# Inspects the packages a `package` build wrote: the Debian package's file list, modes, owners,
# control fields and file contents, and lintian's verdict on it (no errors; its warnings are
# printed); then, when a zip is named, the Windows zip's file list, and its pelmoric.exe run
# under Wine.
#   check-package.sh SOURCE_DIR BUILD_DIR VERSION [ZIP]
set -euo pipefail
src=$1 build=$2 version=$3 zip=${4:-}
version_wanted=$version
arch=$(dpkg --print-architecture)
deb=$build/pelmoric_${version}_${arch}.deb
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

[[ -f $deb ]] || { echo "FAIL: no $deb (run cpack --preset package first)"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Every file, with its mode and owner; directories are only the ones leading to them.
want_files='-rwxr-xr-x root/root ./usr/bin/pelmoric
-rw-r--r-- root/root ./usr/share/bash-completion/completions/pelmoric
-rw-r--r-- root/root ./usr/share/doc/pelmoric/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/pelmoric/copyright
-rw-r--r-- root/root ./usr/share/doc/pelmoric/editors.md.gz
-rw-r--r-- root/root ./usr/share/man/man1/pelmoric.1.gz'
got_files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | LC_ALL=C sort -k3)
[[ $got_files == "$want_files" ]] || fail "files in the package:"$'\n'"$got_files"$'\n'"expected:"$'\n'"$want_files"
bad_dirs=$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root") { print }')
[[ -z $bad_dirs ]] || fail "directories not drwxr-xr-x root/root:"$'\n'"$bad_dirs"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == pelmoric ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture: $(field Architecture)"
# The dependencies are the shared libraries the binary loads, as dpkg-shlibdeps finds them.
[[ $(field Depends) =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] || fail "Depends: $(field Depends)"

dpkg-deb -x "$deb" "$tmp/root"
[[ $("$tmp/root/usr/bin/pelmoric" --version) == "pelmoric $version" ]] || fail "pelmoric --version"
cmp -s <(gzip -dc "$tmp/root/usr/share/man/man1/pelmoric.1.gz") "$src/docs/pelmoric.1" ||
    fail "the man page is not docs/pelmoric.1"
cmp -s "$tmp/root/usr/share/bash-completion/completions/pelmoric" "$src/tools/completion/pelmoric.bash" ||
    fail "the completion is not tools/completion/pelmoric.bash"
cmp -s <(gzip -dc "$tmp/root/usr/share/doc/pelmoric/editors.md.gz") "$src/docs/editors.md" ||
    fail "the editors' guide is not docs/editors.md"
# The language server is the same program: initialize, shutdown and exit on its standard input.
lsp_session() {
    local message
    for message in '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{}}' \
        '{"jsonrpc":"2.0","id":2,"method":"shutdown"}' '{"jsonrpc":"2.0","method":"exit"}'; do
        printf 'Content-Length: %d\r\n\r\n%s' "${#message}" "$message"
    done
}
lsp_answers() {  # the program's output and exit status: both answers, status 0
    [[ $2 == 0 && $1 == *'"serverInfo":{"name":"pelmoric","version":"'"$version_wanted"'"}'* &&
        $1 == *'{"id":2,"jsonrpc":"2.0","result":null}'* ]]
}
answers=$(lsp_session | "$tmp/root/usr/bin/pelmoric" --lsp) && status=0 || status=$?
lsp_answers "$answers" "$status" || fail "pelmoric --lsp: $answers (status $status)"
top=$(gzip -dc "$tmp/root/usr/share/doc/pelmoric/changelog.gz" | head -n 1)
[[ $top == "pelmoric ($version) "* ]] || fail "the changelog's last entry is not $version: $top"

# lintian runs on a copy, as it unpacks beside it; errors fail, warnings are shown.
cp "$deb" "$tmp/"
if ! lintian --fail-on error --display-info "$tmp/${deb##*/}" >"$tmp/lintian.txt" 2>&1; then
    fail "lintian:"
fi
cat "$tmp/lintian.txt"

if [[ -n $zip ]]; then
    [[ -f $zip ]] || fail "no $zip"
    folder=$(basename "$zip" .zip)
    want_zip="$folder/README.md
$folder/editors.md
$folder/pelmoric.exe
$folder/pelmoric.txt
$folder/pelmoricw.exe"
    got_zip=$(cd "$tmp" && cmake -E tar tf "$zip" | grep -v '/$' | LC_ALL=C sort)
    [[ $got_zip == "$want_zip" ]] || fail "files in the zip:"$'\n'"$got_zip"
    mkdir "$tmp/zip"
    (cd "$tmp/zip" && cmake -E tar xf "$zip")
    for exe in pelmoric.exe pelmoricw.exe; do
        [[ $(head -c 2 "$tmp/zip/$folder/$exe") == MZ ]] || fail "$exe is not a Windows program"
    done
    # The zip's console program runs (under Wine, in the Windows build's prefix).
    version=$(PELMORIC_WINEPREFIX=$build/windows/wine "$src/tools/wine-run.sh" \
        "$tmp/zip/$folder/pelmoric.exe" --version | tr -d '\r')
    [[ $version == "pelmoric $version_wanted" ]] || fail "pelmoric.exe --version: $version"
    cmp -s "$tmp/zip/$folder/README.md" "$src/README.md" || fail "README.md differs"
    cmp -s "$tmp/zip/$folder/editors.md" "$src/docs/editors.md" || fail "editors.md differs"
    answers=$(lsp_session | PELMORIC_WINEPREFIX=$build/windows/wine "$src/tools/wine-run.sh" \
        "$tmp/zip/$folder/pelmoric.exe" --lsp) && status=0 || status=$?
    lsp_answers "$answers" "$status" || fail "pelmoric.exe --lsp: $answers (status $status)"
    grep -q '^NAME' "$tmp/zip/$folder/pelmoric.txt" && ! grep -q $'\b' "$tmp/zip/$folder/pelmoric.txt" ||
        fail "pelmoric.txt is not the man page as plain text"
fi

((failed == 0)) && echo "package contents: ok"
exit $failed
