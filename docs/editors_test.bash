#!/usr/bin/env bash
# Runs the editor entries of docs/editors.md with the built pelmoric and checks that each gives
# the files of the request it stands for: the Visual Studio argument lines and the VS Code tasks
# with their macros filled in, the Vim commands in vim -es, on trees in a folder whose name has a
# blank; and that with nothing selected the entries that take a class write nothing. Given a Windows build folder, the
# Visual Studio lines run once more with its pelmoricw.exe under Wine, on Windows paths. The
# Emacs code is checked for form only (balanced, each command on its letter), as Emacs is not
# installed for the tests.
#   editors_test.bash SOURCE_DIR PELMORIC_BIN [WINDOWS_BUILD_DIR]
set -uo pipefail
src=$1
doc=$src/docs/editors.md
bin=$2
windows=${3:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
passed=0
failed=0
ok() { ((++passed)); }
fail() {
    ((++failed))
    echo "FAIL: $*"
}

# The fenced block of language $1 in the document.
block() { awk -v lang="$1" '$0 == "```" lang { on = 1; next } on && $0 == "```" { exit } on' "$doc"; }

# A fresh pair of trees in $1: work/Foo.h and master/Foo.h differ in their heads and in the
# sections of CFoo, so every letter changes its target.
make_trees() {
    mkdir -p "$1/work" "$1/master"
    printf '%s\r\n' '// work head' '//%%RaRuz:CFoo%%' 'work body' '//%%EndRaRuz:CFoo%%' >"$1/work/Foo.h"
    printf '%s\r\n' '// master head' '//%%RaRuz:CFoo%%' 'master body' '//%%EndRaRuz:CFoo%%' >"$1/master/Foo.h"
}

# The request each letter stands for, run on trees of its own: the expected files.
for letter in H A F G L U; do
    dir=$tmp/want/$letter
    make_trees "$dir"
    case $letter in
        [HA]) "$bin" --exit-code "$letter" "$dir/work/Foo.h" - CFoo ;;
        [FG]) "$bin" --exit-code "$letter" "$dir/work/Foo.h" "$dir/master" "$dir/work" ;;
        [LU]) "$bin" --exit-code "$letter" "$dir/work/Foo.h" "$dir/master" "$dir/work" CFoo ;;
    esac || fail "the request $letter failed"
done

# same LETTER DIR WHAT: the trees in DIR are those of LETTER's request (which changed them).
same() {
    local want=$tmp/want/$1 got=$2
    make_trees "$tmp/before"
    if ! diff -r "$want" "$got" >/dev/null; then
        fail "$3: the files differ from those of the request $1"
    elif diff -r "$tmp/before" "$got" >/dev/null; then
        fail "$3: nothing changed"
    else
        ok
    fi
    rm -rf "$tmp/before"
}

# unchanged DIR WHAT: the trees in DIR are as make_trees made them.
unchanged() {
    make_trees "$tmp/before"
    if diff -r "$tmp/before" "$1" >/dev/null; then ok; else fail "$2: a file changed"; fi
    rm -rf "$tmp/before"
}

# Visual Studio: the Arguments column, with $(ItemPath), $(SolutionDir), $(CurText) and the
# other root filled in. It is one command line: on Linux the options in front go as arguments
# and the request as one argument, which pelmoric reads as the Windows program reads the rest
# of its command line. Under Wine the words go one by one, without their quotes, and Wine quotes
# them again; its paths have no blank, as Wine would double a backslash before a closing quote.
# run_vs SUFFIX PATH_FORM BASE CLASS PROGRAM...: PATH_FORM turns a path into the program's form;
# an empty CLASS stands for nothing selected.
linux_path() { printf '%s' "$1"; }
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
linux_words() {
    words=()
    local line=$1
    while [[ $line == -* ]]; do
        words+=("${line%% *}")
        line=${line#* }
    done
    words+=("$line")
}
windows_words() {
    words=()
    local line=$1 word= quoted=0 ch i
    for ((i = 0; i < ${#line}; i++)); do
        ch=${line:i:1}
        if [[ $ch == '"' ]]; then
            quoted=$((!quoted))
        elif [[ $ch == ' ' ]] && ((!quoted)); then
            words+=("$word")
            word=
        else
            word+=$ch
        fi
    done
    words+=("$word")
}
run_vs() {
    local suffix=$1 form=$2 base=$3 class=$4 n=0 title command arguments letter dir
    shift 4
    while IFS='|' read -r _ title command arguments _; do
        arguments=$(sed 's/^ *`//; s/` *$//' <<<"$arguments")
        letter=${arguments#--require-class }
        letter=${letter%% *}
        dir=$base/$letter
        make_trees "$dir"
        arguments=${arguments//'$(ItemPath)'/$($form "$dir/work/Foo.h")}
        arguments=${arguments//'$(SolutionDir)'/$($form "$dir/work/")}
        arguments=${arguments//'$(CurText)'/$class}
        arguments=${arguments//'C:\Master\'/$($form "$dir/master/")}
        [[ $command == *'pelmoricw.exe`'* ]] || fail "Visual Studio $title: not pelmoricw.exe"
        ${form%_path}_words "$arguments"
        "$@" "${words[@]}" 2>/dev/null
        if [[ -n $class || $letter == [FG] ]]; then
            same "$letter" "$dir" "Visual Studio$suffix $title"
        else
            unchanged "$dir" "Visual Studio$suffix $title, nothing selected"
        fi
        ((++n))
    done < <(grep '^| pelmoric &' "$doc")
    ((n == 6)) && ok || fail "Visual Studio$suffix: $n entries, not 6"
}
run_vs '' linux_path "$tmp/vs dir" CFoo "$bin"
run_vs ', nothing selected' linux_path "$tmp/vs empty" '' "$bin"
if [[ -n $windows ]]; then
    export PELMORIC_WINEPREFIX=$windows/wine
    run_vs ' (pelmoricw.exe)' windows_path "$tmp/vs-windows" CFoo \
        "$src/tools/wine-run.sh" "$windows/pelmoricw.exe"
fi

# VS Code: each task's command and args, read with cmake's JSON parser, macros filled in.
block json >"$tmp/tasks.json"
cat >"$tmp/tasks.cmake" <<'CMAKE'
file(READ ${FILE} json)
string(JSON count LENGTH "${json}" tasks)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON type GET "${json}" tasks ${i} type)
  string(JSON command GET "${json}" tasks ${i} command)
  string(JSON nargs LENGTH "${json}" tasks ${i} args)
  math(EXPR lastarg "${nargs} - 1")
  set(line "${type}\t${command}")
  foreach(j RANGE ${lastarg})
    string(JSON arg GET "${json}" tasks ${i} args ${j})
    string(APPEND line "\t${arg}")
  endforeach()
  message("${line}")
endforeach()
string(JSON input GET "${json}" inputs 0 id)
message("input\t${input}")
CMAKE
# run_code BASE CLASS: every task on trees under BASE, CLASS the selected text (empty: none).
run_code() {
    local base=$1 class=$2 n=0 letter dir arg
    while IFS=$'\t' read -ra task; do
        if [[ ${task[0]} == input ]]; then
            [[ ${task[1]} == otherRoot ]] && ok || fail "VS Code: the input is ${task[1]}"
            continue
        fi
        [[ ${task[0]} == process && ${task[1]} == pelmoric ]] || fail "VS Code: task ${task[*]}"
        letter=
        for arg in "${task[@]:2}"; do [[ -z $letter && $arg != -* ]] && letter=$arg; done
        dir=$base/$letter
        make_trees "$dir"
        args=()
        for arg in "${task[@]:2}"; do
            arg=${arg//'${file}'/$dir/work/Foo.h}
            arg=${arg//'${workspaceFolder}'/$dir/work}
            arg=${arg//'${input:otherRoot}'/$dir/master}
            arg=${arg//'${selectedText}'/$class}
            args+=("$arg")
        done
        "$bin" "${args[@]}" 2>/dev/null
        if [[ -n $class || $letter == [FG] ]]; then
            same "$letter" "$dir" "VS Code task $letter"
        else
            unchanged "$dir" "VS Code task $letter, nothing selected"
        fi
        ((++n))
    done < <(cmake -DFILE="$tmp/tasks.json" -P "$tmp/tasks.cmake" 2>&1)
    ((n == 6)) && ok || fail "VS Code: $n tasks, not 6"
}
run_code "$tmp/code dir" CFoo
run_code "$tmp/code empty" ''

# Vim: each command in vim -es on work/Foo.h, the cursor on the class name for the commands
# that take the word under it; the buffer must hold the new text afterwards.
block vim >"$tmp/pelmoric.vim"
for letter in H A F G L U; do
    dir="$tmp/vim dir/$letter"
    make_trees "$dir"
    (cd "$dir" && vim -es -u NONE -i NONE -N \
        -c "let g:pelmoric_program = '$bin'" \
        -c "let g:pelmoric_root = '$dir/work'" -c "let g:pelmoric_other_root = '$dir/master/'" \
        -c "source $tmp/pelmoric.vim" -c 'edit work/Foo.h' -c 'call search("CFoo")' \
        -c "Pelmoric$letter" -c "call writefile(getline(1, '\$'), '$tmp/buffer')" -c 'qa!' </dev/null)
    same "$letter" "$dir" "Vim :Pelmoric$letter"
    if cmp -s <(tr -d '\r' <"$tmp/buffer") <(tr -d '\r' <"$dir/work/Foo.h"); then
        ok
    else
        fail "Vim :Pelmoric$letter: the buffer was not read again"
    fi
done

# Vim, nothing under the cursor (an empty first line): the commands that take a class write
# nothing.
for letter in H A L U; do
    dir=$tmp/vim/empty-$letter
    make_trees "$dir"
    printf '\r\n' | cat - "$dir/work/Foo.h" >"$tmp/Foo.h" && mv "$tmp/Foo.h" "$dir/work/Foo.h"
    rm -rf "$tmp/before" && cp -r "$dir" "$tmp/before"
    (cd "$dir" && vim -es -u NONE -i NONE -N \
        -c "let g:pelmoric_program = '$bin'" \
        -c "let g:pelmoric_root = '$dir/work'" -c "let g:pelmoric_other_root = '$dir/master/'" \
        -c "source $tmp/pelmoric.vim" -c 'edit work/Foo.h' -c '1' -c "Pelmoric$letter" \
        -c 'qa!' </dev/null)
    if diff -r "$tmp/before" "$dir" >/dev/null; then
        ok
    else
        fail "Vim :Pelmoric$letter with nothing under the cursor: a file changed"
    fi
    rm -rf "$tmp/before"
done

# Vim, a failing request: the message is shown line by line, the file left as it was.
dir=$tmp/vim/fail
make_trees "$dir"
rm "$dir/master/Foo.h"
(cd "$dir" && vim -es -u NONE -i NONE -N -c "let g:pelmoric_program = '$bin'" \
    -c "let g:pelmoric_root = '$dir/work'" -c "let g:pelmoric_other_root = '$dir/master'" \
    -c "source $tmp/pelmoric.vim" -c 'edit work/Foo.h' -c 'PelmoricL CFoo' \
    -c "redir! > $tmp/messages | messages | redir END" -c 'qa!' </dev/null)
make_trees "$tmp/before"
if grep -q '^Pelmoric Windows Application: Erreur de fichier !!!$' "$tmp/messages" &&
    grep -q 'not possible$' "$tmp/messages" && ! grep -q '\^@' "$tmp/messages" &&
    cmp -s "$dir/work/Foo.h" "$tmp/before/work/Foo.h"; then
    ok
else
    fail "Vim, failing :PelmoricL: $(cat "$tmp/messages")"
fi
rm -rf "$tmp/before"

# Emacs: balanced parentheses and strings, and each command on its letter.
block elisp >"$tmp/pelmoric.el"
balance=$(awk '{
    for (i = 1; i <= length($0); i++) {
        c = substr($0, i, 1)
        if (instring) { if (c == "\\") i++; else if (c == "\"") instring = 0; continue }
        if (c == ";") break
        if (c == "\"") instring = 1
        else if (c == "(") depth++
        else if (c == ")") { depth--; if (depth < 0) bad = 1 }
    }
} END { print (bad || instring) ? "bad" : depth }' "$tmp/pelmoric.el")
[[ $balance == 0 ]] && ok || fail "Emacs: parentheses or strings not balanced ($balance)"
for pair in declaration:H implementation:A head-to-other:F head-from-other:G \
    class-to-other:L class-from-other:U; do
    name=${pair%:*} letter=${pair#*:}
    if awk -v name="(defun pelmoric-$name " -v run="pelmoric--run \"$letter\"" \
        'index($0, name) == 1 { on = 1 } on && index($0, run) { found = 1; exit } on && /^$/ { exit }
         END { exit !found }' "$tmp/pelmoric.el"; then
        ok
    else
        fail "Emacs: pelmoric-$name does not run $letter"
    fi
done

echo "$passed passed, $failed failed"
((failed == 0))
