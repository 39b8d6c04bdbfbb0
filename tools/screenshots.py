#!/usr/bin/env python3
"""Takes the README screenshots from the real program, under a private Xvfb
display: the three tabs in the dark and the light look, the How To Use window
and the key-binding message box in both looks.

    python3 tools/screenshots.py [path/to/qolm-zarno] [output_dir]

Needs Xvfb, libX11 and libXtst (standard library otherwise). The program is
started in resources/ so that it finds its pictures; everything is done as a
user would: tabs are changed by clicking them, the look is switched by clicking
"Ombrel mode on/off" on the Settings tab, "How To Use" and "Show key bindings"
are clicked, and the box is closed with its OK button.
"""
import ctypes
import ctypes.util
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_pictures import Canvas  # noqa: E402  (PNG writer)

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
X = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
XT = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst") or "libXtst.so.6")
X.XOpenDisplay.restype = ctypes.c_void_p
X.XOpenDisplay.argtypes = [ctypes.c_char_p]
X.XDefaultRootWindow.restype = ctypes.c_ulong
X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
X.XGetImage.restype = ctypes.c_void_p
X.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                        ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
X.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                         ctypes.POINTER(ctypes.c_uint)]
X.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
X.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)] + \
    [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
X.XFlush.argtypes = [ctypes.c_void_p]
XT.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
XT.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
XT.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
X.XKeysymToKeycode.restype = ctypes.c_ubyte
X.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


def find_window(dpy, title):
    """The largest top-level window (or child) whose name is `title`."""
    best = None
    stack = [X.XDefaultRootWindow(dpy)]
    while stack:
        w = stack.pop()
        name = ctypes.c_char_p()
        if X.XFetchName(dpy, w, ctypes.byref(name)) and name.value == title.encode():
            g = geometry(dpy, w)
            if g[2] > 50 and (best is None or g[2] * g[3] > best[1][2] * best[1][3]):
                best = (w, g)
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        kids, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if X.XQueryTree(dpy, w, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(kids), ctypes.byref(n)):
            stack.extend(kids[i] for i in range(n.value))
    return best


def wait_for_window(dpy, title="qolm zarno", seconds=30):
    """The program's top-level window and its geometry, once it has appeared;
    exits with a message when it does not within `seconds`."""
    for _ in range(int(seconds * 2)):
        time.sleep(0.5)
        found = find_window(dpy, title)
        if found:
            return found
    sys.exit("the program's window did not appear")


def geometry(dpy, w):
    root = ctypes.c_ulong()
    x, y = ctypes.c_int(), ctypes.c_int()
    wd, ht, b, d = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
    X.XGetGeometry(dpy, w, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y), ctypes.byref(wd),
                   ctypes.byref(ht), ctypes.byref(b), ctypes.byref(d))
    return x.value, y.value, wd.value, ht.value


def grab(dpy, w):
    _, _, wd, ht = geometry(dpy, w)
    img = ctypes.cast(X.XGetImage(dpy, w, 0, 0, wd, ht, 0xFFFFFFFF, 2), ctypes.POINTER(XImage)).contents
    rows = []
    for y in range(ht):
        line = ctypes.string_at(ctypes.addressof(img.data.contents) + y * img.bytes_per_line, wd * 4)
        rows.append([(line[i + 2], line[i + 1], line[i]) for i in range(0, wd * 4, 4)])
    return rows


def save(rows, path):
    cv = Canvas(len(rows[0]), len(rows))
    cv.px = [[r, g, b, 255] for row in rows for (r, g, b) in row]
    cv.png(path)


def click(dpy, x, y):
    XT.XTestFakeMotionEvent(dpy, -1, x, y, 0)
    XT.XTestFakeButtonEvent(dpy, 1, 1, 0)
    XT.XTestFakeButtonEvent(dpy, 1, 0, 0)
    XT.XTestFakeMotionEvent(dpy, -1, 2, 2, 0)  # away, so nothing stays hovered
    X.XFlush(dpy)
    time.sleep(0.8)


XK_RETURN = 0xFF0D


def keys(dpy, *syms, at=None):
    """Presses the keys together (the first ones held, like Ctrl), then releases them.
    Without a window manager the keyboard goes to the window under the pointer,
    so the pointer rests at `at` (a quiet corner of the window) meanwhile."""
    if at:
        XT.XTestFakeMotionEvent(dpy, -1, at[0], at[1], 0)
    codes = [X.XKeysymToKeycode(dpy, s) for s in syms]
    for c in codes:
        XT.XTestFakeKeyEvent(dpy, c, 1, 0)
    for c in reversed(codes):
        XT.XTestFakeKeyEvent(dpy, c, 0, 0)
    X.XFlush(dpy)
    time.sleep(0.8)


def tab_centres(rows):
    """The x centres of the three tabs, from the pink of the dark look's tab row
    (the selected tab's background, the others' text)."""
    band = rows[2:30]
    cols = [x for x in range(len(rows[0]))
            if any(r[x][0] > 230 and 170 < r[x][1] < 210 and r[x][2] > 180 for r in band)]
    groups = []
    for x in cols:
        if groups and x - groups[-1][1] <= 3:
            groups[-1][1] = x
        else:
            groups.append([x, x])
    if len(groups) < 3:
        sys.exit("could not find the tabs")
    # The two widest gaps part the three tabs (letters and words sit closer).
    gaps = sorted(range(1, len(groups)), key=lambda i: groups[i][0] - groups[i - 1][1])[-2:]
    bounds = [0] + sorted(gaps) + [len(groups)]
    return [(groups[bounds[i]][0] + groups[bounds[i + 1] - 1][1]) // 2 for i in range(3)]


def wait_gone(dpy, title, seconds=10):
    for _ in range(int(seconds * 4)):
        if not find_window(dpy, title):
            return
        time.sleep(0.25)


def runs(rows, colour, x0, x1, tol=4):
    """Vertical spans (y0, y1, x_centre) of rows holding a run of >= 20 pixels of `colour`."""
    spans, current = [], None
    for y, row in enumerate(rows):
        xs = [x for x in range(x0, x1) if all(abs(row[x][i] - colour[i]) <= tol for i in range(3))]
        if len(xs) >= 20:
            cx = (xs[0] + xs[-1]) // 2
            current = [y, y, cx] if current is None else [current[0], y, current[2]]
        elif current is not None:
            spans.append(tuple(current))
            current = None
    return spans


# The plain button colour of each look.
BUTTON = {"dark": (0x29, 0x2a, 0x32), "light": (0xdd, 0xdd, 0xdd)}


def main():
    program = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "src", "qolm-zarno"))
    out = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "docs"))
    os.makedirs(out, exist_ok=True)
    display = ":%d" % (90 + os.getpid() % 50)
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    app = None
    try:
        time.sleep(1.0)
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
        app = subprocess.Popen([program], cwd=os.path.join(ROOT, "resources"), env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        dpy = X.XOpenDisplay(display.encode())
        if not dpy:
            sys.exit("cannot open display " + display)
        found = wait_for_window(dpy)
        time.sleep(2.0)  # the device labels are filled by a worker
        win, (wx, wy, ww, wh) = found
        written = []

        def shot(rows, name):
            save(rows, os.path.join(out, name))
            written.append(name)

        centres = tab_centres(grab(dpy, win))

        def to_tab(i):
            click(dpy, wx + centres[i], wy + 12)

        def tabs(look):
            """The three tabs, ending on the Settings tab."""
            for i, name in enumerate(("player", "creator", "settings")):
                to_tab(i)
                shot(grab(dpy, win), "%s-%s.png" % (name, look))

        def how_to_use(look):
            """Opens How To Use from the Settings tab, shoots it and the key-binding box."""
            settings = grab(dpy, win)
            buttons = runs(settings, BUTTON[look], ww // 2, ww - 10)
            if len(buttons) < 3:
                sys.exit("could not find the How To Use button")
            y0, y1, cx = buttons[2]
            click(dpy, wx + cx, wy + (y0 + y1) // 2)
            how = wait_for_window(dpy, "How To Use", 10)
            time.sleep(1.0)
            hw, (hx, hy, hww, hwh) = how
            rows = grab(dpy, hw)
            shot(rows, "howtouse-%s.png" % look)
            # "Show key bindings": the button at the left of the bottom row.
            bottom = runs(rows, BUTTON[look], 10, hww // 2)
            if not bottom:
                sys.exit("could not find Show key bindings")
            y0, y1, cx = bottom[-1]
            click(dpy, hx + cx, hy + (y0 + y1) // 2)
            box = wait_for_window(dpy, "Key bindings", 10)
            time.sleep(0.8)
            shot(grab(dpy, box[0]), "messagebox-%s.png" % look)
            # Its OK button: the lowest button-coloured run.
            bw, (bx, by, bww, bwh) = box
            ok = runs(grab(dpy, bw), BUTTON[look], 0, bww)
            if ok:
                y0, y1, cx = ok[-1]
                click(dpy, bx + cx, by + (y0 + y1) // 2)
            else:
                keys(dpy, XK_RETURN, at=(bx + 4, by + 4))
            wait_gone(dpy, "Key bindings")
            # "Close window", at the right of the same row, so the window does
            # not stand in front of the next pictures.
            y0, y1, cx = bottom[-1]
            click(dpy, hx + hww - (cx - 10), hy + (y0 + y1) // 2)
            wait_gone(dpy, "How To Use")

        # Dark first, as the program starts.
        tabs("dark")
        how_to_use("dark")
        # "Ombrel mode on/off": the second plain button from the top of the right column.
        buttons = runs(grab(dpy, win), BUTTON["dark"], ww // 2, ww - 10)
        if len(buttons) < 2:
            sys.exit("could not find the look toggle")
        y0, y1, cx = buttons[1]
        click(dpy, wx + cx, wy + (y0 + y1) // 2)
        how_to_use("light")
        tabs("light")
        print("wrote", ", ".join(os.path.join(out, n) for n in written))
    finally:
        if app:
            app.kill()
        xvfb.kill()


if __name__ == "__main__":
    main()
