#!/usr/bin/env python3
"""Measures the CPU time of the whole program playing a 60-second 4-channel
16-bit file through PortAudio, start-up included, as a user would: under a
private Xvfb display and a private PulseAudio server, Ctrl+P starts playback.

    python3 tools/play_cpu.py [path/to/qolm-zarno]

Prints /usr/bin/time's figures for the program's process.
"""
import ctypes
import math
import os
import struct
import subprocess
import sys
import tempfile
import time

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


def write_track(path):
    frames = SECONDS * RATE
    one = b"".join(struct.pack(">h", int(8000 * math.sin(2 * math.pi * 440 * i / RATE))) * CHANNELS
                   for i in range(RATE))
    data = one * SECONDS
    header = (b"qolm" + b"pcmb" + struct.pack(">I", 50) + CHANNELS.to_bytes(3, "big") +
              (16).to_bytes(2, "big") + struct.pack(">I", RATE) +
              (frames * CHANNELS * 2 + 50).to_bytes(10, "big") + b"\0" * 10 + b"tags" + b"\0" + b"leaf")
    with open(path, "wb") as f:
        f.write(header + data)


def key(dpy, name, down):
    XT.XTestFakeKeyEvent(dpy, X.XKeysymToKeycode(dpy, X.XStringToKeysym(name.encode())), down, 0)


def main():
    program = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                              os.path.join(ROOT, "build-test", "src", "qolm-zarno"))
    work = tempfile.mkdtemp(prefix="qolm-cpu-")
    track = os.path.join(work, "minute.qolm")
    write_track(track)
    pulse = os.path.join(work, "pulse")
    subprocess.run([os.path.join(ROOT, "tests", "audio", "pulse-server.sh"), "start", pulse], check=True,
                   stdout=subprocess.DEVNULL)
    display = ":%d" % (150 + os.getpid() % 50)
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.0)
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", PULSE_SERVER="unix:" + pulse + "/native")
        stats = os.path.join(work, "time.txt")
        timer = subprocess.Popen(["/usr/bin/time", "-v", "-o", stats, program, track], cwd=os.path.join(ROOT, "resources"),
                                 env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        dpy = X.XOpenDisplay(display.encode())
        found = wait_for_window(dpy)
        time.sleep(1.0)
        win, (wx, wy, ww, wh) = found
        click(dpy, wx + ww // 4, wy + 45)  # the Player heading: gives the window the keyboard
        key(dpy, "Control_L", 1)
        key(dpy, "p", 1)
        key(dpy, "p", 0)
        key(dpy, "Control_L", 0)
        X.XFlush(dpy)
        time.sleep(SECONDS + 3)
        child = subprocess.run(["pgrep", "-P", str(timer.pid)], capture_output=True, text=True).stdout.split()
        for pid in child:
            os.kill(int(pid), 15)
        out, _ = timer.communicate(timeout=10)
        print("\n".join(line for line in out.splitlines() if "Playing" in line or "Breaking" in line
                        or "Queue empty" in line or "wrong" in line))
        with open(stats) as f:
            for line in f:
                if any(k in line for k in ("User time", "System time", "Maximum resident", "Elapsed")):
                    print(line.strip())
    finally:
        xvfb.kill()
        subprocess.run([os.path.join(ROOT, "tests", "audio", "pulse-server.sh"), "stop", pulse])


if __name__ == "__main__":
    main()
