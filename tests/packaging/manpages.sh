#!/bin/bash
# The manual pages follow the programs: every command and option that a
# program's --help prints is in its page (a command's options in the part about
# that command), every exit status the program gives is under EXIT STATUS, and
# the pages have their FILES and EXAMPLES and render without warnings.
# Usage: manpages.sh BUILD_DIR MAN_DIR  (MAN_DIR holds the built roff pages)
# Exits 77 (skipped) only when the pages were not built (no scdoc).
set -euo pipefail
build_dir=$1
man_dir=$2
source "$(dirname "$0")/help_items.sh"

if [[ ! -f $man_dir/qolm.1 || ! -f $man_dir/qolm-zarno.1 ]]; then
    echo "SKIP: no manual pages in $man_dir (scdoc is not installed; scripts/install-deps installs it)"
    exit 77
fi
qolm=$build_dir/src/qolm
gui=$build_dir/src/qolm-zarno

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The page as plain lines: font changes, zero-width marks and escaped dashes
# undone, requests kept (the section headings are found by them).
page_text() {
    sed -E 's/\\f[BIRP]//g; s/\\&//g; s/\\-/-/g; s/\\\(aq/'"'"'/g' "$1"
}

# The lines of one part of a page: from the heading request (".SH NAME" or
# ".SS name") up to the next heading.
page_part() {
    local text=$1 heading=$2
    awk -v h="$heading" '
        /^\.S[HS] / { on = ($0 == h) ; if (on) found = 1; next }
        on { print }
        END { exit !found }' <<<"$text"
}

# Each option of HELP must appear, as a whole word, in PART of PAGE.
check_options() {
    local what=$1 help=$2 part=$3
    local option
    for option in $(help_options "$help"); do
        grep -qE -- "(^|[^A-Za-z-])${option}([^A-Za-z-]|$)" <<<"$part" ||
            fail "$what: $option is printed by --help but not in the page"
    done
}

# Each status the program gives for a case must be a term under EXIT STATUS.
check_statuses() {
    local what=$1 text=$2
    shift 2
    local statuses
    statuses=$(page_part "$text" ".SH EXIT STATUS") || {
        fail "$what: no EXIT STATUS"
        return
    }
    local c status
    for c in "$@"; do
        # "args:status": the status the arguments gave this run
        status=${c##*:}
        grep -qx "$status" <<<"$statuses" || fail "$what: exit status $status (${c%:*}) is not described"
    done
}

run_status() {
    local status=0
    QT_QPA_PLATFORM=offscreen timeout 60 "$@" >/dev/null 2>&1 </dev/null || status=$?
    echo "$status"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'not a qolm file' >"$work/plain.qolm"

# ---- qolm ----
text=$(page_text "$man_dir/qolm.1")
help=$("$qolm" --help)
check_options "qolm" "$help" "$(page_part "$text" ".SH OPTIONS")"
commands=$(help_commands "$help")
[[ -n $commands ]] || fail "qolm --help names no command"
for command in $commands; do
    if part=$(page_part "$text" ".SS $command"); then
        check_options "qolm $command" "$("$qolm" "$command" --help)" "$part"
    else
        fail "qolm: command $command has no part of its own in the page"
    fi
done
check_statuses qolm "$text" \
    "--help:$(run_status "$qolm" --help)" \
    "verify plain.qolm:$(run_status "$qolm" verify "$work/plain.qolm")" \
    "no command:$(run_status "$qolm")" \
    "info --xml:$(run_status "$qolm" info --xml x)"

# ---- qolm-zarno ----
text=$(page_text "$man_dir/qolm-zarno.1")
help=$("$gui" --help)
part=$(page_part "$text" ".SH OPTIONS") || fail "qolm-zarno: no OPTIONS"
check_options "qolm-zarno" "$help" "$part"
grep -q "filename" <<<"$part" || fail "qolm-zarno: the positional filename is not in OPTIONS"
check_statuses qolm-zarno "$text" \
    "--help:$(run_status "$gui" --help)" \
    "--bogus:$(run_status "$gui" --bogus)"

# ---- both: the parts every page needs, and clean rendering ----
for page in qolm qolm-zarno; do
    text=$(page_text "$man_dir/$page.1")
    for heading in NAME SYNOPSIS DESCRIPTION FILES EXAMPLES; do
        part=$(page_part "$text" ".SH $heading") && [[ $part == *[a-z]* ]] ||
            fail "$page: no $heading"
    done
    if command -v man >/dev/null; then
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
            "$man_dir/$page.1" 2>&1 >/dev/null) || fail "$page: man could not render the page"
        [[ -z $warnings ]] || fail "$page: man warns: $warnings"
    fi
done

((failures == 0)) || exit 1
echo "the manual pages name every command, option and exit status"
