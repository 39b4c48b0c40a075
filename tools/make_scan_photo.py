#!/usr/bin/env python3
"""Writes a JPEG with the segment mix of a camera or editor photo, about 1 MB: Debian's
ImageMagick draws a picture (plasma, fixed seed), Debian's cjpeg encodes it and a
160x120 thumbnail of it, and this script puts in front of the scan what such files carry:
an Exif block (orientation, colour space, interoperability index, the thumbnail), an XMP
packet and an ICC profile (the PQ profile of make_pq_profile.py).  The parser benchmarks
take it as the JPEG colour reader's ordinary content.

usage: make_scan_photo.py OUT.jpg
"""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def segment(marker, payload):
    assert len(payload) + 2 <= 0xFFFF
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload


def ifd(entries, next_offset, base):
    """entries: (tag, type, count, value bytes); values over 4 bytes go after the IFD,
    whose own offset in the TIFF block is base."""
    out = struct.pack("<H", len(entries))
    data = b""
    data_at = base + 2 + 12 * len(entries) + 4
    for tag, kind, count, value in entries:
        if len(value) <= 4:
            out += struct.pack("<HHI", tag, kind, count) + value.ljust(4, b"\0")
        else:
            out += struct.pack("<HHII", tag, kind, count, data_at + len(data))
            data += value + (b"\0" if len(value) & 1 else b"")
    return out + struct.pack("<I", next_offset) + data


def exif_block(thumbnail):
    # TIFF header, IFD0 at 8: orientation, the Exif IFD; IFD1: the thumbnail.
    ifd0_at = 8
    ifd0_size = 2 + 12 * 3 + 4 + 20
    exif_at = ifd0_at + ifd0_size
    exif_size = 2 + 12 * 3 + 4
    interop_at = exif_at + exif_size
    interop_size = 2 + 12 * 1 + 4
    ifd1_at = interop_at + interop_size
    ifd1_size = 2 + 12 * 2 + 4
    thumb_at = ifd1_at + ifd1_size
    block = b"II*\0" + struct.pack("<I", ifd0_at)
    block += ifd([(0x0112, 3, 1, struct.pack("<H", 1)),
                  (0x0131, 2, 20, b"cjpeg photo fixture\0"),
                  (0x8769, 4, 1, struct.pack("<I", exif_at))], ifd1_at, ifd0_at)
    block += ifd([(0xA001, 3, 1, struct.pack("<H", 1)),
                  (0xA002, 4, 1, struct.pack("<I", 2000)),
                  (0xA005, 4, 1, struct.pack("<I", interop_at))], 0, exif_at)
    block += ifd([(0x0001, 2, 4, b"R98\0")], 0, interop_at)
    block += ifd([(0x0201, 4, 1, struct.pack("<I", thumb_at)),
                  (0x0202, 4, 1, struct.pack("<I", len(thumbnail)))], 0, ifd1_at)
    assert len(block) == thumb_at, (len(block), thumb_at)
    return b"Exif\0\0" + block + thumbnail


def xmp_packet():
    body = ("<?xpacket begin='\ufeff' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
            "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
            "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>\n")
    for i in range(40):
        body += f"  <dc:subject>keyword number {i} of a photo's catalogue entry</dc:subject>\n"
    body += "</rdf:Description></rdf:RDF></x:xmpmeta>\n" + " " * 2048 + "\n<?xpacket end='w'?>"
    return b"http://ns.adobe.com/xap/1.0/\0" + body.encode("utf-8")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as work:
        picture = os.path.join(work, "p.ppm")
        small = os.path.join(work, "t.ppm")
        subprocess.run(["/usr/bin/convert", "-size", "2000x1500", "-seed", "7", "plasma:fractal", picture], check=True)
        subprocess.run(["/usr/bin/convert", picture, "-resize", "160x120", small], check=True)
        photo = subprocess.run(["cjpeg", "-quality", "95", picture], check=True, capture_output=True).stdout
        thumb = subprocess.run(["cjpeg", "-quality", "80", small], check=True, capture_output=True).stdout
        icc_path = os.path.join(work, "p.icc")
        subprocess.run([sys.executable, os.path.join(HERE, "make_pq_profile.py"), "--icc", icc_path], check=True)
        with open(icc_path, "rb") as f:
            icc = f.read()
    assert photo[:2] == b"\xFF\xD8"
    # cjpeg's own APP0 (JFIF) stays first; the rest follows the added segments.
    app0_length = struct.unpack(">H", photo[4:6])[0]
    head, rest = photo[:4 + app0_length], photo[4 + app0_length:]
    added = segment(0xE1, exif_block(thumb)) + segment(0xE1, xmp_packet())
    added += segment(0xE2, b"ICC_PROFILE\0\x01\x01" + icc)
    with open(sys.argv[1], "wb") as f:
        f.write(head + added + rest)


if __name__ == "__main__":
    main()
