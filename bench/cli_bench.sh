#!/bin/bash
# `qolm create` and `qolm export` on 30 minutes of 6-channel 24-bit audio
# (48 kHz, about 1.5 GB), beside a plain copy of the same bytes (`cat`, and
# `cat` followed by `sync` of the copy, since qolm syncs its output before it
# renames it into place) and `sox` doing the same conversion, all in one run.
# Each contender runs $QOLM_BENCH_RUNS times (default 3), interleaved with the
# others; prints the median and the best wall time, the median CPU time, the
# ratios to `cat` and the peak resident memory.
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
runs=${QOLM_BENCH_RUNS:-3}
declare -A wall cpu rss

# measure NAME COMMAND: appends one run's wall seconds, CPU seconds (user +
# system) and peak RSS (KiB) to NAME's lists.
measure() {
    local name=$1 command=$2 stats
    sync
    if ((have_time)); then
        stats=$(/usr/bin/time -f "%e %U %S %M" bash -c "$command" 2>&1 >/dev/null | tail -n 1)
    else
        local start end
        start=$(date +%s.%N)
        bash -c "$command" >/dev/null 2>&1
        end=$(date +%s.%N)
        stats="$(echo "$end - $start" | bc) 0 0 0"
    fi
    local e u s m
    read -r e u s m <<<"$stats"
    wall[$name]+="$e "
    cpu[$name]+="$(echo "$u + $s" | bc) "
    rss[$name]=$(((${rss[$name]:-0} > m) ? ${rss[$name]:-0} : m))
}

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
minimum() { tr ' ' '\n' <<<"$1" | grep . | sort -g | head -n 1; }

out="$dir/cli_bench.out"
trap 'rm -f "$out".*' EXIT

# Contenders, in groups: each group's first entry is its `cat` baseline.
names=(cat-wav cat-wav+sync qolm-create sox-wav-to-raw-be
    cat-qolm cat-qolm+sync qolm-export sox-raw-be-to-wav)
declare -A cmd=(
    [cat-wav]="cat '$in' > '$out.cat'"
    [cat-wav+sync]="cat '$in' > '$out.cat' && sync '$out.cat'"
    [qolm-create]="exec '$qolm' create -o '$out.qolm' '$in'"
    [sox-wav-to-raw-be]="exec sox '$in' -t raw -e signed -b 24 -B '$out.raw'"
    [cat-qolm]="cat '$out.qolm' > '$out.cat'"
    [cat-qolm+sync]="cat '$out.qolm' > '$out.cat' && sync '$out.cat'"
    [qolm-export]="exec '$qolm' export '$out.qolm' -o '$out.wav'"
    [sox-raw-be-to-wav]="exec sox -t raw -r 48000 -c 6 -b 24 -e signed -B '$out.raw' '$out.sox.wav'"
)

cat "$in" >/dev/null
# The first round makes the files that later contenders read; every round
# runs every contender once, so that load from elsewhere spreads evenly.
for ((round = 1; round <= runs; round++)); do
    for name in "${names[@]}"; do
        [[ $name == cat-qolm ]] && cat "$out.qolm" >/dev/null
        measure "$name" "${cmd[$name]}"
    done
    rm -f "$out.cat" "$out.wav" "$out.sox.wav"
done

"$qolm" verify "$out.qolm" >/dev/null
"$qolm" export "$out.qolm" -o "$out.wav"
# The exported samples must be the input's: compare the two data chunks.
data_at() { echo $(($(grep -m1 -obUa data "$1" | head -n 1 | cut -d: -f1) + 9)); }
cmp <(tail -c +"$(data_at "$in")" "$in") <(tail -c +"$(data_at "$out.wav")" "$out.wav") ||
    echo "the exported samples differ from the input's!" >&2

echo "$runs runs each, interleaved; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-18s %10s %8s %10s %8s %8s %13s\n' contender "median s" "min s" "x cat" "CPU s" \
    "x cat" "peak RSS KiB"
for name in "${names[@]}"; do
    case $name in
    cat-wav | cat-qolm)
        base_wall=$(median "${wall[$name]}")
        base_cpu=$(median "${cpu[$name]}")
        ;;
    esac
    w=$(median "${wall[$name]}")
    c=$(median "${cpu[$name]}")
    printf '%-18s %10s %8s %10s %8s %8s %13s\n' "$name" "$w" "$(minimum "${wall[$name]}")" \
        "$(echo "scale=2; $w / $base_wall" | bc)" "$c" \
        "$(echo "scale=2; $c / $base_cpu" | bc)" "${rss[$name]}"
done
