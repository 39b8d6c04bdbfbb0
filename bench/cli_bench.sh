#!/bin/bash
# `qolm create` and `qolm export` on 30 minutes of 6-channel 24-bit audio
# (48 kHz, about 1.5 GB), beside a plain copy of the same bytes (`cat`, and
# `cat` followed by `sync` of the copy, since qolm syncs its output before it
# renames it into place) and `sox` doing the same conversion, all in one run.
# Prints wall time, the ratio to `cat` and the peak resident memory of each.
#
#   bench/cli_bench.sh [BUILD_DIR]      (default: build)
#
# The input WAV is made once by sox in $QOLM_BENCH_DIR (default
# /tmp/qolm-bench) and kept for later runs; outputs are removed at the end.
# Every contender reads from the page cache (the inputs are read once first).
# Needs sox; /usr/bin/time (Debian package "time") for the memory figures.
set -euo pipefail

build=${1:-build}
qolm=$(realpath "$build/src/qolm")
dir=${QOLM_BENCH_DIR:-/tmp/qolm-bench}
minutes=${QOLM_BENCH_MINUTES:-30}
mkdir -p "$dir"
in="$dir/hexa24_${minutes}min.wav"
seconds=$((minutes * 60))
want=$((seconds * 48000 * 6 * 3))

if [[ ! -f $in ]] || (($(stat -c %s "$in") < want)); then
    echo "making $in ($minutes min, 6 ch, 24 bit, 48 kHz) with sox ..." >&2
    sox -R -n -r 48000 -c 6 -b 24 "$in" synth "$seconds" whitenoise vol 0.5
fi

have_time=0
[[ -x /usr/bin/time ]] && have_time=1
results=()

# run NAME COMMAND...: wall seconds and peak RSS (KiB) of one run.
run() {
    local name=$1
    shift
    local stats
    if ((have_time)); then
        stats=$(/usr/bin/time -f "%e %M" bash -c "$*" 2>&1 >/dev/null | tail -n 1)
    else
        local start end
        start=$(date +%s.%N)
        bash -c "$*" >/dev/null 2>&1
        end=$(date +%s.%N)
        stats="$(echo "$end - $start" | bc) -"
    fi
    results+=("$name $stats")
}

out="$dir/cli_bench.out"
trap 'rm -f "$out".*' EXIT

cat "$in" >/dev/null
run "cat-wav" "cat '$in' > '$out.cat'"
run "cat-wav+sync" "cat '$in' > '$out.cat' && sync '$out.cat'"
run "qolm-create" "'$qolm' create -o '$out.qolm' '$in'"
run "sox-to-raw-be" "sox '$in' -t raw -e signed -b 24 -B '$out.raw'"
cat "$out.qolm" >/dev/null
run "cat-qolm" "cat '$out.qolm' > '$out.cat'"
run "cat-qolm+sync" "cat '$out.qolm' > '$out.cat' && sync '$out.cat'"
run "qolm-export" "'$qolm' export '$out.qolm' -o '$out.wav'"
run "sox-raw-be-to-wav" \
    "sox -t raw -r 48000 -c 6 -b 24 -e signed -B '$out.raw' '$out.sox.wav'"
"$qolm" verify "$out.qolm" >/dev/null
# The exported samples must be the input's: compare the two data chunks.
data_at() { echo $(($(grep -m1 -obUa data "$1" | head -n 1 | cut -d: -f1) + 9)); }
cmp <(tail -c +"$(data_at "$in")" "$in") <(tail -c +"$(data_at "$out.wav")" "$out.wav") ||
    echo "the exported samples differ from the input's!" >&2

printf '%-20s %9s %12s %13s\n' contender seconds "x cat" "peak RSS KiB"
base_wav=""
base_qolm=""
for r in "${results[@]}"; do
    read -r name secs rss <<<"$r"
    case $name in
    cat-wav) base_wav=$secs ;;
    cat-qolm) base_qolm=$secs ;;
    esac
    case $name in
    cat-qolm* | qolm-export | sox-raw*) base=$base_qolm ;;
    *) base=$base_wav ;;
    esac
    ratio=$(echo "scale=2; $secs / $base" | bc)
    printf '%-20s %9s %12s %13s\n' "$name" "$secs" "$ratio" "$rss"
done
