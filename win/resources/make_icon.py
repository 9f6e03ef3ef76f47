#!/usr/bin/env python3
"""Writes Varkesh.ico: the program's icon, one 32 x 32 image of 16 colours (4 bits per pixel).

A sweep: a dark disc with range rings, a green beam from the centre and a few echoes on it.
Run it again only to change the picture; the .ico beside it is what the build uses.
"""
import math
import struct
import sys

SIZE = 32
# The 16 colours of the classic system palette (index: R, G, B).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_GREEN, NAVY, GREY, GREEN, YELLOW, WHITE = 0, 2, 4, 8, 10, 11, 15


def picture():
    """Rows top first: None is transparent, else a palette index."""
    centre = (SIZE - 1) / 2
    beam = math.radians(-35)
    echoes = [(0.55, -35), (0.8, -35), (0.35, 120), (0.7, 200)]
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            dx, dy = x - centre, centre - y
            r = math.hypot(dx, dy) / (SIZE / 2)
            if r > 1.0:
                row.append(None)
                continue
            colour = NAVY
            if r > 0.92:
                colour = GREY
            elif abs(r - 0.33) < 0.03 or abs(r - 0.66) < 0.03:
                colour = DARK_GREEN
            angle = math.atan2(dy, dx)
            behind = (beam - angle) % (2 * math.pi)
            if r <= 0.92 and behind < math.radians(25):
                colour = DARK_GREEN
            if r <= 0.92 and abs(math.sin(angle - beam)) * r < 0.035 and math.cos(angle - beam) > 0:
                colour = GREEN
            for er, ea in echoes:
                ex = er * math.cos(math.radians(ea)) * SIZE / 2
                ey = er * math.sin(math.radians(ea)) * SIZE / 2
                if math.hypot(dx - ex, dy - ey) < 1.3:
                    colour = YELLOW
            if r < 0.07:
                colour = WHITE
            row.append(colour)
        rows.append(row)
    return rows


def ico(rows):
    xor = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # bitmaps are stored bottom row first
        for x in range(0, SIZE, 2):
            hi = rows_value(row[x])
            lo = rows_value(row[x + 1])
            xor.append(hi << 4 | lo)
        bits = 0
        for x in range(SIZE):
            bits = bits << 1 | (1 if row[x] is None else 0)
        mask += struct.pack('>I', bits)  # 32 pixels: exactly one 4-byte row
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in PALETTE)
    header = struct.pack('<IiiHHIIiiII', 40, SIZE, 2 * SIZE, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def rows_value(pixel):
    return BLACK if pixel is None else pixel


if __name__ == '__main__':
    out = sys.argv[1] if len(sys.argv) > 1 else 'Varkesh.ico'
    with open(out, 'wb') as f:
        f.write(ico(picture()))
