"""Decodes raw BC6H or BC7 blocks with Pillow's block decoder and writes the texels.

Usage: pillow_decode_blocks.py kind width height in.blocks out.pixels
kind is bc7 (written as 8-bit RGBA), bc6u or bc6s (unsigned or signed BC6H, written as
8-bit RGB: Pillow clamps the half floats to 0..1).  Writes out.pixels on success,
out.pixels.refused (Pillow's message) when Pillow cannot decode them, and
out.pixels.nopillow when Pillow is not installed.  Exits 0 in every case, so the caller
tells the outcomes apart by the file that appeared.
"""
import sys

kind, width, height, source, target = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
try:
    from PIL import Image
except ImportError as e:
    with open(target + ".nopillow", "w") as f:
        f.write(str(e))
    sys.exit(0)
with open(source, "rb") as f:
    blocks = f.read()
try:
    if kind == "bc7":
        pixels = Image.frombytes("RGBA", (width, height), blocks, "bcn", (7,)).tobytes()
    else:
        pixels = Image.frombytes("RGB", (width, height), blocks, "bcn", (6, "BC6HS" if kind == "bc6s" else "BC6H")).tobytes()
except Exception as e:  # Pillow's refusals are of several kinds
    with open(target + ".refused", "w") as f:
        f.write("%s: %s" % (type(e).__name__, e))
    sys.exit(0)
with open(target, "wb") as f:
    f.write(pixels)
