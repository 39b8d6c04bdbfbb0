#!/bin/bash
# The AppStream file passes appstreamcli's validation (no network) and agrees
# with the rest of the project: it launches the desktop entry that is
# installed, handles the MIME type that the MIME package defines, and each
# screenshot is a picture in docs/ with the size the file gives.
# Usage: appstream.sh METAINFO SOURCE_DIR
# Exits 77 (skipped) only without appstreamcli.
set -euo pipefail
metainfo=$1
source_dir=$2

if ! command -v appstreamcli >/dev/null; then
    echo "SKIP: appstreamcli is not installed (scripts/install-deps installs it)"
    exit 77
fi
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate --no-net failed"

# The text of every <tag>...</tag> (one line each) in the file.
elements() {
    grep -oE "<$1( [^>]*)?>[^<]*</$1>" "$metainfo" | sed -E 's/<[^>]*>//g'
}

# What a software centre needs to list the program, beyond what the validator
# insists on.
for element in id name summary project_license developer_name; do
    [[ -n $(elements $element) ]] || fail "no <$element>"
done
for element in '<description>' '<content_rating type="oars-' '<url type="homepage">'; do
    grep -qF "$element" "$metainfo" || fail "no $element"
done

launchable=$(elements launchable)
[[ $launchable == qolm-zarno.desktop && -f $source_dir/resources/$launchable ]] ||
    fail "launchable '$launchable' is not the desktop entry resources/qolm-zarno.desktop"
mime_type=$(sed -nE 's/.*<mime-type type="([^"]+)".*/\1/p' "$source_dir/resources/qolm-zarno-mime.xml")
[[ $(elements mediatype) == "$mime_type" ]] || fail "mediatype '$(elements mediatype)' is not '$mime_type'"

shots=$(grep -oE '<image [^>]*>[^<]*</image>' "$metainfo")
[[ -n $shots ]] || fail "no screenshot"
while read -r image; do
    [[ -n $image ]] || continue
    url=$(sed -E 's/<[^>]*>//g' <<<"$image")
    width=$(sed -nE 's/.* width="([0-9]+)".*/\1/p' <<<"$image")
    height=$(sed -nE 's/.* height="([0-9]+)".*/\1/p' <<<"$image")
    picture=$source_dir/docs/${url##*/}
    if [[ ! -f $picture ]]; then
        fail "screenshot $url is not a picture in docs/"
        continue
    fi
    # A PNG's width and height are the big-endian words at bytes 16 and 20.
    size=$(od -An -tu1 -j16 -N8 "$picture" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }')
    [[ $size == "${width}x${height}" ]] || fail "$url: the file says ${width}x${height}, docs/${url##*/} is $size"
done <<<"$shots"

if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$source_dir/resources/qolm-zarno.desktop" || fail "desktop-file-validate failed"
fi

((failures == 0)) || exit 1
echo "the AppStream file is valid and agrees with the desktop entry, the MIME type and docs/"
