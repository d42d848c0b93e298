"""A page that cannot be loaded costs only itself in a multi-page call: an
empty page stands in its place (its form feed in text, [] for tables) with a
RuntimeWarning naming the page index, the cause and the box used; the other
pages come back whole. One-page calls still raise."""

import asyncio
import warnings

import pytest

import _marlven as m
from pdfbuild import build, stream

RES = "/Resources << /Font << /F1 3 0 R >> >> /Contents 21 0 R"
LETTER = (0.0, 0.0, 612.0, 792.0)

# Page 2 of 3 broken in each way: its dictionary, the page tree's own
# MediaBox, the stand-in's box, and the cause the warning names.
CASES = {
    # "1e400" reads as 1 and a bare word: a box of five entries.
    "box_not_a_number": ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1e400 792] %s >>" % RES, "",
                         LETTER, "page index 1: MediaBox missing or malformed"),
    # A value-less name shifts the pairs: /Junk takes /MediaBox as its value.
    "stray_name": ("<< /Type /Page /Parent 2 0 R /Junk /MediaBox [0 0 10 10] %s >>" % RES, "",
                   LETTER, "page index 1: MediaBox missing or malformed"),
    # An array cut by the dictionary's end: no reading recovers the object;
    # the stand-in takes the box its page tree gives.
    "unreadable": ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792 %s >>" % RES, "/MediaBox [0 0 300 400]",
                   (0.0, 0.0, 300.0, 400.0),
                   "page index 1: page object 11 cannot be read: invalid token at position "),
}


def three_pages(page2, pages_extra="", first="BT /F1 12 Tf 72 700 Td (page1) Tj ET"):
    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>",
               2: "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R] /Count 3 %s >>" % pages_extra,
               3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    for i in range(3):
        objects[20 + i] = stream("", first if i == 0 else "BT /F1 12 Tf 72 700 Td (page%d) Tj ET" % (i + 1))
        own = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> " \
              "/Contents %d 0 R >>" % (20 + i)
        objects[10 + i] = page2 if i == 1 else own
    return build(objects)


@pytest.fixture(params=sorted(CASES))
def case(request):
    page2, pages_extra, box, cause = CASES[request.param]
    return three_pages(page2, pages_extra), box, cause


def one_warning(record, cause, box):
    """The single RuntimeWarning of the call: it names the page index, the
    cause and the box of the stand-in."""
    texts = [str(w.message) for w in record if issubclass(w.category, RuntimeWarning)]
    assert len(texts) == 1, texts
    assert texts[0].startswith(cause), texts[0]
    assert texts[0].endswith("; an empty page with MediaBox (%s) stands in its place"
                             % ", ".join("%g" % v for v in box)), texts[0]
    return texts[0]


def texts_of(page):
    return "".join(item.get_text() for item in page if hasattr(item, "get_text"))


def check_pages(pages, box):
    assert len(pages) == 3
    assert [p.pageid for p in pages] == [1, 2, 3]  # stamped in page order, the stand-in too
    assert [texts_of(p) for p in pages] == ["page1\n", "", "page3\n"]
    assert len(list(pages[1])) == 0
    assert pages[1].bbox == box
    assert pages[1].rotate == 0


def test_text_and_pages_keep_the_other_pages(case, tmp_path):
    pdf, box, cause = case
    path = tmp_path / "three.pdf"
    path.write_bytes(pdf)
    for call in (lambda: m.extract_text(pdf), lambda: m.extract_text_from_path(str(path))):
        with warnings.catch_warnings(record=True) as record:
            warnings.simplefilter("always")
            assert call() == "page1\n\n\x0c\x0cpage3\n\n\x0c"
        one_warning(record, cause, box)
    calls = [lambda: m.extract_pages(pdf), lambda: m.extract_pages_from_path(str(path)),
             lambda: m.process_pages(m.PDFDocument(pdf)),
             lambda: m.extract_pages_with_images(pdf, str(tmp_path / "images"))]
    for call in calls:
        with warnings.catch_warnings(record=True) as record:
            warnings.simplefilter("always")
            pages = call()
        one_warning(record, cause, box)
        check_pages(pages, box)


def test_async_stream_keeps_the_other_pages(case):
    pdf, box, cause = case

    async def main():
        return [p async for p in m.extract_pages_async(pdf)], \
               [p async for p in m.extract_pages_async_from_document(m.PDFDocument(pdf))]

    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        first, second = asyncio.run(main())
    texts = [str(w.message) for w in record if issubclass(w.category, RuntimeWarning)]
    assert len(texts) == 2 and texts[0] == texts[1], texts
    one_warning(record[:1], cause, box)
    check_pages(first, box)
    check_pages(second, box)


def grid():
    rules = "".join("100 %d m 400 %d l S " % (y, y) for y in (700, 680, 660)) + \
            "".join("%d 660 m %d 700 l S " % (x, x) for x in (100, 250, 400))
    return rules + "BT /F1 10 Tf 110 685 Td (a) Tj 150 0 Td (b) Tj 0 -20 Td (d) Tj -150 0 Td (c) Tj ET"


def test_tables_batch_and_stream_give_the_broken_page_no_tables(case, request):
    pdf, box, cause = case
    page2, pages_extra, _, _ = CASES[request.node.callspec.params["case"]]
    doc = m.PDFDocument(three_pages(page2, pages_extra, first=grid()))
    geometries = [(LETTER, LETTER, 0.0, False)] * 3
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        batch = m.extract_tables_from_document(doc, geometries)
    one_warning(record, cause, box)
    assert batch[1] == [] and batch[2] == [] and batch[0] != []
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        streamed = list(m.extract_tables_stream_from_document(doc, geometries))
    one_warning(record, cause, box)
    assert streamed == [(0, batch[0]), (1, []), (2, [])]


def test_one_page_calls_still_raise(case):
    pdf, box, cause = case
    doc = m.PDFDocument(pdf)
    assert doc.get_page(0).pageid == 10
    for call in (lambda: doc.get_page(1), lambda: list(doc.get_pages()), doc.page_mediaboxes,
                 lambda: m._extract_tables_core(doc, 1, LETTER, LETTER)):
        with pytest.raises(ValueError) as e:
            call()
        assert cause in str(e.value)


def test_warnings_as_errors_fail_the_batch_call(case):
    pdf, box, cause = case
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match="^page index 1: "):
            m.extract_text(pdf)
        with pytest.raises(RuntimeWarning, match="^page index 1: "):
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
