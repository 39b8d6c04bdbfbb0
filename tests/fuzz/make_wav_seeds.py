#!/usr/bin/env python3
"""Writes the seed files of the WAV probe's fuzz target (run from here)."""
import os
import struct


def chunk(cid, body):
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


def fmt(ch=2, bits=16, rate=44100, size=16):
    body = struct.pack("<HHIIHH", 1 if size < 40 else 0xFFFE, ch, rate, rate * ch * bits // 8, ch * bits // 8, bits)
    return chunk(b"fmt ", (body + b"\0" * 64)[:size])


def wav(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


pcm = bytes(range(24))
seeds = {
    "canonical.wav": wav(fmt(), chunk(b"data", pcm)),
    "fmt18.wav": wav(fmt(size=18), chunk(b"data", pcm)),
    "extensible6.wav": wav(fmt(ch=6, bits=24, size=40), chunk(b"data", pcm)),
    "list_with_data_text.wav": wav(fmt(), chunk(b"LIST", b"INFO" + chunk(b"INAM", b"Odata")), chunk(b"data", pcm)),
    "trailing_chunk.wav": wav(fmt(), chunk(b"data", pcm[:5]), chunk(b"id3 ", b"tag")),
    "unpadded_chunk.wav": wav(fmt(), b"junk" + struct.pack("<I", 3) + b"abc", chunk(b"data", pcm)),
    "placeholder_size.wav": wav(fmt(), b"data" + struct.pack("<I", 0) + pcm),
    "no_data.wav": wav(fmt(), chunk(b"LIST", b"x" * 26)),
}
os.makedirs("wav_seeds", exist_ok=True)
for name, data in seeds.items():
    with open("wav_seeds/" + name, "wb") as f:
        f.write(data)
