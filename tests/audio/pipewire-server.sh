#!/bin/bash
# Starts or stops a private PipeWire graph that answers the PulseAudio
# protocol, for the real-sound tests. Usage: pipewire-server.sh start|stop DIR
#   DIR/runtime        XDG_RUNTIME_DIR (0700) of pipewire, wireplumber and
#                      pipewire-pulse; the socket is DIR/runtime/pulse/native
#   DIR/config         XDG_CONFIG_HOME: the drop-ins kept beside this script
#                      (no up-mix, no dither, no resampling at 44.1/48 kHz)
# The daemons share a D-Bus session bus of their own, never the desktop's.
# Sinks, as on the private PulseAudio server: "qolm_octo" (8 channels,
# explicit map, the default sink) and "qolm_stereo" (2 channels).
set -euo pipefail
cmd=${1:?start or stop}
dir=${2:?directory}
here=$(cd "$(dirname "$0")" && pwd)
pids="$dir/pids"

stop() {
    [[ -f $pids ]] || return 0
    local pid
    # Last started first: the PulseAudio front end, the session manager, the
    # graph, the bus.
    for pid in $(tac "$pids"); do kill "$pid" 2>/dev/null || true; done
    for pid in $(cat "$pids"); do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    done
    rm -f "$pids"
}

case $cmd in
start)
    for tool in pipewire wireplumber pipewire-pulse dbus-daemon pactl; do
        command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps)" >&2; exit 1; }
    done
    stop
    rm -rf "$dir/runtime" "$dir/config"
    mkdir -p "$dir/runtime" "$dir/config/pipewire" "$dir/state"
    chmod 700 "$dir/runtime"
    cp -r "$here/pipewire/." "$dir/config/pipewire/"
    export XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state"
    export PIPEWIRE_RUNTIME_DIR="$dir/runtime" DISABLE_RTKIT=1
    : > "$pids"
    address=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=3 3>"$dir/bus.pid")
    cat "$dir/bus.pid" >> "$pids"
    export DBUS_SESSION_BUS_ADDRESS=$address
    pipewire >"$dir/pipewire.log" 2>&1 &
    echo $! >> "$pids"
    wireplumber >"$dir/wireplumber.log" 2>&1 &
    echo $! >> "$pids"
    pipewire-pulse >"$dir/pipewire-pulse.log" 2>&1 &
    echo $! >> "$pids"
    export PULSE_SERVER="unix:$dir/runtime/pulse/native"
    for _ in $(seq 100); do
        if [[ -S $dir/runtime/pulse/native ]] && pactl info >/dev/null 2>&1; then break; fi
        sleep 0.1
    done
    pactl load-module module-null-sink sink_name=qolm_octo channels=8 \
        channel_map=front-left,front-right,rear-left,rear-right,front-center,lfe,side-left,side-right \
        rate=44100 sink_properties=device.description=qolm_octo >/dev/null
    pactl load-module module-null-sink sink_name=qolm_stereo channels=2 \
        channel_map=front-left,front-right rate=44100 sink_properties=device.description=qolm_stereo >/dev/null
    pactl set-default-sink qolm_octo
    # Ready once the session manager has made the sinks usable.
    for _ in $(seq 100); do
        if pactl list short sinks 2>/dev/null | grep -q qolm_stereo &&
            [[ $(pactl get-default-sink 2>/dev/null) == qolm_octo ]]; then
            echo "pipewire server ready at $dir/runtime/pulse/native"
            exit 0
        fi
        sleep 0.1
    done
    echo "pipewire server did not start; logs follow" >&2
    cat "$dir"/*.log >&2 || true
    stop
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
