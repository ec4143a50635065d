#!/usr/bin/env bash
# Runs the hook of .pre-commit-hooks.yaml through pre-commit itself, in a throw-away repository
# whose config uses it twice as the README shows (heads with F, sections with L, each with its
# own alias and name). A stand-in pelmoric on the PATH
# records each command line and exits with $STATUS, so the test shows what the hook runs and
# that the run fails exactly when pelmoric says the trees differ; then the real PELMORIC_BIN
# runs it on trees in sync and out of sync, which it must leave as they were.
#   hook_test.bash SOURCE_DIR PELMORIC_BIN
set -euo pipefail
src=$(cd "$1" && pwd)
real_bin=$(readlink -f "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export PRE_COMMIT_HOME=$tmp/cache HOME=$tmp GIT_CONFIG_NOSYSTEM=1
export GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@test GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@test

git init -q "$tmp/hooks"
cp "$src/.pre-commit-hooks.yaml" "$tmp/hooks/"
git -C "$tmp/hooks" add .pre-commit-hooks.yaml
git -C "$tmp/hooks" commit -q -m hooks
rev=$(git -C "$tmp/hooks" rev-parse HEAD)

mkdir -p "$tmp/bin"
cat >"$tmp/bin/pelmoric" <<'FAKE'
#!/bin/sh
echo "$*" >>"$CALLS"
exit "$STATUS"
FAKE
chmod +x "$tmp/bin/pelmoric"
export PATH=$tmp/bin:$PATH CALLS=$tmp/calls

git init -q "$tmp/project"
cd "$tmp/project"
cat >.pre-commit-config.yaml <<CONFIG
repos:
  - repo: $tmp/hooks
    rev: $rev
    hooks:
      - id: pelmoric-tree
        alias: pelmoric-heads
        name: pelmoric heads in sync
        args: [F, work, master]
      - id: pelmoric-tree
        alias: pelmoric-sections
        name: pelmoric class sections in sync
        args: [L, work, master]
CONFIG
mkdir work master
echo 'int a;' >work/a.h
echo 'int a;' >master/a.h
echo notes >notes.txt
git add -A

passed=0
failed=0
# run NAME STATUS WANT_EXIT WANT_CALLS: one pre-commit run on what is staged.
run() {
    local name=$1 want_exit=$3 want_calls=$4 got_exit=0
    rm -f "$CALLS"
    touch "$CALLS"
    STATUS=$2 pre-commit run >"$tmp/out" 2>&1 || got_exit=$?
    if [[ $got_exit == "$want_exit" && $(cat "$CALLS") == "$want_calls" ]]; then
        ((++passed))
    else
        ((++failed))
        echo "FAIL: $name: exit $got_exit (want $want_exit), calls:"
        cat "$CALLS"
        cat "$tmp/out"
    fi
}

run 'in sync' 0 0 $'--check --tree F work master\n--check --tree L work master'
run 'out of sync' 1 1 $'--check --tree F work master\n--check --tree L work master'
run 'a request failed' 2 1 $'--check --tree F work master\n--check --tree L work master'
# Each use runs alone under its alias.
rm -f "$CALLS"
touch "$CALLS"
if STATUS=0 pre-commit run pelmoric-sections >"$tmp/out" 2>&1 &&
    [[ $(cat "$CALLS") == '--check --tree L work master' ]]; then
    ((++passed))
else
    ((++failed))
    echo 'FAIL: pre-commit run pelmoric-sections ran:'
    cat "$CALLS" "$tmp/out"
fi
git commit -q -m trees
echo more >>notes.txt
git add notes.txt
run 'no source staged' 1 0 ''

# The real program: LF trees in sync pass (the written lines would follow the files' LF).
cp "$real_bin" "$tmp/bin/pelmoric"
printf '%s\n' '// head' '//%%RaRuz:CFoo%%' 'work' '//%%EndRaRuz:CFoo%%' >work/a.h
cp work/a.h master/a.h
git add -A
if pre-commit run >"$tmp/out" 2>&1; then ((++passed)); else
    ((++failed))
    echo 'FAIL: LF trees in sync: the hook failed'
    cat "$tmp/out"
fi

# CRLF files whose heads agree and whose CFoo sections do not.
printf '%s\r\n' '// head' '//%%RaRuz:CFoo%%' 'work' '//%%EndRaRuz:CFoo%%' >work/a.h
printf '%s\r\n' '// head' '//%%RaRuz:CFoo%%' 'work' '//%%EndRaRuz:CFoo%%' >master/a.h
git add -A
if pre-commit run >"$tmp/out" 2>&1; then ((++passed)); else
    ((++failed))
    echo 'FAIL: trees in sync: the hook failed'
    cat "$tmp/out"
fi
printf '%s\r\n' '// head' '//%%RaRuz:CFoo%%' 'master' '//%%EndRaRuz:CFoo%%' >master/a.h
cp master/a.h "$tmp/master-a.h"
git add -A
if pre-commit run >"$tmp/out" 2>&1; then
    ((++failed))
    echo 'FAIL: sections out of sync: the hook passed'
elif ! grep -q 'pelmoric heads in sync\.*Passed' "$tmp/out" ||
    ! grep -q 'pelmoric class sections in sync\.*Failed' "$tmp/out" ||
    ! cmp -s master/a.h "$tmp/master-a.h"; then
    ((++failed))
    echo 'FAIL: sections out of sync: the F hook did not pass, or a file was written'
    cat "$tmp/out"
elif ! grep -qx 'master/a.h' "$tmp/out"; then
    ((++failed))
    echo 'FAIL: sections out of sync: the report does not name master/a.h'
    cat "$tmp/out"
else
    ((++passed))
fi

echo "$passed passed, $failed failed"
((failed == 0))
