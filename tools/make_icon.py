#!/usr/bin/env python3
"""Writes a small 32-bit .ico (16 and 32 px): a rounded ghost silhouette in one colour.

usage: make_icon.py OUT.ico R G B [SIZES]

SIZES is a comma-separated list of pixel sizes (default 16,32; 256 is stored as 0).
"""
import struct
import sys


def ghost_alpha(x, y, n):
    # Head: a circle over the upper half; body: a rectangle with a wavy hem.
    cx, cy, r = n / 2 - 0.5, n * 0.42, n * 0.36
    if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
        return 255
    if cx - r <= x <= cx + r and cy <= y <= n * 0.9:
        hem = n * 0.9 - (n * 0.08 if int((x - (cx - r)) / (n * 0.18)) % 2 else 0)
        return 255 if y <= hem else 0
    return 0


def image(n, rgb):
    r, g, b = rgb
    rows = []
    for y in range(n - 1, -1, -1):  # bottom-up
        row = b''
        for x in range(n):
            a = ghost_alpha(x, y, n)
            # Eyes
            if a and abs(y - n * 0.40) < n * 0.07 and (abs(x - n * 0.36) < n * 0.06 or abs(x - n * 0.62) < n * 0.06):
                row += struct.pack('BBBB', 30, 30, 30, 255)
            else:
                row += struct.pack('BBBB', b, g, r, a)
        rows.append(row)
    pixels = b''.join(rows)
    mask = b'\0' * (((n + 31) // 32) * 4 * n)
    header = struct.pack('<IiiHHIIiiII', 40, n, n * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + mask


def main():
    out, rgb = sys.argv[1], tuple(int(v) for v in sys.argv[2:5])
    sizes = [int(v) for v in sys.argv[5].split(',')] if len(sys.argv) > 5 else [16, 32]
    images = [image(n, rgb) for n in sizes]
    data = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, img in zip(sizes, images):
        data += struct.pack('<BBBBHHII', n & 0xFF, n & 0xFF, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(out, 'wb') as f:
        f.write(data + b''.join(images))


if __name__ == '__main__':
    main()
