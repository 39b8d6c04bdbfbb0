#!/bin/bash
# Starts or stops the private PulseAudio daemon that the real-sound tests play
# into. Usage: pulse-server.sh start|stop DIR
#   DIR/native   the daemon's socket (PULSE_SERVER=unix:DIR/native)
#   DIR/config   PULSE_CONFIG_PATH: remixing off, so channels go by position
# QOLM_PULSE_SHM=yes keeps shared memory on, as a desktop's server has it
# (the CPU benchmark); the tests leave it off (below).
# Sinks: "qolm_octo" (8 channels, explicit map, the default sink) and
# "qolm_stereo" (2 channels). Recording a sink's monitor with the same map
# gives back what was played, sample for sample.
set -euo pipefail
cmd=${1:?start or stop}
dir=${2:?directory}
pidfile="$dir/pulse.pid"

stop() {
    if [[ -f $pidfile ]]; then
        local pid
        pid=$(cat "$pidfile")
        if kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
            kill -9 "$pid" 2>/dev/null || true
        fi
        rm -f "$pidfile"
    fi
}

case $cmd in
start)
    stop
    mkdir -p "$dir/config" "$dir/runtime" "$dir/state"
    rm -f "$dir/native"
    cat > "$dir/config/daemon.conf" <<CONF
enable-remixing = no
default-sample-rate = 44100
alternate-sample-rate = 48000
default-sample-format = float32le
exit-idle-time = -1
flat-volumes = no
; Samples go over the socket, not through shared memory: with memfd blocks
; imported from many short-lived clients, PulseAudio 16 can abort on its own
; memory accounting (memblock.c stat_remove), which ended the test server.
enable-shm = ${QOLM_PULSE_SHM:-no}
CONF
    cat > "$dir/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native
load-module module-null-sink sink_name=qolm_octo channels=8 channel_map=front-left,front-right,rear-left,rear-right,front-center,lfe,side-left,side-right rate=44100 format=float32le sink_properties=device.description=qolm_octo
load-module module-null-sink sink_name=qolm_stereo channels=2 channel_map=front-left,front-right rate=44100 format=float32le sink_properties=device.description=qolm_stereo
set-default-sink qolm_octo
PA
    export PULSE_CONFIG_PATH="$dir/config" PULSE_RUNTIME_PATH="$dir/runtime" PULSE_STATE_PATH="$dir/state"
    pulseaudio -n -F "$dir/server.pa" --exit-idle-time=-1 --daemonize=no --use-pid-file=no \
        --disallow-exit --log-target=file:"$dir/pulse.log" >/dev/null 2>&1 &
    echo $! > "$pidfile"
    for _ in $(seq 100); do
        if [[ -S $dir/native ]] && PULSE_SERVER="unix:$dir/native" pactl info >/dev/null 2>&1; then
            echo "pulse server ready at $dir/native"
            exit 0
        fi
        sleep 0.1
    done
    echo "pulse server did not start; log follows" >&2
    cat "$dir/pulse.log" >&2 || true
    exit 1
    ;;
stop)
    stop
    ;;
*)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
