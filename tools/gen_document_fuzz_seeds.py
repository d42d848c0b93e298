#!/usr/bin/env python3
"""Writes the few small seed PDFs of the document fuzz target into
tests/fuzz/seeds/document/."""
import os
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fuzz", "seeds", "document")


def classic(objects, trailer):
    out = b"%PDF-1.7\n"
    offsets = {}
    for num, body in objects:
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + body + b"\nendobj\n"
    xref = len(out)
    top = max(offsets)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (top + 1)
    for i in range(1, top + 1):
        out += (b"%010d 00000 n \n" % offsets[i]) if i in offsets else b"0000000000 00000 f \n"
    out += b"trailer\n<< /Size %d " % (top + 1) + trailer + b" >>\nstartxref\n%d\n%%%%EOF\n" % xref
    return out


def stream(dict_text, data):
    return b"<< " + dict_text + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def main():
    os.makedirs(OUT, exist_ok=True)
    content = zlib.compress(b"BT /F1 12 Tf (Hi) Tj ET")
    seeds = {}
    seeds["classic.pdf"] = classic(
        [
            (1, b"<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /r >> 1 << /S /D /P (p-) >>] >> >>"),
            (2, b"<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 612 792] /Rotate 90 >>"),
            (3, b"<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 6 0 R >> >> >>"),
            (4, stream(b"/Filter /FlateDecode", content)),
            (5, b"<< /Type /Page /Parent 2 0 R /CropBox [10 10 20 20] /Contents [4 0 R] >>"),
            (6, b"<< /Type /Font /Subtype /Type1 /Encoding << /Differences [32 /space 65 /A] >> >>"),
        ],
        b"/Root 1 0 R",
    )
    # Cross-reference stream with an object stream and a PNG predictor.
    body = b"%PDF-1.7\n"
    offs = {}
    def add(num, text):
        nonlocal body
        offs[num] = len(body)
        body += b"%d 0 obj\n" % num + text + b"\nendobj\n"
    add(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    objstm = b"2 0 3 45 " .ljust(12) + b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>    " + b"<< /Type /Page /MediaBox [0 0 200 100] >>"
    add(4, stream(b"/Type /ObjStm /N 2 /First 12 /Filter /FlateDecode", zlib.compress(objstm)))
    rows = b""
    entries = [(0, 0, 255), (1, offs[1], 0), (2, 4, 0), (2, 4, 1), (1, offs[4], 0), (1, len(body), 0)]
    for t, f2, f3 in entries:
        rows += b"\x00" + bytes([t]) + f2.to_bytes(2, "big") + bytes([f3])
    xref_at = len(body)
    add(5, stream(b"/Type /XRef /W [1 2 1] /Size 6 /Root 1 0 R /Filter /FlateDecode "
                  b"/DecodeParms << /Predictor 12 /Columns 4 >>", zlib.compress(rows)))
    body += b"startxref\n%d\n%%%%EOF\n" % xref_at
    seeds["xrefstream.pdf"] = body
    # No cross-reference data at all: the object scan.
    seeds["scan.pdf"] = (b"%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                         b"2 0 obj << /Type /Pages /Kids [3 0 R] >> endobj\n"
                         b"3 0 obj << /Type /Page /MediaBox [0 0 5 5] /Contents 4 0 R >> endobj\n"
                         b"4 0 obj << /Length 99 >> stream\nq Q\nendstream endobj\ntrailer << /Root 1 0 R >>\n")
    # Reference cycles, a self-referencing Length and a broken Prev.
    seeds["cycles.pdf"] = classic(
        [
            (1, b"<< /Type /Catalog /Pages 2 0 R >>"),
            (2, b"<< /Type /Pages /Kids [3 0 R 2 0 R 7] >>"),
            (3, b"<< /Type /Page /Parent 2 0 R /MediaBox 4 0 R /Contents 5 0 R >>"),
            (4, b"6 0 R"),
            (5, b"<< /Length 5 0 R >>\nstream\nabc\nendstream"),
            (6, b"4 0 R"),
            (7, b"<< /Type /Page /MediaBox [0 0 1 1] >>"),
        ],
        b"/Root 1 0 R /Prev 3",
    )
    # Page labels: text-string prefixes (UTF-16BE, UTF-8 with its mark,
    # PDFDocEncoding), kids sharing one Nums array and one Kids array, a
    # label dictionary shared by reference, and a long prefix over pages.
    kids = b" ".join(b"%d 0 R" % (20 + i) for i in range(8))
    label_objects = [
        (1, b"<< /Type /Catalog /Pages 2 0 R /PageLabels 10 0 R >>"),
        (2, b"<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 9 9] >>"),
        (3, b"<< /Type /Page /Parent 2 0 R >>"),
        (4, b"<< /Type /Page /Parent 2 0 R >>"),
        (5, b"<< /Type /Page /Parent 2 0 R >>"),
        (10, b"<< /Kids [" + kids + b" 12 0 R 15 0 R] /Nums [0 << /S /D /P <FEFF00E9002D> >>] >>"),
        (11, b"[1 13 0 R 2 << /S /r /P <EFBBBFC3A92D> >> 3 << /S /A /P (\351-) >>]"),
        (12, b"<< /Kids 14 0 R >>"),
        (13, b"<< /S /a /P (" + b"x" * 300 + b") /St 27 >>"),
        (14, b"[<< /Nums 11 0 R >> << /Nums [0 13 0 R] >>]"),
        (15, b"<< /Kids 14 0 R >>"),
    ] + [(20 + i, b"<< /Nums 11 0 R >>") for i in range(8)]
    seeds["labels.pdf"] = classic(label_objects, b"/Root 1 0 R")
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
