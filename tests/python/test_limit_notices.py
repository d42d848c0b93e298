"""Pages that run into a per-page limit: a one-page call raises ValueError
naming the limit, batch and stream calls keep the page's result and emit a
RuntimeWarning naming the page and the limit, on the calling thread."""

import asyncio
import threading
import warnings

import pytest

import _marlven as m
from pdfbuild import build, stream

PAIR_LIMIT = 1 << 20  # kMaxTableIntersectionPairs: 1024 x 1024 crossings
ITEM_LIMIT = 1 << 21  # kMaxPageItems
PAIRS_TEXT = "more than %d intersection pairs" % PAIR_LIMIT


def pages_pdf(contents):
    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>", 3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    kids = []
    for i, content in enumerate(contents):
        page, data = 10 + 2 * i, 11 + 2 * i
        kids.append("%d 0 R" % page)
        objects[page] = (
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 6000 6000] "
            "/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % data
        )
        objects[data] = stream("", content, flate=True)
    objects[2] = "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(kids), len(contents))
    return build(objects)


def grid_lines(nh, nv):
    """nh horizontal and nv vertical rules 5 units apart (above the snap
    tolerance): nh x nv crossings."""
    span = 5.0 * max(nh, nv)
    h = [{"x0": 10, "x1": 10 + span, "top": 10 + 5.0 * i, "bottom": 10 + 5.0 * i} for i in range(nh)]
    v = [{"x0": 10 + 5.0 * i, "x1": 10 + 5.0 * i, "top": 10, "bottom": 10 + span} for i in range(nv)]
    return h + v


def grid_content(nh, nv):
    span = 10 + 5 * max(nh, nv)
    c = "".join("10 %d m %d %d l S " % (10 + 5 * i, span, 10 + 5 * i) for i in range(nh))
    return c + "".join("%d 10 m %d %d l S " % (10 + 5 * i, 10 + 5 * i, span) for i in range(nv))


SMALL_GRID = grid_content(3, 3)
BIG = (0.0, 0.0, 6000.0, 6000.0)


@pytest.fixture(scope="module")
def table_doc():
    # Page 2 is one crossing past the pair limit.
    return m.PDFDocument(pages_pdf([SMALL_GRID, grid_content(1024, 1025)]))


def geometries(n):
    return [{"page_bbox": BIG, "mediabox": BIG}] * n


@pytest.mark.parametrize("nh, nv, limited", [(40, 40, False), (1024, 1025, True)])
def test_page_objects_past_the_pair_limit_raise(nh, nv, limited):
    objects = {"line": grid_lines(nh, nv)}
    if not limited:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            tables = m._extract_tables_from_page_objects(objects, BIG, BIG)
        assert [(len(t), len(t[0])) for t in tables] == [(nh - 1, nv - 1)]
        return
    with pytest.raises(ValueError, match="^%s; the page's tables were not searched$" % PAIRS_TEXT):
        m._extract_tables_from_page_objects(objects, BIG, BIG)


def test_single_page_tables_raise_naming_the_page(table_doc):
    with pytest.raises(ValueError, match="^page index 1: %s" % PAIRS_TEXT):
        m._extract_tables_core(table_doc, 1, BIG, BIG)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert len(m._extract_tables_core(table_doc, 0, BIG, BIG)) == 1


def test_batch_and_stream_warn_and_keep_the_page(table_doc):
    with pytest.warns(RuntimeWarning, match="^page 2: %s" % PAIRS_TEXT) as record:
        pages = m.extract_tables_from_document(table_doc, geometries(2))
    assert [len(p) for p in pages] == [1, 0]
    assert len(record) == 1
    with pytest.warns(RuntimeWarning, match="^page 2: %s" % PAIRS_TEXT) as record:
        items = list(m.extract_tables_stream_from_document(table_doc, geometries(2)))
    assert [(i, len(t)) for i, t in items] == [(0, 1), (1, 0)]
    assert len(record) == 1
    # Warnings turned into errors stop the call with the notice as its error.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match="^page 2: "):
            m.extract_tables_from_document(table_doc, geometries(2))


def test_warning_is_emitted_on_the_calling_thread(table_doc):
    seen = []
    original = warnings.showwarning

    def show(message, *args, **kwargs):
        seen.append((str(message), threading.get_ident()))

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = show
        try:
            m.extract_tables_from_document(table_doc, geometries(2))
        finally:
            warnings.showwarning = original
    assert seen == [(seen[0][0], threading.get_ident())]
    assert seen[0][0].startswith("page 2: ")


# ---------------------------------------------------------------- the item limit


@pytest.fixture(scope="module")
def cut_pdf():
    # Four paths of a quarter of ITEM_LIMIT segments each (one unit for a
    # path, one per element): the fourth passes the limit, page 2 of 2;
    # page 1 is plain text. (One path that long would meet the page's byte
    # bound first, as its storage grows.)
    path = ("0 0 m " + "1 1 l " * (ITEM_LIMIT // 4 - 1) + "S ") * 4
    return pages_pdf(["BT /F1 10 Tf 10 10 Td (hello) Tj ET", path])


def test_item_limit_raises_in_process_page_and_warns_in_batch_text(cut_pdf):
    doc = m.PDFDocument(cut_pdf)
    limit = r"recording stopped at the item limit \(%d items\)" % ITEM_LIMIT
    # The error names the page's index in its document, as one-page calls'
    # errors do (its pageid is object 12); the warning counts from 1.
    with pytest.raises(ValueError, match=r"^page index 1: " + limit):
        m.process_page(doc, doc.get_page(1))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert len(list(m.process_page(doc, doc.get_page(0)))) == 5
    with pytest.warns(RuntimeWarning, match=r"^page 2: " + limit) as record:
        text = m.extract_text(cut_pdf)
    assert len(record) == 1
    assert text.startswith("hello")


# ---------------------------------------------------------------- a spent layout budget


@pytest.fixture(scope="module")
def stacked_pdf():
    # One-character lines on top of one another, all candidates of each
    # other in the box search: 2500^2 candidates pass its budget.
    content = "".join("BT /F1 10 Tf 0 %d Td (a) Tj ET " % ((i % 3) * 6) for i in range(2500))
    return pages_pdf([content])


BOX_BUDGET = r"text box search budget spent \(\d+ candidate lines\); later lines form boxes of their own"


def test_spent_layout_budget_warns_everywhere_and_keeps_the_text(stacked_pdf):
    doc = m.PDFDocument(stacked_pdf)
    # process_page names the page by its number, as every other call does.
    with pytest.warns(RuntimeWarning, match="^page 1: " + BOX_BUDGET):
        page = m.process_page(doc, doc.get_page(0), m.LAParams())
    assert sum(box.get_text().count("a") for box in page) == 2500
    with pytest.warns(RuntimeWarning, match="^page 1: " + BOX_BUDGET):
        assert m.extract_text(stacked_pdf).count("a") == 2500
    with pytest.warns(RuntimeWarning, match="^page 1: " + BOX_BUDGET):
        assert len(m.extract_pages(stacked_pdf)) == 1
    with pytest.warns(RuntimeWarning, match="^page 1: " + BOX_BUDGET):
        assert len(m.process_pages(doc)) == 1


def test_async_stream_warns_on_the_loop_thread(stacked_pdf):
    async def pages():
        return [p async for p in m.extract_pages_async(stacked_pdf)]

    seen = []
    original = warnings.showwarning

    def show(message, category, *args, **kwargs):
        seen.append((category, str(message), threading.get_ident()))

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = show
        try:
            got = asyncio.run(pages())
        finally:
            warnings.showwarning = original
    assert len(got) == 1
    assert len(seen) == 1
    category, text, thread = seen[0]
    assert category is RuntimeWarning and text.startswith("page 1: text box search budget spent")
    assert thread == threading.get_ident()
    # Warnings as errors: the page's request fails with the warning.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match="^page 1: "):
            asyncio.run(pages())


# ---------------------------------------------------------------- a cut ToUnicode map

TOUNICODE_LIMIT = 1 << 20  # kMaxToUnicodeEntries
CUT_MAP = r"the ToUnicode map of font Bomb was cut at %d entries" % TOUNICODE_LIMIT


@pytest.fixture(scope="module")
def tounicode_cut_pdf():
    # A Type0 font whose encoding CMap is unknown (any code may come) with a
    # bfrange array one entry past the bound; pages 1 and 3 select it (page
    # 3 from the document's font cache), page 2 uses Helvetica only.
    tounicode = "1 beginbfrange\n<00000000> <FFFFFFFF> [" + "<41> " * (TOUNICODE_LIMIT + 1) + "]\nendbfrange\n"
    objects = {
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [10 0 R 12 0 R 14 0 R] /Count 3 >>",
        3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        5: "<< /Type /Font /Subtype /Type0 /BaseFont /Bomb /Encoding /Unknown-H /DescendantFonts [6 0 R] "
           "/ToUnicode 7 0 R >>",
        6: "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Bomb "
           "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>",
        7: stream("", tounicode, flate=True),
    }
    for i, font in enumerate(["/F1 3 0 R /F2 5 0 R", "/F1 3 0 R", "/F1 3 0 R /F2 5 0 R"]):
        objects[10 + 2 * i] = (
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 600] /Resources << /Font << %s >> >> "
            "/Contents %d 0 R >>" % (font, 11 + 2 * i))
        objects[11 + 2 * i] = stream("", "BT /F1 10 Tf 10 10 Td (hi) Tj %s ET" % (
            "" if i == 1 else "/F2 10 Tf <0041> Tj"))
    return build(objects)


def test_cut_tounicode_map_fails_one_page_calls_and_warns_in_batch(tounicode_cut_pdf):
    # Pages 1 and 3 meet the one cut map: one warning naming both.
    with pytest.warns(RuntimeWarning, match=CUT_MAP) as record:
        text = m.extract_text(tounicode_cut_pdf)
    assert [str(r.message).rsplit(" (", 1)[1] for r in record] == ["on 2 pages: 1, 3)"]
    assert text.count("hi") == 3
    with pytest.warns(RuntimeWarning, match=CUT_MAP) as record:
        pages = list(m.extract_pages(tounicode_cut_pdf))
    assert len(pages) == 3 and len(record) == 1
    doc = m.PDFDocument(tounicode_cut_pdf)
    for _ in range(2):  # the second time the font comes from the document's cache
        with pytest.raises(ValueError, match=r"^page index 2: " + CUT_MAP):
            m.process_page(doc, doc.get_page(2))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        m.process_page(doc, doc.get_page(1))


# ---------------------------------------------------------------- forms skipped at a limit

FORM_DEPTH = 64  # kMaxFormDepth
RESOURCE_ENTRIES = 1 << 18  # kMaxPageResourceEntries


def form_chain(depth, fan, label=True):
    """A page drawing form 0; form k shows its level (or one "x") and draws
    form k + 1 `fan` times, down to form depth - 1."""
    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [10 0 R] /Count 1 >>",
               3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               10: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 11 0 R "
                   "/Resources << /Font << /F1 3 0 R >> /XObject << /X0 100 0 R >> >> >>",
               11: stream("", "/X0 Do")}
    for k in range(depth):
        body = ("BT /F1 10 Tf 1 %d Td (L%d) Tj ET " % (k % 700, k)) if label else "BT /F1 10 Tf 1 1 Td (x) Tj ET "
        res = "/Font << /F1 3 0 R >>"
        if k + 1 < depth:
            body += ("/X%d Do " % (k + 1)) * fan
            res += " /XObject << /X%d %d 0 R >>" % (k + 1, 101 + k)
        objects[100 + k] = stream("/Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources << %s >>" % res, body)
    return build(objects)


DEPTH_TEXT = "forms nested more than %d deep were skipped; their content is not in the result" % FORM_DEPTH
ENTRIES_TEXT = ("resource lookup budget spent (%d entries); later forms were skipped and their content is not in "
                "the result" % RESOURCE_ENTRIES)


@pytest.mark.parametrize("depth, fan, label, text, shown", [
    (70, 1, True, DEPTH_TEXT, ["L%d" % k for k in range(FORM_DEPTH)]),  # levels 0..63 of 70
    (FORM_DEPTH, 1, True, None, ["L%d" % k for k in range(FORM_DEPTH)]),  # all 64 levels, no limit
    # Each run looks up two entries (the font, the next form): the lookups
    # run out after 2^17 runs, long before 2^64 - 1.
    (FORM_DEPTH, 2, False, ENTRIES_TEXT, None),
])
def test_forms_skipped_at_a_limit_warn_in_batch_and_raise_alone(depth, fan, label, text, shown):
    pdf = form_chain(depth, fan, label)
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        out = m.extract_text(pdf)
    got = [str(w.message) for w in record]
    assert got == ([] if text is None else ["page 1: " + text])
    if shown is not None:
        assert sorted(out.split(), key=lambda s: int(s[1:])) == shown
    else:
        assert 0 < out.count("x") < RESOURCE_ENTRIES
    doc = m.PDFDocument(pdf)
    if text is None:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            m.process_page(doc, doc.get_page(0))
        return
    # The one-page call names the page by its index in the document.
    with pytest.raises(ValueError, match=r"^page index 0: " + text.replace("(", r"\(").replace(")", r"\)")):
        m.process_page(doc, doc.get_page(0))
    with pytest.warns(RuntimeWarning, match="^page 1: forms|^page 1: resource"):
        assert len(m.extract_pages(pdf)) == 1
