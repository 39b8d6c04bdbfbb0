#!/bin/bash
# The Debian package, made by cpack from the build tree as a user would
# (`cpack -G DEB`), into a folder of its own. Checks the control fields (the
# version that the programs print, library dependencies found by
# dpkg-shlibdeps, the packages whose triggers update the MIME and desktop
# databases), that every file a desktop install needs is in it and nothing
# lies outside /usr, that the packaged tool runs, and that lintian reports no
# error (its report is printed in full).
# Usage: deb.sh CPACK BUILD_DIR
# Exits 77 (skipped) only when a packaging tool is not installed.
set -euo pipefail
cpack_cmd=$1
build_dir=$(realpath "$2")

for tool in dpkg-deb dpkg-shlibdeps lintian; do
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
"$cpack_cmd" -G DEB -B "$work" --config "$build_dir/CPackConfig.cmake" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    echo "FAIL: cpack -G DEB failed"
    exit 1
}

version=$("$build_dir/src/qolm" --version)
version=${version#qolm }
arch=$(dpkg --print-architecture)
deb=$work/qolm-zarno_${version}_${arch}.deb
if [[ ! -f $deb ]]; then
    ls "$work"
    echo "FAIL: no qolm-zarno_${version}_${arch}.deb (the version qolm --version prints)"
    exit 1
fi

# ---- control fields ----
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == qolm-zarno ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version '$(field Version)' is not qolm's $version"
depends=$(field Depends)
echo "Depends: $depends"
# From the binaries (dpkg-shlibdeps), so each library appears with a version.
entries=$(sed 's/, /\n/g' <<<"$depends")
for library in libqt6widgets6 libqt6dbus6 libportaudio2 libpulse0 libstdc++6 libc6; do
    grep -qF "$library (>= " <<<"$entries" || fail "Depends lacks $library (>= ...)"
done
# The MIME and desktop databases are brought up to date by these packages'
# file triggers; the package has no maintainer scripts of its own for it.
for dependency in shared-mime-info:/usr/share/mime/packages desktop-file-utils:/usr/share/applications; do
    package=${dependency%%:*}
    folder=${dependency#*:}
    grep -qx "$package" <<<"$entries" || fail "Depends lacks $package"
    triggers=/var/lib/dpkg/info/$package.triggers
    if [[ -f $triggers ]]; then
        grep -qx "interest-noawait $folder" "$triggers" || fail "$package has no trigger on $folder"
    fi
done

# ---- files ----
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$work/files"
id=$(sed -nE 's|^/usr/share/metainfo/(.*)\.metainfo\.xml$|\1|p' "$work/files")
[[ -n $id ]] || fail "no /usr/share/metainfo/<id>.metainfo.xml"
required=(
    /usr/bin/qolm-zarno
    /usr/bin/qolm
    /usr/share/qolm-zarno/QolmZarnoico2.png
    /usr/share/qolm-zarno/QolmZarnoPeppers.png
    /usr/share/qolm-zarno/speakers_small.png
    /usr/share/qolm-zarno/tokyo-night-dark.qss
    /usr/share/qolm-zarno/tokyo-night-light.qss
    /usr/share/applications/qolm-zarno.desktop
    /usr/share/icons/hicolor/64x64/apps/qolm-zarno.png
    /usr/share/mime/packages/qolm-zarno.xml
    /usr/share/man/man1/qolm.1.gz
    /usr/share/man/man1/qolm-zarno.1.gz
    /usr/share/bash-completion/completions/qolm
    /usr/share/doc/qolm-zarno/copyright
    /usr/share/doc/qolm-zarno/changelog.gz
)
for file in "${required[@]}"; do
    grep -qxF "$file" "$work/files" || fail "the package lacks $file"
done
stray=$(grep -vE '^/usr/$|^/usr/(bin|share)/' "$work/files" || true)
[[ -z $stray ]] || fail "files outside /usr/bin and /usr/share: $stray"

# The packaged tool runs and finds its version; the pages are gzip files.
dpkg-deb -x "$deb" "$work/root"
[[ $("$work/root/usr/bin/qolm" --version) == "qolm $version" ]] || fail "the packaged qolm does not run"
for page in qolm qolm-zarno; do
    gzip -t "$work/root/usr/share/man/man1/$page.1.gz" || fail "$page.1.gz is not gzip"
done

# ---- lintian: no error (warnings and notes are printed) ----
status=0
lintian --no-cfg --fail-on error "$deb" >"$work/lintian.log" 2>&1 || status=$?
echo "lintian $(lintian --version | awk '{ print $2 }'):"
grep -v 'running with root privileges' "$work/lintian.log" || true
if ((status != 0)) || grep -q '^E: ' "$work/lintian.log"; then
    fail "lintian reports errors (status $status)"
fi

((failures == 0)) || exit 1
echo "qolm-zarno_${version}_${arch}.deb holds ${#required[@]} required files, $(wc -l <"$work/files") entries in all, and passes lintian"
