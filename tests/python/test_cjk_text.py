"""CJK text of fonts whose encoding is a predefined CMap or whose CIDs have
no ToUnicode: the data found through CMAP_PATH and the companion package,
read on the calling thread at the start of each extraction call."""

import os
import re
import subprocess
import sys

import pytest

import _marlven
from pdfbuild import build, stream

DESC = ("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMinPr6N-Regular "
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (%s) /Supplement 0 >> /FontDescriptor 7 0 R /DW 1000 >>")
FD = ("<< /Type /FontDescriptor /FontName /KozMinPr6N-Regular /Flags 4 /FontBBox [0 -120 1000 880] "
      "/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>")


def cjk_pdf(encoding, ordering, hex_codes):
    return build({
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 5 0 R >> >> "
           "/Contents 4 0 R >>",
        4: stream("", "BT /F1 24 Tf 20 100 Td <%s> Tj ET" % hex_codes),
        5: "<< /Type /Font /Subtype /Type0 /BaseFont /KozMinPr6N-Regular /Encoding /%s "
           "/DescendantFonts [6 0 R] >>" % encoding,
        6: DESC % ordering,
        7: FD,
    })


# The tiny files of each encoding, with what both reference readers give.
CASES = [
    ("UniJIS-UCS2-H", "Japan1", "65E5672C8A9E", "日本語"),
    ("90ms-RKSJ-H", "Japan1", "93FA967B8CEA", "日本語"),
    ("Identity-H", "Japan1", "034B034D034F", "あいう"),
    ("GBK-EUC-H", "GB1", "D6D0CEC4", "中文"),
    ("UniGB-UTF16-H", "GB1", "4E2D6587", "中文"),
    ("UniCNS-UTF16-H", "CNS1", "4E2D6587", "中文"),
    ("KSCms-UHC-H", "Korea1", "C7D1B1B9", "한국"),
    ("H", "Japan1", "24222442467C4B5C", "あぢ日本"),
]


@pytest.mark.parametrize("encoding, ordering, codes, text", CASES)
def test_predefined_cmaps_give_the_text(encoding, ordering, codes, text):
    data = cjk_pdf(encoding, ordering, codes)
    assert _marlven.extract_text(data).strip() == text
    chars = [c.get_text() for page in _marlven.extract_pages(data) for box in page for line in box for c in line
             if hasattr(c, "get_text") and c.get_text().strip()]
    assert "".join(chars) == text


def test_cmap_path_is_read_when_each_call_starts(tmp_path, monkeypatch):
    data = cjk_pdf("UniJIS-UCS2-H", "Japan1", "65E5672C8A9E")
    # A first folder with a UniJIS-UCS2-H of its own: 0x65E5 -> CID 843 (あ).
    import gzip
    import json
    (tmp_path / "UniJIS-UCS2-H.json.gz").write_bytes(
        gzip.compress(json.dumps({"CODE2CID": {"101": {"229": 843}}}).encode()))
    monkeypatch.setenv("CMAP_PATH", str(tmp_path))
    assert _marlven.extract_text(data).strip() == "あ"
    monkeypatch.delenv("CMAP_PATH")
    assert _marlven.extract_text(data).strip() == "日本語"


def test_without_the_companion_package_extraction_keeps_the_approximation(tmp_path):
    # UniJIS-UCS2-H read as two-byte codes and no collection text: (cid:N).
    path = tmp_path / "f.pdf"
    path.write_bytes(cjk_pdf("UniJIS-UCS2-H", "Japan1", "65E5"))
    code = ("import sys; sys.modules['kestoril'] = None; import _marlven; "
            "print(repr(_marlven.extract_text_from_path(%r).strip()))" % str(path))
    # The caller's environment (sanitizer preloads included) with this module's path.
    env = dict(os.environ, PYTHONPATH=":".join(p for p in sys.path if p), CMAP_PATH=str(tmp_path / "none"))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, check=True)
    assert out.stdout.strip() == repr("(cid:%d)" % 0x65E5)


def test_table_cells_read_the_data_too():
    # Two ruled rows of two cells, each with the text of a GBK-EUC-H font.
    lines = "".join("10 %d m 250 %d l S " % (y, y) for y in (20, 80, 140)) + \
        "".join("%d 20 m %d 140 l S " % (x, x) for x in (10, 130, 250))
    texts = "".join("BT /F1 24 Tf %d %d Td <D6D0CEC4> Tj ET " % (x, y) for x in (20, 140) for y in (40, 100))
    content = "0 0 0 RG 1 w " + lines + texts
    data = build({
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 5 0 R >> >> "
           "/Contents 4 0 R >>",
        4: stream("", content),
        5: "<< /Type /Font /Subtype /Type0 /BaseFont /KozMinPr6N-Regular /Encoding /GBK-EUC-H "
           "/DescendantFonts [6 0 R] >>",
        6: DESC % "GB1",
        7: FD,
    })
    box = (0.0, 0.0, 300.0, 200.0)
    tables = _marlven.extract_tables_from_document(_marlven.PDFDocument(data), [{"page_bbox": box, "mediabox": box}])
    assert tables == [[[["中文", "中文"], ["中文", "中文"]]]]


# A data file under CMAP_PATH that cannot be used does not hide the packaged
# one: the text comes from the next folder, and every call that builds a
# font from it warns (the failure is remembered with its message).
# CMapDB keeps to the first file it accepts and raises.
UNUSABLE = [
    ("truncated", "failed to parse "),
    ("directory", "failed to open "),
    ("fifo", "failed to open "),
]


@pytest.mark.parametrize("kind, failure", UNUSABLE)
def test_unusable_data_file_falls_through_with_a_warning(tmp_path, monkeypatch, kind, failure):
    import gzip
    target = tmp_path / "UniJIS-UCS2-H.json.gz"
    if kind == "truncated":
        target.write_bytes(gzip.compress(b'{"CODE2CID": {"48": {"66": 843'))
    elif kind == "directory":
        target.mkdir()
    else:
        os.mkfifo(target)
    monkeypatch.setenv("CMAP_PATH", str(tmp_path))
    data = cjk_pdf("UniJIS-UCS2-H", "Japan1", "65E5672C8A9E")
    message = "CMap data file not used: %s%s" % (failure, re.escape(str(target.resolve())))
    for _ in range(2):
        with pytest.warns(RuntimeWarning, match="^page 1: " + message) as record:
            assert _marlven.extract_text(data).strip() == "日本語"
        assert len(record) == 1
    # A one-page call warns too: the page's text is whole.
    doc = _marlven.PDFDocument(data)
    with pytest.warns(RuntimeWarning, match="^page 1: " + message):
        _marlven.process_page(doc, doc.get_page(0))
    with pytest.raises(ValueError, match="^" + failure):
        _marlven.CMapDB.get_cmap("UniJIS-UCS2-H")


def vertical_pdf(descendant_extra, content, objects=None):
    return build({**(objects or {}), 
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 800] /Resources << /Font << /F1 5 0 R >> >> "
           "/Contents 4 0 R >>",
        4: stream("", content),
        5: "<< /Type /Font /Subtype /Type0 /BaseFont /V /Encoding /Identity-V /DescendantFonts [6 0 R] "
           "/ToUnicode 8 0 R >>",
        6: "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /V /CIDSystemInfo << /Registry (Adobe) "
           "/Ordering (Identity) /Supplement 0 >> %s >>" % descendant_extra,
        8: stream("", "1 begincodespacerange <0000> <FFFF> endcodespacerange 3 beginbfchar "
                      "<0001> <3042> <0002> <3044> <0003> <3046> endbfchar"),
    })


# Vertical writing goes down the page by each glyph's vertical advance
# (/W2, else /DW2, else 1000 units), whatever its horizontal width (/W).
@pytest.mark.parametrize("extra, step", [
    ("/W [1 [500 500 500]]", 20),
    ("/W [1 [500 500 500]] /DW2 [880 -1200]", 24),
    ("/W [1 [500 500 500]] /W2 [1 3 -1500 250 880]", 30),
    ("/W [1 [500 500 500]] /W2 9 0 R", 10),
])
def test_vertical_writing_goes_down_the_page(extra, step):
    data = vertical_pdf(extra, "BT /F1 20 Tf 150 700 Td <000100020003> Tj ET",
                        {9: "[1 [-500 250 880 -500 250 880 -500 250 880]]"})
    doc = _marlven.PDFDocument(data)
    tops = [round(c.y1, 3) for c in _marlven.process_page(doc, doc.get_page(0))]
    assert [round(tops[0] - t, 3) for t in tops] == [0, step, 2 * step]
    assert _marlven.extract_text(data).split() == list("あいう")


def test_vertical_columns_read_by_the_layout_parameters():
    # Two columns of vertical writing, あいう on the right, the same three
    # codes on the left: by default one character per line, the left column
    # first; with detect_vertical a column at a time, right to left (the
    # reading order).
    data = vertical_pdf("/W [1 [1000 1000 1000]]", "BT /F1 20 Tf 200 700 Td <000100020003> Tj ET "
                        "BT /F1 20 Tf 140 700 Td <000300020001> Tj ET")
    plain = _marlven.extract_text(data)
    assert plain.split() == ["う", "い", "あ", "あ", "い", "う"]
    assert all(len(line) <= 1 for line in plain.replace("\f", "").split("\n"))
    vertical = _marlven.extract_text(data, laparams=_marlven.LAParams(detect_vertical=True))
    assert vertical.split() == ["あいう", "ういあ"]
