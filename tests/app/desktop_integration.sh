#!/bin/bash
# Desktop integration of an install: installs the build into a temporary prefix,
# builds that prefix's MIME database and asks GIO, with no other database in
# view, which type it gives some files. A .qolm file must be audio/x-qolm by
# its name and by its first bytes alone; other files must not be.
# Usage: desktop_integration.sh CMAKE BUILD_DIR
# Exits 77 (skipped) only when a tool it needs is not installed.
set -euo pipefail
cmake_cmd=$1
build_dir=$2

for tool in update-mime-database gio; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed (scripts/install-deps installs it)"
        exit 77
    fi
done

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
share=$prefix/share
"$cmake_cmd" --install "$build_dir" --prefix "$prefix" >/dev/null

# What the install must hold for a desktop to offer the program for the type.
[[ -f $share/mime/packages/qolm-zarno.xml ]] || fail "no share/mime/packages/qolm-zarno.xml"
desktop=$share/applications/qolm-zarno.desktop
if [[ -f $desktop ]]; then
    grep -qx 'MimeType=audio/x-qolm;' "$desktop" || fail "$desktop has no MimeType=audio/x-qolm;"
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    [[ -f $share/icons/hicolor/64x64/apps/$icon.png ]] || fail "icon '$icon' is not installed"
else
    fail "no $desktop"
fi

# Only the prefix's database: a type installed on the machine cannot answer.
export XDG_DATA_HOME=$share XDG_DATA_DIRS=$share GIO_USE_VFS=local
content_type() {
    gio info -a standard::content-type "$1" 2>/dev/null | sed -n 's/^ *standard::content-type: //p'
}

files=$work/files
mkdir -p "$files"
# A whole untagged file: 2 channels, 16 bits, 44100 Hz, one frame.
header='qolmpcmb\0\0\0\x32\0\0\x02\0\x10\0\0\xac\x44'
header+='\0\0\0\0\0\0\0\0\0\x04''\0\0\0\0\0\0\0\0\0\0''tags\0leaf'
printf "$header"'\x12\x34\x56\x78' >"$files/track.qolm"
cp "$files/track.qolm" "$files/track.bin"
printf 'RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0' >"$files/wave.bin"
printf '\0qolmpcmb\0\0\0\x32' >"$files/late-magic.bin"
printf '\x01\x02\x03\x04\xff' >"$files/named-only.qolm"

# Before the database is built the prefix knows no such type, so a pass below
# comes from the installed package.
before=$(content_type "$files/track.qolm")
[[ $before != audio/x-qolm ]] || fail "track.qolm is audio/x-qolm before update-mime-database"

update-mime-database "$share/mime"

# file : expected type (a leading ! means "anything but")
cases=(
    "track.qolm:audio/x-qolm"      # name and first bytes
    "track.bin:audio/x-qolm"       # first bytes only
    "named-only.qolm:audio/x-qolm" # name only
    "wave.bin:!audio/x-qolm"       # another format
    "late-magic.bin:!audio/x-qolm" # "qolm" not at offset 0
)
for c in "${cases[@]}"; do
    file=${c%%:*}
    want=${c#*:}
    got=$(content_type "$files/$file")
    if [[ -z $got ]]; then
        fail "$file: gio gave no content type"
    elif [[ $want == !* && $got == "${want#!}" ]]; then
        fail "$file: got $got"
    elif [[ $want != !* && $got != "$want" ]]; then
        fail "$file: got $got, want $want"
    else
        echo "ok: $file is $got"
    fi
done

((failures == 0)) || exit 1
echo "all desktop integration checks passed"
