# bash completion for pelmoric: the options (anywhere before "--"), the six letters, the files
# and roots each letter takes, and for the class piece of H, A, L and U the classes that have a section in the file
# already typed (read from its begin markers, each name once, in file order).
#
# Installed as /usr/share/bash-completion/completions/pelmoric it is loaded when first needed;
# otherwise source it from ~/.bashrc.

_pelmoric_options=(--check --diff --eol= --exit-code --require-class --help -h --version -V
  --batch --tree --list --jobs= -j --include= --lsp)

# Prints the names of the sections that begin in the file $1, each once, in file order. A begin
# marker is "//%%RaRuz:NAME%%" anywhere in a line, compared without regard to the case of A-Z
# after its first character; end markers ("//%%EndRaRuz:") do not match.
_pelmoric_classes()
{
    [[ -f $1 && -r $1 ]] || return 0
    LC_ALL=C grep -ao '/[/][%][%][Rr][Aa][Rr][Uu][Zz]:[^%]*%%' -- "$1" 2>/dev/null |
        LC_ALL=C awk '{ name = substr($0, 11, length($0) - 12) } name != "" && !seen[name]++ { print name }'
}

# Sets _pelmoric_path to the word $1 without its quotes and escapes, with ~ expanded, as the
# shell will pass it. A word that could run anything when evaluated is taken as it stands.
_pelmoric_dequote()
{
    _pelmoric_path=$1
    case $1 in
        *[\$\`\(\)\;\|\&\<\>\{\}]* | *$'\n'*) return ;;
    esac
    eval "_pelmoric_path=$1" 2>/dev/null || _pelmoric_path=$1
}

_pelmoric()
{
    # Bash cuts words at '=' and ':' as well; join them again into the arguments the program
    # gets ("--eol", "=", "lf" is "--eol=lf"; "ns", "::", "CFoo" is "ns::CFoo").
    local -a words=()
    local cword=0 i w joined=0
    for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
        w=${COMP_WORDS[i]}
        if ((i > 0)) && [[ $w =~ ^[=:]+$ ]]; then
            words[${#words[@]} - 1]+=$w
            joined=1
        elif ((joined)); then
            words[${#words[@]} - 1]+=$w
            joined=0
        else
            words+=("$w")
        fi
        ((i == COMP_CWORD)) && cword=$((${#words[@]} - 1))
    done
    local cur=${words[cword]}

    COMPREPLY=()
    local -a candidates=()
    local kind=

    # An option may stand anywhere before "--", which ends them; --batch and -j take the word
    # after them. The other words are the pieces: the letter first (for --tree, its letter and
    # roots).
    local tree=0 ended=0 operand= piece=0 letter=
    local -a pieces=()
    for ((i = 1; i < cword; i++)); do
        w=${words[i]}
        if [[ -n $operand ]]; then
            operand=
        elif ((!ended)) && [[ $w == -?* ]]; then
            case $w in
                --) ended=1 ;;
                --tree) tree=1 ;;
                --batch | -j) operand=$w ;;
            esac
        else
            pieces+=("$w")
        fi
    done
    letter=${pieces[0]-}
    piece=${#pieces[@]}

    if [[ $operand == --batch ]]; then
        kind=file
    elif [[ -n $operand ]]; then
        return 0
    elif ((!ended)) && [[ $cur == -?* || ($cur == - && -z $letter) ]]; then
        case $cur in
            --eol=*) candidates=(--eol=auto --eol=crlf --eol=lf) ;;
            *) candidates=("${_pelmoric_options[@]}") ;;
        esac
    elif [[ -z $letter ]]; then
        if ((tree)); then candidates=(F G L U); else candidates=(A F G H L U); fi
    elif ((tree)); then
        # --tree LETTER FILE_ROOT OTHER_ROOT [CLASS].
        case $letter:$piece in
            [FGLU]:[12]) kind=dir ;;
        esac
    else
        case $letter:$piece in
            [AFGHLU]:1) kind=file ;;
            [AH]:2) candidates=(-) ;;
            [FGLU]:[23]) kind=dir ;;
            [AH]:3 | [LU]:4) kind=class ;;
        esac
    fi

    # Bash puts each reply in place of the text after the last '=' or ':' of the word.
    local keep= IFS=$'\n'
    case $kind in
        file | dir)
            compopt -o filenames 2>/dev/null
            _pelmoric_dequote "$cur"
            cur=$_pelmoric_path
            if [[ $kind == file ]]; then
                candidates=($(compgen -f -- "$cur"))
            else
                candidates=($(compgen -d -- "$cur"))
            fi
            ;;
        class)
            _pelmoric_dequote "${pieces[1]}"
            candidates=($(_pelmoric_classes "$_pelmoric_path"))
            ;;
    esac
    [[ $cur == *[=:]* ]] && keep=${cur%"${cur##*[=:]}"}
    for w in "${candidates[@]}"; do
        [[ $w == "$cur"* ]] && COMPREPLY+=("${w#"$keep"}")
    done
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    return 0
}
complete -F _pelmoric pelmoric
