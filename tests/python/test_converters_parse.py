"""Converter output read back by real parsers: every page of the corpus's
text, CJK and fonts-and-layout files as XML (lxml, no recovery), HTML
(html5lib) and hOCR (lxml, then the hOCR validators), and a hostile page
whose texts and names carry controls, noncharacters, markup and
right-to-left letters."""

import io
import os
import shutil
import subprocess
import unicodedata

import pytest

import _marlven as m
import pdfbuild
from conftest import CORPUS_PART_ONLY, corpus_part

etree = pytest.importorskip("lxml.etree")

XML_FORBIDDEN = {chr(c) for c in range(0x20) if c not in (9, 10, 13)} | {"\ufffe", "\uffff"}


def sanitized(text, strip=False):
    """A text as the XML rule writes it."""
    return "".join(("" if strip else "\ufffd") if c in XML_FORBIDDEN else c for c in text)


def display(text):
    if any("\ufb50" <= c <= "\ufdff" or "\ufe70" <= c <= "\ufeff" for c in text):
        text = unicodedata.normalize("NFKC", text)
    return text


def walk_chars(items):
    """Every LTChar under `items`, depth first, without recursion."""
    stack = [iter(items)]
    while stack:
        item = next(stack[-1], None)
        if item is None:
            stack.pop()
        elif isinstance(item, m.LTChar):
            yield item
        elif not isinstance(item, (m.LTAnno, m.LTPage)) and hasattr(item, "__iter__"):
            stack.append(iter(item))


def render_all(pages, cls, **kw):
    f = io.BytesIO()
    conv = cls(None, f, **kw)
    for p in pages:
        conv._receive_layout(p)
    conv.close()
    return f.getvalue()


def parse_xml(data):
    return etree.fromstring(data, etree.XMLParser(recover=False, huge_tree=True, resolve_entities=False))


def check_html(data):
    html5lib = pytest.importorskip("html5lib")
    parser = html5lib.HTMLParser()
    parser.parse(data)
    codes = {code for _, code, _ in parser.errors}
    assert codes <= {"expected-doctype-but-got-start-tag"}, codes


def hocr_spec_errors(data):
    """The hOCR validator's errors for one document (standard profile, fonts
    declared), except the fractional-size one: sizes are written as they
    are ("10.5"). None when the validator is missing."""
    try:
        from hocr_spec import HocrValidator
    except ImportError:
        return None
    report = HocrValidator("standard", implicit_capabilities=["ocrp_font"]).validate(io.BytesIO(data), filename="-")
    return [str(i) for i in report.items if i.level in ("ERROR", "FATAL") and "x_fsize" not in i.message]


def hocr_check(path):
    """hocr-check's failed checks (overlap checks off); None when missing."""
    if not shutil.which("hocr-check"):
        return None
    run = subprocess.run(["hocr-check", "-o", str(path)], capture_output=True, text=True, timeout=600)
    output = run.stdout + run.stderr
    return run.returncode, [l for l in output.splitlines() if l.startswith("not ok")]


def check_hocr(pages, tmp_path):
    """Renders `pages` as one hOCR document and checks it: parsed as XML and,
    as the validators read it, as strict HTML (ids unique across pages);
    hocr-check over the document; the validator page by page, each page as
    a document of its own (its checks grow faster than the document)."""
    data = render_all(pages, m.HOCRConverter)
    root = parse_xml(data)
    etree.fromstring(data, etree.HTMLParser(recover=False))
    path = tmp_path / "out.hocr"
    path.write_bytes(data)
    checked = hocr_check(path)
    if checked is not None:
        assert checked == (0, [])
    for i, page in enumerate(pages):
        errors = hocr_spec_errors(render_all([page], m.HOCRConverter))
        if errors is None:
            break
        assert errors == [], i
    return root


def corpus_files(corpus_dir):
    out = []
    for sub in ("text", "cjk", "fonts_layout"):
        d = corpus_dir / sub
        if d.is_dir():
            out += sorted(d.glob("*.pdf"))
    return out


# With the module under AddressSanitizer (unless CI_FULL=1) a part of the
# corpus (conftest.corpus_part) and every ninth page of it is read back, as
# the sanitized C++ builds sample the corpus: the same code paths, a
# fraction of the time.


def analysed_pages(path):
    doc = m.PDFDocument.from_path(str(path))
    selected = list(range(0, len(doc.page_mediaboxes()), 9)) if CORPUS_PART_ONLY else None
    return list(m.extract_pages_from_path(str(path), page_numbers=selected, laparams=m.LAParams()))


def corpus_ids():
    """Corpus files as paths relative to the corpus, for test ids."""
    from conftest import CORPUS

    return [str(p.relative_to(CORPUS)) for p in corpus_part(corpus_files(CORPUS))] if CORPUS.is_dir() else []


@pytest.mark.parametrize("name", corpus_ids())
def test_corpus_parses(corpus, name, tmp_path):
    pages = analysed_pages(corpus / name)
    xml = parse_xml(render_all(pages, m.XMLConverter))
    assert xml.tag == "pages"
    xml_pages = xml.findall("page")
    assert len(xml_pages) == len(pages)
    for page, elem in zip(pages, xml_pages):
        chars = list(walk_chars(page))
        texts = [t for t in elem.iter("text") if "font" in t.attrib]
        assert len(texts) == len(chars)
        # Display order may differ from item order within a line: compare
        # as multisets.
        want = sorted((sanitized(c.fontname), sanitized(display(c.get_text()))) for c in chars)
        got = sorted((t.get("font"), t.text or "") for t in texts)
        assert got == want
    check_html(render_all(pages, m.HTMLConverter))
    hocr = check_hocr(pages, tmp_path)
    ns = "{http://www.w3.org/1999/xhtml}"
    assert len([d for d in hocr.iter(ns + "div") if d.get("class") == "ocr_page"]) == len(pages)


# ---------------------------------------------------------------- a hostile page

TOUNICODE = """/CIDInit /ProcSet findresource begin 12 dict begin begincmap
/CMapName /Hostile def 1 begincodespacerange <00> <FF> endcodespacerange
8 beginbfchar
<01> <0001>
<02> <000C>
<03> <FFFE>
<04> <003C00260022002700410041>
<05> <05D0>
<06> <05D1>
<07> <FEFB>
<08> <05D2>
endbfchar endcmap CMapName currentdict /CMap defineresource pop end end"""


def hostile_pdf():
    font = (
        "<< /Type /Font /Subtype /Type1 /BaseFont /A#22#3E#00B /FirstChar 1 /LastChar 8 "
        "/Widths [600 600 600 600 600 600 600 600] /ToUnicode 6 0 R >>"
    )
    content = (
        "BT /F1 12 Tf 72 700 Td <01020304> Tj 0 -40 Td <050608> Tj 0 -40 Td <07> Tj ET "
        "q 1 0 0 1 0 0 cm /Fm#22#3C Do Q"
    )
    form = pdfbuild.stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >>",
        "BT /F1 12 Tf 72 400 Td <0405> Tj ET",
    )
    return pdfbuild.build(
        {
            1: "<< /Type /Catalog /Pages 2 0 R >>",
            2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
            "/Resources << /Font << /F1 4 0 R >> /XObject << /Fm#22#3C 7 0 R >> >> /Contents 5 0 R >>",
            4: font,
            5: pdfbuild.stream("", content),
            6: pdfbuild.stream("", TOUNICODE),
            7: form,
        }
    )


@pytest.fixture(scope="module")
def hostile_pages():
    doc = m.PDFDocument(hostile_pdf())
    page = doc.get_page(0)
    return [m.process_page(doc, page, laparams=m.LAParams()), m.process_page(doc, page)]


@pytest.mark.parametrize("strip", [False, True])
def test_hostile_xml(hostile_pages, strip):
    root = parse_xml(render_all(hostile_pages, m.XMLConverter, stripcontrol=strip))
    fonts = {t.get("font") for t in root.iter("text") if "font" in t.attrib}
    assert fonts == {"A\">" + ("" if strip else "\ufffd") + "B"}
    texts = "".join(t.text or "" for t in root.iter("text") if "font" in t.attrib)
    bad = "" if strip else "\ufffd"
    assert texts.startswith(bad + bad + bad + "<&\"'AA")
    assert "\u0644\u0627" in texts and "\ufefb" not in texts
    # Right-to-left letters of one line come in display order in the
    # analysed page's text line.
    line = [
        "".join(t.text for t in tl.iter("text") if "font" in t.attrib)
        for tl in root.iter("textline")
        if "\u05d0" in "".join(t.text or "" for t in tl.iter("text"))
    ]
    assert "\u05d2\u05d1\u05d0" in line
    assert {f.get("name") for f in root.iter("figure")} == {'Fm"<'}


def test_hostile_html_and_hocr(hostile_pages, tmp_path):
    html = render_all(hostile_pages, m.HTMLConverter)
    check_html(html)
    assert b"font-family: A&quot;&gt;B;" in html
    assert b"<script" not in html
    # Each form in a document of its own: both are the same page, and page
    # ids repeat when a page is written twice.
    for page in hostile_pages:
        check_hocr([page], tmp_path)
    for strip in (False, True):
        data = render_all(hostile_pages, m.HOCRConverter, stripcontrol=strip)
        root = parse_xml(data)
        ns = "{http://www.w3.org/1999/xhtml}"
        words = [s for s in root.iter(ns + "span") if s.get("class") == "ocrx_word"]
        assert words and all("x_font A\">" in w.get("title") for w in words)
        text = "".join(w.text or "" for w in words)
        assert ("\ufffd" in text) != strip
        assert all(c not in XML_FORBIDDEN for c in text)
