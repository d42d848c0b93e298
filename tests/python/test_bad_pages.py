"""A page that cannot be loaded as it is costs only what is damaged in a
multi-page call: a page whose dictionary reads but whose MediaBox cannot be
used keeps its content, read with the box a stand-in would have; a page
whose dictionary cannot be read is replaced by an empty page (its form feed
in text, [] for tables). Either way a RuntimeWarning names the page
(counted from 1, as every notice counts), the cause, what took the page's
place and the box used; the other pages come back whole. One-page calls
still raise, naming the page index they were given."""

import asyncio
import re
import warnings

import pytest

import _marlven as m
from pdfbuild import build, stream

RES = "/Resources << /Font << /F1 3 0 R >> >> /Contents 21 0 R"
LETTER = (0.0, 0.0, 612.0, 792.0)
BAD_BOX = "page index 1: MediaBox missing or malformed"


def bad_box(box, pages_extra=""):
    """Page 2 with `box` as its MediaBox: its content is kept."""
    return ("<< /Type /Page /Parent 2 0 R /MediaBox %s %s >>" % (box, RES), pages_extra, LETTER, BAD_BOX, True)


# Page 2 of 3 broken in each way: its dictionary, the page tree's own
# MediaBox, the box the page is read with, the cause the warning names, and
# whether the page keeps its content.
CASES = {
    # The object reader takes no exponents: "1e2" is 1 and a bare word.
    "exponent": bad_box("[0 0 1e2 792]"),
    "large_exponent": bad_box("[0 0 3.5e38 792]"),
    # "1e400" reads as 1 and a bare word: a box of five entries.
    "box_not_a_number": bad_box("[0 0 1e400 792]"),
    "three_numbers": bad_box("[0 0 612]"),
    "five_numbers": bad_box("[0 0 612 792 0]"),
    "six_numbers": bad_box("[0 0 612 792 0 0]"),
    "a_name": bad_box("[0 0 612 /x]"),
    "nan": bad_box("[0 0 nan 792]"),
    # No usable box above it either: the page tree's own is a name.
    "unusable_above": bad_box("[0 0 612]", "/MediaBox /Letter"),
    # A value-less name shifts the pairs: /Junk takes /MediaBox as its value.
    "stray_name": ("<< /Type /Page /Parent 2 0 R /Junk /MediaBox [0 0 10 10] %s >>" % RES, "",
                   LETTER, BAD_BOX, True),
    # An array cut by the dictionary's end: no reading recovers the object;
    # an empty page stands in, with the box its page tree gives.
    "unreadable": ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792 %s >>" % RES, "/MediaBox [0 0 300 400]",
                   (0.0, 0.0, 300.0, 400.0),
                   "page index 1: page object 11 cannot be read: invalid token at position ", False),
}


def three_pages(page2, pages_extra="", contents=None):
    """Pages 1 to 3 (objects 10 to 12) with page 2 as given; page n draws
    contents[n - 1], by default the text "page<n>"."""
    contents = contents or ["BT /F1 12 Tf 72 700 Td (page%d) Tj ET" % (i + 1) for i in range(3)]
    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>",
               2: "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R] /Count 3 %s >>" % pages_extra,
               3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    for i in range(3):
        objects[20 + i] = stream("", contents[i])
        own = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> " \
              "/Contents %d 0 R >>" % (20 + i)
        objects[10 + i] = page2 if i == 1 else own
    return build(objects)


@pytest.fixture(params=sorted(CASES))
def case(request):
    page2, pages_extra, box, cause, kept = CASES[request.param]
    return three_pages(page2, pages_extra), box, cause, kept, request.param


def warned(cause):
    """The cause as a warning gives it: "page index N: " (the one-page
    calls' argument) becomes the page number, "page N + 1: "."""
    return re.sub(r"^page index (\d+): ", lambda g: "page %d: " % (int(g.group(1)) + 1), cause)


def one_warning(record, cause, box, kept):
    """The single RuntimeWarning of the call: it names the page, the
    cause, what took the page's place and its box."""
    cause = warned(cause)
    texts = [str(w.message) for w in record if issubclass(w.category, RuntimeWarning)]
    assert len(texts) == 1, texts
    assert texts[0].startswith(cause), texts[0]
    box_text = ", ".join("%g" % v for v in box)
    if kept:
        assert texts[0] == "%s; the page's content is kept, read with MediaBox (%s)" % (cause, box_text)
    else:
        assert texts[0].endswith("; an empty page with MediaBox (%s) stands in its place" % box_text), texts[0]
    return texts[0]


def texts_of(page):
    return "".join(item.get_text() for item in page if hasattr(item, "get_text"))


def check_pages(pages, box, kept):
    assert len(pages) == 3
    assert [p.pageid for p in pages] == [1, 2, 3]  # stamped in page order, the stand-in too
    assert [texts_of(p) for p in pages] == ["page1\n", "page2\n" if kept else "", "page3\n"]
    assert (len(list(pages[1])) == 0) == (not kept)
    assert pages[1].bbox == box
    assert pages[1].rotate == 0


def test_text_and_pages_keep_the_other_pages(case, tmp_path):
    pdf, box, cause, kept, _ = case
    path = tmp_path / "three.pdf"
    path.write_bytes(pdf)
    want = "page1\n\n\x0cpage2\n\n\x0cpage3\n\n\x0c" if kept else "page1\n\n\x0c\x0cpage3\n\n\x0c"
    for call in (lambda: m.extract_text(pdf), lambda: m.extract_text_from_path(str(path))):
        with warnings.catch_warnings(record=True) as record:
            warnings.simplefilter("always")
            assert call() == want
        one_warning(record, cause, box, kept)
    calls = [lambda: m.extract_pages(pdf), lambda: m.extract_pages_from_path(str(path)),
             lambda: m.process_pages(m.PDFDocument(pdf)),
             lambda: m.extract_pages_with_images(pdf, str(tmp_path / "images"))]
    for call in calls:
        with warnings.catch_warnings(record=True) as record:
            warnings.simplefilter("always")
            pages = call()
        one_warning(record, cause, box, kept)
        check_pages(pages, box, kept)


def test_async_stream_keeps_the_other_pages(case):
    pdf, box, cause, kept, _ = case

    async def main():
        return [p async for p in m.extract_pages_async(pdf)], \
               [p async for p in m.extract_pages_async_from_document(m.PDFDocument(pdf))]

    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        first, second = asyncio.run(main())
    texts = [str(w.message) for w in record if issubclass(w.category, RuntimeWarning)]
    assert len(texts) == 2 and texts[0] == texts[1], texts
    one_warning(record[:1], cause, box, kept)
    check_pages(first, box, kept)
    check_pages(second, box, kept)


def grid():
    rules = "".join("100 %d m 400 %d l S " % (y, y) for y in (700, 680, 660)) + \
            "".join("%d 660 m %d 700 l S " % (x, x) for x in (100, 250, 400))
    return rules + "BT /F1 10 Tf 110 685 Td (a) Tj 150 0 Td (b) Tj 0 -20 Td (d) Tj -150 0 Td (c) Tj ET"


def test_tables_batch_and_stream_search_what_is_kept(case):
    """Pages 1 and 2 draw the same grid: the page kept under the stand-in's
    box has its tables, an empty stand-in has none."""
    _, box, cause, kept, name = case
    page2, pages_extra = CASES[name][:2]
    doc = m.PDFDocument(three_pages(page2, pages_extra, [grid(), grid(), "BT /F1 12 Tf 72 700 Td (page3) Tj ET"]))
    geometries = [(LETTER, LETTER, 0.0, False)] * 3
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        batch = m.extract_tables_from_document(doc, geometries)
    one_warning(record, cause, box, kept)
    assert batch[0] != [] and batch[2] == []
    assert batch[1] == (batch[0] if kept else [])
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        streamed = list(m.extract_tables_stream_from_document(doc, geometries))
    one_warning(record, cause, box, kept)
    assert streamed == [(0, batch[0]), (1, batch[1]), (2, [])]


def test_get_pages_gives_the_pages_the_batch_calls_read(case):
    """The page kept under the stand-in's box, or the empty stand-in, with
    the warning the batch calls give (whatever its words)."""
    pdf, box, cause, kept, _ = case
    doc = m.PDFDocument(pdf)

    def warned(call):
        with warnings.catch_warnings(record=True) as record:
            warnings.simplefilter("always")
            result = call()
        return result, [str(w.message) for w in record if issubclass(w.category, RuntimeWarning)]

    pages, texts = warned(doc.get_pages)
    assert len(texts) == 1 and texts == warned(lambda: m.extract_text(pdf))[1]
    assert [p.pageid for p in pages] == [10, 11, 12]
    assert pages[1].mediabox == box and pages[1].rotate == 0
    assert (pages[1].attrs == {}) == (not kept)
    # Read on its own, the page gives what the batch calls read of it.
    assert texts_of(m.process_page(doc, pages[1], m.LAParams())) == ("page2\n" if kept else "")


def test_one_page_calls_still_raise(case):
    pdf, box, cause, kept, _ = case
    doc = m.PDFDocument(pdf)
    assert doc.get_page(0).pageid == 10
    for call in (lambda: doc.get_page(1), doc.page_mediaboxes,
                 lambda: m._extract_tables_core(doc, 1, LETTER, LETTER)):
        with pytest.raises(ValueError) as e:
            call()
        assert cause in str(e.value)


def test_warnings_as_errors_fail_the_batch_call(case):
    pdf, box, cause, kept, _ = case
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match="^page 2: "):
            m.extract_text(pdf)
        with pytest.raises(RuntimeWarning, match="^page 2: "):
            m.extract_pages(pdf)


def test_a_stray_array_where_a_key_belongs_is_skipped():
    pdf = three_pages("<< /Type /Page /Parent 2 0 R [1 2] /MediaBox [0 0 612 792] %s >>" % RES)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert m.extract_text(pdf) == "page1\n\n\x0cpage2\n\n\x0cpage3\n\n\x0c"
        assert m.PDFDocument(pdf).get_page(1).mediabox == LETTER
        # A dictionary there too, and one nested inside a stray array.
        pdf = three_pages("<< /Type /Page /Parent 2 0 R << /A [1] >> [<< /B 2 >> [3]] /MediaBox [0 0 612 792] "
                          "%s >>" % RES)
        assert m.extract_text(pdf) == "page1\n\n\x0cpage2\n\n\x0cpage3\n\n\x0c"
