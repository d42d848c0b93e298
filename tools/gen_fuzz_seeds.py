#!/usr/bin/env python3
"""Writes the small seed inputs of the fuzz targets in tests/fuzz/seeds/
(see the layout comments at the top of each tests/fuzz/fuzz_<name>.cpp)."""
import json
import os
import struct

ROOT = os.path.join(os.path.dirname(__file__), "..")
SEEDS = os.path.join(ROOT, "tests", "fuzz", "seeds")


def write(target, name, data):
    d = os.path.join(SEEDS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def field(b):
    if len(b) < 255:
        return bytes([len(b)]) + b
    return bytes([255, len(b) >> 8, len(b) & 255]) + b


def pdf(objects, root=1, trailer=b""):
    """A small PDF: `objects` ({objid: body bytes}) and a classic table."""
    out = bytearray(b"%PDF-1.7\n")
    offs = {}
    for k in sorted(objects):
        offs[k] = len(out)
        out += b"%d 0 obj\n" % k + objects[k] + b"\nendobj\n"
    size = max(objects) + 1
    start = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for k in range(1, size):
        out += (b"%010d 00000 n \n" % offs[k]) if k in offs else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root %d 0 R %s >>\nstartxref\n%d\n%%%%EOF\n" % (size, root, trailer, start)
    return bytes(out)


def document_seeds():
    """Small forms of files built to make opening and the page walk costly."""
    import struct
    import zlib
    cat = b"<< /Type /Catalog /Pages 2 0 R >>"
    # A cross-reference stream of one-byte entries inflated from little data.
    data = zlib.compress(b"\x01" * 200000, 9)
    head = b"%PDF-1.7\n1 0 obj\n" + cat + b"\nendobj\n2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
    xref = (b"3 0 obj\n<< /Type /XRef /W [1 0 0] /Size 200000 /Root 1 0 R /Filter /FlateDecode /Length %d >>\n"
            b"stream\n" % len(data) + data + b"\nendstream\nendobj\n")
    write("document", "xref_entries.pdf", head + xref + b"startxref\n%d\n%%%%EOF\n" % len(head))
    # Many empty updates whose trailers name one Info.
    out = bytearray(pdf({1: cat, 2: b"<< /Type /Pages /Kids [] /Count 0 >>", 3: b"<< /Title (t) /Author (a) >>"},
                        trailer=b"/Info 3 0 R"))
    prev = int(out[out.rindex(b"startxref") + 10:].split()[0])
    del out[out.rindex(b"startxref"):]
    for _ in range(40):
        here = len(out)
        out += b"xref\n0 0\ntrailer\n<< /Size 4 /Root 1 0 R /Info 3 0 R /Prev %d >>\n" % prev
        prev = here
    write("document", "info_sections.pdf", bytes(out) + b"startxref\n%d\n%%%%EOF\n" % prev)
    # Pages nodes sharing one Kids array that lists them all.
    m = 40
    objs = {1: cat, 2: b"<< /Type /Pages /Kids 3 0 R /Count 1 /MediaBox [0 0 612 792] >>",
            3: b"[" + b" ".join(b"%d 0 R" % (4 + i) for i in range(m)) + b" %d 0 R]" % (4 + m),
            4 + m: b"<< /Type /Page >>"}
    objs.update({4 + i: b"<< /Type /Pages /Kids 3 0 R >>" for i in range(m)})
    write("document", "shared_kids.pdf", pdf(objs))
    # Pages alternating between two object streams padded with white space.
    def objstm(ids):
        bodies = [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>" for _ in ids]
        offs, pos = [], 0
        for b in bodies:
            offs.append(pos)
            pos += len(b) + 1
        header = b" ".join(b"%d %d" % (i, o) for i, o in zip(ids, offs)) + b"\n"
        data = zlib.compress(header + b"\n".join(bodies) + b"\n" + b" " * 65536, 9)
        return (b"<< /Type /ObjStm /N %d /First %d /Filter /FlateDecode /Length %d >>\nstream\n"
                % (len(ids), len(header), len(data)) + data + b"\nendstream")
    pages = list(range(100, 108))
    out = bytearray(b"%PDF-1.7\n")
    entries = {}
    def add(objid, body):
        entries[objid] = (1, len(out), 0)
        out.extend(b"%d 0 obj\n" % objid + body + b"\nendobj\n")
    add(1, cat)
    add(2, b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % p for p in pages) + b"] /Count 8 >>")
    add(3, objstm(pages[0::2]))
    add(4, objstm(pages[1::2]))
    for idx, p in enumerate(pages[0::2]):
        entries[p] = (2, 3, idx)
    for idx, p in enumerate(pages[1::2]):
        entries[p] = (2, 4, idx)
    size = 109
    xoff = len(out)
    entries[size - 1] = (1, xoff, 0)
    rows = b"".join(struct.pack(">BIH", *entries.get(i, (0, 0, 0))) for i in range(size))
    out += (b"%d 0 obj\n<< /Type /XRef /W [1 4 2] /Size %d /Root 1 0 R /Length %d >>\nstream\n"
            % (size - 1, size, len(rows)) + rows + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % xoff)
    write("document", "objstm_alternating.pdf", bytes(out))
    # A media box behind a reference chain longer than the hop limit.
    objs = {1: cat, 2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            3: b"<< /Type /Page /Parent 2 0 R /MediaBox 10 0 R >>"}
    objs.update({10 + i: b"%d 0 R" % (11 + i) for i in range(40)})
    objs[50] = b"[0 0 612 792]"
    write("document", "reference_chain.pdf", pdf(objs))
    # An object stream whose /N overstates its pairs by one.
    body = b"10 0 << /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] >>"
    write("document", "objstm_n.pdf", pdf({
        1: cat, 2: b"<< /Type /Pages /Kids [3 0 R 10 0 R] /Count 2 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
        5: b"<< /Type /ObjStm /N 2 /First 5 /Length %d >>\nstream\n" % len(body) + body + b"\nendstream"}))


def content_parser_seeds():
    """The content parser's seeds: two split bytes, then content (the
    snippets of its tests, hostile restarts, a page's worth of ordinary
    operators)."""
    snippets = {
        "containers": b"1 2 [3 4] re ] 5 m [1 2 >> 3 m {1 2} 3 m [/a [1 2] << /k 3 >>] x << /A 1 /B >> y",
        "restarts": b"q %note\n(x (a(b) -. ( (a) ( q ) Q",
        "comments": b"q % a (b\n  % c\n <12 % d\n(\\(x",
        "inline_a85": b"1 2 BI /W 4 /H 4 /F [/A85 /LZW] /DP << /K -1 >> ID\nabc~>\nEI Q",
        "inline_raw": b"BI /W 8 /H 1 /BPC 8 ID \x00\x00 \r\n\x00\x00EI\x00\x00\r\nEI Q BI /W 1 ID xyEI Q",
        "numbers": b"+5 -.5 5. .5 --5 + . 9223372036854775808 3.14159265358979323846 5abc 1.2.3 d0 d1",
        "names": b"/A#42 /A#4 /a/b / /Caf#c3#a9 /F#e9 true false null ) > <48 65 6C6C 6F> <12Z",
        "text": b"BT /F1 12 Tf 72 712 Td (Hello, world) Tj [(A) -120 (W) 30 (ay)] TJ T* (x) ' 1 2 (y) \" ET",
        "nested_open": b"(" * 64 + b"(\\(" * 16,
        "deep": b"[" * 600 + b"1" + b"]" * 600 + b" m",
    }
    for name, data in snippets.items():
        write("content_parser", name, bytes([len(data) // 3 % 256, len(data) * 2 // 3 % 256]) + data)
    page = (b"q 0.5 0 0 0.5 10 20 cm /GS1 gs 0 0 1 rg 10 10 100 50 re f Q\n"
            b"BT /F2 9.5 Tf 1 0 0 1 56.7 700.25 Tm 0 Tc 0 Tw (Some text) Tj 0 -11.4 TD [(Kern)-250(ed)] TJ ET\n"
            b"/P <</MCID 3>> BDC 0.2 w [3 2] 0 d 1 0 0 RG 10 10 m 20 20 l 30 10 40 40 50 10 c S EMC\n"
            b"/Im1 Do /Fm1 Do 0 g 1 1 1 RG 0.1 0.2 0.3 0.4 k /Cs1 cs 0.5 scn\n") * 4
    write("content_parser", "page", bytes([97, 201]) + page)


def table_seeds():
    """Table finder input: settings bytes, then characters, edges and lines."""
    def f64(v):
        return bytes([250]) + struct.pack(">d", v)
    g = bytes([0, 0, 0, 0])
    for i in range(4):
        g += bytes([2, i * 5, 0, 15]) + bytes([3, i * 5, 0, 15])
    for i in range(3):
        for j in range(3):
            g += bytes([0, j, i * 5 + 1, j * 5 + 1])
    write("tables", "grid", g)
    # "text" strategies in layout mode, rotated and right-to-left characters.
    t = bytes([2 | (2 << 2) | 16, 2 | (3 << 2), 1, 1])
    for i in range(12):
        t += bytes([32 if i % 3 == 0 else 0, i % 8, (i % 4) * 6, (i // 4) * 5])
    write("tables", "text_layout", t)
    # NaN, infinite and tiny numbers as coordinates and tolerances.
    n = bytes([0, 64, 0, 0]) + f64(1e-9) + f64(float("nan")) + bytes([1, 1, 1, 1]) + f64(float("inf")) + bytes([1, 1, 1])
    n += bytes([2]) + f64(float("nan")) + bytes([0, 10]) + bytes([3]) + f64(1e308) + bytes([0, 10])
    n += bytes([0, 1]) + f64(float("nan")) + f64(float("-inf")) + bytes([4, 5, 12, 20, 13, 30])
    write("tables", "nonfinite", n)


def table_page_seeds():
    """The table road's seeds: a mode byte (strategies, layout, page box,
    explicit lines, force_crop), then page content against the target's
    fixed resources (font F1, forms Fm1 and Fm2)."""
    grid = b"".join(b"%d 100 %d 200 re S " % (x, 40) for x in range(20, 220, 40))
    text = b"BT /F1 9 Tf " + b"".join(b"1 0 0 1 %d %d Tm (c%d) Tj " % (25 + 40 * (i % 5), 110 + 25 * (i // 5), i)
                                      for i in range(20)) + b"ET"
    cases = {
        "ruled": (0, grid + text),
        "ruled_clipped_layout": (4 | 8 | 32, grid + text),
        "text_strategies": (1 | 2, text),
        "explicit_lines_text_only": (16, text),
        "forms": (0, b"/Fm1 Do 1 0 0 1 80 0 cm /Fm1 Do /Fm2 Do"),
        "curves_and_rotation": (3 | 4, b"0 1 -1 0 300 0 cm 10 10 m 100 10 l 100 80 l 10 80 l h S "
                                       b"10 10 m 50 90 90 90 100 10 c S " + text),
        "nonfinite": (8, b"1e308 1e308 m -1e308 1e308 l S 0 0 1e-300 1e-300 re f "
                         b"BT /F1 1e30 Tf (x) Tj ET 1 0 0 0 0 0 cm " + grid),
    }
    for name, (mode, content) in cases.items():
        write("table_page", name, bytes([mode]) + content)


def interpreter_seeds():
    """The interpreter's seeds: page contents run against the fuzz target's
    fixed resources (fonts F1 F2, forms Fm1 and S1-S3, image Im1, property
    lists P1 P2, ExtGState fonts G1-G3)."""
    cases = {
        "text": b"BT /F1 12 Tf 100 700 Td (Hello) Tj [(A) 120 (B)] TJ 14 TL T* (x) ' 1 2 (y) \" ET",
        "cid_text": b"BT /F2 10 Tf <00010002> Tj ET",
        "graphics": b"q 2 0 0 2 5 5 cm 3 w [3 2] 1 d 1 0 0 RG 0 0 1 rg 10 20 30 40 re B Q 0 0 m 5 5 15 15 v S",
        "colours": b"0.5 G 0.1 0.2 0.3 sc 1 2 3 4 k 0.5 /P SCN h n",
        "forms": b"/Fm1 Do /Im1 Do /S1 Do /Nope Do",
        "inline": b"BI /W 2 /H 2 /BPC 8 /CS /G ID abcd EI BI /W 1 /H 1 /F /AHx ID 00> EI",
        "marked": b"/Span BMC EMC /OC /P1 BDC /P /P2 BDC /X << /MCID 3 /K [1 /n true] >> BDC EMC EMC EMC",
        "actual_text": b"BT /F1 12 Tf /Span << /ActualText <FEFFD83D> >> BDC (ab) Tj /S << /ActualText <EFBBBFFF> >> BDC "
        b"/Fm1 Do q (c) Tj Q EMC EMC EMC /F2 10 Tf /X << /ActualText () >> BDC <0001> Tj /P1 BDC (d) Tj ET",
        "deep_q": b"q " * 1100 + b"Q " * 1100,
        "operands": b"/F1 12 0 0 1 2 cm 1 2 c /a /b /c /d /e /f c S 4294967297 J 1e400 w",
        "gs_fonts": b"BT /G1 gs (a) Tj q /G2 gs (b) Tj Q /G3 gs (c) Tj /Nope gs 12 gs /F2 3 Tf <0001> Tj ET",
    }
    for name, data in cases.items():
        write("interpreter", name, data)


def extract_text_seeds():
    """Whole documents for fuzz_extract_text: text pages, nested forms, a
    page that cannot be loaded, an inline image and a page of graphics."""
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"

    def stream(data, extra=b""):
        return b"<< %s /Length %d >>\nstream\n" % (extra, len(data)) + data + b"\nendstream"

    def doc(contents, broken=(), extra_objects=None):
        kids = b" ".join(b"%d 0 R" % (10 + 2 * i) for i in range(len(contents)))
        objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
                2: b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, len(contents)), 3: font}
        for i, c in enumerate(contents):
            box = b"" if i in broken else b"/MediaBox [0 0 612 792] "
            objs[10 + 2 * i] = (b"<< /Type /Page /Parent 2 0 R %s/Resources << /Font << /F1 3 0 R >> "
                                b"/XObject << /X0 100 0 R >> >> /Contents %d 0 R >>" % (box, 11 + 2 * i))
            objs[11 + 2 * i] = stream(c)
        objs.update(extra_objects or {})
        return pdf(objs)

    text = b"BT /F1 12 Tf 72 700 Td (Hello) Tj 0 -20 Td [(W) 120 (orld)] TJ ET"
    write("extract_text", "text", doc([text, b"BT /F1 9 Tf 300 300 Td (second page) Tj ET"]))
    forms = {100 + i: stream(b"BT /F1 8 Tf 10 10 Td (f) Tj ET /X%d Do" % (i + 1),
                             b"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Matrix [1 0 0 1 0 10] "
                             b"/Resources << /Font << /F1 3 0 R >> /XObject << /X%d %d 0 R >> >>" % (i + 1, 101 + i))
             for i in range(8)}
    write("extract_text", "forms", doc([b"/X0 Do " + text], extra_objects=forms))
    write("extract_text", "broken_page", doc([text, text, text], broken=(1,)))
    write("extract_text", "graphics", doc([b"q 1 0 0 RG 2 w 10 10 m 100 100 l S 0 0 50 50 re f Q "
                                           b"BI /W 2 /H 2 /BPC 8 /CS /G ID abcd EI " + text]))
    # Width arrays written in the font dictionaries, shared by many fonts:
    # one font object under many names, Type0 fonts sharing a descendant
    # (and a DescendantFonts array object), a Type0 font whose descendant
    # is written inside it and which is another's descendant; beside them a
    # font object that cannot be read and Symbol and Dingbats fonts without
    # an encoding.
    n = 1000
    widths = b"500 " * n
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [10 0 R] /Count 1 >>",
            3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 0 /LastChar %d /Widths [%s] >>"
               % (n - 1, widths),
            4: b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /W [0 [%s] 10 5000 600] >>" % widths,
            5: b"[<< /Type /Font /Subtype /CIDFontType2 /W [0 [%s]] >>]" % widths,
            6: b"<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts "
               b"[<< /Subtype /CIDFontType2 /W [0 [100]] >>] /W [0 [%s]] >>" % widths,
            7: b"<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>",
            8: b"<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Dingbats,Bold /Encoding << /Differences [65 /a35] >> >>"}
    type0 = b"<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts %s >>"
    names, show = [], []
    for i in range(12):
        names.append(b"/N%d 3 0 R" % i)
        show.append(b"/N%d 10 Tf (ab) Tj" % i)
    for i in range(12):
        objs[20 + i] = type0 % (b"[4 0 R]" if i % 3 == 0 else b"5 0 R" if i % 3 == 1 else b"[6 0 R]")
        names.append(b"/D%d %d 0 R" % (i, 20 + i))
        show.append(b"/D%d 10 Tf <00410042> Tj" % i)
    names += [b"/G 6 0 R", b"/Gone 99 0 R", b"/Sym 7 0 R", b"/Zd 8 0 R"]
    show += [b"/G 10 Tf <0000> Tj /Gone 10 Tf <0048> Tj /Sym 10 Tf (\\331) Tj /Zd 10 Tf (4A) Tj"]
    objs[10] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 11 0 R "
                b"/Resources << /Font << %s >> >> >>" % b" ".join(names))
    objs[11] = stream(b"BT 72 700 Td " + b" ".join(show) + b" ET")
    write("extract_text", "shared_inline_widths", pdf(objs))
    # Pages whose resources are lost: /Resources, or its /Font, a reference
    # to an object that is missing or no dictionary; fonts set by an
    # ExtGState, one of them missing.
    shown = stream(b"BT /F1 12 Tf 72 700 Td <0041> Tj /G1 gs (b) Tj /G2 gs (c) Tj ET")
    resources = [b"90 0 R", b"91 0 R", b"<< /Font 90 0 R >>", b"<< /Font 91 0 R >>",
                 b"<< /Font << /F1 90 0 R >> /ExtGState 92 0 R >>"]
    kids = b" ".join(b"%d 0 R" % (10 + i) for i in range(len(resources)))
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, len(resources)),
            3: font, 4: shown, 91: b"[1 2]", 92: b"<< /G1 << /Font [3 0 R 20] >> /G2 << /Font [90 0 R 9] >> >>"}
    for i, res in enumerate(resources):
        objs[10 + i] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources %s >>" % res
    write("extract_text", "lost_resources", pdf(objs))


def vertical_font_seeds():
    # Vertical fonts whose /W2 is shared (by reference, inline in a
    # descendant, in a descendant array object) or damaged, beside a /W;
    # and an embedded CMap chain that uses CMaps past its depth bound.
    def stream(data, extra=b""):
        return b"<< %s /Length %d >>\nstream\n" % (extra, len(data)) + data + b"\nendstream"

    w2 = b"[1 [-900 250 800 -800 250 880] 3 9 -700 300 700 5 [/x 1 2] 7 -1 2 [] 4294967295 0 -1 1 1]"
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [10 0 R] /Count 1 >>",
            3: w2,
            4: b"<< /Type /Font /Subtype /CIDFontType2 /W [1 [500]] /W2 3 0 R /DW2 [880 -1100] >>",
            5: b"[<< /Type /Font /Subtype /CIDFontType2 /W2 %s >>]" % w2,
            6: b"<< /Type /Font /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [4 0 R] >>",
            7: b"<< /Type /Font /Subtype /Type0 /Encoding /Identity-V /DescendantFonts 5 0 R >>",
            8: b"<< /Type /Font /Subtype /Type0 /Encoding /Identity-V /DescendantFonts "
               b"[<< /Subtype /CIDFontType2 /W2 [1 [-1e300 1e300 nan]] /DW2 [1] >>] >>",
            9: b"<< /Type /Font /Subtype /Type0 /Encoding 20 0 R /DescendantFonts [4 0 R] >>"}
    body = b"1 begincodespacerange <0000> <FFFF> endcodespacerange 1 begincidchar <0001> 3 endcidchar"
    for k in range(6):
        use = b"/UseCMap %d 0 R" % (21 + k) if k < 5 else b"/UseCMap /Identity-V"
        objs[20 + k] = stream(body, b"/Type /CMap /CMapName /C%d %s" % (k, use))
    objs[10] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 11 0 R "
                b"/Resources << /Font << /A 6 0 R /B 7 0 R /C 8 0 R /D 9 0 R >> >> >>")
    objs[11] = stream(b"BT 300 700 Td /A 12 Tf <000100020003> Tj /B 12 Tf -50 Tc <00050006> Tj "
                      b"/C 12 Tf <0001> Tj /D 12 Tf <00010002> Tj ET")
    write("extract_text", "vertical_w2_and_deep_usecmap", pdf(objs))


def embedded_encoding_seeds():
    # Selector byte (0: Type 1, 1: CFF), then the program.
    type1 = (b"%!PS-AdobeFont-1.0: CMR10\n/FontName /CMR10 def\n/Encoding 256 array\n"
             b"0 1 255 {1 index exch /.notdef put} for\ndup 11 /ff put\ndup 12 /fi put\n"
             b"dup 123 /endash put\nreadonly def\ncurrentdict end\ncurrentfile eexec\n\x01\x02")
    write("embedded_encoding", "type1_dup_put", b"\x00" + type1)
    write("embedded_encoding", "type1_array", b"\x00/Encoding [/A /B /space] def\neexec")
    write("embedded_encoding", "type1_segmented", b"\x00\x80\x01" + len(type1).to_bytes(4, "little") + type1)
    fonts = os.path.join(ROOT, "tests", "core", "data", "fonts")
    for name in ("custom_encoding", "standard_encoding"):
        write("embedded_encoding", "cff_" + name, b"\x01" + open(os.path.join(fonts, name + ".cff"), "rb").read())


def layout_seeds():
    """Pages for fuzz_layout: flags, four numbers, then operations."""
    import struct

    def num(v):
        return b"\xc8" + struct.pack(">d", v)

    def cnt(k):
        return bytes([k >> 8, k & 255])

    default = num(0.5) + num(2.0) + num(0.5) + num(0.1)
    hier, simple = bytes([0x0D]), bytes([0x00])
    write("layout", "text_hier", hier + default + b"\x05" + cnt(900))
    write("layout", "text_simple_vertical", bytes([0x02]) + default + b"\x05" + cnt(300) + b"\x04" + cnt(40))
    write("layout", "comb", hier + default + b"\x01" + cnt(1500))
    write("layout", "stacked", simple + default + b"\x02" + cnt(2500))
    write("layout", "dense", hier + default + b"\x03" + cnt(1200) + b"\x07")
    # 3,000 boxes in a column: negative margins make every character a line
    # and every line a box, all merged one level at a time.
    write("layout", "column_negative_margins",
          bytes([0x0F]) + num(-2.0) + num(-2.0) + num(-2.0) + num(-2.0) + b"\x04" + cnt(3000))
    nan, inf = float("nan"), float("inf")
    odd = b"".join(b"\x00" + num(a) + num(b) + num(c) + num(d) for a, b, c, d in [
        (nan, nan, nan, nan), (0, 0, inf, 10), (-inf, 0, 5, inf), (5, 5, 5, 5), (10, 10, 0, 0),
        (1e308, -1e308, -1e308, 1e308), (0, nan, 10, 10), (3, 0, 8, 10)])
    write("layout", "all_nan_and_edges", hier + default + odd)
    write("layout", "odd_margins", bytes([0x03]) + num(0) + num(-1) + num(nan) + num(1e300) + b"\x05" + cnt(200) + odd)
    write("layout", "huge_margins", bytes([0x11]) + num(inf) + num(inf) + num(-inf) + num(0) + b"\x05" + cnt(200))


def converters_seeds():
    """Pages for fuzz_converters: flags, then operations."""

    def num(v):
        return b"\xc8" + struct.pack(">d", v)

    def fld(b):
        return bytes([len(b)]) + b

    def char(text, font=b"Helvetica", box=(10, 20, 30, 40), size=12.0):
        return b"\x00" + fld(text) + fld(font) + b"".join(num(v) for v in box) + num(size)

    nan, inf = float("nan"), float("inf")
    hostile = [b"\x01", b"\x0c", "\ufffe".encode(), b"<&\"'", "\u05d0\u05d1".encode(), "\ufefb".encode(),
               b"\xff\xc3", b"\x00", "\u0085\ufdd0".encode()]
    texts = b"".join(char(t, b"A\">" + t) for t in hostile)
    write("converters", "hostile_texts", b"\x00" + texts)
    write("converters", "hostile_texts_strip_exact_debug", b"\x07" + texts)
    odd_boxes = b"".join(char(b"x", b"F", box, size) for box, size in [
        ((nan, nan, nan, nan), nan), ((0, 0, inf, -inf), inf), ((1e300, -1e300, 5, 5), -1e12)])
    write("converters", "odd_numbers", b"\x00" + odd_boxes + b"\x06" + num(nan) * 4 + num(inf) * 3 + fld(b"Im\"<"))
    line = bytes([3]) + fld("\u05d0".encode()) + fld(b"b") + fld(b" ") + num(0) * 4
    write("converters", "lines_and_boxes", b"\x02\x04" + line + b"\x05\x02" + line + line + b"\x07")
    write("converters", "figures", b"\x00\x02" + fld(b"Fm#22<") + num(0) * 4 + char(b"a") + b"\x02" + fld(b"") +
          num(1) * 4 + b"\x01" + fld(b"\x02") + b"\x03\x03\x03")
    deep = 50000  # doubled by the target: 100,000 levels
    write("converters", "deep_figures", b"\x00\x07" + bytes([deep >> 8, deep & 255]) + fld(b"z") + fld(b"F") +
          num(0) * 5)
    write("converters", "deep_groups", b"\x00\x08" + bytes([deep >> 8, deep & 255]) + line)


def device_seeds():
    """Device-event scripts for tests/fuzz/fuzz_devices.cpp (layout at the
    top of that file): the page-device and text-placement examples."""
    def n(v):
        if isinstance(v, float) and v != v:
            return b"\xfa"
        if v == float("inf"):
            return b"\xfb"
        if isinstance(v, int) and -100 <= v < 0xF8 - 100:
            return bytes([v + 100])
        if isinstance(v, int) and -32768 <= v < 32768:
            return b"\xf8" + struct.pack(">h", v)
        return b"\xf9" + struct.pack(">d", v)

    def nums(*vs):
        return b"".join(n(v) for v in vs)

    ident = nums(1, 0, 0, 1, 0, 0)
    page = b"\x00" + nums(0, 0, 612, 792) + ident
    end = b"\x01"

    def path(segs, flags=1):
        out = b"\x05" + bytes([flags, len(segs)])
        for s in segs:
            kind = "mlch".index(s[0])
            out += bytes([kind]) + nums(*s[1:])
        return out

    def text(font, seq, size=10, cs=0, ws=0, scaling=100, render=0, matrix=(1, 0, 0, 1, 0, 0)):
        out = b"\x06" + bytes([font]) + nums(size, cs, ws, scaling, 0) + bytes([render]) + nums(*matrix) + nums(0, 0)
        out += bytes([len(seq)])
        for item in seq:
            if isinstance(item, bytes):
                out += b"\x01" + bytes([len(item)]) + item
            else:
                out += b"\x00" + n(item)
        return out

    write("devices", "paths", page + path([("m", 0, 0), ("l", 1, 1), ("m", 2, 2), ("l", 3, 3), ("h",)])
          + path([("m", 0, 0), ("m", 5, 5), ("l", 6, 6)])
          + path([("m", 0, 100), ("l", 100, 100), ("l", 100, 0), ("l", 0, 0), ("h",)])
          + path([("m", 0, 0), ("l", 0, 10), ("l", 10, 10), ("l", 10, 0), ("l", 0, 0), ("h",)])
          + path([("m", 0, 0), ("c", 1, 1, 2, 2, 3, 3)]) + path([("l", 0, 0)]) + path([]) + end)
    write("devices", "big_path", page + b"\x05\x01\xff\x10\x00" + b"\x00" + nums(0, 0) + b"\x01" + nums(5, 5) + end)
    write("devices", "figures_images", page + b"\x02\x01" + nums(10, 10, 20, 20) + ident
          + b"\x07\x00" + b"\x01" + struct.pack(">q", 0x100000005) + b"\x12" + n(8) + b"\x11" + struct.pack(">q", 8)
          + b"\x01" + b"\x02"
          + b"\x03" + b"\x03" + b"\x07\x02\x00\x00\x00\x00\x00" + end)
    write("devices", "marked_content", page + b"\x08\x01\x01" + struct.pack(">q", 3) + b"\x08\x02\x00"
          + path([("m", 0, 0), ("l", 1, 1)]) + text(1, [b"A"]) + b"\x09\x09\x09" + end)
    write("devices", "rotated_pages", b"\x00" + nums(0, 0, 612, 792) + nums(0, 1, -1, 0, 792, 0) + end + page + end)
    write("devices", "text", page + text(1, [b"A", -500, b"B"]) + text(1, [b"AB"], cs=1)
          + text(1, [b" B"], ws=2, scaling=50) + text(0, [b"A\x07"]) + text(3, [b"\x00\x41"])
          + text(1, [b"A"], matrix=(0, 1, -1, 0, 0, 0)) + text(1, [b"A"], scaling=-100) + text(1, [])
          + text(1, [b"AB"], render=3) + end)
    write("devices", "colours_and_state", page + b"\x0a\x00\x01" + nums(1, 0, 0) + b"\x0a\x01\x04" + n(0.5)
          + b"\xff" + b"\x0a\x02\x02" + nums(3, 1, 0) + b"\x0a\x03" + n(float("nan")) + b"\x0a\x04\x07"
          + text(2, [b"\x00\x20\x01\x20"], ws=2) + path([("m", 0, 0), ("l", float("nan"), 1)]) + end)
    write("devices", "unmatched", b"\x03\x09" + path([("m", 0, 0), ("l", 1, 1)]) + page + b"\x03\x03" + end + end
          + b"\x02\x00" + nums(0, 0, 1, 1) + ident + page + b"\x0b")


def image_seeds():
    """fuzz_jbig2: flag byte, then embedded segments; fuzz_image_export:
    the twelve selector bytes of its layout comment, then the data."""
    import zlib

    def seg(number, typ, page, data, refs=()):
        head = struct.pack(">IB", number, typ) + bytes([len(refs) << 5]) + bytes(refs) + bytes([page])
        return head + struct.pack(">I", len(data)) + data

    page_info = seg(0, 48, 1, bytes(19))
    write("jbig2", "page_and_region", b"\x01" + page_info + seg(1, 38, 1, b"\x00" * 20, refs=(0,)))
    write("jbig2", "closed_page", b"\x00" + page_info + seg(1, 49, 1, b""))
    write("jbig2", "long_count", b"\x01" + struct.pack(">IB", 9, 6) + bytes.fromhex("E0000006 00 01 02 03 04 05 06 01")
          + struct.pack(">I", 0))
    write("jbig2", "unknown_length", b"\x01" + struct.pack(">IBBBI", 2, 0, 0, 1, 0xFFFFFFFF) + page_info)

    def image(bits, cs, filters, pred, cols, colors, bpc, w, h, data):
        return bytes([bits, cs, filters, pred, cols, 0, colors, bpc]) + struct.pack(">HH", w, h) + data

    rgb = bytes(range(12))
    write("image_export", "rgb_bmp", image(3, 2, 0x00, 0, 1, 0, 3, 2, 2, rgb))
    write("image_export", "grey_flate", image(3, 1, 0x10, 0, 1, 0, 3, 3, 1, zlib.compress(b"abc")))
    write("image_export", "png_rows", image(3, 1, 0x10, 4, 2, 0, 3, 3, 2, zlib.compress(b"\x02abc\x02abc")))
    write("image_export", "tiff_rows", image(3, 2, 0x10, 1, 1, 2, 3, 2, 1, zlib.compress(b"\x0a\x14\x1e\x01\x02\x03")))
    write("image_export", "huge_columns", image(3, 1, 0x10, 4, 4, 0, 3, 3, 2, zlib.compress(b"\x02" * 9)))
    write("image_export", "bilevel_lzw", image(0, 0, 0x20, 0, 1, 0, 0, 10, 2, bytes.fromhex("800B6050220C0C8501")))
    write("image_export", "dct_after_hex", image(3, 2, 0x46, 0, 1, 0, 3, 4, 4, b"ffd8ffd9>"))
    write("image_export", "jbig2", image(0, 1, 0x80, 0, 1, 0, 0, 8, 8, page_info + seg(1, 38, 1, b"\x00" * 20)))
    write("image_export", "cmyk_a85_rl", image(3, 3, 0x35, 0x80, 1, 0, 3, 1, 1, b"!<E3%~>"))


def font_filing_seeds():
    # Fonts written directly where forms run them again and again: in an
    # ExtGState's /Font, in resources written in a form's dictionary; width
    # arrays across the highest CID a font reads; one /ActualText named by
    # many spans; ToUnicode maps over embedded CMaps covering every two-byte
    # code, once within the code bound and once past it.
    def stream(data, extra=b""):
        return b"<< %s /Length %d >>\nstream\n" % (extra, len(data)) + data + b"\nendstream"

    cid_font = (b"<< /Type /Font /Subtype /Type0 /BaseFont /Foo /Encoding /Identity-H /DescendantFonts [<< /Type /Font "
                b"/Subtype /CIDFontType2 /W [65530 [" + b"500 " * 12 + b"] 0 4294967295 600] /W2 [65535 70000 -1 2 3] >>] >>")
    simple = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /Widths [700 800] >>"
    form = b"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources "
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [10 0 R] /Count 1 >>",
            3: b"<< /ExtGState << /G1 << /Font [" + cid_font + b" 12] >> /G2 4 0 R >> /Font << /F1 " + simple + b" >> >>",
            4: b"<< /Font [" + simple + b" 9] >>",
            5: stream(b"BT /G1 gs 72 600 Td <00410042FFFF> Tj /G2 gs (A) Tj /F1 8 Tf (B) Tj ET", form + b"3 0 R"),
            6: stream(b"BT /F2 9 Tf (AB) Tj /G3 gs (A) Tj ET",
                      form + b"<< /Font << /F2 " + simple + b" >> /ExtGState << /G3 << /Font [" + simple + b" 7] >> >> >>"),
            7: b"<< /ActualText (" + b"spanned " * 64 + b") /MCID 2 >>"}
    objs[10] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 11 0 R /Resources << /Font << /F1 "
                + simple + b" >> /XObject << /X0 5 0 R /X1 6 0 R >> /Properties << /P0 7 0 R >> >> >>")
    objs[11] = stream(b"/X0 Do /X1 Do /X0 Do /X1 Do BT /F1 10 Tf 72 700 Td " + b"/Span /P0 BDC (AB) Tj EMC " * 8 + b"ET")
    write("extract_text", "direct_fonts_in_forms_and_spans", pdf(objs))

    two = b"1 begincodespacerange <0000> <FFFF> endcodespacerange "
    every = b"1 begincidrange <0000> <FFFF> 1000 endcidrange "
    type0 = b"<< /Type /Font /Subtype /Type0 /BaseFont /Foo /Encoding %d 0 R /ToUnicode %d 0 R /DescendantFonts [5 0 R] >>"
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [10 0 R] /Count 1 >>",
            3: type0 % (6, 8), 4: type0 % (7, 9),
            5: b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Foo "
               b"/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>",
            6: stream(b"/Identity-H usecmap " + two + every + b"1 begincidchar <0044> 7 endcidchar",
                      b"/Type /CMap /CMapName /Test /UseCMap /Identity-H"),
            7: stream(two + every, b"/Type /CMap /CMapName /Outer /UseCMap 6 0 R"),
            8: stream(two + b"1 beginbfrange <0041> <0043> <0041> endbfrange"),
            9: stream(two + b"1 beginbfrange <0000> <FFFF> <0041> endbfrange")}
    objs[10] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 11 0 R "
                b"/Resources << /Font << /A 3 0 R /B 4 0 R >> >> >>")
    objs[11] = stream(b"BT /A 12 Tf 72 700 Td <004100420043> Tj /B 12 Tf <00410044> Tj ET")
    write("extract_text", "tounicode_past_code_bound", pdf(objs))


def main():
    image_seeds()
    converters_seeds()
    device_seeds()
    content_parser_seeds()
    interpreter_seeds()
    embedded_encoding_seeds()
    document_seeds()
    table_seeds()
    table_page_seeds()
    layout_seeds()
    extract_text_seeds()
    vertical_font_seeds()
    font_filing_seeds()
    # Filters: selector byte, then data.
    write("filters", "ascii85", b"\x00<~9jqo^BlbD-BleB1DJ+*+F(f,q/0JhKF<GL>Cj@.4Gp$d7F!,L7@<6@)/0JDEF<G%<+EV:2F!,O<~>")
    write("filters", "asciihex", b"\x01" + b"4d 61 6E20 7>")
    write("filters", "runlength", b"\x12" + bytes([2, 97, 98, 99, 0xFE, 120, 5, 97, 128, 1]))
    write("filters", "lzw", b"\x04" + bytes.fromhex("800B6050220C0C8501"))
    write("filters", "lzw_early0", b"\x03" + bytes.fromhex("800B6050220C0C8501"))
    # CCITT: width (2 bytes), flags, Group 4 data.
    data_dir = os.path.join(ROOT, "tests", "core", "data", "ccitt")
    for name in ("shapes", "narrow"):
        pbm = open(os.path.join(data_dir, name + ".pbm"), "rb").read()
        width = int(pbm.split(b"\n")[1].split()[0])
        g4 = open(os.path.join(data_dir, name + ".g4"), "rb").read()
        write("ccitt", name, bytes([width >> 8, width & 255, 0x07]) + g4)
    write("ccitt", "v0_lines", bytes([0, 8, 0, 0xFF, 0x00, 0x10, 0x01]))
    # Security: V, R, Length/8, flags, then O, U, OE, UE, ID, password, data.
    fixtures = json.load(open(os.path.join(ROOT, "tests", "core", "data", "encrypt", "fixtures.json")))
    picks = {"encrypted/rc4-40-r2-owner-only.pdf": 0x00, "encrypted/aes128-r4-no-length.pdf": 0x38,
             "encrypted/aes256-r6-owner-only.pdf": 0x3C}
    for f in fixtures:
        if f["file"] not in picks:
            continue
        e = f["encrypt"]["dict"]
        s = lambda k: bytes.fromhex(e[k]["str"]) if k in e else b""
        body = bytes.fromhex(f["strings"][0]["raw"]) if f["strings"] else b"\x00" * 32
        head = bytes([e["V"], e["R"], e.get("Length", 40) // 8 if isinstance(e.get("Length"), int) else 5, picks[f["file"]]])
        ident = bytes.fromhex(f["id"][0]) if f["id"] else b""
        seed = head + field(s("O")) + field(s("U")) + field(s("OE")) + field(s("UE")) + field(ident) + field(b"") + field(body)
        write("security", os.path.basename(f["file"]).replace(".pdf", ""), seed)


if __name__ == "__main__":
    main()
