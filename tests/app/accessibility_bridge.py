#!/usr/bin/python3
"""Every window as a screen reader meets it: through the AT-SPI bridge, with a
real client (pyatspi), on the private accessibility bus of a private D-Bus
session, against the real program on a private X display, playing into the
tests' private PulseAudio server.

    dbus-run-session -- /usr/bin/python3 accessibility_bridge.py BUILD_DIR

For each window (the main window's three tabs, the Speakers window, the
metadata viewer, the device dialog, the Support window, the How To Use window
and a message box) it checks that every control can take the keyboard focus
and has a name, that every action a screen reader offers does what a click
does (seen by its effect: a window opens, a value changes, a sound plays on
the right output, a link reaches the browser), that every shown text and
value can be read, and that the window has a title and closes with Escape.
Then it does what a screen-reader user does, through the bridge alone: opens
a file in the Open dialog, plays, pauses, resumes and seeks, runs the guided
speaker test, sets a channel map with the menus, and makes a file in the
Creator from two stems.
Exits 77 (skipped) when pyatspi or Xvfb is missing.
"""
import array
import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

try:
    import pyatspi
except ImportError:
    print("pyatspi is missing (python3-pyatspi): skipped")
    sys.exit(77)
if not shutil.which("Xvfb"):
    print("Xvfb is missing: skipped")
    sys.exit(77)

SOURCE = os.environ.get("QOLM_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools"))
from screenshots import X, find_window, keys  # noqa: E402

X.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]

XK_ESCAPE = 0xFF1B
RATE = 44100
SINK_CHANNELS = 8
SINK_MAP = "front-left,front-right,rear-left,rear-right,front-center,lfe,side-left,side-right"
failures = []
build_dir = None

# Roles a user acts on, and the roles that show text.
INTERACTIVE = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_COMBO_BOX,
               pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_SLIDER, pyatspi.ROLE_LIST,
               pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_LINK, pyatspi.ROLE_SCROLL_BAR}


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)
    return ok


def wait_for(fn, seconds=15, what="a condition"):
    end = time.time() + seconds
    while time.time() < end:
        try:
            value = fn()
        except Exception:  # the tree changes under us while windows open
            value = None
        if value:
            return value
        time.sleep(0.1)
    raise SystemExit("timed out waiting for " + what)


def settled(fn, seconds=15):
    """Waits until fn() holds, as wait_for, and leaves the verdict to a check."""
    try:
        wait_for(fn, seconds)
    except SystemExit:
        pass


def walk(acc, showing_only=True):
    """Every descendant of `acc` that is on screen (pages of other tabs are not)."""
    out = []
    stack = [acc]
    while stack:
        a = stack.pop()
        try:
            states = a.getState()
            if showing_only and not states.contains(pyatspi.STATE_SHOWING):
                continue
            out.append(a)
            stack.extend(a.getChildAtIndex(i) for i in range(a.childCount))
        except Exception:
            continue
    return [a for a in out if a is not None]


def labels_of(acc):
    names = []
    for r in acc.getRelationSet():
        if r.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [r.getTarget(i).name for i in range(r.getNTargets())]
    return names


def spoken_name(acc):
    """What a screen reader says for a control: its label when one is
    attached, else its name."""
    labels = [n for n in labels_of(acc) if n and n.strip()]
    return labels[0].strip() if labels else (acc.name or "").strip()


def vanished(error):
    """An object that went away while it was read: the tree changes under us
    as windows open and close, which is no fault of the program."""
    text = str(error)
    return "No such object path" in text or "no longer exists" in text


def find(root, role, name=None, pattern=None):
    for a in walk(root):
        try:
            if a.getRole() != role:
                continue
            if name is not None and (a.name or "").strip() != name:
                continue
            if pattern is not None and not re.search(pattern, a.name or ""):
                continue
        except Exception as error:
            if vanished(error):
                continue
            raise
        return a
    return None


def must_find(root, role, name=None, pattern=None, seconds=10):
    return wait_for(lambda: find(root, role, name, pattern), seconds,
                    "%s %r" % (pyatspi.Role(role).value_nick if hasattr(role, "value_nick") else role,
                               name or pattern))


def press(acc):
    action = acc.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    check(names and names[0] in ("Press", "press", "click", "SetFocus"),
          "%r: first action is %r, not Press" % (acc.name, names))
    action.doAction(0)


def choose(menu, item):
    """Picks a menu's item by its action, as a screen reader does."""
    entry = [a for a in walk(menu, False) if a.name == item]
    if check(entry, "%r has no item %r" % (spoken_name(menu), item)):
        entry[0].queryAction().doAction(0)
        wait_for(lambda: menu.name == item, 5, "%r to show %r" % (spoken_name(menu), item))


def frames(app):
    return [app.getChildAtIndex(i) for i in range(app.childCount)]


def frame_named(app, title):
    for f in frames(app):
        if f is not None and f.name == title and f.getState().contains(pyatspi.STATE_SHOWING):
            return f
    return None


def check_controls(window, label):
    """Every control of `window` is named and reachable by keyboard; every
    label that shows text can be read."""
    for a in walk(window):
        try:
            role = a.getRole()
            if role not in INTERACTIVE:
                continue
            if role == pyatspi.ROLE_SCROLL_BAR and a.parent.getRole() != pyatspi.ROLE_FILLER:
                continue  # a scrolled area's own bar is part of it
            name, role_name = spoken_name(a), a.getRoleName()
            focusable = a.getState().contains(pyatspi.STATE_FOCUSABLE)
        except Exception as error:
            if vanished(error):
                continue
            raise
        check(name, "%s: a %s has no name" % (label, role_name))
        check(focusable, "%s: %r (%s) cannot take the focus" % (label, name, role_name))


def close_with_escape(dpy, app, window, title):
    # There is no window manager: the keyboard focus goes to the window as a
    # window manager gives it to a window that opens.
    found = find_window(dpy, title)
    if check(found, "no X window is called %r" % title):
        X.XSetInputFocus(dpy, found[0], 2, 0)  # RevertToParent, CurrentTime
        X.XFlush(dpy)
        time.sleep(0.5)
    ext = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    keys(dpy, XK_ESCAPE, at=(ext.x + ext.width // 2, ext.y + 8))
    check(wait_gone(app, title), "%r does not close with Escape" % title)


def wait_gone(app, title, seconds=8):
    end = time.time() + seconds
    while time.time() < end:
        if frame_named(app, title) is None:
            return True
        time.sleep(0.1)
    return False


# ---------------------------------------------------------------------------
# Sound: the monitor of the tests' 8-channel sink, recorded as float32.

def start_recording(path):
    with open(path, "wb") as out:
        return subprocess.Popen(["parec", "--device=qolm_octo.monitor", "--format=float32le",
                                 "--channels=%d" % SINK_CHANNELS, "--rate=%d" % RATE, "--raw",
                                 "--channel-map=" + SINK_MAP, "--no-remix",
                                 "--latency-msec=20"], stdout=out, stderr=subprocess.DEVNULL)


def channel_peaks(path):
    data = array.array("f")
    with open(path, "rb") as f:
        data.frombytes(f.read()[: (os.path.getsize(path) // 32) * 32])
    peaks = [0.0] * SINK_CHANNELS
    for i, v in enumerate(data):
        c = i % SINK_CHANNELS
        if abs(v) > peaks[c]:
            peaks[c] = abs(v)
    return peaks


# ---------------------------------------------------------------------------

def make_track(build, work, name="bridge.qolm", seconds=3):
    stems = []
    for i, freq in enumerate((220, 330)):
        stem = os.path.join(work, "pair%d.wav" % i)
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", stem, "synth",
                        str(seconds), "sine", str(freq), "vol", "0.3"], check=True)
        stems.append(stem)
    path = os.path.join(work, name)
    subprocess.run([os.path.join(build, "src", "qolm"), "create", "-o", path, "--title",
                    "Bridge", "--artist", "Tester", "--album", "Checks"] + stems, check=True,
                   stdout=subprocess.DEVNULL)
    return path


def start_display():
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1200x24",
                             "-nolisten", "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        number += chunk
    os.close(read)
    return xvfb, ":" + number.decode().strip()


def main():
    global build_dir
    build = build_dir = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="qolm-bridge-")
    track = make_track(build, work)
    opened_links = os.path.join(work, "links")
    browser = os.path.join(work, "browser")
    with open(browser, "w") as f:
        f.write("#!/bin/sh\necho \"$1\" >> '%s'\n" % opened_links)
    os.chmod(browser, 0o755)
    xvfb, display = start_display()
    os.environ["DISPLAY"] = display
    subprocess.run(["dbus-update-activation-environment", "DISPLAY"], check=False)
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               QT_ACCESSIBILITY="1", BROWSER=browser, DEFAULT_BROWSER=browser,
               PATH=work + ":" + os.environ["PATH"])
    # Settings of its own, whoever runs the test: the Creator writes into
    # the work folder.
    config = os.path.join(work, "config")
    os.makedirs(os.path.join(config, "qolm-zarno"))
    with open(os.path.join(config, "qolm-zarno", "settings"), "w") as f:
        f.write("qolm-zarno settings 1\nfolder = %s\n" % work)
    env["XDG_CONFIG_HOME"] = config
    # Qt opens links with xdg-open; here it is the stand-in browser.
    shutil.copy(browser, os.path.join(work, "xdg-open"))
    app_proc = subprocess.Popen([os.path.join(build, "src", "qolm-zarno"), "--soundcard", track],
                                cwd=os.path.join(SOURCE, "resources"), env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    dpy = X.XOpenDisplay(display.encode())
    try:
        run(dpy, track, opened_links)
    finally:
        app_proc.kill()
        xvfb.kill()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("all windows pass through the bridge")


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and "qolm" in (a.name or "").lower():
            return a
    return None


def main_window(app):
    for f in frames(app):
        if f is not None and "qolm" in (f.name or "").lower() and \
                f.getState().contains(pyatspi.STATE_SHOWING):
            return f
    return None


def select_tab(win, name):
    tab = must_find(win, pyatspi.ROLE_PAGE_TAB, name)
    press(tab)
    wait_for(lambda: tab.getState().contains(pyatspi.STATE_FOCUSED), 5, "tab " + name)


def run(dpy, track, opened_links):
    app = wait_for(find_app, 30, "the program on the accessibility bus")
    win = wait_for(lambda: main_window(app), 30, "the main window")
    check(win.name == "Bridge by Tester - qolm zarno", "main window title is %r" % win.name)

    # Each part goes on after a failure in another, so that one run lists
    # every fault; a part that cannot go on says where it stopped.
    def part(name, steps):
        try:
            steps()
        except SystemExit as stop:
            check(False, "%s: %s" % (name, stop))

    def part_0():  # Player tab
        select_tab(win, ".qolm Player")
        check_controls(win, "Player")
        # The window takes the opened track's length at its next look at the
        # clock: wait for it, then read.
        elapsed = must_find(win, pyatspi.ROLE_LABEL, "Elapsed time")
        settled(lambda: re.fullmatch(r"0:00 / 0:03", elapsed.description or ""))
        check(re.fullmatch(r"0:00 / 0:03", elapsed.description or ""),
              "Elapsed time reads %r" % elapsed.description)
        slider = must_find(win, pyatspi.ROLE_SLIDER, "Position")
        settled(lambda: re.fullmatch(r"0:00 of 0:03", slider.description or ""))
        check(re.fullmatch(r"0:00 of 0:03", slider.description or ""),
              "Position reads %r" % slider.description)

    def part_metadata():  # the metadata items and their viewer
        items = must_find(win, pyatspi.ROLE_PUSH_BUTTON, pattern=r"^Metadata items: \d+$")
        count = int(items.name.split()[-1])
        press(items)
        viewer = wait_for(lambda: frame_named(app, "All metadata found"), 10, "the metadata viewer")
        text = must_find(viewer, pyatspi.ROLE_TEXT)
        check(not text.getState().contains(pyatspi.STATE_EDITABLE), "the metadata text is editable")
        shown = text.queryText().getText(0, -1)
        check("b'trck'" in shown and "Bridge" in shown and shown.count("b'") == count,
              "metadata text reads %r" % shown)
        check_controls(viewer, "metadata viewer")
        must_find(viewer, pyatspi.ROLE_PUSH_BUTTON, "Close window")
        close_with_escape(dpy, app, viewer, "All metadata found")


    def part_volume():  # a menu item's action
        volume = must_find(win, pyatspi.ROLE_COMBO_BOX, pattern=r"%$")
        check(spoken_name(volume) .startswith("Volume"), "volume menu is called %r" % spoken_name(volume))
        choice = find(volume, pyatspi.ROLE_LIST_ITEM, "60%") or \
            [a for a in walk(volume, False) if a.name == "60%"][0]
        choice.queryAction().doAction(0)
        check(wait_for(lambda: volume.name == "60%" or None, 5, "the volume to change") ,
              "the volume item's action left the menu at %r" % volume.name)


    def part_play():  # the time while a track plays
        elapsed = must_find(win, pyatspi.ROLE_LABEL, "Elapsed time")
        slider = must_find(win, pyatspi.ROLE_SLIDER, "Position")
        play = must_find(win, pyatspi.ROLE_PUSH_BUTTON, "Play .qolm file")
        press(play)
        wait_for(lambda: re.fullmatch(r"0:0[1-3] / 0:03", elapsed.description or ""), 10,
                 "the elapsed time to move")
        check(re.fullmatch(r"0:0[1-3] of 0:03", slider.description or ""),
              "Position reads %r while playing" % slider.description)
        wait_for(lambda: elapsed.description == "0:03 / 0:03" or
                 find(win, pyatspi.ROLE_PUSH_BUTTON, "Play .qolm file"), 10, "the end of the track")

    def part_open():  # a file chosen in the Open dialog
        # A longer track, so that a seek can be told from playing on.
        second = make_track(build_dir, os.path.dirname(track), "second.qolm", 20)
        make_track(build_dir, os.path.dirname(track))  # the stems as they were
        press(must_find(win, pyatspi.ROLE_PUSH_BUTTON, "Open .qolm file"))
        dialog = wait_for(lambda: frame_named(app, "Open file"), 10, "the Open file dialog")
        check_controls(dialog, "Open file dialog")
        entry = wait_for(lambda: [a for a in walk(dialog) if a.getRole() == pyatspi.ROLE_TEXT
                                  and spoken_name(a) == "File name:"], 10,
                         "the dialog's file name entry")[0]
        entry.queryEditableText().setTextContents(second)
        press(must_find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Open"))
        wait_gone(app, "Open file")
        wait_for(lambda: [a for a in walk(win) if "second.qolm" in (a.name or "")], 10,
                 "the Player to show the file opened")

    def part_pause_seek():  # pause, resume, and a seek
        elapsed = must_find(win, pyatspi.ROLE_LABEL, "Elapsed time")
        slider = must_find(win, pyatspi.ROLE_SLIDER, "Position")
        press(must_find(win, pyatspi.ROLE_PUSH_BUTTON, "Play .qolm file"))
        press(must_find(win, pyatspi.ROLE_PUSH_BUTTON, "Pause playback"))
        press(must_find(win, pyatspi.ROLE_PUSH_BUTTON, "Resume playback"))
        must_find(win, pyatspi.ROLE_PUSH_BUTTON, "Pause playback")
        value = slider.queryValue()
        check(value.maximumValue == 20000, "Position runs to %r" % value.maximumValue)
        value.currentValue = 15000.0
        # Playing on would take 15 s to get there.
        wait_for(lambda: re.fullmatch(r"0:1[5-9] / 0:20", elapsed.description or ""), 10,
                 "the seek to 0:15")
        check(re.fullmatch(r"0:1[5-9] of 0:20", slider.description or ""),
              "Position reads %r after the seek" % slider.description)
        press(must_find(win, pyatspi.ROLE_PUSH_BUTTON, "Stop playback"))
        must_find(win, pyatspi.ROLE_PUSH_BUTTON, "Play .qolm file")

    def part_1():  # Settings tab: Speakers window
        select_tab(win, "Settings")
        check_controls(win, "Settings")
        press(must_find(win, pyatspi.ROLE_PUSH_BUTTON, "Speakers..."))
        speakers = wait_for(lambda: frame_named(app, "Speakers"), 10, "the Speakers window")
        check_controls(speakers, "Speakers")
        combos = [a for a in walk(speakers) if a.getRole() == pyatspi.ROLE_COMBO_BOX]
        spoken = sorted(spoken_name(c) for c in combos)
        for want in ("Layout:", "Map for:", "Channel 1 \u2192 output"):
            check(want in spoken, "Speakers: no menu labelled %r (menus say %r)" % (want, spoken))
        # Each output's calibration beside its test button, and the switch.
        for k in (1, 2):
            for what in ("Trim", "Distance"):
                must_find(speakers, pyatspi.ROLE_SPIN_BUTTON, "%s %d" % (what, k))
        must_find(speakers, pyatspi.ROLE_CHECK_BOX, "Calibration on/off")
        routing = must_find(speakers, pyatspi.ROLE_LABEL, "Routing")
        check("channel 1 \u2192 output 1 (front left)" in (routing.description or ""),
              "Routing reads %r" % routing.description)
        # The window opens at a size that shows every routing row whole.
        rows = 1 + 4  # "Open file: 4 channels" and a row per channel
        one_line = must_find(speakers, pyatspi.ROLE_LABEL, "Levels").queryComponent().getExtents(0)
        tall = routing.queryComponent().getExtents(0).height
        check(tall >= rows * one_line.height * 0.9,
              "the %d routing rows are squashed into %d pixels" % (rows, tall))
        picture = [a for a in walk(speakers) if a.name == "Speaker layout"][0]
        check("front left: channel 1 on output 1" in (picture.description or ""),
              "the layout picture reads %r" % picture.description)
        # Each speaker of the picture is an object of its own, found by its place.
        heard = {c.name: c.description for c in picture}
        check(heard.get("front left") == "channel 1 on output 1"
              and heard.get("rear right") == "channel 4 on output 4",
              "the layout picture's speakers read %r" % heard)

    def part_output():  # "Output 3" and its meter while it sounds
        speakers = wait_for(lambda: frame_named(app, "Speakers"), 10, "the Speakers window")
        picture = [a for a in walk(speakers) if a.name == "Speaker layout"][0]
        meter = find(speakers, pyatspi.ROLE_PROGRESS_BAR, "Level 3")
        check(meter, "Level 3 is not a meter with a value")
        output3 = must_find(speakers, pyatspi.ROLE_PUSH_BUTTON, "Output 3")
        recording = os.path.join(os.path.dirname(opened_links), "octo.raw")
        rec = start_recording(recording)
        time.sleep(0.5)
        press(output3)
        wait_for(lambda: output3.description == "sounding", 10, "Output 3 to light")
        check("sounding" in (picture.description or ""), "the picture does not say what sounds")
        check({c.name: c.description for c in picture}.get("rear left")
              == "channel 3 on output 3, sounding", "the sounding speaker does not say so")
        if meter:
            value = meter.queryValue()
            check((value.minimumValue, value.maximumValue) == (-60.0, 0.0),
                  "Level 3 runs from %r to %r" % (value.minimumValue, value.maximumValue))
            wait_for(lambda: value.currentValue > -30.0, 10, "Level 3 to rise")
            check(re.fullmatch(r"peak -\d+\.\d dBFS", meter.description or ""),
                  "Level 3 reads %r" % meter.description)
        wait_for(lambda: output3.description == "", 10, "Output 3 to go out")
        time.sleep(0.3)
        rec.terminate()
        rec.wait()
        peaks = channel_peaks(recording)
        check(peaks[2] > 0.05 and all(p == 0.0 for c, p in enumerate(peaks) if c != 2),
              "Output 3's Press played on %r (%d bytes recorded)"
              % (["%.3f" % p for p in peaks], os.path.getsize(recording)))
        close_with_escape(dpy, app, speakers, "Speakers")

    def part_walk_and_map():  # the guided test, and a channel map set with the menus
        press(must_find(win, pyatspi.ROLE_PUSH_BUTTON, "Speakers..."))
        speakers = wait_for(lambda: frame_named(app, "Speakers"), 10, "the Speakers window")
        outputs = [must_find(speakers, pyatspi.ROLE_PUSH_BUTTON, "Output %d" % k)
                   for k in (1, 2)]
        press(must_find(speakers, pyatspi.ROLE_PUSH_BUTTON, "Walk round"))
        wait_for(lambda: outputs[0].description == "sounding", 10, "the walk to sound output 1")
        wait_for(lambda: outputs[1].description == "sounding", 10, "the walk to go on to output 2")
        press(must_find(speakers, pyatspi.ROLE_PUSH_BUTTON, "Stop"))
        wait_for(lambda: all(o.description == "" for o in outputs), 10, "the walk to stop")
        map_for = [a for a in walk(speakers) if a.getRole() == pyatspi.ROLE_COMBO_BOX
                   and spoken_name(a) == "Map for:"][0]
        choose(map_for, "2.0")
        menus = wait_for(lambda: [a for a in walk(speakers) if a.getRole() == pyatspi.ROLE_COMBO_BOX
                                  and spoken_name(a).startswith("Channel ")], 10, "the map's menus")
        by_channel = {spoken_name(m): m for m in menus}
        choose(by_channel["Channel 1 \u2192 output"], "2")
        choose(by_channel["Channel 2 \u2192 output"], "1")
        press(must_find(speakers, pyatspi.ROLE_PUSH_BUTTON, "Apply"))
        wait_for(lambda: find(speakers, pyatspi.ROLE_LABEL, pattern=r"^Applied \[2,1\] for 2\.0"),
                 10, "the editor to say the map is applied")
        close_with_escape(dpy, app, speakers, "Speakers")

    def part_2():  # device dialog
        press(must_find(win, pyatspi.ROLE_PUSH_BUTTON, "Change audio device"))
        dialog = wait_for(lambda: frame_named(app, "Choose your audio device"), 10, "the device dialog")
        check_controls(dialog, "device dialog")
        devices = must_find(dialog, pyatspi.ROLE_LIST, "Audio devices")
        check(any("qolm_octo" in (a.name or "") for a in walk(devices, False)),
              "the device list does not read qolm_octo")
        close_with_escape(dpy, app, dialog, "Choose your audio device")

    def part_3():  # Support window: links
        press(must_find(win, pyatspi.ROLE_PUSH_BUTTON, "Support me! / About"))
        support = wait_for(lambda: frame_named(app, "Support me! / About"), 10, "the Support window")
        check_controls(support, "Support window")
        link = must_find(support, pyatspi.ROLE_LINK, pattern=r"^Open source software:")
        press(link)
        check(wait_for(lambda: os.path.exists(opened_links) and open(opened_links).read(), 10,
                       "the link to reach the browser").strip() == "https://example.org/qolm-zarno",
              "the link opened something else")
        press(must_find(support, pyatspi.ROLE_PUSH_BUTTON, "View Header structure info"))
        header = wait_for(lambda: frame_named(app, "qolm Zarno"), 10, "the header structure window")
        check_controls(header, "header structure window")
        check(any("4 bytes: bytestring b'qolm'" in (a.name or "") for a in walk(header)),
              "the header structure text cannot be read")
        close_with_escape(dpy, app, header, "qolm Zarno")
        close_with_escape(dpy, app, support, "Support me! / About")

    def part_4():  # How To Use and a message box
        press(must_find(win, pyatspi.ROLE_PUSH_BUTTON, "How To Use"))
        how = wait_for(lambda: frame_named(app, "How To Use"), 10, "the How To Use window")
        check_controls(how, "How To Use")
        press(must_find(how, pyatspi.ROLE_PUSH_BUTTON, "Show key bindings"))
        box = wait_for(lambda: frame_named(app, "Key bindings") or
                       [f for f in frames(app) if f is not None and f.name == "Key bindings"][0],
                       10, "the Key bindings box")
        check_controls(box, "Key bindings box")
        check(any("Control-o:  Open .qolm file" in (a.name or "") for a in walk(box)),
              "the box's text cannot be read")
        close_with_escape(dpy, app, box, "Key bindings")
        close_with_escape(dpy, app, how, "How To Use")

    def part_5():  # a file that cannot be opened, from a media controller
        wav = os.path.join(os.path.dirname(opened_links), "song.wav")
        shutil.copy(track, wav)
        subprocess.run(["dbus-send", "--session", "--print-reply",
                        "--dest=org.mpris.MediaPlayer2.qolm_zarno", "/org/mpris/MediaPlayer2",
                        "org.mpris.MediaPlayer2.Player.OpenUri", "string:file://" + wav],
                       check=True, stdout=subprocess.DEVNULL)
        error = wait_for(lambda: frame_named(app, "Error"), 10, "the Error box")
        check(any("It is not a .qolm file." in (a.name or "") for a in walk(error)),
              "the Error box does not say why")
        check(win.name == "Bridge by Tester - qolm zarno", "the open file changed: %r" % win.name)
        close_with_escape(dpy, app, error, "Error")

    def part_6():  # Creator tab
        select_tab(win, ".qolm Creator")
        check_controls(win, "Creator")
        press(must_find(win, pyatspi.ROLE_PUSH_BUTTON, "Add track info (optional)"))
        form = wait_for(lambda: frame_named(app, "Add track info"), 10, "the track info form")
        check_controls(form, "track info form")
        close_with_escape(dpy, app, form, "Add track info")

    def part_create():  # a file made from two stems with the keyboard's means alone
        work = os.path.dirname(track)
        for slot, stem in ((1, "pair0.wav"), (2, "pair1.wav")):
            press(must_find(win, pyatspi.ROLE_PUSH_BUTTON, "Open .wav file %d" % slot))
            dialog = wait_for(lambda: frame_named(app, "Open file"), 10, "the Open file dialog")
            check_controls(dialog, "Open file dialog")
            entry = wait_for(lambda: [a for a in walk(dialog) if a.getRole() == pyatspi.ROLE_TEXT
                                      and spoken_name(a) == "File name:"], 10,
                             "the dialog's file name entry")[0]
            entry.queryEditableText().setTextContents(os.path.join(work, stem))
            press(must_find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Open"))
            wait_gone(app, "Open file")
            wait_for(lambda: find(win, pyatspi.ROLE_LABEL, pattern=re.escape(stem)) or
                     [a for a in walk(win) if stem in (a.description or "")], 10,
                     "the Creator to show %s" % stem)
        name = must_find(win, pyatspi.ROLE_TEXT, "Output name")
        name.queryEditableText().setTextContents("made_by_keyboard")
        press(must_find(win, pyatspi.ROLE_PUSH_BUTTON, "Create .qolm file"))

        def exported():
            for a in walk(win):
                for text in (a.name or "", a.description or ""):
                    if "made_by_keyboard" in text:
                        return text
            return None
        summary = wait_for(exported, 20, "the Creator to say where it wrote the file")
        summary = summary.replace("\u200b", "")
        # The name says how many channels the file holds.
        path = re.search(r"(/\S*made_by_keyboard\.4\.qolm)", summary)
        check(path and path.group(1) == os.path.join(work, "made_by_keyboard.4.qolm")
              and os.path.isfile(path.group(1)), "the written file is not at %r" % summary)
        check("Number of channels: 4.0" in summary, "the Creator reads %r" % summary)
        if path and os.path.isfile(path.group(1)):
            info = subprocess.run([os.path.join(build_dir, "src", "qolm"), "verify", path.group(1)],
                                  capture_output=True, text=True)
            check(info.returncode == 0, "the file made through the bridge does not verify: %s"
                  % (info.stdout + info.stderr))

    part('Player tab', part_0)
    part('metadata items', part_metadata)
    part('volume menu', part_volume)
    part('playing', part_play)
    part('a file opened in the dialog', part_open)
    part('pause, seek and resume', part_pause_seek)
    part('Settings tab: Speakers window', part_1)
    part('Output 3', part_output)
    part('the guided test and a channel map', part_walk_and_map)
    part('device dialog', part_2)
    part('Support window: links', part_3)
    part('How To Use and a message box', part_4)
    part('a file that cannot be opened, from a media controller', part_5)
    part('Creator tab', part_6)
    part('a file made in the Creator', part_create)


if __name__ == "__main__":
    main()
