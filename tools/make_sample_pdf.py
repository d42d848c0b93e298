#!/usr/bin/env python3
"""Writes samples/sample.pdf: a small two-page PDF with text, a small RGB
image, a table drawn with ruling lines, document information and page labels.
Standard library only; the output is deterministic."""

import pathlib
import zlib

PAGE1 = b"""BT /F1 24 Tf 72 720 Td (Hello from marlven) Tj ET
BT /F1 12 Tf 72 690 Td (A small sample document with two pages.) Tj ET
BT /F1 12 Tf 72 672 Td (The second page holds a table drawn with ruling lines.) Tj ET
q 96 0 0 96 72 540 cm /Logo Do Q
"""

LOGO_SIZE = 16


def logo() -> bytes:
    """A 16 x 16 RGB gradient: red grows to the right, green downwards."""
    n = LOGO_SIZE
    return b"".join(bytes((x * 255 // (n - 1), y * 255 // (n - 1), 160)) for y in range(n) for x in range(n))


def table_page() -> bytes:
    rows = [("Item", "Count", "Price"), ("Apples", "3", "1.20"), ("Pears", "5", "2.10"), ("Plums", "12", "0.40")]
    x = [72, 222, 322, 422]
    top, h = 700, 20
    out = [b"0.5 w"]
    for i in range(len(rows) + 1):
        y = top - i * h
        out.append(b"%d %d m %d %d l S" % (x[0], y, x[-1], y))
    for xi in x:
        out.append(b"%d %d m %d %d l S" % (xi, top, xi, top - len(rows) * h))
    for r, row in enumerate(rows):
        for c, cell in enumerate(row):
            out.append(b"BT /F1 11 Tf %d %d Td (%s) Tj ET" % (x[c] + 4, top - (r + 1) * h + 6, cell.encode()))
    return b"\n".join(out) + b"\n"


def build() -> bytes:
    contents = [zlib.compress(PAGE1, 9), zlib.compress(table_page(), 9)]
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /r >>] >> >>",
        b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>",
        b"<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> /XObject << /Logo 9 0 R >> >> /Contents 6 0 R >>",
        b"<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> >> /Contents 7 0 R >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    ]
    for data in contents:
        objects.append(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream")
    info = len(objects) + 1
    objects.append(b"<< /Title (marlven sample) /Author (marlven) /Producer (tools/make_sample_pdf.py) >>")
    image = zlib.compress(logo(), 9)
    objects.append(
        b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8"
        b" /Length %d /Filter /FlateDecode >>\nstream\n" % (LOGO_SIZE, LOGO_SIZE, len(image))
        + image
        + b"\nendstream"
    )
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for num, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % num + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1,
        info,
        xref,
    )
    return bytes(out)


if __name__ == "__main__":
    target = pathlib.Path(__file__).resolve().parents[1] / "samples" / "sample.pdf"
    target.write_bytes(build())
    print(target)
