#!/usr/bin/env python3
"""Makes the CCITT Group 4 test fixtures in tests/core/data/ccitt/ with
libtiff's encoder (tiffcp -c g4) as the independent reference.

For each test image it writes <name>.pbm (binary PBM: 1 bits are black,
rows padded to whole bytes) and <name>.g4 (the Group 4 data of the image,
the single strip that tiffcp wrote, ending in EOFB).

Usage: python3 tools/gen_ccitt_fixtures.py [out_dir]
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "tests", "core", "data", "ccitt")


def pack(rows, width):
    out = bytearray()
    for row in rows:
        b = bytearray((width + 7) // 8)
        for x, px in enumerate(row):
            if px:
                b[x // 8] |= 0x80 >> (x % 8)
        out += b
    return bytes(out)


def write_tiff(path, width, height, data):
    """An uncompressed, MinIsWhite (0 = white) bilevel TIFF with one strip."""
    entries = [
        (256, 4, 1, width),        # ImageWidth
        (257, 4, 1, height),       # ImageLength
        (258, 3, 1, 1),            # BitsPerSample
        (259, 3, 1, 1),            # Compression: none
        (262, 3, 1, 0),            # Photometric: MinIsWhite
        (273, 4, 1, 0),            # StripOffsets (patched)
        (277, 3, 1, 1),            # SamplesPerPixel
        (278, 4, 1, height),       # RowsPerStrip
        (279, 4, 1, len(data)),    # StripByteCounts
    ]
    ifd_off = 8
    data_off = ifd_off + 2 + 12 * len(entries) + 4
    entries[5] = (273, 4, 1, data_off)
    buf = bytearray(b"II*\0" + struct.pack("<I", ifd_off))
    buf += struct.pack("<H", len(entries))
    for tag, typ, cnt, val in entries:
        if typ == 3:
            buf += struct.pack("<HHIHH", tag, typ, cnt, val, 0)
        else:
            buf += struct.pack("<HHII", tag, typ, cnt, val)
    buf += struct.pack("<I", 0)
    buf += data
    open(path, "wb").write(buf)


def read_strip(path):
    d = open(path, "rb").read()
    le = d[:2] == b"II"
    e = "<" if le else ">"
    (off,) = struct.unpack(e + "I", d[4:8])
    (n,) = struct.unpack(e + "H", d[off:off + 2])
    tags = {}
    for i in range(n):
        tag, typ, cnt = struct.unpack(e + "HHI", d[off + 2 + 12 * i: off + 10 + 12 * i])
        raw = d[off + 10 + 12 * i: off + 14 + 12 * i]
        val = struct.unpack(e + ("H" if typ == 3 else "I"), raw[:2] if typ == 3 else raw)[0]
        tags[tag] = (cnt, val)
    assert tags[259][1] == 4, "not Group 4"
    assert tags[273][0] == 1, "expected one strip"
    start, length = tags[273][1], tags[279][1]
    return d[start:start + length]


def images():
    rnd = random.Random(1234)
    # Blocks and diagonals: every vertical offset and pass mode.
    w, h = 77, 40
    rows = []
    for y in range(h):
        rows.append([1 if (10 <= x < 30 and 5 <= y < 20) or abs(x - 2 * y) < 3 or (x > 60 and (x + y) % 7 == 0)
                     else 0 for x in range(w)])
    yield "shapes", w, rows
    # Noise: short runs of both colours, horizontal mode throughout.
    w, h = 64, 24
    yield "noise", w, [[rnd.random() < 0.5 for _ in range(w)] for _ in range(h)]
    # Long runs: make-up codes past 64, past 1728 and repeated past 2560.
    w = 3000
    rows = [[0] * w, [1] * w, [1 if x >= 2700 else 0 for x in range(w)], [1 if 65 <= x < 2000 else 0 for x in range(w)],
            [0] * w]
    yield "long_runs", w, rows
    # A narrow image whose width is not a multiple of 8.
    w, h = 13, 9
    yield "narrow", w, [[1 if (x * y) % 5 == 1 else 0 for x in range(w)] for y in range(h)]


def main():
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, width, rows in images():
            rows = [[1 if p else 0 for p in r] for r in rows]
            data = pack(rows, width)
            src = os.path.join(tmp, name + ".tif")
            dst = os.path.join(tmp, name + "-g4.tif")
            write_tiff(src, width, len(rows), data)
            subprocess.run(["tiffcp", "-c", "g4", src, dst], check=True)
            g4 = read_strip(dst)
            with open(os.path.join(OUT, name + ".pbm"), "wb") as f:
                f.write(b"P4\n%d %d\n" % (width, len(rows)) + data)
            with open(os.path.join(OUT, name + ".g4"), "wb") as f:
                f.write(g4)


if __name__ == "__main__":
    main()
