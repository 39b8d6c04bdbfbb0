# Reads a program's --help text: the commands and the options it names, one a
# line. Sourced by the packaging tests, which check that the manual pages and
# the completion follow what the programs say.

# The long and short options of the option lines ("  -o, --output OUT  text").
help_options() {
    sed -nE 's/^ +(-[^ ].*)$/\1/p' <<<"$1" | sed -E 's/  +.*//' |
        grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z-]*' | tr -d ' ,' | sort -u
}

# The first word of each line under "Commands:", up to the next empty line.
help_commands() {
    sed -n '/^Commands:/,/^$/p' <<<"$1" | sed -nE 's/^  +([a-z][a-z-]*) .*/\1/p'
}
