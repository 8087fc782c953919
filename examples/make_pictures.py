#!/usr/bin/env python3
"""Draws the three pictures of the user panel's header into IN/:
Null.bmp (no controller answered), Kvr6.bmp (the KVR630 controller) and
Key.bmp (the parameter key). 100 x 147 pixels, 24-bit BMP, no libraries.

usage: examples/make_pictures.py [OUTPUT FOLDER, default: the IN folder beside this script]
"""
import math
import os
import struct
import sys

W, H = 100, 147

# 5 x 7 glyphs of the few characters the pictures carry.
FONT = {
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "6": ["00110", "01000", "10000", "11110", "10001", "10001", "01110"],
    "3": ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    "0": ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "Y": ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    " ": ["00000"] * 7,
}


class Canvas:
    def __init__(self, colour):
        self.px = [[colour] * W for _ in range(H)]

    def dot(self, x, y, colour):
        if 0 <= x < W and 0 <= y < H:
            self.px[y][x] = colour

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.dot(x, y, colour)

    def frame(self, x0, y0, x1, y1, colour, width=1):
        self.rect(x0, y0, x1, y0 + width, colour)
        self.rect(x0, y1 - width, x1, y1, colour)
        self.rect(x0, y0, x0 + width, y1, colour)
        self.rect(x1 - width, y0, x1, y1, colour)

    def rounded(self, x0, y0, x1, y1, r, colour):
        for y in range(y0, y1):
            for x in range(x0, x1):
                cx = min(max(x, x0 + r), x1 - 1 - r)
                cy = min(max(y, y0 + r), y1 - 1 - r)
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    self.dot(x, y, colour)

    def disc(self, cx, cy, r, colour):
        for y in range(cy - r, cy + r + 1):
            for x in range(cx - r, cx + r + 1):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    self.dot(x, y, colour)

    def line(self, x0, y0, x1, y1, colour, width=1):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(steps + 1):
            x = round(x0 + (x1 - x0) * i / steps)
            y = round(y0 + (y1 - y0) * i / steps)
            self.rect(x - width // 2, y - width // 2, x - width // 2 + width, y - width // 2 + width, colour)

    def text(self, x, y, s, colour, scale=1):
        for ch in s:
            for row, bits in enumerate(FONT[ch]):
                for col, bit in enumerate(bits):
                    if bit == "1":
                        self.rect(x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale, colour)
            x += 6 * scale

    def centred(self, y, s, colour, scale=1):
        width = (6 * len(s) - 1) * scale
        self.text((W - width) // 2, y, s, colour, scale)

    def bmp(self):
        row_bytes = W * 3
        pad = (4 - row_bytes % 4) % 4
        data = bytearray()
        for y in reversed(range(H)):
            for r, g, b in self.px[y]:
                data += bytes((b, g, r))
            data += b"\0" * pad
        header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
        info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(data), 2835, 2835, 0, 0)
        return header + info + bytes(data)


PANEL = (212, 208, 200)
DARK = (40, 44, 52)
BODY = (58, 66, 80)
LCD = (150, 190, 120)
LCD_INK = (30, 50, 30)
RED = (200, 40, 40)
GOLD = (214, 170, 60)
GOLD_DARK = (150, 110, 30)
WHITE = (245, 245, 245)


def controller(c, body, lcd, ink, lit):
    c.rounded(8, 10, 92, 137, 8, body)
    c.centred(18, "KVR630", WHITE if lit else PANEL)
    c.rect(16, 32, 84, 62, lcd)
    c.frame(16, 32, 84, 62, DARK)
    for i, colour in enumerate([(60, 200, 80), (230, 180, 40), RED]):
        c.disc(24 + i * 12, 74, 3, colour if lit else PANEL)
    for row in range(2):
        for col in range(3):
            c.disc(28 + col * 22, 94 + row * 20, 7, DARK)
            c.disc(28 + col * 22, 94 + row * 20, 5, (90, 100, 116) if lit else (170, 168, 162))
    if lit:
        c.text(26, 40, "630", ink, 2)


def null_picture():
    c = Canvas(PANEL)
    controller(c, (180, 178, 172), (196, 196, 190), DARK, False)
    c.line(14, 16, 86, 131, RED, 4)
    c.line(86, 16, 14, 131, RED, 4)
    c.centred(139, "NO LINE", DARK)
    return c


def kvr6_picture():
    c = Canvas(PANEL)
    controller(c, BODY, LCD, LCD_INK, True)
    return c


def key_picture():
    c = Canvas(PANEL)
    c.disc(50, 38, 24, GOLD_DARK)
    c.disc(50, 38, 21, GOLD)
    c.disc(50, 38, 8, PANEL)
    c.rect(45, 58, 56, 128, GOLD_DARK)
    c.rect(47, 58, 54, 127, GOLD)
    for y0, length in [(100, 14), (110, 9), (120, 16)]:
        c.rect(56, y0, 56 + length, y0 + 6, GOLD_DARK)
        c.rect(56, y0 + 1, 55 + length, y0 + 5, GOLD)
    c.centred(135, "KEY", DARK)
    return c


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "IN")
    os.makedirs(out, exist_ok=True)
    for name, draw in [("Null.bmp", null_picture), ("Kvr6.bmp", kvr6_picture), ("Key.bmp", key_picture)]:
        with open(os.path.join(out, name), "wb") as f:
            f.write(draw().bmp())


if __name__ == "__main__":
    main()
