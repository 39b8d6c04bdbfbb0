#!/bin/sh
# Runs a test with XDG_CONFIG_HOME in a folder of its own, made empty for it
# and removed after, so that no test reads or writes a user's settings and no
# test sees what another one kept.
dir=$(mktemp -d "${TMPDIR:-/tmp}/qolm-config.XXXXXX") || exit 1
XDG_CONFIG_HOME=$dir
export XDG_CONFIG_HOME
"$@"
status=$?
rm -rf "$dir"
exit $status
