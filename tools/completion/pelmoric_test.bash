#!/usr/bin/env bash
# Drives the completion function as bash does on Tab: the typed line is cut into COMP_WORDS at
# blanks (not escaped ones) and at runs of '=' and ':', COMP_CWORD, COMP_LINE and COMP_POINT
# are set, _pelmoric is called with the command, the word and the word before, and COMPREPLY
# is compared with the replies expected.
set -u
source "$(dirname "$0")/pelmoric.bash"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
mkdir -p work/sub master
printf '%s\r\n' '#include <x>' '//%%RaRuz:CFoo%%' 'int a;' '//%%EndRaRuz:CFoo%%' \
    '//%%rarUZ:CBar%%Locked' '//%%EndRaRuz:CBar%%' 'int b; //%%RaRuz:CFoo%%' \
    '//%%EndRaRuz:CFoo%%' '//%%RaRuz:CFooBar%%' '//%%EndRaRuz:CFooBar%%' >work/Foo.h
printf '//%%%%RaRuz:ns::CBaz%%%%\n//%%%%EndRaRuz:ns::CBaz%%%%\n' >>work/Foo.h
printf '//%%%%RaRuz:CSpace%%%%\n' >'work/my file.h'
printf '//%%%%EndRaRuz:COnlyEnd%%%%\n//%%%%RaRuz%%%%\n' >work/NoBegin.h
touch wfile

passed=0
failed=0

# Cuts the line $1 into COMP_WORDS the way bash does.
split_line() {
    COMP_WORDS=()
    local line=$1 word= ch i
    for ((i = 0; i < ${#line}; i++)); do
        ch=${line:i:1}
        if [[ $ch == '\' ]]; then
            word+=${line:i:2}
            ((i++))
        elif [[ $ch == ' ' ]]; then
            [[ -n $word ]] && COMP_WORDS+=("$word")
            word=
        elif [[ $ch == [=:] ]]; then
            if [[ -n $word && $word != *[=:] ]]; then COMP_WORDS+=("$word") word=; fi
            word+=$ch
        else
            if [[ $word == *[=:] ]]; then COMP_WORDS+=("$word") word=; fi
            word+=$ch
        fi
    done
    COMP_WORDS+=("$word")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
}

# complete LINE [REPLY]...: the replies, in any order, for Tab at the end of LINE.
complete_line() {
    local line=$1
    shift
    split_line "$line"
    COMPREPLY=()
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    _pelmoric pelmoric "${COMP_WORDS[COMP_CWORD]}" "$prev"
    local got want
    got=$(printf '%s\n' ${COMPREPLY[@]+"${COMPREPLY[@]}"} | LC_ALL=C sort)
    want=$(printf '%s\n' "$@" | LC_ALL=C sort)
    if [[ $got == "$want" ]]; then
        ((passed++))
    else
        ((failed++))
        printf 'FAIL: %q\n  want: %s\n  got:  %s\n' "$line" "${want//$'\n'/ | }" "${got//$'\n'/ | }"
    fi
}

# Options, their values and the letters.
complete_line 'pelmoric ' A F G H L U
complete_line 'pelmoric --ch' --check
complete_line 'pelmoric --e' --eol= --exit-code
complete_line 'pelmoric --eol=' crlf lf auto
complete_line 'pelmoric --eol=l' lf
complete_line 'pelmoric --check --eol=lf ' A F G H L U
complete_line 'pelmoric --tree ' F G L U
complete_line 'pelmoric h '
complete_line 'pelmoric -j '

# Files and roots.
complete_line 'pelmoric H work/F' work/Foo.h
complete_line 'pelmoric A work/' work/Foo.h 'work/my file.h' work/NoBegin.h work/sub
complete_line 'pelmoric H work/Foo.h ' -
complete_line 'pelmoric F work/Foo.h m' master
complete_line 'pelmoric G work/Foo.h master w' work
complete_line 'pelmoric L work/Foo.h master w' work
complete_line 'pelmoric F work/Foo.h master work '
complete_line 'pelmoric --batch w' wfile work
complete_line 'pelmoric --tree L w' work
complete_line 'pelmoric --tree U work m' master
complete_line 'pelmoric --tree L work master --li' --list
complete_line 'pelmoric --tree L work master CFoo --j' --jobs=
complete_line 'pelmoric --tree L work master '
complete_line 'pelmoric -j 4 --tree ' F G L U
complete_line 'pelmoric -- ' A F G H L U
complete_line 'pelmoric -- -'
complete_line 'pelmoric --batch requests.txt --li' --list
complete_line 'pelmoric H work/my\ f' 'work/my file.h'

# Options anywhere before "--": after the letter and between the pieces, which they do not
# count among.
complete_line 'pelmoric H work/Foo.h - CFoo --ch' --check
complete_line 'pelmoric H work/Foo.h --eol=lf ' -
complete_line 'pelmoric L --diff work/Foo.h m' master
complete_line 'pelmoric L work/Foo.h -j 2 master work C' CFoo CBar CFooBar
complete_line 'pelmoric -- H work/Foo.h - --ch'
complete_line 'pelmoric -V' -V

# Classes from the begin markers of the file typed: each once, end markers and other names not
# taken, ':' in a name completed after what bash keeps.
complete_line 'pelmoric H work/Foo.h - ' CFoo CBar CFooBar ns::CBaz
complete_line 'pelmoric A work/Foo.h x CF' CFoo CFooBar
complete_line 'pelmoric L work/Foo.h master work CB' CBar
complete_line 'pelmoric U work/Foo.h master work ns:' :CBaz
complete_line 'pelmoric U work/Foo.h master work ns::C' CBaz
complete_line 'pelmoric --eol=lf L work/Foo.h master work C' CFoo CBar CFooBar
complete_line 'pelmoric H work/my\ file.h - ' CSpace
complete_line 'pelmoric H work/NoBegin.h - '
complete_line 'pelmoric H missing.h - '
complete_line 'pelmoric F work/Foo.h master ' master work
complete_line 'pelmoric H work - '

# The class names come in file order.
split_line 'pelmoric H work/Foo.h - '
_pelmoric pelmoric '' -
if [[ "${COMPREPLY[*]}" == 'CFoo CBar CFooBar ns::CBaz' ]]; then
    ((passed++))
else
    ((failed++))
    echo "FAIL: class order: ${COMPREPLY[*]}"
fi

# A typed file name is never run: reading its classes does not evaluate it.
complete_line 'pelmoric H $(touch\ ran)\ x - '
complete_line 'pelmoric H `touch\ ran` - '
if [[ -e ran ]]; then
    ((failed++))
    echo 'FAIL: a typed file name was run'
else
    ((passed++))
fi

echo "$passed passed, $failed failed"
((failed == 0))
