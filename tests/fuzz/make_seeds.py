#!/usr/bin/env python3
"""Writes the seed files of the header reader's fuzz target (run from here)."""
import struct


def qolm(tags=(), count=None, hs=None, ch=2, bd=16, rate=44100, leaf=b"leaf", frames=b"\x00\x01" * 8):
    recs = b"".join(i + bytes([len(v)]) + v for i, v in tags)
    hs = 50 + len(recs) if hs is None else hs
    count = len(tags) if count is None else count
    return (b"qolm" + b"pcmb" + struct.pack(">I", hs) + ch.to_bytes(3, "big") + bd.to_bytes(2, "big")
            + struct.pack(">I", rate) + len(frames).to_bytes(10, "big") + b"\0" * 10 + b"tags"
            + bytes([count]) + recs + leaf + frames)


seeds = {
    "untagged.qolm": qolm(),
    "tagged.qolm": qolm(tags=[(b"trck", b"Song"), (b"arti", b"Band"), (b"albm", b""), (b"year", b"1999"), (b"tnum", b"1")]),
    "bad_utf8.qolm": qolm(tags=[(b"trck", b"\xc3\x28")]),
    "depth24.qolm": qolm(ch=6, bd=24, rate=48000),
    "count_no_records.qolm": qolm(count=3, hs=50),
    # Where the reading stops half-way: inside a record, after a bad value
    # with records behind it, and with records read on from the frames.
    "cut_in_tags.qolm": qolm(tags=[(b"trck", b"Song"), (b"arti", b"Band")])[:58],
    "bad_utf8_middle.qolm": qolm(tags=[(b"trck", b"A"), (b"arti", b"\xff"), (b"albm", b"C")]),
    "count_past_records.qolm": qolm(tags=[(b"trck", b"A")], count=3),
}
for name, data in seeds.items():
    with open("seeds/" + name, "wb") as f:
        f.write(data)
