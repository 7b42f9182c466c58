#!/usr/bin/env python3
"""Draws the program's icon, a white "K" on a rounded blue square, and writes it as an icon file with
one 32-bit image per size: 256 as PNG, the smaller ones as bitmaps (which every shell version reads).

Usage: make_icon.py <output.ico>"""
import math
import struct
import sys
import zlib

SIZES = (256, 128, 64, 48, 32, 16)
BLUE = (0x1F, 0x5F, 0xD6)
WHITE = (0xFF, 0xFF, 0xFF)

# The letter's strokes in units of the icon's side: (x0, y0, x1, y1, width).
STROKES = (
    (0.33, 0.24, 0.33, 0.76, 0.14),
    (0.35, 0.55, 0.69, 0.24, 0.13),
    (0.45, 0.47, 0.71, 0.76, 0.13),
)


def segment_distance(px, py, x0, y0, x1, y1):
    dx, dy = x1 - x0, y1 - y0
    t = max(0.0, min(1.0, ((px - x0) * dx + (py - y0) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (x0 + t * dx), py - (y0 + t * dy))


def rounded_square_distance(px, py, size):
    half, radius = size / 2, size * 0.2
    qx = abs(px - half) - (half - radius)
    qy = abs(py - half) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def coverage(distance):
    """The share of a pixel inside a shape from the signed distance of its centre, in pixels."""
    return max(0.0, min(1.0, 0.5 - distance))


def draw(size):
    """Rows of straight (not premultiplied) RGBA pixels, top row first."""
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            alpha = coverage(rounded_square_distance(px, py, size))
            letter = 0.0
            for x0, y0, x1, y1, width in STROKES:
                d = segment_distance(px, py, x0 * size, y0 * size, x1 * size, y1 * size) - width * size / 2
                letter = max(letter, coverage(d))
            colour = [round(b + (w - b) * letter) for b, w in zip(BLUE, WHITE)]
            row += bytes(colour) + bytes([round(alpha * 255)])
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def bitmap(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(
        b"".join(bytes((row[i + 2], row[i + 1], row[i], row[i + 3])) for i in range(0, len(row), 4))
        for row in reversed(rows))
    mask_row = ((size + 31) // 32) * 4  # the 1-bit mask is unused with 32-bit images, but must be there
    return header + pixels + bytes(mask_row * size)


def main(path):
    images = []
    for size in SIZES:
        rows = draw(size)
        images.append((size, png(size, rows) if size >= 256 else bitmap(size, rows)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        side = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1])
