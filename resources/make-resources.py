#!/usr/bin/python3
"""Makes the tool's pictures and sound clips (our own, drawn and synthesised here).

Run from anywhere: /usr/bin/python3 resources/make-resources.py
Writes images/*.png and wave/*.wav beside this script. Only the standard library is used.
"""
import math
import os
import struct
import wave
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b, a), each 0..255."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(bytes(max(0, min(255, int(c))) for c in pixel(x, y)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def in_letter_m(x, y, left, top, w, h, stroke):
    """A block letter M inside the box (left, top, w, h)."""
    if not (left <= x < left + w and top <= y < top + h):
        return False
    u = x - left
    v = y - top
    if u < stroke or u >= w - stroke:
        return True
    # the two diagonals meet in the middle at 60% of the height
    mid = w / 2.0
    depth = h * 0.6
    if u < mid:
        centre = (u - stroke / 2.0) / (mid - stroke / 2.0) * depth
    else:
        centre = (w - u - stroke / 2.0) / (mid - stroke / 2.0) * depth
    return abs(v - centre) < stroke * 0.8


def branding(x, y):
    w, h = 283, 428
    top = (16, 42, 78)
    bottom = (18, 120, 140)
    c = mix(top, bottom, y / (h - 1))
    # soft rings like a dispatch signal
    cx, cy = w * 0.5, h * 0.72
    d = math.hypot(x - cx, y - cy)
    ring = (math.sin(d / 9.0) + 1) / 2
    if d < 150:
        c = mix(c, (255, 255, 255), 0.08 * ring * (1 - d / 150))
    # a light band with the letter
    if in_letter_m(x, y, 66, 110, 150, 110, 26):
        c = mix(c, (250, 250, 250), 0.92)
    # a road line at the bottom
    if 360 <= y < 366 and (x // 24) % 2 == 0:
        c = mix(c, (255, 204, 0), 0.9)
    return (*c, 255)


def database(x, y):
    """A small database cylinder on a transparent background."""
    cx, rx, ry = 23.5, 17.0, 6.0
    top, bottom = 9.0, 39.0
    dx = (x - cx) / rx
    if abs(dx) > 1:
        return (0, 0, 0, 0)
    edge = ry * math.sqrt(max(0.0, 1 - dx * dx))
    body = (40, 110, 180)
    light = (120, 180, 230)
    if top - edge <= y <= top + edge:
        return (*light, 255)
    if top <= y <= bottom + edge:
        shade = 0.55 + 0.45 * (1 - abs(dx))
        c = tuple(v * shade for v in body)
        for band in (19.0, 29.0):
            if abs(y - (band + edge)) < 1.0:
                c = light
        return (*c, 255)
    return (0, 0, 0, 0)


def icon(x, y):
    size = 64
    r = math.hypot(x - 31.5, y - 31.5)
    if r > 31:
        return (0, 0, 0, 0)
    c = mix((16, 42, 78), (18, 120, 140), y / (size - 1))
    if in_letter_m(x, y, 14, 18, 36, 28, 8):
        c = (250, 250, 250)
    return (*c, 255)


CLIPS = {
    # name: (frequencies in Hz played one after the other, each part in seconds)
    "BUDDYOFF": ([660, 440], 0.08),
    "BUDDYON": ([440, 660], 0.08),
    "CHIME": ([880, 1320], 0.1),
    "ERROR": ([220, 180], 0.12),
    "LEFT": ([520], 0.1),
    "NEG": ([300, 250], 0.08),
    "NEWMSG": ([990, 1180], 0.06),
    "ONLINE": ([523, 659, 784], 0.06),
    "PAS": ([700], 0.06),
    "RING": ([1000, 0, 1000], 0.06),
    "ROOM": ([600, 800], 0.07),
    "SIGNOFF": ([784, 659, 523], 0.07),
    "SIGNON": ([523, 659, 784], 0.07),
    "SWITCH": ([1500], 0.03),
    "TYPE": ([2000], 0.02),
}


def write_wav(path, tones, part):
    rate = 11025
    frames = bytearray()
    for f in tones:
        n = int(rate * part)
        for i in range(n):
            env = min(1.0, i / 80.0, (n - i) / 80.0)
            s = math.sin(2 * math.pi * f * i / rate) if f else 0.0
            frames.extend(struct.pack("<h", int(9000 * env * s)))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def main():
    os.makedirs(os.path.join(HERE, "images"), exist_ok=True)
    os.makedirs(os.path.join(HERE, "wave"), exist_ok=True)
    write_png(os.path.join(HERE, "images", "branding.png"), 283, 428, branding)
    write_png(os.path.join(HERE, "images", "database48.png"), 48, 48, database)
    write_png(os.path.join(HERE, "images", "molvar.png"), 64, 64, icon)
    for name, (tones, part) in CLIPS.items():
        write_wav(os.path.join(HERE, "wave", name + ".wav"), tones, part)


if __name__ == "__main__":
    main()
