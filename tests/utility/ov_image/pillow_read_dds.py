"""Reads a DDS file with Pillow and writes its top level as 8-bit RGBA rows.

Usage: pillow_read_dds.py in.dds out.rgba
Writes out.rgba on success, out.rgba.refused (Pillow's message) when Pillow cannot read
the file, and out.rgba.nopillow when Pillow is not installed.  Exits 0 in every case, so
the caller tells the outcomes apart by the file that appeared.
"""
import sys

source, target = sys.argv[1], sys.argv[2]
try:
    from PIL import Image
except ImportError as e:
    with open(target + ".nopillow", "w") as f:
        f.write(str(e))
    sys.exit(0)
try:
    with Image.open(source) as image:
        pixels = image.convert("RGBA").tobytes()
        size = "%dx%d" % image.size
except Exception as e:  # Pillow's refusals are of several kinds
    with open(target + ".refused", "w") as f:
        f.write("%s: %s" % (type(e).__name__, e))
    sys.exit(0)
with open(target + ".size", "w") as f:
    f.write(size)
with open(target, "wb") as f:
    f.write(pixels)
