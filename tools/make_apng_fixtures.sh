#!/usr/bin/env bash
# Writes the APNG files of tests/fixtures/apng with encoders that are not ours: FFmpeg's
# APNG encoder (16-bit RGBA, 8- and 16-bit grey + alpha, 8-bit RGBA) and APNG Assembler
# (palette + tRNS, and one whose default image is not a frame).  Each is given the same
# few 16 x 8 frames, written here as raw pixels; both encoders are lossless and choose
# their own frame rectangles, "over" blending and dispose ops, so a decoder must compose
# the files back into exactly these frames.  The frames are spelt out again beside the
# files in tests/utility/ov_image/ov_image_apng_fixtures_test.cpp.
#
# Needs ffmpeg and apngasm (Debian: apt-get install ffmpeg apngasm).  Run from anywhere;
# the output is the same files on every run of the same tool versions (FFmpeg 5.1,
# APNG Assembler 2.91 made the checked-in ones).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=$ROOT/tests/fixtures/apng
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$OUT"

python3 - "$WORK" <<'EOF'
import struct, sys
work = sys.argv[1]
W, H = 16, 8

# Colour frames, 16-bit RGBA.  Opaque noise with holes; the holes are filled with a
# half-transparent, then a nearly transparent colour; then a small opaque square on a
# clear canvas, which moves.
def noise(x, y):
    v = (x * 4973 + y * 15101 + x * y * 2903) & 0xFFFF
    return (v, 0xFFFF - v, (v * 7) & 0xFFFF, 0xFFFF)
def hole(x, y):
    return (x + 2 * y) % 5 == 0
def square(x, y, at):
    return at[0] <= x < at[0] + 3 and at[1] <= y < at[1] + 3
CLEAR = (0, 0, 0, 0)
colour = [
    lambda x, y: CLEAR if hole(x, y) else noise(x, y),
    lambda x, y: (0x1234, 0x5678, 0xFFFF, 0x8000) if hole(x, y) else noise(x, y),
    lambda x, y: (0x00FF, 0xFFFF, 0x0F0F, 0x0180) if hole(x, y) else noise(x, y),
    lambda x, y: (0xFFFF, 0x2000, 0x0000, 0xFFFF) if square(x, y, (1, 1)) else CLEAR,
    lambda x, y: (0xFFFF, 0x2000, 0x0000, 0xFFFF) if square(x, y, (12, 4)) else CLEAR,
]
# Palette frames, 8-bit RGBA, six colours of which five are partly transparent: a pattern
# of them, then three opaque dots (the encoder blends "over" and disposes to previous),
# back to the pattern, a cleared band, and one opaque dot in it.
P = [(0, 0, 255, 128), (0, 255, 0, 64), (255, 0, 0, 191), (255, 255, 0, 1), (0, 0, 0, 0), (0, 255, 255, 255)]
def pattern(x, y):
    return P[(x * 7 + y * 3 + (x * y) % 4) % 5]
dots = {(2, 1), (9, 6), (13, 3)}
def band(x, y):
    return (0, 0, 0, 0) if 4 <= x < 12 else pattern(x, y)
palette = [
    pattern,
    lambda x, y: P[5] if (x, y) in dots else pattern(x, y),
    pattern,
    band,
    lambda x, y: P[5] if (x, y) == (6, 4) else band(x, y),
]

def write(name, frames, fmt, pick):
    with open('%s/%s.raw' % (work, name), 'wb') as o:
        for f in frames:
            for y in range(H):
                for x in range(W):
                    o.write(struct.pack(fmt, *pick(f(x, y))))
write('colour64', colour, '<4H', lambda p: p)
write('grey16', colour, '<2H', lambda p: (p[0], p[3]))
write('grey8', colour, '<2B', lambda p: (p[0] >> 8, p[3] >> 8))
write('colour8', colour, '<4B', lambda p: tuple(c >> 8 for c in p))
write('palette8', palette, '<4B', lambda p: p)
EOF

ff () { ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt "$1" -s 16x8 -framerate 10 -i "$WORK/$2.raw" \
          -pix_fmt "$3" -f apng -plays 0 "$OUT/$4"; }
ff rgba64le colour64 rgba64be rgba16_ffmpeg.png
ff ya16le   grey16   ya16be   grey_alpha16_ffmpeg.png
ff ya8      grey8    ya8      grey_alpha8_ffmpeg.png
ff rgba     colour8  rgba     rgba8_ffmpeg.png

mkdir "$WORK/frames"
ffmpeg -hide_banner -loglevel error -f rawvideo -pix_fmt rgba -s 16x8 -framerate 10 -i "$WORK/palette8.raw" \
  -pix_fmt rgba -f image2 "$WORK/frames/f%02d.png"
apngasm "$OUT/palette_trns_apngasm.png" "$WORK"/frames/f*.png > /dev/null
# -f: the first picture is the default image only, not a frame of the animation.
apngasm "$OUT/palette_trns_hidden_default_apngasm.png" "$WORK"/frames/f*.png -f > /dev/null
ls -l "$OUT"
