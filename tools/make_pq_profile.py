#!/usr/bin/env python3
"""Writes the ICC profile that HDR10 files carry: RGB, D65 white, BT.2020 primaries, PQ
(SMPTE ST 2084), relative colorimetric intent, described as "RGB_D65_202_Rel_PeQ".

usage: make_pq_profile.py OUT.cpp     (a C++ source defining the profile bytes)
       make_pq_profile.py --icc OUT.icc

The profile is ICC v4.4, display class, Lab PCS, 4344 bytes.  Its A2B0 tag is an 8-bit
9x9x9 table that maps PQ code values to Lab after tone mapping the 0..10000 nit signal
into 0..250 nits (the BT.2408 Hermite knee) and pulling out-of-gamut colours towards
grey, so that ICC-only readers show a reasonable SDR rendition.  B2A0 is three identity
parametric curves (the profile is meant for reading, not for converting into).
"""
import hashlib
import struct
import sys

# PQ constants.
M1 = 2610 / 16384
M2 = 2523 / 4096 * 128
C1 = 3424 / 4096
C2 = 2413 / 4096 * 32
C3 = 2392 / 4096 * 32


def pq_to_linear(e):
    """PQ code value -> linear light on the 0..1 (10000 nit) scale."""
    p = max(e, 0.0) ** (1 / M2)
    return (max(p - C1, 0.0) / (C2 - C3 * p)) ** (1 / M1)


def linear_to_pq(y):
    p = max(y, 0.0) ** M1
    return ((C1 + C2 * p) / (1 + C3 * p)) ** M2


def inv3(m):
    a, b, c, d, e, f, g, h, i = m
    det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g)
    return [(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
            (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
            (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det]


def mul(a, b):
    return [sum(a[3 * r + k] * b[3 * k + c] for k in range(3)) for r in range(3) for c in range(3)]


def apply(m, v):
    return [sum(m[3 * r + k] * v[k] for k in range(3)) for r in range(3)]


def rgb_to_xyz(prim, white):
    (rx, ry), (gx, gy), (bx, by) = prim
    wx, wy = white
    p = [rx, gx, bx, ry, gy, by, 1 - rx - ry, 1 - gx - gy, 1 - bx - by]
    s = apply(inv3(p), [wx / wy, 1.0, (1 - wx - wy) / wy])
    return [p[3 * r + c] * s[c] for r in range(3) for c in range(3)]


def bradford_to_d50(white):
    b = [0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296]
    wx, wy = white
    src = apply(b, [wx / wy, 1.0, (1 - wx - wy) / wy])
    dst = apply(b, [0.96422, 1.0, 0.82521])
    scale = [dst[0] / src[0], 0, 0, 0, dst[1] / src[1], 0, 0, 0, dst[2] / src[2]]
    return mul(inv3(b), mul(scale, b))


BT2020 = ((0.708, 0.292), (0.170, 0.797), (0.131, 0.046))
D65 = (0.3127, 0.3290)
RGB_TO_XYZ = rgb_to_xyz(BT2020, D65)
LUMA = RGB_TO_XYZ[3:6]
RGB_TO_XYZ_D50 = mul(bradford_to_d50(D65), RGB_TO_XYZ)

# The values written into chad and the colorant tags (s15Fixed16 in the file).
CHAD = [1.047852, 0.022903, -0.050140, 0.029572, 0.990479, -0.017044, -0.009232, 0.015060, 0.751968]
COLORANTS = [(0.673462, 0.279037, -0.001923), (0.165665, 0.675339, 0.029984), (0.125107, 0.045624, 0.797165)]
D50_PCS = (0.9642029, 1.0, 0.8249054)


class KneeToneMapper:
    """BT.2408 EETF: a source range of nits squeezed into a target range, on luminance."""

    def __init__(self, source=(0.0, 10000.0), target=(0.0, 250.0)):
        self.source, self.target = source, target
        self.pq_min = linear_to_pq(source[0] / 10000)
        self.pq_range = linear_to_pq(source[1] / 10000) - self.pq_min
        self.min_lum = (linear_to_pq(target[0] / 10000) - self.pq_min) / self.pq_range
        self.max_lum = (linear_to_pq(target[1] / 10000) - self.pq_min) / self.pq_range
        self.ks = 1.5 * self.max_lum - 0.5
        self.normalizer = source[1] / target[1]

    def knee(self, b):
        t = (b - self.ks) / (1 - self.ks)
        t2, t3 = t * t, t * t * t
        return ((2 * t3 - 3 * t2 + 1) * self.ks + (t3 - 2 * t2 + t) * (1 - self.ks)
                + (-2 * t3 + 3 * t2) * self.max_lum)

    def __call__(self, rgb):
        nits = self.source[1] * sum(w * c for w, c in zip(LUMA, rgb))
        e1 = min(1.0, (linear_to_pq(nits / 10000) - self.pq_min) / self.pq_range)
        e2 = e1 if e1 < self.ks else self.knee(e1)
        e3 = self.min_lum * (1 - e2) ** 4 + e2
        mapped = min(max(pq_to_linear(e3 * self.pq_range + self.pq_min) * 10000, 0.0), self.target[1])
        ratio = mapped / max(nits, 1e-6 / self.target[1])
        return [c * ratio * self.normalizer for c in rgb]


def gamut_map(rgb, preserve_saturation=0.3):
    """Mixes an out-of-range colour with its grey until it fits [0, 1]."""
    y = sum(w * c for w, c in zip(LUMA, rgb))
    mix_sat = mix_lum = 0.0
    for c in rgb:
        d = c - y
        inv = 1.0 / (d if d != 0 else 1.0)
        if d < 0:
            mix_sat = max(mix_sat, c * inv)
        mix_lum = max(mix_lum, mix_sat if d <= 0 else c * inv - inv)
    mix = min(max(preserve_saturation * (mix_sat - mix_lum) + mix_lum, 0.0), 1.0)
    rgb = [mix * (y - c) + c for c in rgb]
    top = max(1.0, *rgb)
    return [c / top for c in rgb]


def clamp(v, lo, hi):
    return min(max(v, lo), hi)


def lab_f(x):
    delta = 6 / 29
    if x <= delta ** 3:
        return x / (3 * delta * delta) + 4 / 29
    return x ** (1 / 3)


TONE_MAP = KneeToneMapper()


def pq_rgb_to_lab_bytes(codes):
    rgb = gamut_map(TONE_MAP([pq_to_linear(c) for c in codes]))
    x, y, z = apply(RGB_TO_XYZ_D50, rgb)
    fx, fy, fz = lab_f(x / 0.964212), lab_f(y), lab_f(z / 0.825188)
    # Bright saturated greens reach a* below -128: each value is held in its byte's range.
    return [int(0.5 + 255 * clamp(1.16 * fy - 0.16, 0.0, 1.0)),
            int(0.5 + 128 + clamp(500 * (fx - fy), -128.0, 127.0)),
            int(0.5 + 128 + clamp(200 * (fy - fz), -128.0, 127.0))]


def s15(v):
    return struct.pack('>i', round(v * 65536))


def pad4(b):
    return b + b'\0' * (-len(b) % 4)


def mluc(text):
    utf16 = text.encode('utf-16-be')
    return pad4(b'mluc' + b'\0' * 4 + struct.pack('>II', 1, 12) + b'enUS' + struct.pack('>II', len(utf16), 28) + utf16)


def xyz(v):
    return b'XYZ ' + b'\0' * 4 + b''.join(s15(c) for c in v)


GRID = 9


def a2b0():
    out = b'mft1' + b'\0' * 4 + bytes([3, 3, GRID, 0])
    out += b''.join(s15(1.0 if r == c else 0.0) for r in range(3) for c in range(3))
    identity = bytes(range(256))
    out += identity * 3
    for r in range(GRID):          # red slowest, blue fastest
        for g in range(GRID):
            for b in range(GRID):
                out += bytes(pq_rgb_to_lab_bytes([r / (GRID - 1), g / (GRID - 1), b / (GRID - 1)]))
    out += identity * 3
    return pad4(out)


def b2a0():
    curve = b'para' + b'\0' * 4 + struct.pack('>HH', 0, 0) + s15(1.0)
    return b'mBA ' + b'\0' * 4 + bytes([3, 3, 0, 0]) + struct.pack('>IIIII', 32, 0, 0, 0, 0) + curve * 3


def profile():
    tags = [
        (b'desc', mluc('RGB_D65_202_Rel_PeQ')),
        (b'cprt', mluc('CC0')),
        (b'wtpt', xyz(D50_PCS)),
        (b'chad', b'sf32' + b'\0' * 4 + b''.join(s15(c) for c in CHAD)),
        (b'cicp', b'cicp' + b'\0' * 4 + bytes([9, 16, 0, 1])),
        (b'rXYZ', xyz(COLORANTS[0])),
        (b'gXYZ', xyz(COLORANTS[1])),
        (b'bXYZ', xyz(COLORANTS[2])),
        (b'A2B0', a2b0()),
        (b'B2A0', b2a0()),
    ]
    offset = 128 + 4 + 12 * len(tags)
    table = struct.pack('>I', len(tags))
    data = b''
    for sig, body in tags:
        table += sig + struct.pack('>II', offset + len(data), len(body))
        data += body
    size = 128 + len(table) + len(data)
    header = (struct.pack('>I', size) + b'jxl ' + bytes([4, 0x40, 0, 0]) + b'mntr' + b'RGB ' + b'Lab '
              + struct.pack('>6H', 2019, 12, 1, 0, 0, 0) + b'acsp' + b'APPL'
              + struct.pack('>I', 0) + b'\0' * 8 + b'\0' * 8 + struct.pack('>I', 1)
              + b''.join(s15(c) for c in D50_PCS) + b'jxl ')
    header += b'\0' * 16 + b'\0' * (128 - 16 - len(header) - 16)
    # Profile ID: MD5 with flags, intent and ID zeroed (they are zero or fixed above).
    blank = bytearray(header + b'\0' * 16 + table + data)
    blank[44:48] = b'\0' * 4
    blank[64:68] = b'\0' * 4
    digest = hashlib.md5(bytes(blank)).digest()
    full = bytearray(header + b'\0' * 16 + table + data)
    full[84:100] = digest
    return bytes(full)


def main():
    icc = profile()
    assert len(icc) == 4344, len(icc)
    if len(sys.argv) == 3 and sys.argv[1] == '--icc':
        open(sys.argv[2], 'wb').write(icc)
        return
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    lines = ['// Generated by tools/make_pq_profile.py; do not edit.',
             '// The BT.2100 PQ ICC profile ("RGB_D65_202_Rel_PeQ") that HDR10 files carry.',
             '#include "pela_icc_embed.h"', '',
             'static const uint8_t kPQProfile [%d] = {' % len(icc)]
    for i in range(0, len(icc), 16):
        lines.append('  ' + ', '.join('0x%02x' % b for b in icc[i:i + 16]) + ',')
    lines += ['};', '',
              'std::span<const uint8_t> PELA_HDR_PQProfileICC (void)', '{',
              '  return std::span<const uint8_t> (kPQProfile, sizeof (kPQProfile));', '}', '']
    open(sys.argv[1], 'w', newline='\n').write('\n'.join(lines))


if __name__ == '__main__':
    main()
