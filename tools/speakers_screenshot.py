#!/usr/bin/env python3
"""Takes the README screenshot of the Speakers window from the real program,
under a private Xvfb display and a private PulseAudio server (the tests' own,
with its 8-channel sink), while a 6-channel file plays.

    python3 tools/speakers_screenshot.py [build_dir] [output_dir]

Needs Xvfb, libX11, libXtst, sox and pulseaudio. The window is opened from
the Player tab's "Speakers..." button and the track started with its Play
button, as a user would.
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screenshots import ROOT, X, click, grab, runs, save, wait_for_window  # noqa: E402


def make_track(qolm, work):
    """A 6-channel 16-bit file: a different tone on each pair, louder in front."""
    stems = []
    for i, (freq, vol) in enumerate([(220, 0.7), (330, 0.35), (440, 0.2)]):
        stem = os.path.join(work, "pair%d.wav" % i)
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", stem, "synth", "20",
                        "sine", str(freq), "sine", str(freq * 1.5), "vol", str(vol)], check=True)
        stems.append(stem)
    path = os.path.join(work, "three pairs.qolm")
    subprocess.run([qolm, "create", "-o", path, "--title", "Three pairs"] + stems, check=True,
                   stdout=subprocess.DEVNULL)
    return path


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    out = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "docs"))
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="qolm-shots-")
    pulse = os.path.join(work, "pulse")
    server = os.path.join(ROOT, "tests", "audio", "pulse-server.sh")
    subprocess.run([server, "start", pulse], check=True, stdout=subprocess.DEVNULL)
    display = ":%d" % (90 + os.getpid() % 50)
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    app = None
    try:
        track = make_track(os.path.join(build, "src", "qolm"), work)
        time.sleep(1.0)
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
                   PULSE_SERVER="unix:" + os.path.join(pulse, "native"))
        app = subprocess.Popen([os.path.join(build, "src", "qolm-zarno"), "--soundcard", track],
                               cwd=os.path.join(ROOT, "resources"), env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        dpy = X.XOpenDisplay(display.encode())
        if not dpy:
            sys.exit("cannot open display " + display)
        win, (wx, wy, ww, wh) = wait_for_window(dpy, "Three pairs - qolm zarno")
        time.sleep(1.5)
        player = grab(dpy, win)
        # The Player's left column ends with three plain buttons: Play, Stop
        # and Speakers..., top to bottom.
        buttons = runs(player, (0x29, 0x2a, 0x32), 10, ww // 2)
        if len(buttons) < 3:
            sys.exit("could not find the Player's buttons")
        y0, y1, cx = buttons[-1]
        click(dpy, wx + cx, wy + (y0 + y1) // 2)
        speakers = wait_for_window(dpy, "Speakers", 15)
        y0, y1, cx = buttons[-3]
        click(dpy, wx + cx, wy + (y0 + y1) // 2)  # Play
        time.sleep(2.5)
        save(grab(dpy, speakers[0]), os.path.join(out, "speakers.png"))
        print("wrote", os.path.join(out, "speakers.png"))
    finally:
        if app:
            app.kill()
        xvfb.kill()
        subprocess.run([server, "stop", pulse], stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
