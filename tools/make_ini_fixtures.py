#!/usr/bin/env python3
"""Writes the INI test files with Python's own codecs, so that a fault in the program's
decoders or writer cannot also be in the files it is checked against.

  make_ini_fixtures.py <folder>

One INI text in the six encodings the framework's files come in, the one file the
editor writes for it (golden.ini), and files that must fail or read as empty.
"""
import os
import sys

# Non-ASCII names and values, a character above U+FFFF, comments, blank lines, spaces
# around "=", a value with ";" and "#" inside, an empty value and an unusual boolean.
TEXT = (
    "; written by hand\n"
    "# a second comment\n"
    "\n"
    "[Général]\n"
    "Clé = Wert ünï\n"
    "Emoji=\U0001F600 beyond the basic plane\n"
    "   Spaced   =   inner  spaces kept   \n"
    "\n"
    "[Section.Two]\n"
    "note=a;b # stays\n"
    "Empty=\n"
    "Flag=True\n"
    "; trailing comment\n"
)

# The same settings as the editor writes them.
GOLDEN = (
    "[Général]\r\n"
    "Clé=Wert ünï\r\n"
    "Emoji=\U0001F600 beyond the basic plane\r\n"
    "Spaced=inner  spaces kept\r\n"
    "\r\n"
    "[Section.Two]\r\n"
    "note=a;b # stays\r\n"
    "Empty=\r\n"
    "Flag=True\r\n"
)

ENCODINGS = {
    "utf8.ini":     b"" + TEXT.encode("utf-8"),
    "utf8bom.ini":  b"\xef\xbb\xbf" + TEXT.encode("utf-8"),
    "utf16le.ini":  b"\xff\xfe" + TEXT.encode("utf-16-le"),
    "utf16be.ini":  b"\xfe\xff" + TEXT.encode("utf-16-be"),
    "utf32le.ini":  b"\xff\xfe\x00\x00" + TEXT.encode("utf-32-le"),
    "utf32be.ini":  b"\x00\x00\xfe\xff" + TEXT.encode("utf-32-be"),
}

BAD = {
    # A high surrogate with nothing after it, and a low one on its own.
    "lone_high.ini":  b"\xff\xfe" + "[A]\nk=v".encode("utf-16-le") + "\ud83d".encode("utf-16-le", "surrogatepass"),
    "lone_low.ini":   b"\xff\xfe" + "[A]\nk=".encode("utf-16-le") + "\ude00".encode("utf-16-le", "surrogatepass") + "v".encode("utf-16-le"),
    "odd16.ini":      b"\xff\xfe" + "[A]\nk=v".encode("utf-16-le") + b"\x41",
    "odd32.ini":      b"\xff\xfe\x00\x00" + "[A]\nk=v".encode("utf-32-le") + b"\x41",
    "cp1252.ini":     "[Café]\nclé=été\n".encode("cp1252"),
    "bad_line3.ini":  "[A]\nk=v\nKey:Value\nz=1\n".encode("utf-8"),
}

EMPTY = {
    "empty.ini":     b"",
    "bom_only.ini":  b"\xef\xbb\xbf",
    "mixed_eol.ini": "[A]\r\nx=1\ny=2\r\n[B]\nz=3".encode("utf-8"),
}


def main() -> int:
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = dict(ENCODINGS)
    files.update(BAD)
    files.update(EMPTY)
    files["golden.ini"] = b"\xff\xfe" + GOLDEN.encode("utf-16-le")
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
