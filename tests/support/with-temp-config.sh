#!/bin/sh
# Runs a test with XDG_CONFIG_HOME and XDG_STATE_HOME in folders of its own,
# made empty for it and removed after, so that no test reads or writes a
# user's settings or remembered queue, and no test sees what another one kept.
dir=$(mktemp -d "${TMPDIR:-/tmp}/qolm-config.XXXXXX") || exit 1
mkdir -p "$dir/config" "$dir/state" || exit 1
XDG_CONFIG_HOME=$dir/config
XDG_STATE_HOME=$dir/state
export XDG_CONFIG_HOME XDG_STATE_HOME
"$@"
status=$?
rm -rf "$dir"
exit $status
