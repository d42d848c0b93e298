import io
import pathlib

import pytest

import _marlven as m
from kestoril.pdftypes import PDFObjRef
from kestoril.psexceptions import PSEOF, PSSyntaxError


def test_base_parser_tokens_then_eof_forever():
    p = m.PSBaseParser(b"1 2.5 /Name (str)")
    assert p.nexttoken() == (0, 1)
    assert p.nexttoken() == (2, 2.5)
    pos, lit = p.nexttoken()
    assert pos == 6 and lit is m.LIT("Name")
    assert p.nexttoken() == (12, b"str")
    assert p.tell() == 17
    for _ in range(2):
        with pytest.raises(PSEOF, match="Unexpected EOF"):
            p.nexttoken()


def test_base_parser_keywords_seek_and_errors():
    p = m.PSBaseParser(b"BT [ << +. 7")
    assert p.nexttoken() == (0, m.KWD("BT"))
    assert p.nexttoken() == (3, m.KWD("["))
    p.seek(0)
    assert p.nexttoken()[1] is m.KWD(b"BT")
    p.seek(8)
    with pytest.raises(PSSyntaxError, match="^invalid token at position 8"):
        p.nexttoken()
    # The failing token was consumed: reading on makes progress.
    assert p.nexttoken() == (11, 7)
    p.seek(10**6)
    with pytest.raises(PSEOF):
        p.nexttoken()
    with pytest.raises(OverflowError):
        p.seek(-1)
    with pytest.raises(TypeError, match="argument 'pos'"):
        p.seek("1")


def test_stack_parser_assembles_objects():
    p = m.PSStackParser(b"/a 1 [2 3] << /k /v 7 /x >> { 4 } def")
    got = []
    while True:
        try:
            got.append(p.nextobject())
        except PSEOF:
            break
    assert [pos for pos, _ in got] == [0, 3, 5, 11, 28]
    assert got[0][1] is m.LIT("a")
    assert [v for _, v in got[1:]] == [1, [2, 3], {"k": m.LIT("v")}, [4]]


def test_pdf_parser_objects_references_and_errors():
    p = m.PDFParser(b"<< /Type /Page /Kids [4 0 R] /Count 1 >> 1 0 R")
    pos, d = p.nextobject()
    assert pos == 0
    assert d[m.LIT("Type")] is m.LIT("Page")
    assert "Type" not in d
    kid = d[m.LIT("Kids")][0]
    assert isinstance(kid, PDFObjRef) and kid.objid == 4
    pos, ref = p.nextobject()
    assert ref.objid == 1
    with pytest.raises(PSSyntaxError, match="^unexpected end of input$"):
        p.nextobject()
    bad = m.PDFParser(b"<< 1 2 >>")
    with pytest.raises(PSSyntaxError, match="expected name as dict key"):
        bad.nextobject()
    assert m.PDFParser(b"stream").get_path() is None
    assert m.PDFParser(bytearray(b"abc")).get_data() == b"abc"


def test_inputs_bytes_path_and_file_objects(tmp_path):
    f = tmp_path / "x.pdf"
    f.write_bytes(b"0123456789" * 20)
    # Bytes are data, never a file name.
    assert m.PDFParser(str(f).encode()).get_data() == str(f).encode()
    for arg in (f, str(f)):
        p = m.PDFParser(arg)
        assert p.get_path() == str(f) and len(p.get_data()) == 200
    with open(f, "rb") as fh:
        fh.seek(100)
        p = m.PDFParser(fh)
        assert p.get_data() == (b"0123456789" * 20)[100:]
        assert fh.tell() == 100
        assert p.get_path() == str(f)
    p = m.PDFParser(io.BytesIO(b"1 2"))
    assert p.get_path() is None and p.get_data() == b"1 2"
    for bad in (str(tmp_path), str(tmp_path / "missing.pdf"), 5, None):
        with pytest.raises(TypeError, match="expected bytes-like object, file-like object, or path-like"):
            m.PSBaseParser(bad)


def test_names_interning_and_reprs():
    assert m.LIT("A") is m.LIT(b"A")
    assert m.LIT([65]) is m.LIT("A")
    assert m.LIT("A") is not m.KWD("A")
    a1, a2 = m.PSLiteral("A"), m.PSLiteral("A")
    assert a1 is not m.LIT("A") and a1 != a2
    assert a1.name == b"A"
    assert repr(m.KWD("BT")) == "/BT"
    assert repr(m.PSLiteral(b"\xff")) == "/\ufffd"
    with pytest.raises(AttributeError):
        a1.name = b"B"
    with pytest.raises(TypeError):
        m.LIT(3.5)


def test_decode_text_and_isnumber():
    assert m.decode_text(b"\xfe\xff\x00A") == "A"
    assert m.decode_text(bytearray(b"\x41")) == "A"
    assert m.decode_text(memoryview(b"\xa0")) == "\u20ac"
    with pytest.raises(TypeError, match="decode_text expects bytes-like object"):
        m.decode_text("A")
    for v in (True, 3, 2.5, 2**100):
        assert m.isnumber(v) is True
    for v in ("1", None, [1]):
        assert m.isnumber(v) is False


def test_deep_nesting_is_refused_not_a_crash():
    with pytest.raises(PSSyntaxError):
        m.PDFParser(b"[" * 100000).nextobject()
    p = m.PSStackParser(b"[" * 100000)
    with pytest.raises((PSSyntaxError, PSEOF)):
        while True:
            p.nextobject()
