"""Text that a marked-content span's /ActualText gives in place of its
glyphs', and ToUnicode entries of U+0000, as every text surface reads them:
extract_text, the characters of extract_pages, the four converters and the
cells of a table."""

import io
import re
import warnings

import pytest

import _marlven as m
from pdfbuild import build, stream

PAGE = (0.0, 0.0, 612.0, 792.0)


def tounicode(entries):
    body = "".join("<%s> <%s>\n" % e for e in entries)
    return stream(
        "",
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def /CMapType 2 def\n"
        "1 begincodespacerange <00> <FF> endcodespacerange\n%d beginbfchar\n%sendbfchar endcmap "
        "CMapName currentdict /CMap defineresource pop end end" % (len(entries), body),
    )


def ruled_row(cells, top=700, x0=100, width=150, height=30):
    """One ruled row of cells (each a content snippet drawn inside its cell)."""
    c = ""
    for i in range(len(cells) + 1):
        c += "%d %d m %d %d l S " % (x0 + width * i, top - height, x0 + width * i, top)
    for y in (top - height, top):
        c += "%d %d m %d %d l S " % (x0, y, x0 + width * len(cells), y)
    for i, cell in enumerate(cells):
        c += "BT %d %d Td %s ET " % (x0 + 10 + width * i, top - 20, cell)
    return c


def document(content):
    """A page with Helvetica as /F1 and, as /F2, a Type 3 font as a web
    browser's printer writes it: code 1's ToUnicode text is U+0000 (its
    glyph's text is given by /ActualText), code 2's is "0", code 3's is
    empty; its encoding gives none of them a text."""
    return build(
        {
            1: "<< /Type /Catalog /Pages 2 0 R >>",
            2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
            "/Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> /Contents 4 0 R >>",
            4: stream("", content),
            5: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
            6: "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
            "/CharProcs << /g1 8 0 R /g2 8 0 R /g3 8 0 R >> "
            "/Encoding << /Type /Encoding /Differences [1 /g1 /g2 /g3] >> "
            "/FirstChar 1 /LastChar 3 /Widths [600 600 600] /ToUnicode 7 0 R >>",
            7: tounicode([("01", "0000"), ("02", "0030"), ("03", "")]),
            8: stream("", "600 0 0 0 500 700 d1 0 0 500 700 re f"),
        }
    )


# Cell 1: two glyphs of U+0000 covered by a span "14", then a "0" of its own;
# cell 2: a ligature glyph covered by a span "fi" (UTF-16BE) in Helvetica.
SURFACES_PDF = document(
    ruled_row(
        [
            "/F2 12 Tf /Span << /ActualText (14) >> BDC <0101> Tj EMC <02> Tj",
            "/F1 12 Tf (Spring) Tj /Span << /ActualText <FEFF00660069> >> BDC (X) Tj EMC (eld) Tj",
        ]
    )
)


def chars(page):
    out = []
    stack = [page]
    while stack:
        item = stack.pop()
        if isinstance(item, m.LTChar):
            out.append(item)
        elif hasattr(item, "__iter__"):
            stack.extend(reversed(list(item)))
    return out


def plain(markup):
    """Markup without its tags and white space, entities read."""
    text = re.sub(r"<[^>]*>", "", markup)
    return re.sub(r"\s", "", text.replace("&amp;", "&"))


def test_every_surface_reads_the_span_text_once():
    text = m.extract_text(SURFACES_PDF)
    assert "140" in text and "Springfield" in text
    assert "\x00" not in text and "X" not in text

    (page,) = m.extract_pages(SURFACES_PDF)
    texts = [c.get_text() for c in chars(page)]
    # The span's first glyph carries its text, the others keep their boxes
    # with the empty text.
    assert texts[:3] == ["14", "", "0"]
    assert "".join(texts) == "140Springfield"
    assert len(texts) == 3 + 10

    doc = m.PDFDocument(SURFACES_PDF)
    laid_out = m.process_page(doc, doc.get_page(0), laparams=m.LAParams())
    for cls in (m.TextConverter, m.XMLConverter, m.HTMLConverter, m.HOCRConverter):
        out = io.BytesIO()
        conv = cls(None, out)
        conv._receive_layout(laid_out)
        conv.close()
        written = out.getvalue().decode()
        assert "\x00" not in written, cls
        assert "140" in plain(written) and "Springfield" in plain(written), cls

    assert m._extract_tables_core(doc, 0, PAGE, PAGE) == [[["140", "Springfield"]]]


@pytest.mark.parametrize(
    "content, expected",
    [
        # The U+0000 glyph shown outside a span: no text, not "(cid:1)".
        ("BT /F2 20 Tf 20 100 Td <010201> Tj ET", "0"),
        (
            "BT /F2 20 Tf 20 100 Td /Span << /ActualText (2) >> BDC <01> Tj EMC <02> Tj "
            "/Span << /ActualText (2) >> BDC <01> Tj EMC /Span << /ActualText (4) >> BDC <01> Tj EMC ET",
            "2024",
        ),
    ],
    ids=["nul_alone", "spans"],
)
def test_tounicode_nul_gives_no_text(content, expected):
    assert m.extract_text(document(content)).strip() == expected


# The text of a row's first cell: a span's later glyphs go on with the
# word of its first glyph and add no line of their own; a glyph whose own
# text is empty (a ToUnicode entry of <> or of U+0000 alone) is blank, as a
# space would be.
@pytest.mark.parametrize(
    "cell, height, expected",
    [
        ("/F2 12 Tf /Span << /ActualText (14) >> BDC <0101> Tj EMC <02> Tj", 30, "140"),
        ("/F1 12 Tf (Hi) Tj /F2 12 Tf /Span << /ActualText (-) >> BDC <0101> Tj EMC /F1 12 Tf (You) Tj", 30,
         "Hi-You"),
        ("/F1 12 Tf (Hi) Tj /F2 12 Tf <03> Tj /F1 12 Tf (You) Tj /F2 12 Tf <03> Tj /F1 12 Tf (H) Tj", 30,
         "Hi You H"),
        ("/F1 12 Tf (Hi) Tj /F2 12 Tf <01> Tj /F1 12 Tf (You) Tj", 30, "Hi You"),
        ("/F1 12 Tf /Span << /ActualText (One Two) >> BDC (One) Tj 0 -16 Td (Two) Tj EMC", 50, "One Two"),
    ],
    ids=["span_in_cell", "span_between_words", "empty_tounicode", "nul_tounicode", "span_over_two_lines"],
)
def test_table_cell_text(cell, height, expected):
    doc = m.PDFDocument(document(ruled_row([cell, "/F1 12 Tf (end) Tj"], height=height)))
    assert m._extract_tables_core(doc, 0, PAGE, PAGE) == [[[expected, "end"]]]
    geometry = [{"page_bbox": PAGE, "mediabox": PAGE}]
    assert m.extract_tables_from_document(doc, geometry) == [[[[expected, "end"]]]]


def lines_and_boxes(page):
    """The text boxes and the lines outside any box, in the page's order."""
    kinds = (m.LTTextBoxHorizontal, m.LTTextBoxVertical, m.LTTextLineHorizontal, m.LTTextLineVertical)
    return [item for item in page if isinstance(item, kinds)]


# A span shown over two lines reads as the same text on one: the line of its
# later glyphs keeps them and their boxes but adds no line to the text, the
# converters or the boxes' and lines' own texts.
@pytest.mark.parametrize("detect_vertical", [False, True])
def test_span_over_two_lines_adds_no_line(detect_vertical):
    laparams = m.LAParams(detect_vertical=detect_vertical)
    two = document("BT /F1 12 Tf 72 700 Td /Span << /ActualText (One Two) >> BDC (One) Tj 0 -20 Td (Two) Tj EMC ET")
    one = document("BT /F1 12 Tf 72 700 Td (One Two) Tj ET")
    text = m.extract_text(two, laparams=laparams)
    assert text == m.extract_text(one, laparams=laparams) == "One Two\n\n\x0c"

    (page,) = m.extract_pages(two, laparams=laparams)
    assert [c.get_text() for c in chars(page)] == ["One Two"] + [""] * 5
    items = lines_and_boxes(page)
    assert [type(i).__name__ for i in items] == ["LTTextBoxHorizontal", "LTTextLineHorizontal"]
    assert [len(list(i)) for i in items[1:]] == [3]
    boxes = (m.LTTextBoxHorizontal, m.LTTextBoxVertical)
    written = "".join(i.get_text() + ("\n" if isinstance(i, boxes) else "") for i in items)
    assert written + "\x0c" == text

    for cls in (m.TextConverter, m.XMLConverter, m.HTMLConverter, m.HOCRConverter):
        out = io.BytesIO()
        conv = cls(None, out, laparams=laparams) if cls is m.TextConverter else cls(None, out)
        conv._receive_layout(page)
        conv.close()
        written = out.getvalue().decode()
        assert plain(written).count("OneTwo") == 1, cls
        if cls is m.TextConverter:
            assert written == text
        if cls is m.XMLConverter:
            # Only the first line ends with a newline annotation.
            assert written.count("<text>\n</text>") == 1


def spans_document(spans, size):
    """One page whose content opens `spans` spans, each naming the same
    property list, whose /ActualText holds `size` characters."""
    content = "BT /F1 12 Tf 20 700 Td " + "/Span /P0 BDC (x) Tj EMC " * spans + "ET"
    return build(
        {
            1: "<< /Type /Catalog /Pages 2 0 R >>",
            2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
            "/Resources << /Font << /F1 5 0 R >> /Properties << /P0 6 0 R >> >> /Contents 4 0 R >>",
            4: stream("", content),
            5: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
            6: "<< /ActualText (" + "A" * size + ") >>",
        }
    )


# The text spans add is charged to the page as that many characters: spans
# naming one long /ActualText are cut with the page's memory bound warning
# (some 500,000 characters in), on every surface; fewer are kept whole.
@pytest.mark.parametrize("spans, cut", [(2, False), (4, True)], ids=["within", "past"])
def test_span_text_is_charged_to_the_page(spans, cut):
    data = spans_document(spans, 200_000)
    with warnings.catch_warnings(record=True) as w:
        warnings.simplefilter("always")
        (page,) = m.extract_pages(data)
        text = m.extract_text(data)
    kept = sum(len(c.get_text()) for c in chars(page))
    told = [str(x.message) for x in w if "memory bound" in str(x.message)]
    assert len(told) == (2 if cut else 0), told
    if cut:
        assert 400_000 <= kept < spans * 200_000
    else:
        assert kept == spans * 200_000
    assert text.count("A") == kept
