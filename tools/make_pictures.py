#!/usr/bin/env python3
"""Draws the program's three pictures into resources/ with the standard
library only (a small RGBA canvas and a zlib/struct PNG writer).

    python3 tools/make_pictures.py [output_dir]

QolmZarnoico2.png     window icon: a ringed planet on a dark disc
QolmZarnoPeppers.png  Player logo: the ringed planet among stars, with two
                      chili peppers orbiting it
speakers_small.png    How To Use picture: two pairs of speakers seen from
                      above, the outer pair on channels 1-2, the inner on 3-4
The output is the same on every run.
"""
import math
import os
import random
import struct
import sys
import zlib


class Canvas:
    def __init__(self, w, h, bg=(0, 0, 0, 255)):
        self.w, self.h = w, h
        self.px = [list(bg) for _ in range(w * h)]

    def blend(self, x, y, colour, alpha=1.0):
        if not (0 <= x < self.w and 0 <= y < self.h) or alpha <= 0:
            return
        a = min(1.0, alpha) * colour[3] / 255.0
        p = self.px[y * self.w + x]
        for i in range(3):
            p[i] = int(round(p[i] * (1 - a) + colour[i] * a))
        p[3] = int(round(p[3] + (255 - p[3]) * a))

    def disc(self, cx, cy, r, colour_at, ring=None):
        """Anti-aliased disc; colour_at(dx, dy) gives the colour inside."""
        for y in range(int(cy - r - 2), int(cy + r + 3)):
            for x in range(int(cx - r - 2), int(cx + r + 3)):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                cover = max(0.0, min(1.0, r - d + 0.5))
                if ring is not None:
                    cover = min(cover, max(0.0, min(1.0, d - ring + 0.5)))
                if cover > 0:
                    self.blend(x, y, colour_at(x + 0.5 - cx, y + 0.5 - cy), cover)

    def ellipse_band(self, cx, cy, rx, ry, width, colour, front=None, tilt=0.0):
        """An elliptic ring; `front` keeps only the part with dy > 0 (True) or < 0 (False)."""
        c, s = math.cos(tilt), math.sin(tilt)
        for y in range(int(cy - rx - width - 2), int(cy + rx + width + 3)):
            for x in range(int(cx - rx - width - 2), int(cx + rx + width + 3)):
                dx, dy = x + 0.5 - cx, y + 0.5 - cy
                u, v = dx * c + dy * s, -dx * s + dy * c
                k = math.hypot(u / rx, v / ry)
                dist = abs(k - 1.0) * min(rx, ry)
                cover = max(0.0, min(1.0, width / 2 - dist + 0.5))
                if cover <= 0:
                    continue
                if front is True and v < 0 or front is False and v >= 0:
                    continue
                self.blend(x, y, colour, cover)

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.blend(x, y, colour)

    def png(self, path):
        raw = b"".join(
            b"\x00" + bytes(v for p in self.px[y * self.w:(y + 1) * self.w] for v in p)
            for y in range(self.h))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
        with open(path, "wb") as f:
            f.write(data)


def planet_shade(r, light=(0.45, 0.35, 0.95), base=(0x7a, 0xa2, 0xf7), dark=(0x1a, 0x1b, 0x50)):
    def at(dx, dy):
        nz = math.sqrt(max(0.0, 1 - (dx * dx + dy * dy) / (r * r)))
        nx, ny = dx / r, dy / r
        lum = max(0.0, -nx * light[0] - ny * light[1] + nz * light[2])
        band = 0.12 * math.sin(dy / r * 9.0)
        t = max(0.0, min(1.0, lum + band))
        return tuple(int(dark[i] + (base[i] - dark[i]) * t) for i in range(3)) + (255,)
    return at


def planet(cv, cx, cy, r, tilt=-0.35):
    pink = (0xff, 0xc0, 0xcb, 255)
    cv.ellipse_band(cx, cy, r * 1.75, r * 0.45, max(2, r * 0.12), pink, front=False, tilt=tilt)
    cv.disc(cx, cy, r, planet_shade(r))
    cv.ellipse_band(cx, cy, r * 1.75, r * 0.45, max(2, r * 0.12), pink, front=True, tilt=tilt)


def pepper(cv, cx, cy, length, angle, colour):
    """A curved chili: a row of shrinking discs with a green stem."""
    steps = 40
    for i in range(steps):
        t = i / (steps - 1)
        a = angle + 0.9 * t
        x = cx + math.cos(a) * length * t
        y = cy + math.sin(a) * length * t + 6 * math.sin(t * math.pi)
        rad = 7.5 * (1 - t) ** 0.7 + 1.2
        shade = 0.75 + 0.25 * math.sin(t * math.pi)
        cv.disc(x, y, rad, lambda dx, dy, s=shade: tuple(int(c * s) for c in colour[:3]) + (255,))
    cv.disc(cx - math.cos(angle) * 6, cy - math.sin(angle) * 6, 3.2, lambda dx, dy: (0x4c, 0xaf, 0x50, 255))


def icon(path):
    cv = Canvas(64, 64, (0, 0, 0, 0))
    cv.disc(32, 32, 31, lambda dx, dy: (0x1a, 0x1b, 0x26, 255))
    planet(cv, 32, 32, 13)
    cv.png(path)


def logo(path):
    rnd = random.Random(7)
    cv = Canvas(220, 200)
    for _ in range(90):
        x, y = rnd.randrange(220), rnd.randrange(200)
        cv.blend(x, y, (255, 255, 255, 255), rnd.uniform(0.3, 1.0))
    planet(cv, 110, 100, 42)
    pepper(cv, 30, 40, 55, 0.2, (0xe5, 0x39, 0x35, 255))
    pepper(cv, 150, 160, 50, -0.4, (0xff, 0x9e, 0x64, 255))
    cv.png(path)


def speakers(path):
    cv = Canvas(360, 190)
    grey = (0x56, 0x5f, 0x89, 255)

    def speaker(x, y, body, cone):
        cv.rect(x, y, x + 34, y + 52, body)
        cv.disc(x + 17, y + 15, 9, lambda dx, dy: cone)
        cv.disc(x + 17, y + 37, 6, lambda dx, dy: cone)

    outer, inner = (0x7a, 0xa2, 0xf7, 255), (0xff, 0xc0, 0xcb, 255)
    # Outer pair: channels 1 and 2; inner pair: channels 3 and 4.
    speaker(20, 30, (0x24, 0x28, 0x3b, 255), outer)
    speaker(306, 30, (0x24, 0x28, 0x3b, 255), outer)
    speaker(95, 40, (0x3b, 0x42, 0x61, 255), inner)
    speaker(231, 40, (0x3b, 0x42, 0x61, 255), inner)
    # The listener, and dotted lines from each speaker.
    cv.disc(180, 150, 14, lambda dx, dy: (0xc0, 0xca, 0xf5, 255))
    for sx, sy, col in ((37, 82, outer), (323, 82, outer), (112, 92, inner), (248, 92, inner)):
        for i in range(0, 20, 2):
            t = i / 20
            cv.disc(sx + (180 - sx) * t, sy + (150 - sy) * t, 1.4, lambda dx, dy, c=col: c)
    cv.rect(0, 186, 360, 187, grey)
    cv.png(path)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "resources")
    os.makedirs(out, exist_ok=True)
    icon(os.path.join(out, "QolmZarnoico2.png"))
    logo(os.path.join(out, "QolmZarnoPeppers.png"))
    speakers(os.path.join(out, "speakers_small.png"))


if __name__ == "__main__":
    main()
