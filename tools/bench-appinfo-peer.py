#!/usr/bin/env python3
"""The peer of the app-info benchmark: Debian's python3-vdf (binary_loads) parsing every
app's section tree of an appinfo.vdf of version 0x28 (bench_steam_appinfo --keep-v28=
writes the generated one), in wall time, beside the count of apps and bytes.  Figures
only.

usage: /usr/bin/python3 tools/bench-appinfo-peer.py appinfo.vdf
"""
import struct
import sys
import time

import vdf

HEADER_28 = 68   # id, size, then 60 bytes before the root section


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    if data[0] != 0x28:
        sys.exit("not a version 0x28 file")
    roots = []
    p = 8
    while p + 8 <= len(data):
        app, size = struct.unpack_from("<II", data, p)
        if app == 0:
            break
        roots.append(data[p + HEADER_28:p + 8 + size])
        p += 8 + size
    t0 = time.perf_counter()
    keys = 0
    for root in roots:
        keys += len(vdf.binary_loads(root, raise_on_remaining=False))
    took = time.perf_counter() - t0
    print(f"python3-vdf binary_loads: {len(roots)} apps, {sum(map(len, roots)) / 1e6:.1f} MB of sections "
          f"in {took * 1000:.0f} ms ({keys} root keys)")


if __name__ == "__main__":
    main()
