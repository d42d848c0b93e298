"""Damaged objects cost only what is damaged: a malformed number keeps its
page, an unusable MediaBox falls back to an inherited one, nested forms
drawn under one resource name all run, and a page that still cannot be
read fails with an error naming it and the damage (a multi-page call warns
and goes on with an empty page in its place, or with its content under a
stand-in's box when only its MediaBox is unusable)."""
import re
import warnings

import pytest

import _marlven
import pdfbuild

FONT = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
LETTER = (0.0, 0.0, 612.0, 792.0)


def warnings_of(call):
    """What `call` returns, and the texts of the RuntimeWarnings it gives."""
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        result = call()
    return result, [str(w.message) for w in record if issubclass(w.category, RuntimeWarning)]


def form(xobjects, content):
    return pdfbuild.stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << %s >> /Font << /F1 3 0 R >> >>"
        % xobjects, content, flate=True)


def test_nested_forms_under_one_name_all_drawn():
    # Page draws /X (20); each form's own /X is the next form, the last one
    # draws /X = 20 again: the cycle is cut there, not at the first level.
    objs = {1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [4 0 R] /Count 1 >>", 3: FONT,
            4: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /X 20 0 R >> >> "
               "/Contents 5 0 R >>",
            5: pdfbuild.stream("", "/X Do")}
    for i in range(3):
        objs[20 + i] = form("/X %d 0 R" % (21 + i), "BT /F1 10 Tf %d 100 Td (c%d) Tj ET /X Do" % (10 + 80 * i, i))
    objs[23] = form("/X 20 0 R", "BT /F1 10 Tf 300 100 Td (end) Tj ET /X Do")
    # Each form's text is written as its own lines, where the form is drawn.
    text = _marlven.extract_text(pdfbuild.build(objs))
    assert text.split() == ["c0", "c1", "c2", "end"] and text.endswith("\x0c")


def two_pages(page_extra):
    objs = {1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [10 0 R 11 0 R] /Count 2 >>", 3: FONT,
            4: pdfbuild.stream("", "BT /F1 10 Tf 10 10 Td (abc) Tj ET", flate=True)}
    for p in (10, 11):
        objs[p] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                   "/Contents 4 0 R %s >>" % page_extra)
    return pdfbuild.build(objs)


@pytest.mark.parametrize("extra, rotate", [
    ("/Rotate " + "9" * 30, 0),           # a real: not an integer, so no rotation
    ("/Rotate -" + "9" * 30, 0),
    ("/Rotate 1e10", 1),                  # 1 then the stray word e10
    ("/Rotate 90 /Foo 1e10", 90),
    ("/Foo 1e10 /Rotate 180", 180),
    ("/Foo " + "9" * 400 + " /Rotate 270", 270),
    ("/Rotate 2147483647", 127),          # the integer's remainder, as before
    ("/Rotate -2147483648", -128),
])
def test_malformed_number_keeps_its_page(extra, rotate):
    doc = _marlven.PDFDocument(two_pages(extra))
    assert doc.page_count() == 2
    assert len(list(doc.get_pages())) == 2
    assert doc.get_page(0).rotate == rotate
    assert doc.get_page(1).mediabox == (0.0, 0.0, 612.0, 792.0)
    # Both pages' text (turned pages read it a letter per line).
    assert sorted("".join(_marlven.extract_text(two_pages(extra)).split())) == sorted("abcabc")


def test_unreadable_page_object_named_not_dropped():
    objs = {1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [10 0 R 11 0 R] /Count 2 >>",
            10: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
            # An array cut by the dictionary's end: no reading recovers it.
            11: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792 >>"}
    pdf = pdfbuild.build(objs)
    doc = _marlven.PDFDocument(pdf)
    assert doc.get_page(0).pageid == 10
    with pytest.raises(ValueError, match="page index 1: page object 11 cannot be read"):
        doc.get_page(1)
    # get_pages gives the empty page a batch call reads in its place, with
    # the batch call's warning; the page's label stays.
    pages, said = warnings_of(doc.get_pages)
    assert len(said) == 1 and said == warnings_of(lambda: _marlven.extract_text(pdf))[1]
    stand_in = pages[1]
    assert (stand_in.pageid, stand_in.attrs, stand_in.resources, stand_in.rotate) == (11, {}, {}, 0)
    assert stand_in.mediabox == stand_in.cropbox == LETTER
    assert list(_marlven.process_page(doc, stand_in)) == []
    labelled = {**objs, 1: "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /r >>] >> >>"}
    pages, _ = warnings_of(_marlven.PDFDocument(pdfbuild.build(labelled)).get_pages)
    assert [(p.pageid, p.label) for p in pages] == [(10, "i"), (11, "ii")]
    # The message names the damage, not a missing object; a batch call
    # warns with it, naming the page by its number, and goes on with an
    # empty page.
    cause = "page object 11 cannot be read: invalid token at position 54: unexpected keyword: DictEnd"
    with pytest.raises(ValueError, match=re.escape("page index 1: " + cause)):
        doc.page_mediaboxes()
    with pytest.warns(RuntimeWarning, match="^" + re.escape("page 2: " + cause) + "; an empty page"):
        assert _marlven.extract_text(pdf) == "\x0c\x0c"
    # A kid that no cross-reference entry lists is not a page.
    objs[2] = "<< /Type /Pages /Kids [10 0 R 40 0 R] /Count 2 >>"
    del objs[11]
    assert len(list(_marlven.PDFDocument(pdfbuild.build(objs)).get_pages())) == 1


BAD_BOXES = ["[0 0 612 792 0 0]", "null", "/Letter", "[0 0 /a /b]", "[0 0 612]", "(box)"]


def tree(box_root, box_mid, box_page):
    """Catalog 1, root Pages 2 > Pages 3 > page 10 (and page 11, with a good box)."""
    def key(box):
        return "" if box is None else "/MediaBox " + box
    objs = {1: "<< /Type /Catalog /Pages 2 0 R >>",
            2: "<< /Type /Pages /Kids [3 0 R] /Count 2 %s >>" % key(box_root),
            3: "<< /Type /Pages /Parent 2 0 R /Kids [10 0 R 11 0 R] /Count 2 %s >>" % key(box_mid),
            10: "<< /Type /Page /Parent 3 0 R %s >>" % key(box_page),
            11: "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 10 20] >>"}
    return pdfbuild.build(objs)


@pytest.mark.parametrize("bad", BAD_BOXES)
@pytest.mark.parametrize("root, mid, page, expected", [
    ("[0 0 100 200]", None, "BAD", (0.0, 0.0, 100.0, 200.0)),           # own bad: inherited
    ("[0 0 100 200]", "BAD", "BAD", (0.0, 0.0, 100.0, 200.0)),          # nearest bad: the next one up
    ("[0 0 100 200]", "[0 0 300 400]", "BAD", (0.0, 0.0, 300.0, 400.0)),  # the nearest usable wins
    ("BAD", "[0 0 300 400]", None, (0.0, 0.0, 300.0, 400.0)),
])
def test_unusable_mediabox_falls_back_to_inherited(bad, root, mid, page, expected):
    sub = lambda b: bad if b == "BAD" else b
    pdf = tree(sub(root), sub(mid), sub(page))
    doc = _marlven.PDFDocument(pdf)
    assert doc.get_page(0).mediabox == expected
    assert [p.mediabox for p in doc.get_pages()] == [expected, (0.0, 0.0, 10.0, 20.0)]
    assert doc.page_mediaboxes() == [expected, (0.0, 0.0, 10.0, 20.0)]
    assert _marlven.extract_text(pdf) == "\x0c\x0c"


@pytest.mark.parametrize("bad", BAD_BOXES)
def test_no_usable_mediabox_fails_naming_the_page(bad):
    pdf = pdfbuild.build({1: "<< /Type /Catalog /Pages 2 0 R >>",
                          2: "<< /Type /Pages /Kids [10 0 R 11 0 R] /Count 2 /MediaBox %s >>" % bad,
                          10: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 20] >>",
                          11: "<< /Type /Page /Parent 2 0 R /MediaBox %s >>" % bad})
    doc = _marlven.PDFDocument(pdf)
    assert doc.get_page(0).mediabox == (0.0, 0.0, 10.0, 20.0)
    message = "page index 1: MediaBox missing or malformed"
    for call in (lambda: doc.get_page(1), doc.page_mediaboxes):
        with pytest.raises(ValueError, match=message):
            call()
    # get_pages gives the page as the batch calls read it, in a US Letter
    # box, with their warning.
    pages, said = warnings_of(doc.get_pages)
    assert len(said) == 1 and said == warnings_of(lambda: _marlven.extract_text(pdf))[1]
    assert [(p.pageid, p.mediabox) for p in pages] == [(10, (0.0, 0.0, 10.0, 20.0)), (11, LETTER)]
    # Batch calls go on: the page is read as a US Letter page (it has no
    # content here), with a warning.
    with pytest.warns(RuntimeWarning, match=r"^page 2: MediaBox missing or malformed; the page's content is kept, "
                      r"read with MediaBox \(0, 0, 612, 792\)$"):
        assert _marlven.extract_text(pdf) == "\x0c\x0c"


def unreadable_font_pages(contents):
    """One page per content; /F1 names the missing object 9, /F2 is
    Helvetica, /F3 names object 8, which is no dictionary."""
    kids = " ".join("%d 0 R" % (10 + 2 * i) for i in range(len(contents)))
    objs = {1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, len(contents)),
            5: FONT, 8: "42"}
    for i, content in enumerate(contents):
        objs[10 + 2 * i] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                            "/Resources << /Font << /F1 9 0 R /F2 5 0 R /F3 8 0 R >> >> >>" % (11 + 2 * i))
        objs[11 + 2 * i] = pdfbuild.stream("", content)
    return pdfbuild.build(objs)


# How a notice says text is shown without its font: in the one in use before,
# or without any as its codes (the page's text shows which).
SHOWN = ("is shown in the font in use before it or, with none, as its codes: a printable ASCII code as its "
         "character, any other as (cid:<code>)")
SHOWN_WITHOUT_FONT = "; its text " + SHOWN
UNREADABLE_F1 = "font /F1 (object 9) cannot be read: PDF object not found: 9" + SHOWN_WITHOUT_FONT


def test_unreadable_font_warns_once_per_cause_when_its_text_is_shown(recwarn):
    shown = "BT /F1 12 Tf 72 700 Td <0048> Tj /F2 12 Tf (a) Tj /F1 12 Tf (b) Tj ET"
    # Shown on pages 1 and 4; page 2 selects it and shows nothing; page 3
    # only lists it; page 5 shows text in the font that is no dictionary.
    pdf = unreadable_font_pages([shown, "BT /F1 12 Tf ET", "BT /F2 12 Tf (x) Tj ET", shown,
                                 "BT /F3 12 Tf (y) Tj ET"])
    text = _marlven.extract_text(pdf)
    # The text goes through the font in use before; with none, a printable
    # code reads as its character, another as (cid:N).
    assert text.split("\x0c")[0].split() == ["(cid:0)Hab"]
    messages = [str(w.message) for w in recwarn if w.category is RuntimeWarning]
    assert messages == ["font /F1 cannot be read: PDF object not found" + SHOWN_WITHOUT_FONT +
                        " (on 2 pages: 1, 4; first object 9)",
                        "page 5: font /F3 (object 8) cannot be read: not a dictionary" + SHOWN_WITHOUT_FONT]
    # A one-page call keeps the page and warns.
    doc = _marlven.PDFDocument(pdf)
    with pytest.warns(RuntimeWarning, match="^page 1: " + re.escape(UNREADABLE_F1) + "$"):
        _marlven.process_page(doc, doc.get_page(0))


TYPE0_OF = ("<< /Type /Font /Subtype /Type0 /BaseFont /N /Encoding %d 0 R /DescendantFonts [<< /Type /Font "
            "/Subtype /CIDFontType2 /BaseFont /N /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
            "/Supplement 0 >> >>] >>")


def own_object_pages(n, fault):
    """`n` pages, each with objects of its own from 10 + 5 * i: the page,
    its content, its font (or its resources), and what `fault` puts there."""
    kids = " ".join("%d 0 R" % (10 + 5 * i) for i in range(n))
    objs = {1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, n)}
    for i in range(n):
        page, content, own = 10 + 5 * i, 11 + 5 * i, 12 + 5 * i
        resources = {"missing font": "<< /Font << /F1 %d 0 R >> >>" % own,
                     "CMap maps no code": "<< /Font << /F1 %d 0 R >> >>" % own,
                     "missing resources": "%d 0 R" % own,
                     "missing /Font": "<< /Font %d 0 R >>" % own,
                     "/Font without /F1": "<< /Font << /F2 3 0 R >> >>",
                     "resources without /Font": "<< /ProcSet [/PDF] >>"}[fault]
        if fault == "CMap maps no code":
            objs[own] = TYPE0_OF % (own + 1)
            objs[own + 1] = pdfbuild.stream("/Type /CMap", "junk", flate=False)
        objs[3] = FONT
        objs[page] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R /Resources %s >>"
                      % (content, resources))
        objs[content] = pdfbuild.stream("", "BT /F1 12 Tf 72 700 Td <0041> Tj ET")
    return pdfbuild.build(objs)


# Each page with a damaged object of its own: one warning for the call,
# the object in a field (the merged line names the first), the lookup
# error's number left out of the cause. A font name missing from a /Font
# that is present tells nothing.
@pytest.mark.parametrize("fault, merged, alone", [
    ("missing font", "font /F1 cannot be read: PDF object not found" + SHOWN_WITHOUT_FONT,
     "font /F1 (object 12) cannot be read: PDF object not found: 12" + SHOWN_WITHOUT_FONT),
    ("CMap maps no code", "font /F1: its embedded CMap maps no code; its codes give no text",
     "font /F1 (object 12): its embedded CMap maps no code; its codes give no text"),
    ("missing resources", "resources cannot be read: PDF object not found" + SHOWN_WITHOUT_FONT,
     "resources (object 12) cannot be read: PDF object not found: 12; its text in /F1 " + SHOWN),
    ("missing /Font", "font resources cannot be read: PDF object not found" + SHOWN_WITHOUT_FONT,
     "font resources (object 12) cannot be read: PDF object not found: 12; its text in /F1 " + SHOWN),
    ("/Font without /F1", None, None),
    ("resources without /Font", None, None),
])
def test_font_notices_of_pages_with_their_own_objects_merge(fault, merged, alone):
    _, said = warnings_of(lambda: _marlven.extract_text(own_object_pages(7, fault)))
    assert said == ([merged + " (on 7 pages: 1, 2, 3, 4, 5, ...; first object 12)"] if merged else [])
    _, said = warnings_of(lambda: _marlven.extract_text(own_object_pages(1, fault)))
    assert said == (["page 1: " + alone] if alone else [])
    # A one-page call tells its page alike.
    doc = _marlven.PDFDocument(own_object_pages(1, fault))
    _, said = warnings_of(lambda: _marlven.process_page(doc, doc.get_page(0)))
    assert said == (["page 1: " + alone] if alone else [])
    # So do the table calls, whether they search the pages (text strategy)
    # or skip them for painting no line (lines strategy: the probe's run).
    doc = _marlven.PDFDocument(own_object_pages(7, fault))
    geometry = [{"page_bbox": LETTER, "mediabox": LETTER}] * 7
    for strategy in ("lines", "text"):
        settings = {"vertical_strategy": strategy, "horizontal_strategy": strategy}
        for call in (lambda: _marlven.extract_tables_from_document(doc, geometry, settings),
                     lambda: list(_marlven.extract_tables_stream_from_document(doc, geometry, settings))):
            _, said = warnings_of(call)
            assert said == ([merged + " (on 7 pages: 1, 2, 3, 4, 5, ...; first object 12)"] if merged else []), \
                strategy
