#!/bin/bash
# Drives the bash completion of qolm the way bash does on Tab (COMP_WORDS,
# COMP_CWORD, then the completion function) and checks what it offers in a
# folder of sample files: commands, each command's options (all the long
# options its --help prints), and .qolm or .wav names by place.
# Usage: completion.sh COMPLETION_FILE QOLM
# Exits 77 (skipped) only without the bash-completion package.
set -uo pipefail
export LC_ALL=C
completion_file=$(realpath "$1")
qolm=$(realpath "$2")
source "$(dirname "$0")/help_items.sh"

bash_completion=/usr/share/bash-completion/bash_completion
if [[ ! -f $bash_completion ]]; then
    echo "SKIP: bash-completion is not installed (scripts/install-deps installs it)"
    exit 77
fi
source "$bash_completion"
source "$completion_file"
[[ $(complete -p qolm 2>/dev/null) == *"-F _qolm"* ]] || {
    echo "FAIL: the file does not register a completion for qolm"
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir music
touch a.qolm LOUD.QOLM b.wav c.txt 'two words.qolm'

# What Tab offers after LINE (the cursor at its end), sorted, one line.
offers() {
    local line=$1
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _qolm qolm "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
}

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# line | the offers (directories come as plain names)
cases=(
    "qolm |--help --version create export help info verify"
    "qolm ex|export"
    "qolm v|verify"
    "qolm help |create export help info verify"
    "qolm info |LOUD.QOLM a.qolm music two words.qolm"
    "qolm info --json a|a.qolm"
    "qolm verify m|music"
    "qolm export |LOUD.QOLM a.qolm music two words.qolm"
    "qolm export a.qolm -o |b.wav music"
    "qolm export a.qolm --output |b.wav music"
    "qolm export a.qolm --output=|b.wav music"
    "qolm create |b.wav music"
    "qolm create -o |LOUD.QOLM a.qolm music two words.qolm"
    "qolm create -o x.qolm --title |"
    "qolm create --ar|--artist"
    "qolm create -- --|"
    "qolm info --json=|"
    "qolm play |"
)
for c in "${cases[@]}"; do
    line=${c%%|*}
    want=${c#*|}
    got=$(offers "$line")
    [[ $got == "$want" ]] || fail "'$line<Tab>': got '$got', want '$want'"
done

# Every long option that a command's --help prints is offered for "--".
for command in $(help_commands "$("$qolm" --help)"); do
    got=" $(offers "qolm $command --") "
    for option in $(help_options "$("$qolm" "$command" --help)"); do
        [[ $option == --* ]] || continue
        [[ $got == *" $option "* ]] || fail "qolm $command --<Tab> does not offer $option"
    done
done
got=" $(offers "qolm -") "
for option in $(help_options "$("$qolm" --help)"); do
    [[ $option == --* && $got != *" $option "* ]] && fail "qolm -<Tab> does not offer $option"
done

((failures == 0)) || exit 1
echo "the completion offers the commands, options and files of each place"
