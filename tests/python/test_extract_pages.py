"""process_page, process_pages, extract_pages and extract_pages_from_path:
arguments, page selection, the raw and analysed forms of a page, the user
unit, and documents opened with a password."""

import io
import inspect
import shutil
import subprocess

import pytest

import _marlven as m
import pdfbuild

text_pages = pdfbuild.text_pages


def page_texts(pages):
    return ["".join(box.get_text() for box in page if hasattr(box, "get_text")) for page in pages]


# ---------------------------------------------------------------- process_page


def test_process_page_raw_and_analysed():
    doc = m.PDFDocument(text_pages(["first", "second"]))
    page = doc.get_page(1)
    raw = m.process_page(doc, page)
    # The page's object number, not its position.
    assert raw.pageid == page.pageid == 12
    assert [type(item).__name__ for item in raw] == ["LTChar"] * 6
    assert "".join(c.get_text() for c in raw) == "second"
    analysed = m.process_page(doc, page, laparams=m.LAParams())
    assert [type(item).__name__ for item in analysed] == ["LTTextBoxHorizontal"]
    assert analysed.bbox == raw.bbox == (0, 0, 612, 792)
    assert page_texts([analysed]) == ["second\n"]


@pytest.mark.parametrize(
    "args, exc, text",
    [
        ((b"not a document", None), TypeError, "argument 'doc'"),
        (("doc", "not a page"), TypeError, "argument 'page'"),
        (("doc", "page", "not laparams"), TypeError, "argument 'laparams'"),
        (("doc",), TypeError, "page"),
    ],
)
def test_process_page_argument_errors(args, exc, text):
    doc = m.PDFDocument(text_pages(["x"]))
    values = {"doc": doc, "page": doc.get_page(0)}
    call = [values.get(a, a) if isinstance(a, str) else a for a in args]
    with pytest.raises(exc, match=text):
        m.process_page(*call)


def test_process_page_signature_and_docstring():
    assert str(inspect.signature(m.process_page)) == "(doc, page, laparams=None)"
    lines = m.process_page.__doc__.splitlines()
    assert lines[:3] == ["Process a PDF page and return its layout.", "", "Args:"]
    assert [line.split(":")[0].strip() for line in lines[3:6]] == ["doc", "page", "laparams"]
    assert {"Returns:", "Raises:"} <= set(lines)


# ---------------------------------------------------------------- extract_pages


FIVE = text_pages(["page %d" % i for i in range(5)])


@pytest.fixture(scope="module")
def five_path(tmp_path_factory):
    p = tmp_path_factory.mktemp("pages") / "five.pdf"
    p.write_bytes(FIVE)
    return p


@pytest.mark.parametrize(
    "kwargs, pages",
    [
        ({}, [0, 1, 2, 3, 4]),
        ({"page_numbers": [2, 0]}, [0, 2]),
        ({"page_numbers": []}, []),
        ({"page_numbers": (7, 3, 3)}, [3]),
        ({"page_numbers": [4, 0, 2], "maxpages": 2}, [0, 2]),
        ({"maxpages": 1, "caching": False}, [0]),
        ({"laparams": m.LAParams(char_margin=50.0)}, [0, 1, 2, 3, 4]),
    ],
)
def test_selection_data_path_and_document(kwargs, pages, five_path):
    results = [
        m.extract_pages(FIVE, **kwargs),
        m.extract_pages(memoryview(FIVE), **kwargs),
        m.extract_pages_from_path(str(five_path), **kwargs),
    ]
    for got in results:
        assert isinstance(got, list)
        # Analysed pages stamped with their position + 1, in page order.
        assert [p.pageid for p in got] == [i + 1 for i in pages]
        assert page_texts(got) == ["page %d\n" % i for i in pages]


def test_process_pages_analyses_every_page():
    doc = m.PDFDocument(FIVE)
    pages = m.process_pages(doc)
    assert [p.pageid for p in pages] == [1, 2, 3, 4, 5]
    assert page_texts(pages) == ["page %d\n" % i for i in range(5)]
    assert page_texts(m.process_pages(doc, m.LAParams(char_margin=50.0))) == page_texts(pages)
    assert str(inspect.signature(m.process_pages)) == "(doc, laparams=None)"
    assert m.process_pages.__doc__.splitlines()[0] == "Process all PDF pages and return their layouts."
    with pytest.raises(TypeError, match="argument 'doc'"):
        m.process_pages(FIVE)
    with pytest.raises(TypeError, match="argument 'laparams'"):
        m.process_pages(doc, {})


def test_errors_and_their_prefixes(tmp_path, five_path):
    cases = [
        (lambda: m.extract_pages(b""), ValueError, "^Failed to parse PDF: "),
        (lambda: m.extract_pages_from_path(str(tmp_path / "missing.pdf")), ValueError, "^Failed to open PDF: "),
        (lambda: m.extract_pages_from_path(io.BytesIO(FIVE)), TypeError, "argument 'path'"),
    ]
    for call, exc, match in cases:
        with pytest.raises(exc, match=match):
            call()


MAIL = b"From: someone@example.org\r\nSubject: the report\r\n\r\n"


@pytest.mark.parametrize("head", [MAIL, b" " * 1023, b" " * 1024], ids=["mail_header", "at_1023", "at_1024"])
def test_data_that_opens_reads_whatever_its_first_bytes(tmp_path, head):
    """Data with lines before "%PDF-" (offsets right for the whole file),
    however many, gives its pages through every page call, as through the
    text call."""
    data = text_pages(["page %d" % i for i in range(3)], head=head)
    path = tmp_path / "mail.pdf"
    path.write_bytes(data)
    want = ["page %d\n" % i for i in range(3)]
    for call in (lambda: m.extract_pages(data), lambda: m.extract_pages_from_path(str(path)),
                 lambda: m.process_pages(m.PDFDocument(data))):
        assert page_texts(call()) == want
    assert m.extract_text(data) == "".join(t + "\n\x0c" for t in want)


@pytest.mark.parametrize("header", [b"%PDF\n", b""], ids=["no_version", "no_header_line"])
def test_every_page_call_reads_what_the_text_call_reads(tmp_path, header):
    """A file without a usable header line opens (its objects found by
    scanning): the page calls read it as the text call does."""
    data = text_pages(["page %d" % i for i in range(2)]).replace(b"%PDF-1.7\n", header, 1)
    path = tmp_path / "headless.pdf"
    path.write_bytes(data)
    want = ["page %d\n" % i for i in range(2)]
    with pytest.warns(RuntimeWarning, match="found by scanning"):
        assert m.extract_text(data) == "".join(t + "\n\x0c" for t in want)
    for call in (lambda: m.extract_pages(data), lambda: m.extract_pages_from_path(str(path)),
                 lambda: m.process_pages(m.PDFDocument(data))):
        with pytest.warns(RuntimeWarning, match="found by scanning"):
            assert page_texts(call()) == want


def test_damaged_pages_cost_only_what_is_damaged():
    # Only the pages selected are loaded.
    broken = text_pages(["a", "b", "c"], broken=(0,))
    assert len(m.extract_pages(broken, page_numbers=[2])) == 1
    # The first page has no MediaBox: it keeps its text under a warning,
    # and the call goes on. A page that cannot be read is an empty page.
    unreadable = text_pages(["a", "b", "c"], unreadable=(0,))
    for data, warning, items in ((broken, "MediaBox missing or malformed; the page's content is kept", 1),
                                 (unreadable, "page object 10 cannot be read: .*; an empty page", 0)):
        for call in (lambda: m.extract_pages(data), lambda: m.process_pages(m.PDFDocument(data))):
            with pytest.warns(RuntimeWarning, match="^page 1: " + warning):
                pages = call()
            assert [p.pageid for p in pages] == [1, 2, 3]
            assert len(list(pages[0])) == items


def test_order_of_checks(tmp_path, five_path):
    bad = m.LAParams(boxes_flow=2.0)
    with pytest.raises(BaseException, match="boxes_flow should be None") as info:
        m.extract_pages(b"", laparams=bad)
    assert not isinstance(info.value, Exception)
    with pytest.raises(ValueError, match="^Failed to open PDF: "):
        m.extract_pages_from_path(str(tmp_path / "missing.pdf"), laparams=bad)
    with pytest.raises(BaseException, match="boxes_flow should be None"):
        m.extract_pages_from_path(str(five_path), laparams=bad)


def test_signatures_and_docstrings():
    for fn, first, doc in [
        (m.extract_pages, "data", "Extract pages (layout) from PDF bytes."),
        (m.extract_pages_from_path, "path", "Extract pages (layout) from a PDF file path using memory-mapped I/O."),
    ]:
        assert str(inspect.signature(fn)) == (
            "(%s, password='', page_numbers=None, maxpages=0, caching=True, laparams=None)" % first
        )
        assert fn.__doc__.splitlines()[0] == doc


def test_user_unit_applies_in_extract_pages_only():
    data = text_pages(["big"], user_unit=2)
    doc = m.PDFDocument(data)
    unscaled = m.process_page(doc, doc.get_page(0), m.LAParams())
    (scaled,) = m.extract_pages(data)
    assert unscaled.bbox == (0, 0, 612, 792)
    assert scaled.bbox == (0, 0, 1224, 1584)
    box_a, box_b = list(unscaled)[0], list(scaled)[0]
    assert box_b.x0 == pytest.approx(2 * box_a.x0) and box_b.y0 == pytest.approx(2 * box_a.y0)


needs_qpdf = pytest.mark.skipif(shutil.which("qpdf") is None, reason="qpdf is not installed")


@needs_qpdf
def test_process_pages_on_a_document_opened_with_a_password(tmp_path):
    # The pages are streamed over the opened document itself, so its
    # password is not asked for again.
    src, out = tmp_path / "in.pdf", tmp_path / "out.pdf"
    src.write_bytes(text_pages(["secret one", "secret two"]))
    subprocess.run(["qpdf", "--encrypt", "user", "owner", "256", "--", str(src), str(out)], check=True)
    data = out.read_bytes()
    for password in ("user", "owner"):
        doc = m.PDFDocument(data, password=password)
        assert page_texts(m.process_pages(doc)) == ["secret one\n", "secret two\n"]
    assert page_texts(m.extract_pages(data, password="user", page_numbers=[1])) == ["secret two\n"]
    with pytest.raises(ValueError, match="^Failed to parse PDF: "):
        m.extract_pages(data)
