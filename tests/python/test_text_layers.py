"""Text that is drawn but not painted (render modes 3 and 7), text inside
form XObjects with and without all_texts, symbol fonts with a deep
descriptor Descent on ordinary lines, and glyphs whose Unicode text is a
whole right-to-left word; right-to-left words drawn leftwards, in logical
order."""

import html
import io
import re

import pytest

import _marlven as m
import pdfbuild

HELV = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
PAGE = (0.0, 0.0, 612.0, 792.0)


def page_pdf(content, fonts="/F1 5 0 R", extra=None, xobjects=""):
    """One 612 x 792 page (object 3) with `content`, Helvetica as object 5."""
    objects = {
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << %s >> /XObject << %s >> >> "
        "/Contents 4 0 R >>" % (fonts, xobjects),
        4: pdfbuild.stream("", content),
        5: HELV,
    }
    objects.update(extra or {})
    return pdfbuild.build(objects)


def layout(data, **params):
    doc = m.PDFDocument(data)
    return m.process_page(doc, doc.get_page(0), laparams=m.LAParams(**params))


def xml(data, **params):
    f = io.BytesIO()
    conv = m.XMLConverter(None, f, laparams=m.LAParams(**params))
    conv._receive_layout(layout(data, **params))
    return f.getvalue().decode()


def texts(container):
    """The texts of the text boxes directly in `container`."""
    return [item.get_text() for item in container if hasattr(item, "get_text") and type(item).__name__.startswith("LTTextBox")]


# ---------------------------------------------------------------- invisible text

INVISIBLE = page_pdf("BT /F1 12 Tf 20 100 Td (seen) Tj 3 Tr 40 0 Td (invisible) Tj ET")


@pytest.mark.parametrize("mode", [3, 7])
def test_invisible_text_is_placed_like_visible_text(mode):
    data = INVISIBLE.replace(b" 3 Tr ", b" %d Tr " % mode)
    # "invisible" starts past the character margin: a line of its own, as visible text would be.
    assert m.extract_text(data) == "seen\n\ninvisible\n\n\f"
    assert texts(layout(data)) == ["seen\n", "invisible\n"]
    # The pen moves over invisible text: what follows it keeps its place.
    after = page_pdf("BT /F1 12 Tf 20 100 Td %d Tr (ab) Tj 0 Tr (cd) Tj ET" % mode)
    chars = [c for c in m.process_page(m.PDFDocument(after), m.PDFDocument(after).get_page(0)) if c.get_text() in "abcd"]
    visible = page_pdf("BT /F1 12 Tf 20 100 Td (ab) Tj (cd) Tj ET")
    want = list(m.process_page(m.PDFDocument(visible), m.PDFDocument(visible).get_page(0)))
    assert [(c.get_text(), c.bbox) for c in chars] == [(c.get_text(), c.bbox) for c in want]


def test_invisible_text_fills_table_cells():
    rules = "".join("%d 660 m %d 700 l S " % (x, x) for x in (100, 200, 300))
    rules += "".join("100 %d m 300 %d l S " % (y, y) for y in (660, 680, 700))
    cells = "".join(
        "BT 3 Tr /F1 10 Tf %d %d Td (r%dc%d) Tj ET " % (110 + 100 * c, 685 - 20 * r, r, c) for r in range(2) for c in range(2)
    )
    doc = m.PDFDocument(page_pdf(rules + cells))
    assert m._extract_tables_core(doc, 0, PAGE, PAGE) == [[["r0c0", "r0c1"], ["r1c0", "r1c1"]]]


def test_scanned_page_with_an_invisible_text_layer_gives_its_words():
    image = pdfbuild.stream(
        "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8", b"\x00\xff\xff\x00"
    )
    content = (
        "q 612 0 0 792 0 0 cm /Im1 Do Q "
        "BT 3 Tr /F1 11 Tf 72 700 Td (Scanned page words) Tj 0 -14 Td (second recognised line) Tj ET"
    )
    data = page_pdf(content, extra={6: image}, xobjects="/Im1 6 0 R")
    assert m.extract_text(data) == "Scanned page words\nsecond recognised line\n\n\f"
    page = layout(data)
    assert [type(i).__name__ for i in page] == ["LTTextBoxHorizontal", "LTFigure"]


# ---------------------------------------------------------------- text in form XObjects

FORM = page_pdf(
    "q 1 0 0 1 0 0 cm /X1 Do Q BT /F1 12 Tf 20 40 Td (page text) Tj ET",
    extra={
        6: pdfbuild.stream(
            "/Type /XObject /Subtype /Form /BBox [0 0 300 200] /Resources << /Font << /F1 5 0 R >> >>",
            "BT /F1 12 Tf 20 120 Td (Hello) Tj 40 0 Td (world) Tj 0 -20 Td (second line) Tj ET",
        )
    },
    xobjects="/X1 6 0 R",
)


def test_form_text_is_written_as_lines_and_words_by_default():
    assert m.extract_text(FORM) == "page text\n\nHello world\n\nsecond line\n\n\f"
    # The layout objects keep their shape: the figure holds its characters.
    page = layout(FORM)
    assert [type(i).__name__ for i in page] == ["LTTextBoxHorizontal", "LTFigure"]
    figure = list(page)[1]
    assert {type(i).__name__ for i in figure} == {"LTChar"}
    assert "".join(c.get_text() for c in figure) == "Helloworldsecond line"
    out = xml(FORM)
    assert '<figure name="X1"' in out and "<textbox" not in out.split("<figure")[1].split("</figure>")[0]
    # The text converter over the same page, with and without parameters.
    for params, want in ((m.LAParams(), "page text\n\nHello world\n\nsecond line\n\n\f"), (None, "page text\n\nHelloworldsecond line\f")):
        f = io.BytesIO()
        m.TextConverter(None, f, laparams=params)._receive_layout(page)
        assert f.getvalue().decode() == want


def test_all_texts_analyses_the_figure_in_place():
    assert m.extract_text(FORM, laparams=m.LAParams(all_texts=True)) == "page text\n\nHello world\n\nsecond line\n\n\f"
    page = layout(FORM, all_texts=True)
    assert [type(i).__name__ for i in page] == ["LTTextBoxHorizontal", "LTFigure"]
    figure = list(page)[1]
    assert figure.bbox == (0, 0, 300, 200)
    assert texts(figure) == ["Hello world\n", "second line\n"]
    assert [line.get_text() for line in list(figure)[0]] == ["Hello world\n"]
    out = xml(FORM, all_texts=True)
    inside = out.split('<figure name="X1"')[1].split("</figure>")[0]
    assert inside.count("<textbox") == 2 and inside.count("<textline") == 2


def test_nested_figures_are_analysed_each_by_itself():
    inner = pdfbuild.stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Font << /F1 5 0 R >> >>",
        "BT /F1 10 Tf 10 50 Td (in ner) Tj ET",
    )
    outer = pdfbuild.stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 300 300] /Resources << /Font << /F1 5 0 R >> /XObject << /I 7 0 R >> >>",
        "BT /F1 10 Tf 10 250 Td (out er) Tj ET q 1 0 0 1 100 0 cm /I Do Q",
    )
    data = page_pdf("/O Do", extra={6: outer, 7: inner}, xobjects="/O 6 0 R")
    assert m.extract_text(data) == "out er\n\nin ner\n\n\f"
    assert m.extract_text(data, laparams=m.LAParams(all_texts=True)) == "out er\n\nin ner\n\n\f"
    figure = list(layout(data, all_texts=True))[0]
    items = list(figure)
    assert texts(figure) == ["out er\n"]
    assert texts(items[1]) == ["in ner\n"]


# ---------------------------------------------------------------- symbol fonts, multi-character glyphs


def test_a_deep_descent_font_stays_on_the_line():
    sym = (
        "<< /Type /Font /Subtype /Type1 /BaseFont /SymbolicLike /FirstChar 32 /LastChar 126 /Widths [%s] "
        "/Encoding /WinAnsiEncoding /FontDescriptor 7 0 R >>" % " ".join(["500"] * 95)
    )
    fd = (
        "<< /Type /FontDescriptor /FontName /SymbolicLike /Flags 4 /FontBBox [-120 -1131 1321 921] /ItalicAngle 0 "
        "/Ascent 750 /Descent -960 /CapHeight 683 /StemV 80 >>"
    )
    data = page_pdf(
        "BT /F1 12 Tf 20 100 Td (see ) Tj /F2 12 Tf (h) Tj /F1 12 Tf (number) Tj /F2 12 Tf (i) Tj /F1 12 Tf ( here) Tj ET",
        fonts="/F1 5 0 R /F2 6 0 R",
        extra={6: sym, 7: fd},
    )
    assert m.extract_text(data) == "see hnumberi here\n\n\f"


def tounicode_font(mapping):
    cmap = "\n".join(
        [
            "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /X def",
            "1 begincodespacerange <00> <FF> endcodespacerange",
            "%d beginbfchar" % len(mapping),
        ]
        + ["<%02X> <%s>" % (code, "".join("%04X" % ord(ch) for ch in text)) for code, text in mapping.items()]
        + ["endbfchar", "endcmap CMapName currentdict /CMap defineresource pop end end"]
    )
    return {
        5: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /ToUnicode 6 0 R >>",
        6: pdfbuild.stream("", cmap),
    }


WORD = "\u062d\u064e\u0628\u064a\u0628\u064a"  # one glyph's text, in logical order


@pytest.mark.parametrize(
    "shown, mapping, want",
    [
        # One glyph carries the whole word: it is already in logical order.
        ("A", {0x41: WORD}, WORD),
        # Single letters drawn left to right are put into logical order as before.
        ("AB", {0x41: "\u0628", 0x42: "\u062d"}, "\u062d\u0628"),
        # A word glyph among letter glyphs moves as one unit.
        ("ABC", {0x41: "\u0628", 0x42: WORD, 0x43: "\u062d"}, "\u062d" + WORD + "\u0628"),
        # Beside Latin text.
        ("xA", {0x41: WORD, 0x78: "x"}, "x" + WORD),
    ],
)
def test_a_multi_character_glyph_is_reordered_as_one_unit(shown, mapping, want):
    data = pdfbuild.build(
        {
            1: "<< /Type /Catalog /Pages 2 0 R >>",
            2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
            "/Contents 4 0 R >>",
            4: pdfbuild.stream("", "BT /F1 24 Tf 20 100 Td (%s) Tj ET" % shown),
            **tounicode_font(mapping),
        }
    )
    assert m.extract_text(data) == want + "\n\n\f"
    assert texts(layout(data)) == [want + "\n"]


# ---------------------------------------------------------------- right-to-left words drawn leftwards

JEEM, ALEF, HAMZA = "\u062c", "\u0627", "\u0621"
ARABIC = {0x41: JEEM, 0x42: ALEF, 0x43: HAMZA}  # A B C
RTL_WORD = JEEM + ALEF + HAMZA  # logical order


def rtl_pdf(content):
    """A page with Helvetica as F1 and, as F2, Helvetica whose ToUnicode maps A, B, C to Arabic letters."""
    font = tounicode_font(ARABIC)
    return page_pdf(content, fonts="/F1 5 0 R /F2 7 0 R", extra={7: font[5].replace("6 0 R", "8 0 R"), 8: font[6]})


def line_texts_of_every_output(data, **params):
    """The text of each text line as get_text, XML, HTML, hOCR and the text converter write it."""
    page = layout(data, **params)
    boxes = [b for b in page if type(b).__name__.startswith("LTTextBox")]
    lines = [line.get_text() for b in boxes for line in b]
    by_box = [b.get_text() for b in boxes]

    def converted(cls):
        f = io.BytesIO()
        conv = cls(None, f, laparams=m.LAParams(**params))
        conv._receive_layout(page)
        conv.close()
        return f.getvalue().decode()

    xml_out = converted(m.XMLConverter)
    xml_lines = [
        "".join(html.unescape(t) for t in re.findall(r"<text[^>]*>(.*?)</text>", body, re.S))
        for body in re.findall(r"<textline [^>]*>\n(.*?)</textline>", xml_out, re.S)
    ]
    # hOCR writes words (trimmed) and the white space between them.
    hocr_out = converted(m.HOCRConverter)
    hocr_words = [html.unescape(w) for w in re.findall(r"class='ocrx_word'[^>]*>(.*?)</span>", hocr_out)]
    html_out = converted(m.HTMLConverter)
    html_boxes = [html.unescape(t) for t in re.findall(r"writing-mode:[^>]*>(.*?)</div>", html_out, re.S)]
    text = m.extract_text(data, laparams=m.LAParams(**params))
    assert xml_lines == lines
    if not params.get("detect_vertical"):  # hOCR cuts a vertical line into one word per character
        assert hocr_words == "".join(lines).split()
    assert html_boxes == by_box and "".join(by_box) == "".join(lines)
    assert text == "".join(box + "\n" for box in by_box) + "\f"
    return lines


SEE, HERE = "BT /F1 12 Tf 20 %d Td (see ) Tj ET ", " BT /F1 12 Tf 66 %d Td ( here) Tj ET"


@pytest.mark.parametrize(
    "content, params, want",
    [
        # Drawn in logical order with the pen moving leftwards: kept as drawn. The pen jumps
        # right to the word's end and back past it, so word margins add a space on each side.
        (SEE % 120 + "BT /F2 12 Tf 58 120 Td (A) Tj -8 0 Td (B) Tj -8.6 0 Td (C) Tj ET" + HERE % 120, {},
         ["see  " + RTL_WORD + "  here\n"]),
        # Drawn in visual order, left to right: reordered as always.
        (SEE % 80 + "BT /F2 12 Tf 41.4 80 Td (C) Tj 8.6 0 Td (B) Tj 8 0 Td (A) Tj ET" + HERE % 80, {},
         ["see " + RTL_WORD + " here\n"]),
        # Digits inside a run drawn leftwards keep the order drawn.
        ("BT /F1 12 Tf 20 120 Td (see ) Tj ET BT /F2 12 Tf 66 120 Td (A) Tj -8 0 Td (B) Tj -14 0 Td (12) Tj ET"
         " BT /F1 12 Tf 76 120 Td ( here) Tj ET", {"char_margin": 4.0},
         ["see  " + JEEM + ALEF + "12  here\n"]),
        # Turned 180 degrees: the glyphs' own x axis points left, so logical order now moves
        # the pen rightwards on the page, and visual order leftwards.
        ("BT /F2 12 Tf -1 0 0 -1 200 300 Tm (A) Tj -8 0 Td (B) Tj -8.6 0 Td (C) Tj ET", {}, [RTL_WORD + "\n"]),
        ("BT /F2 12 Tf -1 0 0 -1 200 300 Tm (CBA) Tj ET", {}, [RTL_WORD + "\n"]),
        # A vertical line is reordered as before, whichever way x moves.
        ("BT /F2 12 Tf 100 300 Td (A) Tj -0.5 -14 Td (B) Tj -0.5 -14 Td (C) Tj ET", {"detect_vertical": True},
         [HAMZA + " " + ALEF + " " + JEEM + "\n"]),
    ],
    ids=["leftwards", "rightwards", "digits", "turned_logical", "turned_visual", "vertical"],
)
def test_right_to_left_runs_drawn_leftwards_keep_their_order(content, params, want):
    assert line_texts_of_every_output(rtl_pdf(content), **params) == want


def test_reorder_text_for_output_has_no_positions():
    # Without positions a right-to-left word is reversed as before.
    assert m.reorder_text_for_output("see " + HAMZA + ALEF + JEEM + " here") == "see " + RTL_WORD + " here"
