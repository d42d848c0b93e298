"""Fonts whose /Encoding other readers decode: a Type0 font's embedded CMap
stream, and a simple font's /Encoding of a kind no font can use (read as
absent). Each gives its text and one warning per call and cause, naming
the font by resource name and object, on the pages that show text in it.
Fonts, encodings and the dictionaries that lead to them written as stream
objects are read by their dictionaries, silently."""

import warnings

import pytest

import _marlven as m
from pdfbuild import build, stream

HEAD = ("/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def\n")
TOUNICODE = stream("", "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                       "1 beginbfrange <0020> <007E> <0020> endbfrange\n")


def document(font, objects, content="BT /F1 14 Tf 20 100 Td (Hello) Tj ET", pages=1):
    kids = " ".join("%d 0 R" % (20 + i) for i in range(pages))
    objs = {1: "<< /Type /Catalog /Pages 2 0 R >>",
            2: "<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, pages),
            4: stream("", content),
            5: font}
    for i in range(pages):
        objs[20 + i] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R "
                        "/Resources << /Font << /F1 5 0 R >> >> >>")
    objs.update(objects)
    return build(objs)


def extract(data):
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        text = m.extract_text(data)
    return text.strip(), [str(w.message) for w in record if issubclass(w.category, RuntimeWarning)]


def type0(encoding="6 0 R"):
    return ("<< /Type /Font /Subtype /Type0 /BaseFont /Helvetica /Encoding %s /DescendantFonts [7 0 R] "
            "/ToUnicode 8 0 R >>" % encoding)


DESCENDANT = ("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Helvetica "
              "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 600 >>")


@pytest.mark.parametrize("cmap_name", ["/Test-H", "/Identity-H", "/OneByteIdentityH"])
@pytest.mark.parametrize("one_byte", [True, False])
def test_embedded_cmap_ranges_decode_whatever_its_name(cmap_name, one_byte):
    space, rng, shown = (("<00> <FF>", "<00> <FF> 0", "(Hello)") if one_byte
                         else ("<0000> <FFFF>", "<0000> <FFFF> 0", "<00480065006C006C006F>"))
    cmap = stream("/Type /CMap /CMapName " + cmap_name,
                  HEAD + "1 begincodespacerange %s endcodespacerange 1 begincidrange %s endcidrange\n"
                  "endcmap\n" % (space, rng), flate=True)
    data = document(type0(), {6: cmap, 7: DESCENDANT, 8: TOUNICODE},
                    content="BT /F1 14 Tf 20 100 Td %s Tj ET" % shown)
    assert extract(data) == ("Hello", [])


def test_embedded_cmap_that_maps_nothing_falls_back_with_one_warning():
    cmap = stream("/Type /CMap /CMapName /Identity-H", HEAD + "endcmap\n")
    data = document(type0(), {6: cmap, 7: DESCENDANT, 8: TOUNICODE},
                    content="BT /F1 14 Tf 20 100 Td <00480069> Tj ET", pages=2)
    assert extract(data) == ("Hi\n\n\x0cHi", [
        "font /F1: its embedded CMap maps no code; its codes are read by the CMap's name /Identity-H "
        "alone (on 2 pages: 1, 2; first object 5)"])


@pytest.mark.parametrize("encoding, extra, kind", [
    ("7", {}, "a number"),
    ("99 0 R", {}, "a reference to a missing object (99 0 R)"),
])
def test_simple_font_encoding_of_the_wrong_kind_reads_as_absent(encoding, extra, kind):
    font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding %s >>" % encoding
    assert extract(document(font, extra)) == (
        "Hello", ["page 1: font /F1 (object 5): its /Encoding is %s, not an encoding; "
                  "its text is read as without one" % kind])
    # Selecting the font without showing text in it tells nothing.
    assert extract(document(font, extra, content="BT /F1 14 Tf ET")) == ("", [])


B_FONT_BODY = "/Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [72 /B] >>"
B_FONT = "<< %s >>" % B_FONT_BODY
HELLO = "BT /F1 14 Tf 20 100 Td (Hello) Tj ET"


@pytest.mark.parametrize("font, objects, resources, content", [
    # The font object itself, and a simple font's /Encoding.
    (stream(B_FONT_BODY, ""), {}, "<< /Font << /F1 5 0 R >> >>", HELLO),
    ("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding 6 0 R >>",
     {6: stream("/Type /Encoding /Differences [72 /B]", "")}, "<< /Font << /F1 5 0 R >> >>", HELLO),
    # The page's resource dictionary, its /Font, an ExtGState setting the
    # font, a form's resource dictionary.
    (B_FONT, {6: stream("/Font << /F1 5 0 R >>", "")}, "6 0 R", HELLO),
    (B_FONT, {6: stream("/F1 5 0 R", "")}, "<< /Font 6 0 R >>", HELLO),
    (B_FONT, {6: stream("/Type /ExtGState /Font [5 0 R 14]", "")}, "<< /ExtGState << /GS1 6 0 R >> >>",
     "BT /GS1 gs 20 100 Td (Hello) Tj ET"),
    (B_FONT, {6: stream("/Type /XObject /Subtype /Form /BBox [0 0 300 200] /Resources 7 0 R", HELLO),
              7: stream("/Font << /F1 5 0 R >>", "")}, "<< /XObject << /X 6 0 R >> >>", "/X Do"),
], ids=["font", "encoding", "resources", "font_resources", "extgstate", "form_resources"])
def test_dictionaries_written_as_streams_are_read_by_their_dictionary(font, objects, resources, content):
    data = build({1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources %s >>"
                     % resources,
                  4: stream("", content), 5: font, **objects})
    assert extract(data) == ("Bello", [])


def test_embedded_cmap_giving_glyph_numbers_reads_tounicode_by_code():
    # Codes 0x20-0x7E are glyphs 3 on (as subset fonts number them); the
    # ToUnicode map gives the codes' text.
    cmap = stream("/Type /CMap /CMapName /Subset-H",
                  HEAD + "1 begincodespacerange <00> <FF> endcodespacerange 1 begincidrange <20> <7E> 3 endcidrange\n")
    tounicode = stream("", "1 begincodespacerange <00> <FF> endcodespacerange\n"
                           "1 beginbfrange <20> <7E> <0020> endbfrange\n")
    data = document(type0(), {6: cmap, 7: DESCENDANT, 8: tounicode},
                    content="BT /F1 14 Tf 20 100 Td (Hello CMap) Tj ET")
    assert extract(data) == ("Hello CMap", [])


def test_embedded_cmap_chain_past_its_depth_bound_warns_once():
    # Objects 6, 9, 10, 11, 12 each use the next; only the last, past the
    # bound of four, maps the codes shown.
    depth = 5
    chain = [6] + list(range(9, 9 + depth - 1))
    objects = {7: DESCENDANT, 8: TOUNICODE}
    for k, obj in enumerate(chain):
        last = k == depth - 1
        body = "1 begincidrange <0000> <FFFF> 0 endcidrange" if last else "1 begincidchar <0100> 1 endcidchar"
        use = "" if last else " /UseCMap %d 0 R" % chain[k + 1]
        objects[obj] = stream("/Type /CMap /CMapName /C%d%s" % (k, use),
                              HEAD + "1 begincodespacerange <0000> <FFFF> endcodespacerange\n" + body + "\nendcmap\n")
    data = document(type0(), objects, content="BT /F1 14 Tf 20 100 Td <00480069> Tj ET", pages=2)
    assert extract(data) == ("", [
        "font /F1: its embedded CMaps use one another more than 4 deep; the CMap past the bound was not "
        "read, so codes only it maps give no character (on 2 pages: 1, 2; first object 5)"])
