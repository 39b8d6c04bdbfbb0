#!/bin/bash
# Time from the Play key to the first sound, in all four engines, on a short
# file and a long one (bench/first_sound_bench_qt.cpp), against a private
# PulseAudio server started and stopped here.
#
#   bench/first_sound.sh [BUILD_DIR] [runs] [long-file minutes]
#                                   (defaults: build-test, 5, 20)
# The long file (about 1 GB at 20 minutes) is made once in $QOLM_BENCH_DIR
# (default /tmp/qolm-bench) and kept for later runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build-test}")
runs=${2:-5}
minutes=${3:-20}
export QOLM_BENCH_DIR=${QOLM_BENCH_DIR:-/tmp/qolm-bench}
mkdir -p "$QOLM_BENCH_DIR"
server=$(mktemp -d)
trap '"$root/tests/audio/pulse-server.sh" stop "$server"; rm -rf "$server"' EXIT
"$root/tests/audio/pulse-server.sh" start "$server" >/dev/null
export PULSE_SERVER=unix:$server/native PULSE_CONFIG_PATH=$server/config
export PULSE_RUNTIME_PATH=$server/runtime PULSE_STATE_PATH=$server/state
export QOLM_SOURCE_DIR=$root QT_QPA_PLATFORM=offscreen
# The long file is read once first, so every run reads it from the page cache.
"$build/bench/first_sound_bench" 1 "$minutes" >/dev/null 2>&1 || true
cat "$QOLM_BENCH_DIR"/first_sound_*.qolm >/dev/null
"$build/bench/first_sound_bench" "$runs" "$minutes" 2> >(grep -v '^ALSA\|^Cannot connect\|^jack\|^JackShm' >&2)
