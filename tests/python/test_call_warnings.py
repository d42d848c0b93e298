"""The warnings of a multi-page call: one RuntimeWarning per cause and call
(a cause met on many pages names how many and the first five), the
document's own warning when its objects were found by scanning the file,
given from the caller's line, in batch, stream and asynchronous calls."""

import asyncio
import gzip
import inspect
import warnings

import pytest

import _marlven as m
import pdfbuild
from pdfbuild import build, stream

BOX = (0.0, 0.0, 612.0, 792.0)
XREF_TEXT = "the cross-reference data does not match the file; objects were found by scanning it"


def geometries(n):
    return [{"page_bbox": BOX, "mediabox": BOX}] * n


# Text strategies: every page is searched, so its fonts are built.
TEXT_TABLES = {"vertical_strategy": "text", "horizontal_strategy": "text"}


async def _pages(it):
    return [p async for p in it]


# Every multi-page call, run to its end: (name, run(data, doc, n, tmp_path)).
CALLS = [
    ("extract_text", lambda data, doc, n, tmp: m.extract_text(data)),
    ("extract_pages", lambda data, doc, n, tmp: m.extract_pages(data)),
    ("extract_pages_with_images", lambda data, doc, n, tmp: m.extract_pages_with_images(data, str(tmp))),
    ("process_pages", lambda data, doc, n, tmp: m.process_pages(doc)),
    ("extract_tables_from_document", lambda data, doc, n, tmp: m.extract_tables_from_document(doc, geometries(n), TEXT_TABLES)),
    ("extract_tables_stream_from_document",
     lambda data, doc, n, tmp: list(m.extract_tables_stream_from_document(doc, geometries(n), TEXT_TABLES))),
    ("extract_pages_async", lambda data, doc, n, tmp: asyncio.run(_pages(m.extract_pages_async(data)))),
    ("extract_pages_async_from_document",
     lambda data, doc, n, tmp: asyncio.run(_pages(m.extract_pages_async_from_document(doc)))),
]
CALL_IDS = [name for name, _ in CALLS]


def warnings_of(call):
    """The RuntimeWarnings `call` gives, as warning records."""
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        call()
    return [w for w in record if issubclass(w.category, RuntimeWarning)]


# ---------------------------------------------------------------- fixtures

DESC = ("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMinPr6N-Regular "
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 0 >> /FontDescriptor 7 0 R /DW 1000 >>")
FD = ("<< /Type /FontDescriptor /FontName /KozMinPr6N-Regular /Flags 4 /FontBBox [0 -120 1000 880] "
      "/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>")


def cjk_pages(n):
    """`n` pages showing 日本語 in one font whose encoding is a predefined
    CMap (its data read from CMAP_PATH first)."""
    kids = " ".join("%d 0 R" % (10 + 2 * i) for i in range(n))
    objects = {
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, n),
        5: "<< /Type /Font /Subtype /Type0 /BaseFont /KozMinPr6N-Regular /Encoding /UniJIS-UCS2-H "
           "/DescendantFonts [6 0 R] >>",
        6: DESC,
        7: FD,
    }
    for i in range(n):
        objects[10 + 2 * i] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                               "/Resources << /Font << /F1 5 0 R >> >> /Contents %d 0 R >>" % (11 + 2 * i))
        objects[11 + 2 * i] = stream("", "BT /F1 24 Tf 20 100 Td <65E5672C8A9E> Tj ET")
    return build(objects)


@pytest.fixture(scope="module")
def forty_cjk():
    return cjk_pages(40)


@pytest.fixture
def truncated_cmap(tmp_path, monkeypatch):
    """A truncated CMap data file under CMAP_PATH: the message that names it."""
    folder = tmp_path / "cmaps"
    folder.mkdir()
    target = folder / "UniJIS-UCS2-H.json.gz"
    target.write_bytes(gzip.compress(b'{"CODE2CID": {"48": {"66": 843'))
    monkeypatch.setenv("CMAP_PATH", str(folder))
    return "CMap data file not used: failed to parse %s" % target.resolve()


@pytest.fixture(scope="module")
def thousand_bad_boxes():
    return pdfbuild.text_pages(["x"] * 1000, broken=range(1000))


def without_xref(data):
    """The same file with its startxref pointing into the header: opening
    falls back to scanning the file for objects."""
    head, tail = data.rsplit(b"startxref\n", 1)
    return head + b"startxref\n5\n%%EOF\n"


# ---------------------------------------------------------------- one warning per cause

@pytest.mark.parametrize("name, call", CALLS, ids=CALL_IDS)
def test_a_bad_cmap_file_on_forty_pages_is_one_warning(name, call, forty_cjk, truncated_cmap, tmp_path):
    doc = m.PDFDocument(forty_cjk)
    got = warnings_of(lambda: call(forty_cjk, doc, 40, tmp_path))
    assert len(got) == 1
    assert str(got[0].message).startswith(truncated_cmap + ": ")
    assert str(got[0].message).endswith(" (on 40 pages: 1, 2, 3, 4, 5, ...)")
    # Given from the caller's line (the lambda in CALLS for the batch and
    # stream calls; the `async for` of _pages for the asynchronous ones).
    assert got[0].filename == __file__


@pytest.mark.parametrize("name, call", CALLS, ids=CALL_IDS)
def test_a_thousand_pages_with_a_bad_box_are_one_warning(name, call, thousand_bad_boxes, tmp_path):
    doc = m.PDFDocument(thousand_bad_boxes)
    got = [str(w.message) for w in warnings_of(lambda: call(thousand_bad_boxes, doc, 1000, tmp_path))]
    assert len(got) == 1
    assert got[0].startswith("MediaBox missing or malformed; ")
    assert got[0].endswith(" (on 1000 pages: 1, 2, 3, 4, 5, ...)")


def test_one_page_calls_and_one_page_causes_keep_the_page_message(forty_cjk, truncated_cmap):
    doc = m.PDFDocument(forty_cjk)
    # One-page calls name the page by its number, wherever the page object
    # came from (its pageid stays the object number).
    for page in (doc.get_page(6), list(doc.get_pages())[6]):
        got = [str(w.message) for w in warnings_of(lambda: m.process_page(doc, page))]
        assert len(got) == 1 and got[0].startswith("page 7: " + truncated_cmap + ": ")
    # A cause met on one page of a batch: that page's own message.
    got = [str(w.message) for w in warnings_of(lambda: m.extract_text(forty_cjk, page_numbers=[11]))]
    assert len(got) == 1 and got[0].startswith("page 12: " + truncated_cmap + ": ") and " pages: " not in got[0]
    # Up to five pages are all listed.
    got = [str(w.message) for w in warnings_of(lambda: m.extract_text(forty_cjk, page_numbers=[0, 2, 4, 6, 8]))]
    assert len(got) == 1 and got[0].startswith(truncated_cmap) and got[0].endswith(" (on 5 pages: 1, 3, 5, 7, 9)")


def test_filters_see_the_one_line():
    # Pages 1 and 3 cannot be loaded.
    data = pdfbuild.text_pages(["a", "b", "c"], broken=(0, 2))
    got = [str(w.message) for w in warnings_of(lambda: m.extract_text(data))]
    assert len(got) == 1 and got[0].endswith(" (on 2 pages: 1, 3)") and "page index" not in got[0]
    # Under the default filter a second call shows nothing new; a filter by
    # message sees the one line.
    with warnings.catch_warnings(record=True) as record:
        warnings.resetwarnings()
        warnings.filterwarnings("ignore", message="MediaBox missing", category=RuntimeWarning)
        m.extract_text(data)
    assert record == []
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match=r"\(on 2 pages: 1, 3\)$"):
            m.extract_text(data)


# ---------------------------------------------------------------- streams

def test_a_stream_warns_when_it_ends_or_is_dropped(thousand_bad_boxes):
    doc = m.PDFDocument(thousand_bad_boxes)
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        s = m.extract_tables_stream_from_document(doc, geometries(1000))
        assert [next(s) for _ in range(3)] == [(0, []), (1, []), (2, [])]
        assert record == []  # nothing before the stream ends
        del s
    assert [str(w.message).rsplit(" (", 1)[1] for w in record] == ["on 3 pages: 1, 2, 3)"]
    # Run to its end: the warning comes with StopIteration, once.
    s = m.extract_tables_stream_from_document(doc, geometries(1000), page_numbers=[5, 7])
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        assert [i for i, _ in s] == [5, 7]
        with pytest.raises(StopIteration):
            next(s)
        del s
    assert [str(w.message).rsplit(" (", 1)[1] for w in record] == ["on 2 pages: 6, 8)"]


def test_async_warnings_name_the_awaiting_line(thousand_bad_boxes):
    async def to_the_end(stream):
        line = inspect.currentframe().f_lineno + 1
        async for _ in stream:
            pass
        return line

    async def by_hand(stream):
        await stream.__anext__()
        line = inspect.currentframe().f_lineno + 2
        try:
            await stream.__anext__()
        except StopAsyncIteration:
            return line

    async def closed_early(stream):
        for _ in range(3):
            await stream.__anext__()
        line = inspect.currentframe().f_lineno + 1
        await stream.aclose()
        return line

    data = pdfbuild.text_pages(["a"], broken=(0,))
    cases = [
        (to_the_end, thousand_bad_boxes, "on 1000 pages: 1, 2, 3, 4, 5, ...)"),
        (by_hand, data, None),
        (closed_early, thousand_bad_boxes, "on 3 pages: 1, 2, 3)"),
    ]
    for coro, pdf, tail in cases:
        for start in (m.extract_pages_async, lambda d: m.extract_pages_async_from_document(m.PDFDocument(d))):
            with warnings.catch_warnings(record=True) as record:
                warnings.simplefilter("always")
                line = asyncio.run(coro(start(pdf)))
            assert [(w.filename, w.lineno) for w in record] == [(__file__, line)], coro.__name__
            text = str(record[0].message)
            if tail is None:
                assert text.startswith("page 1: MediaBox missing or malformed")
            else:
                assert text.endswith(tail)


def test_async_warning_as_an_error_ends_the_iteration_with_it(thousand_bad_boxes):
    async def main():
        got = 0
        with pytest.raises(RuntimeWarning, match=r"\(on 1000 pages: "):
            async for _ in m.extract_pages_async(thousand_bad_boxes):
                got += 1
        return got

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert asyncio.run(main()) == 1000


# ---------------------------------------------------------------- objects found by scanning

@pytest.mark.parametrize("name, call", CALLS, ids=CALL_IDS)
def test_a_file_read_by_scanning_warns_once_per_call(name, call, tmp_path):
    sound = pdfbuild.text_pages(["one", "two", "three"])
    for data in (without_xref(sound), build({1: "<< /Type /Catalog /Pages 2 0 R >>",
                                             2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                             3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"},
                                            xref=False)):
        doc = m.PDFDocument(data)
        assert doc.xref_fallbacks[-1] is True
        n = doc.page_count()
        assert [str(w.message) for w in warnings_of(lambda: call(data, doc, n, tmp_path))] == [XREF_TEXT]
    # A sound file: nothing.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        call(sound, m.PDFDocument(sound), 3, tmp_path)


def test_scanning_warning_comes_first_and_one_page_calls_give_none():
    data = without_xref(pdfbuild.text_pages(["a", "b", "c"], broken=(1, 2)))
    got = [str(w.message) for w in warnings_of(lambda: m.extract_text(data))]
    assert got[0] == XREF_TEXT and got[1].endswith(" (on 2 pages: 2, 3)") and len(got) == 2
    doc = m.PDFDocument(data)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        m.process_page(doc, doc.get_page(0))
        m._extract_tables_core(doc, 0, BOX, BOX)


# ---------------------------------------------------------------- a document without pages

NO_PAGE_TREE = "no page can be read: the page tree gives none and no page object was found"


@pytest.mark.parametrize("name, call", CALLS + [("get_pages", lambda data, doc, n, tmp: doc.get_pages())],
                         ids=CALL_IDS + ["get_pages"])
def test_a_document_without_a_page_tree_says_so_once(name, call, tmp_path):
    cases = [
        # (objects, pages, told): no page found, and no page tree that is
        # there empty, is told.
        ({1: "<< /Type /Catalog >>"}, 0, True),
        ({1: "<< /Type /Catalog /Pages 9 0 R >>"}, 0, True),
        ({1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Count 1 >>"}, 0, True),
        ({1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids 7 /Count 1 >>"}, 0, True),
        # A tree whose one kid is not a page: counted 1, none read.
        ({1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
          3: "<< /Type /Foo >>"}, 0, True),
        # An empty page tree is an empty document.
        ({1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [] /Count 0 >>"}, 0, False),
        ({1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids 3 0 R /Count 0 >>", 3: "[]"}, 0, False),
        # The search for page objects finds one.
        ({1: "<< /Type /Catalog >>", 3: "<< /Type /Page /MediaBox [0 0 612 792] >>"}, 1, False),
    ]
    for objects, pages, told in cases:
        data = build(objects)
        doc = m.PDFDocument(data)
        got = [str(w.message) for w in warnings_of(lambda: call(data, doc, pages, tmp_path))]
        assert got == ([NO_PAGE_TREE] if told else []), objects
