#!/usr/bin/env python3
"""Measures the CPU time of the whole program playing a 60-second 4-channel
16-bit file, start-up included, as a user would: under a private Xvfb display
and a private PulseAudio server, Ctrl+P starts playback. It plays once in
PortAudio mode and once in PulseAudio mode (-s), and mpv plays the same audio
as a WAV file through PulseAudio and through ALSA's pulse device in the same
run, as the yardstick (mpv is installed from Debian when it is missing).

    python3 tools/play_cpu.py [path/to/qolm-zarno] [--rounds N]

Runs all four N times (3 by default), each round starting with the next
contender, and prints each round, then each contender's median CPU time
(user + system), the median of its shares of mpv's in the same round, through
PulseAudio and through ALSA's pulse device (the road that PortAudio mode
takes), and its peak resident memory. The server keeps shared memory on, as a
desktop's does.

For the program it also gives the CPU time spent before playback starts
(start-up: up to the moment Ctrl+P is pressed) and the steady cost of playing
in milliseconds of CPU a second (from the 10th to the 50th second of the track,
so neither start nor end counts), and with --threads each thread's share of
that steady cost.
"""
import argparse
import ctypes
import math
import os
import statistics
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screenshots import XT, X, click, wait_for_window  # noqa: E402  (X11 and XTest loaded there)

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
X.XStringToKeysym.restype = ctypes.c_ulong
X.XStringToKeysym.argtypes = [ctypes.c_char_p]
X.XKeysymToKeycode.restype = ctypes.c_ubyte
X.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
X.XFlush.argtypes = [ctypes.c_void_p]
XT.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

SECONDS, CHANNELS, RATE = 60, 4, 44100


def samples():
    return [int(8000 * math.sin(2 * math.pi * 440 * i / RATE)) for i in range(RATE)]


def write_track(path):
    frames = SECONDS * RATE
    one = b"".join(struct.pack(">h", v) * CHANNELS for v in samples())
    data = one * SECONDS
    header = (b"qolm" + b"pcmb" + struct.pack(">I", 50) + CHANNELS.to_bytes(3, "big") +
              (16).to_bytes(2, "big") + struct.pack(">I", RATE) +
              (frames * CHANNELS * 2 + 50).to_bytes(10, "big") + b"\0" * 10 + b"tags" + b"\0" + b"leaf")
    with open(path, "wb") as f:
        f.write(header + data)


def write_wav(path):
    one = b"".join(struct.pack("<h", v) * CHANNELS for v in samples())
    with wave.open(path, "wb") as w:
        w.setnchannels(CHANNELS)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(one * SECONDS)


def time_figures(stats):
    """(CPU seconds, peak RSS in MiB) from /usr/bin/time -v's report."""
    figures = {}
    with open(stats) as f:
        for line in f:
            name, _, value = line.strip().rpartition(": ")
            figures[name] = value
    cpu = float(figures["User time (seconds)"]) + float(figures["System time (seconds)"])
    return cpu, int(figures["Maximum resident set size (kbytes)"]) / 1024


def ensure_mpv():
    if shutil.which("mpv"):
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "--no-install-recommends", "mpv"],
                   check=True, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def run_mpv(work, wav, ao, pulse):
    stats = os.path.join(work, "time-mpv-%s.txt" % ao)
    env = dict(os.environ, PULSE_SERVER="unix:" + pulse + "/native")
    extra = ["--audio-device=alsa/pulse"] if ao == "alsa" else []
    subprocess.run(["/usr/bin/time", "-v", "-o", stats, "mpv", "--no-config", "--no-video",
                    "--really-quiet", "--ao=" + ao] + extra + [wav],
                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time_figures(stats)


TICK = os.sysconf("SC_CLK_TCK")


def cpu_of(pid):
    """The process's CPU seconds so far (user + system)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def threads_of(pid):
    """{(thread id, name): CPU seconds} for each thread alive now."""
    found = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rpartition(")")[2].split()
        found[(int(tid), name)] = (int(fields[11]) + int(fields[12])) / TICK
    return found


def key(dpy, name, down):
    XT.XTestFakeKeyEvent(dpy, X.XKeysymToKeycode(dpy, X.XStringToKeysym(name.encode())), down, 0)


def run_program(program, work, track, pulse, display, mode_args):
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", PULSE_SERVER="unix:" + pulse + "/native")
    stats = os.path.join(work, "time-%s.txt" % ("pulse" if mode_args else "portaudio"))
    timer = subprocess.Popen(["/usr/bin/time", "-v", "-o", stats, program, track] + mode_args,
                             cwd=os.path.join(ROOT, "resources"), env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
    dpy = X.XOpenDisplay(display.encode())
    found = wait_for_window(dpy)
    time.sleep(1.0)
    win, (wx, wy, ww, wh) = found
    click(dpy, wx + ww // 4, wy + 45)  # the Player heading: gives the window the keyboard
    key(dpy, "Control_L", 1)
    key(dpy, "p", 1)
    key(dpy, "p", 0)
    key(dpy, "Control_L", 0)
    child = subprocess.run(["pgrep", "-P", str(timer.pid)], capture_output=True, text=True).stdout.split()
    pid = int(child[0])
    startup = cpu_of(pid)
    X.XFlush(dpy)
    time.sleep(10)
    first, steady_from = threads_of(pid), cpu_of(pid)
    time.sleep(40)
    last, steady_to = threads_of(pid), cpu_of(pid)
    time.sleep(SECONDS + 3 - 50)
    for pid in child:
        os.kill(int(pid), 15)
    out, _ = timer.communicate(timeout=10)
    # Every engine says so once it has read the whole track.
    played = any(line.strip() == "Breaking, no more data" for line in out.splitlines())
    if not played:
        sys.stderr.write("%s %s did not play to the end; it printed:\n%s\n" %
                         (program, " ".join(mode_args), out))
    per_thread = {k: last[k] - first.get(k, 0.0) for k in last}
    return time_figures(stats), played, startup, (steady_to - steady_from) / 40 * 1000, per_thread


def main():
    parser = argparse.ArgumentParser(description="CPU time of 60 s of playback, beside mpv's.")
    parser.add_argument("program", nargs="?", default=os.path.join(ROOT, "build-test", "src", "qolm-zarno"))
    parser.add_argument("--rounds", type=int, default=3,
                        help="rounds of all four contenders (default 3); the summary gives medians")
    parser.add_argument("--threads", action="store_true",
                        help="also print each thread's CPU in steady play (ms a second)")
    options = parser.parse_args()
    if options.rounds < 1:
        parser.error("--rounds must be at least 1")
    program = os.path.abspath(options.program)
    ensure_mpv()
    work = tempfile.mkdtemp(prefix="qolm-cpu-")
    track = os.path.join(work, "minute.qolm")
    wav = os.path.join(work, "minute.wav")
    write_track(track)
    write_wav(wav)
    pulse = os.path.join(work, "pulse")
    # Shared memory on, as on a desktop: the tests' servers turn it off only
    # because of their many short-lived clients.
    subprocess.run([os.path.join(ROOT, "tests", "audio", "pulse-server.sh"), "start", pulse], check=True,
                   stdout=subprocess.DEVNULL, env=dict(os.environ, QOLM_PULSE_SHM="yes"))
    display = ":%d" % (150 + os.getpid() % 50)
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    contenders = ["qolm-zarno, PortAudio", "qolm-zarno, PulseAudio (-s)", "mpv, PulseAudio",
                  "mpv, ALSA pulse device"]
    # One entry per round: {contender: (cpu, rss, played to the end)}. The
    # machine's speed drifts from minute to minute (mpv's own figure has moved by a
    # factor of two between runs), so each share is taken against mpv in the same
    # round, and the summary gives the median over the rounds.
    rounds = []
    extra = {contenders[0]: [], contenders[1]: []}  # (start-up s, steady ms/s) per round

    def program_run(name, mode_args):
        figures, played, startup, steady, per_thread = run_program(program, work, track, pulse, display,
                                                                  mode_args)
        extra[name].append((startup, steady))
        if options.threads:
            print("  %s: start-up %.3f s, steady %.2f ms/s; threads in steady play (ms/s):" %
                  (name, startup, steady))
            for (tid, thread), cpu in sorted(per_thread.items(), key=lambda kv: -kv[1]):
                if cpu > 0:
                    print("    %-16s %6d %7.2f" % (thread, tid, cpu / 40 * 1000))
        return figures, played

    try:
        time.sleep(1.0)
        runs = {
            contenders[0]: lambda: program_run(contenders[0], []),
            contenders[1]: lambda: program_run(contenders[1], ["-s"]),
            contenders[2]: lambda: (run_mpv(work, wav, "pulse", pulse), True),
            contenders[3]: lambda: (run_mpv(work, wav, "alsa", pulse), True),
        }
        for number in range(options.rounds):
            found = {}
            # Each round starts with the next contender, so that none always
            # runs first on a fresh server or last on a warm machine.
            for k in range(len(contenders)):
                name = contenders[(number + k) % len(contenders)]
                (cpu, rss), played = runs[name]()
                found[name] = (cpu, rss, played)
            rounds.append(found)
            print("round %d: %s" % (number + 1, ", ".join(
                "%s %.2f s%s" % (name, found[name][0], "" if found[name][2] else " (did not play to the end)")
                for name in contenders)), flush=True)
    finally:
        xvfb.kill()
        subprocess.run([os.path.join(ROOT, "tests", "audio", "pulse-server.sh"), "stop", pulse])
    print("%-34s %9s %12s %12s %9s" % ("%d s of %d-channel playback" % (SECONDS, CHANNELS), "CPU s",
                                       "of mpv/pulse", "of mpv/alsa", "peak MiB"))
    for name in contenders:
        # A run that did not play the whole track says nothing of its cost.
        complete = [r for r in rounds if r[name][2]]
        incomplete = len(rounds) - len(complete)
        label = name + (" (%d did not play to the end)" % incomplete if incomplete else "")
        if not complete:
            print("%-34s %9s" % (label, "-"))
            continue
        cpu = statistics.median([r[name][0] for r in complete])
        share_pulse = statistics.median([r[name][0] / r["mpv, PulseAudio"][0] for r in complete])
        share_alsa = statistics.median([r[name][0] / r["mpv, ALSA pulse device"][0] for r in complete])
        rss = max(r[name][1] for r in complete)
        print("%-34s %9.2f %11.0f%% %11.0f%% %9.1f" % (label, cpu, 100 * share_pulse, 100 * share_alsa, rss))
    for name, figures in extra.items():
        print("%-34s start-up %.3f s CPU, steady play %.2f ms CPU a second (medians)" %
              (name, statistics.median(f[0] for f in figures), statistics.median(f[1] for f in figures)))
    print("(medians over %d rounds, less any that did not play to the end; each share against mpv in "
          "the same round; peak memory is the largest)" % len(rounds))


if __name__ == "__main__":
    main()
