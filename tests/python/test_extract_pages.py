"""process_page, process_pages, extract_pages and extract_pages_from_path:
arguments, page selection, the raw and analysed forms of a page, the user
unit, and documents opened with a password."""

import inspect

import pytest

import _marlven as m
import pdfbuild

FONT = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"


def text_pages(texts, user_unit=None):
    """One page per text (Helvetica as /F1, the text at 72 700); pages are
    objects 10, 12, ..., their contents 11, 13, ..."""
    kids = " ".join("%d 0 R" % (10 + 2 * i) for i in range(len(texts)))
    objects = {
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, len(texts)),
        3: FONT,
    }
    unit = "" if user_unit is None else "/UserUnit %s " % user_unit
    for i, t in enumerate(texts):
        objects[10 + 2 * i] = (
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] %s/Resources << /Font << /F1 3 0 R >> >> "
            "/Contents %d 0 R >>" % (unit, 11 + 2 * i)
        )
        objects[11 + 2 * i] = pdfbuild.stream("", "BT /F1 12 Tf 72 700 Td (%s) Tj ET" % t)
    return pdfbuild.build(objects)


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
    assert m.process_page.__doc__.splitlines() == [
        "Process a PDF page and return its layout.",
        "",
        "Args:",
        "    doc: PDFDocument instance",
        "    page: PDFPage to process",
        "    laparams: Layout analysis parameters",
        "",
        "Returns:",
        "    LTPage with layout analysis results",
    ]
