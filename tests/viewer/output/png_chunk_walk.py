#!/usr/bin/env python3
"""Walks the chunks of a PNG file with Python's zlib, independently of the viewer's code.

usage: png_chunk_walk.py FILE.png REPORT.txt

The report has one line per chunk, "chunk TYPE LENGTH CRC_OK", then for an iCCP chunk
"iccp NAME METHOD INFLATED_SIZE ID_OK", and finally "end" (or "error TEXT").
ID_OK: the profile ID equals the MD5 of the profile with flags, intent and ID zeroed.
"""
import hashlib
import struct
import sys
import zlib


def walk(data):
    lines = []
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        return lines + ['error no signature']
    pos = 8
    while pos + 12 <= len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length or pos + 12 + length > len(data):
            return lines + ['error chunk past the end']
        crc = struct.unpack('>I', data[pos + 8 + length:pos + 12 + length])[0]
        ok = int(zlib.crc32(kind + body) & 0xFFFFFFFF == crc)
        lines.append('chunk %s %d %d' % (kind.decode('latin-1'), length, ok))
        if kind == b'iCCP':
            name, rest = body.split(b'\0', 1)
            icc = zlib.decompress(rest[1:])
            blank = bytearray(icc)
            blank[44:48] = b'\0' * 4
            blank[64:68] = b'\0' * 4
            blank[84:100] = b'\0' * 16
            id_ok = int(hashlib.md5(bytes(blank)).digest() == icc[84:100])
            lines.append('iccp %s %d %d %d' % (name.decode('latin-1'), rest[0], len(icc), id_ok))
        pos += 12 + length
    return lines + ['end']


def main():
    try:
        lines = walk(open(sys.argv[1], 'rb').read())
    except Exception as e:  # the report says what went wrong
        lines = ['error %s' % e]
    with open(sys.argv[2] + '.part', 'w') as f:
        f.write('\n'.join(lines) + '\n')
    import os
    os.replace(sys.argv[2] + '.part', sys.argv[2])


if __name__ == '__main__':
    main()
