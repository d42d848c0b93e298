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


def zeros_chunk(mib):
    """Raw deflate data for `mib` MiB of zeros that ends on a byte boundary
    without a final block."""
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    one = z.compress(bytes(1 << 20)) + z.flush(zlib.Z_FULL_FLUSH)
    return one * mib


def overlapping_objstms(first, count, mib):
    """`count` object streams numbered from `first` whose Flate data overlap
    (see the seed below); the tail inflates to `mib` MiB."""
    def header(i):
        return b"%d 0 obj\n<< /Type /ObjStm /N 1 /First 4 /Filter /FlateDecode >>\nstream\n\x78\x01" % (first + i)
    out = b""
    for i in range(count):
        out += header(i)
        if i + 1 < count:
            n = len(header(i + 1))
            out += b"\x00" + n.to_bytes(2, "little") + (n ^ 0xFFFF).to_bytes(2, "little")
    return out + zeros_chunk(mib) + b"\x03\x00\nendstream\nendobj\n"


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
    # Cross-reference data that does not match the file. Every table offset
    # 3 bytes past its header (each entry names another object or none).
    objects = [
        (1, b"<< /Type /Catalog /Pages 2 0 R >>"),
        (2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
        (3, b"<< /Type /Page /MediaBox [0 0 9 9] /Contents 4 0 R >>"),
        (4, stream(b"", b"BT (Hi) Tj ET")),
        (13, b"(thirteen)"),
        (31, b"(thirty-one)"),
    ]
    good = classic(objects, b"/Root 1 0 R")
    table = good.index(b"xref\n")
    rows = good[table:].split(b"\n")
    for i, row in enumerate(rows):
        if row.endswith(b" 00000 n "):
            rows[i] = b"%010d 00000 n " % (int(row[:10]) + 3)
    seeds["recover_wrong_offsets.pdf"] = good[:table] + b"\n".join(rows)
    # Objects packed in an object stream, a cross-reference stream without
    # Root and a startxref of 0: read by the scan alone, the catalog found
    # inside the object stream.
    body = b"%PDF-1.5\n"
    offs = {}
    add(4, stream(b"", b"BT (Hi) Tj ET"))
    inner = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             b"<< /Type /Page /MediaBox [0 0 9 9] /Contents 4 0 R >>"]
    head, data = b"", b""
    for i, text in enumerate(inner):
        head += b"%d %d " % (i + 1, len(data))
        data += text + b"\n"
    add(10, stream(b"/Type /ObjStm /N 3 /First %d /Filter /FlateDecode" % len(head), zlib.compress(head + data)))
    rows = b"".join(bytes([2, 0, 10, i]) for i in range(3))
    add(11, stream(b"/Type /XRef /W [1 2 1] /Index [1 3] /Size 12 /Filter /FlateDecode", zlib.compress(rows)))
    seeds["recover_fallback_objstm.pdf"] = body + b"startxref\n0\n%%EOF\n"
    # Many headers of one object and nothing else (the large form is a
    # million of them in 10 MB).
    seeds["recover_header_flood.pdf"] = b"%PDF-1.4\n" + b"1 0 obj\n" * 4000
    # Object streams whose data overlap: each one's Flate data carries the
    # headers of the later ones as stored blocks and runs into one shared
    # tail, so each inflates to the whole tail (the large form: 2,000
    # streams of 256 MiB each in a few hundred kilobytes).
    seeds["recover_objstm_overlap.pdf"] = b"%PDF-1.5\n" + overlapping_objstms(20, 30, 1)
    # Stream extents: a /Length that ends inside the data (a word there ends
    # in "endstream"); a right /Length over data that holds "endstream",
    # read by the scan (startxref 0); /Length missing and past the end.
    page = [
        (1, b"<< /Type /Catalog /Pages 2 0 R >>"),
        (2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
        (3, b"<< /Type /Page /MediaBox [0 0 9 9] /Contents [4 0 R 5 0 R 6 0 R] >>"),
    ]
    data = b"BT (first) Tj eendstream\n(second) Tj ET"
    seeds["stream_length_short.pdf"] = classic(
        page + [(4, b"<< /Length 14 >>\nstream\n" + data + b"\nendstream"),
                (5, b"<< >>\nstream\nBT (x) Tj ET\r\nendstream"),
                (6, b"<< /Length 99999 >>\nstream\nxendstream\nendstream")], b"/Root 1 0 R")
    scanned = classic(page + [(4, stream(b"", b"% endstream\nBT (a) Tj ET")), (5, stream(b"", b"endstream")),
                              (6, stream(b"", b"x \r\n"))], b"/Root 1 0 R")
    seeds["stream_endstream_in_data_scan.pdf"] = scanned[:scanned.rindex(b"startxref")] + b"startxref\n0\n%%EOF\n"
    # Stream extents near /Length: two bytes too long over data whose string
    # holds "endstream"; "endstream" right after a delimiter; a /Length that
    # lands in a run of white space longer than the walk after it.
    near = b"BT (x\nendstream) Tj ET BT (y) Tj ET"
    seeds["stream_length_near_miss.pdf"] = classic(
        page + [(4, b"<< /Length %d >>\nstream\n" % (len(near) + 2) + near + b"\nendstream"),
                (5, b"<< /Length 99999 >>\nstream\nBT [(b)] TJ ET]endstream"),
                (6, b"<< /Length 30 >>\nstream\nBT (c) Tj ET" + b" " * 100 + b"\nendstream")], b"/Root 1 0 R")
    # Offsets on the end of line before their token: every entry and the
    # startxref one byte early.
    early = classic(page + [(4, stream(b"", b"BT (a) Tj")), (5, stream(b"", b"BT (b) Tj ET")),
                            (6, stream(b"", b""))], b"/Root 1 0 R")
    table = early.index(b"xref\n")
    rows = early[table:].split(b"\n")
    for i, row in enumerate(rows):
        if row.endswith(b" 00000 n "):
            rows[i] = b"%010d 00000 n " % (int(row[:10]) - 1)
    tail = b"\n".join(rows)
    cut = tail.rindex(b"startxref\n") + 10
    seeds["offsets_on_whitespace.pdf"] = early[:table] + tail[:cut] + b"%d\n%%%%EOF\n" % (table - 1)
    # Filters nobody decodes: page content and an object stream.
    body = b"%PDF-1.5\n"
    offs = {}
    add(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    add(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    add(3, b"<< /Type /Page /MediaBox [0 0 9 9] /Contents [4 0 R 5 0 R] >>")
    add(4, stream(b"/Filter /BrotliDecode", b"BT (a) Tj ET"))
    add(5, stream(b"/Filter [/FlateDecode /BrotliDecode]", zlib.compress(b"BT (b) Tj ET")))
    add(10, stream(b"/Type /ObjStm /N 1 /First 4 /Filter /Zstd", b"7 0 (seven)"))
    rows = b"".join(bytes([1, *offs[i].to_bytes(2, "big"), 0]) for i in range(1, 6)) + bytes([2, 0, 10, 0])
    xref_at = len(body)
    add(11, stream(b"/Type /XRef /W [1 2 1] /Index [1 5 7 1] /Size 12 /Root 1 0 R", rows))
    seeds["unknown_filters.pdf"] = body + b"startxref\n%d\n%%%%EOF\n" % xref_at
    # An update whose entry for the content it rewrites is 3 bytes early,
    # over a section whose entry still lands on the old content.
    first = classic(page + [(4, stream(b"", b"BT (old) Tj ET")), (5, stream(b"", b"")), (6, stream(b"", b""))],
                    b"/Root 1 0 R")
    first_xref = first.index(b"xref\n")
    newer = len(first)
    update = b"4 0 obj\n" + stream(b"", b"BT (new) Tj ET") + b"\nendobj\n"
    seeds["recover_newest_entry_broken.pdf"] = (
        first + update + b"xref\n0 1\n0000000000 65535 f \n4 1\n%010d 00000 n \n" % (newer - 3) +
        b"trailer\n<< /Size 7 /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (first_xref, newer + len(update)))
    # A cross-reference stream whose object header is blanked: its
    # dictionary (Root) is found after the object before it ends.
    body = b"%PDF-1.5\n"
    offs = {}
    add(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    add(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    add(3, b"<< /Type /Page /MediaBox [0 0 9 9] /Contents 4 0 R >>")
    add(4, stream(b"", b"BT (a) Tj ET"))
    rows = b"".join(bytes([1, *offs[i].to_bytes(2, "big"), 0]) for i in range(1, 5))
    xref_at = len(body)
    body += b"     obj\n" + stream(b"/Type /XRef /W [1 2 1] /Index [1 4] /Size 6 /Root 1 0 R", rows) + b"\nendobj\n"
    seeds["recover_headerless_xref_stream.pdf"] = body + b"startxref\n%d\n%%%%EOF\n" % xref_at
    # An attached file stored as it is, its /Length by reference, with the
    # chain lost: its objects are no part of the document.
    attached = classic(page[:2] + [(3, b"<< /Type /Page /MediaBox [0 0 9 9] >>")], b"/Root 1 0 R")
    outer = classic(page + [(4, stream(b"", b"BT (a) Tj ET")), (5, stream(b"", b"")), (6, stream(b"", b"")),
                            (7, b"<< /Type /EmbeddedFile /Length 8 0 R >>\nstream\n" + attached + b"\nendstream"),
                            (8, b"%d" % len(attached))], b"/Root 1 0 R")
    seeds["recover_attached_file.pdf"] = outer[:outer.rindex(b"startxref")] + b"startxref\n0\n%%EOF\n"
    # Lines before the header, every offset counted from the header.
    seeds["offsets_from_header.pdf"] = b"% printer job line\n" * 4 + first
    # A page written as a stream.
    seeds["page_dict_is_stream.pdf"] = classic(
        page[:2] + [(3, stream(b"/Type /Page /MediaBox [0 0 9 9] /Contents 4 0 R", b"")),
                    (4, stream(b"", b"BT (a) Tj ET"))], b"/Root 1 0 R")
    # Page content cut at the stream limit under RunLength after Flate; a
    # stream left out (an image filter on content) named many times; chains
    # of /Crypt and Flate, and a null filter.
    runs = zlib.compress(b"\x01BT" + b"\x81 " * ((300 << 20) // 128) + b"\x80", 9)
    seeds["content_filters_cut_and_left_out.pdf"] = classic(
        [
            (1, b"<< /Type /Catalog /Pages 2 0 R >>"),
            (2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
            (3, b"<< /Type /Page /MediaBox [0 0 9 9] /Contents [5 0 R" + b" 6 0 R" * 40 + b" 7 0 R 8 0 R 9 0 R 4 0 R] >>"),
            (4, stream(b"/Filter [/FlateDecode /RunLengthDecode]", runs)),
            (5, stream(b"/Filter [/Crypt /FlateDecode] /DecodeParms [null null]", zlib.compress(b"BT (a) Tj ET"))),
            (6, stream(b"/Filter /DCTDecode", b"BT (b) Tj ET")),
            (7, stream(b"/Filter null", b"BT (c) Tj ET")),
            (8, stream(b"/Filter [/FlateDecode /JPXDecode]", zlib.compress(b"BT (d) Tj ET"))),
            (9, stream(b"/Filter []", b"BT (e) Tj ET")),
        ],
        b"/Root 1 0 R",
    )
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
