import base64
import gc
import os
import sys
import pathlib
import threading
import zlib

import pytest

import _marlven as m
from kestoril.pdftypes import PDFObjRef
from kestoril.psparser import PSLiteral as CompanionLiteral

import pdfbuild


def open_doc(data, **kw):
    return m.PDFDocument(data, **kw)


# ---------------------------------------------------------------- opening


def test_constructor_argument_errors():
    data = pdfbuild.simple_pages()
    cases = [
        (("file.pdf",), {}, TypeError, r"^data must be a bytes-like object, not a path \(to read a file, call "),
        ((data,), {"password": b"x"}, TypeError, "argument 'password'"),
        ((data,), {"caching": 1}, TypeError, "argument 'caching'"),
        ((b"",), {}, ValueError, "^Failed to parse PDF: "),
        ((b"not a pdf at all",), {}, ValueError, "^Failed to parse PDF: "),
    ]
    for args, kw, exc, pattern in cases:
        with pytest.raises(exc, match=pattern):
            m.PDFDocument(*args, **kw)


def test_bytes_like_inputs_open_without_and_with_copy():
    data = pdfbuild.simple_pages(2)
    for given in (data, bytearray(data), memoryview(data)):
        assert m.PDFDocument(given).page_count() == 2
    # A mutable buffer is copied: changing it later does not reach the document.
    buf = bytearray(data)
    doc = m.PDFDocument(buf)
    buf[:] = b"\0" * len(buf)
    assert len(doc.get_pages()) == 2


def test_immutable_bytes_are_shared_not_copied():
    # The document holds a buffer export of immutable bytes (one reference,
    # released with the document); a mutable buffer is copied and not held.
    data = pdfbuild.simple_pages(2)
    before = sys.getrefcount(data)
    doc = m.PDFDocument(data)
    assert sys.getrefcount(data) == before + 1
    page = doc.get_page(0)
    del doc
    assert sys.getrefcount(data) == before + 1  # the page keeps the document alive
    del page
    gc.collect()
    assert sys.getrefcount(data) == before
    buf = bytearray(data)
    before = sys.getrefcount(buf)
    doc = m.PDFDocument(buf)
    assert sys.getrefcount(buf) == before


def test_from_path_opens_maps_and_reports_errors(tmp_path):
    path = tmp_path / "doc.pdf"
    path.write_bytes(pdfbuild.simple_pages(3))
    doc = m.PDFDocument.from_path(str(path))
    assert doc.page_count() == 3
    # The document reads the mapping: the file may go away meanwhile.
    os.unlink(path)
    assert [p.pageid for p in doc.get_pages()] == [3, 4, 5]
    assert doc.get_page(2).mediabox == (0.0, 0.0, 612.0, 792.0)

    with pytest.raises(TypeError, match="argument 'path'"):
        m.PDFDocument.from_path(3)
    for missing in (str(tmp_path / "missing.pdf"), tmp_path / "missing.pdf"):
        with pytest.raises(ValueError, match=r"^Failed to open PDF: \[Errno 2\] No such file or directory: '"):
            m.PDFDocument.from_path(missing)
    with pytest.raises(ValueError, match="^Failed to mmap PDF: "):
        m.PDFDocument.from_path(str(tmp_path))
    empty = tmp_path / "empty.pdf"
    empty.write_bytes(b"")
    with pytest.raises(ValueError, match="^Failed to parse PDF: "):
        m.PDFDocument.from_path(str(empty))


def test_signatures_and_docstrings():
    import inspect

    assert str(inspect.signature(m.PDFDocument)) == "(data, password='', caching=True)"
    assert str(inspect.signature(m.PDFDocument.from_path)) == "(path, password='', caching=True)"
    assert m.PDFDocument.__doc__.startswith("PDF Document - main entry point for PDF parsing.")
    assert m.PDFDocument.getobj.__doc__.splitlines()[0] == "Resolve an indirect object by ID."
    assert str(inspect.signature(m.PDFStream)) == "(attrs, rawdata, doc=None)"
    assert str(inspect.signature(m.NumberTree)) == "(obj)"
    assert str(inspect.signature(m.PDFResourceManager)) == "(caching=True)"
    assert m.PDFResourceManager.__doc__.startswith("PDF resource manager - ")
    assert m.PDFPage.mediabox.__doc__ == "Media box (physical page size) as (x0, y0, x1, y1)"
    with pytest.raises(TypeError):
        m.PDFPage()


# ---------------------------------------------------------------- getobj


def objects_doc(**kw):
    return pdfbuild.simple_pages(
        1,
        page_extra="/Annots 9 0 R",
        extra_objects={
            8: "<< /Name /Foo /Str (text) /Ref 3 0 R /Arr [1 2.5 true null] >>",
            9: "[10 0 R 11 0 R]",
            10: "<< /Type /Annot /Subtype /Link >>",
        },
        info=12,
        trailer_extra="/ID [<01> <02>]",
    ) if not kw else pdfbuild.simple_pages(1, **kw)


def test_getobj_converts_names_strings_and_references():
    doc = open_doc(objects_doc())
    obj = doc.getobj(8)
    assert doc.getobj(8) is obj
    assert isinstance(obj["Name"], CompanionLiteral) and obj["Name"].name == b"Foo"
    assert obj["Str"] == b"text"
    assert obj["Arr"] == [1, 2.5, True, None]
    ref = obj["Ref"]
    assert isinstance(ref, PDFObjRef) and ref.doc is doc and ref.objid == 3
    assert ref.resolve() is doc.getobj(3)
    content = doc.getobj(4)
    assert isinstance(content, m.PDFStream) and content.get_data() == b"BT /F1 12 Tf (Hi) Tj ET"


def test_getobj_errors():
    doc = open_doc(objects_doc())
    with pytest.raises(ValueError, match="^Failed to resolve object: "):
        doc.getobj(11)
    with pytest.raises(OverflowError):
        doc.getobj(-1)
    with pytest.raises(OverflowError):
        doc.getobj(2**32)
    with pytest.raises(TypeError, match="argument 'objid'"):
        doc.getobj("8")


def test_getobj_cache_survives_without_core_cache():
    doc = open_doc(objects_doc(), caching=False)
    assert doc.getobj(8) is doc.getobj(8)


def test_info_xrefs_catalog():
    data = pdfbuild.simple_pages(
        1, extra_objects={12: "<< /Producer (maker) /Trapped /False /Meta 13 0 R >>", 13: "<< /K 1 >>"}, info=12
    )
    doc = open_doc(data)
    [info] = doc.info
    assert info["Producer"] == b"maker"
    assert isinstance(info["Trapped"], CompanionLiteral) and info["Trapped"].name == b"False"
    assert info["Meta"] == {"K": 1}  # references resolved
    assert open_doc(pdfbuild.simple_pages(1)).info == []

    [trailer] = doc.xrefs
    assert isinstance(trailer["Root"], PDFObjRef) and trailer["Root"].objid == 1 and trailer["Root"].doc is doc
    assert doc.xref_fallbacks == [False]
    assert doc.xref_objids == [[1, 2, 3, 4, 12, 13]]  # free entries left out
    cat = doc.catalog
    assert cat["Type"].name == b"Catalog" and cat["Pages"].objid == 2
    assert doc.catalog is not cat


def test_fallback_scan_is_reported():
    doc = open_doc(pdfbuild.simple_pages(2, xref=False))
    assert len(doc.xrefs) == len(doc.xref_objids) == len(doc.xref_fallbacks)
    assert doc.xref_fallbacks == [True]
    assert doc.xref_objids == [[1, 2, 3, 4, 5]]
    assert len(doc.get_pages()) == 2


# ---------------------------------------------------------------- pages


def test_pages_count_labels_and_errors():
    objects = {
        1: "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /r >> 2 << /P (A-) /S /D >>] >> >>",
        2: "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
        3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 200] /Rotate 90 >>",
        4: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>",
        5: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>",
        6: "3",
    }
    doc = open_doc(pdfbuild.build(objects))
    assert doc.page_count() == 3
    pages = doc.get_pages()
    assert [p.label for p in pages] == ["i", "ii", "A-1"]
    assert doc.get_page_labels() == ["i", "ii", "A-1"]
    # An indirect /Count is not a page count, but the pages are all there.
    indirect = pdfbuild.build(
        {
            **objects,
            2: "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 6 0 R >>",
        }
    )
    doc = open_doc(indirect)
    assert doc.page_count() == 0
    pages = doc.get_pages()
    assert [p.pageid for p in pages] == [3, 4, 5]
    assert doc.page_mediaboxes() == [(0.0, 0.0, 100.0, 200.0), (0.0, 0.0, 300.0, 400.0), (0.0, 0.0, 300.0, 400.0)]
    assert pages[0].rotate == 90 and pages[0].bleedbox is None and pages[0].trimbox is None
    assert repr(pages[0]) == "PDFPage(pageid=3, mediabox=(0.0, 0.0, 100.0, 200.0), rotate=90)"
    with pytest.raises(ValueError, match="^Failed to get page 3: "):
        doc.get_page(3)
    with pytest.raises(OverflowError):
        doc.get_page(-1)

    plain = open_doc(pdfbuild.simple_pages(1))
    assert plain.page_count() == 1
    with pytest.raises(ValueError, match="^Failed to get page labels: document has no page labels$"):
        plain.get_page_labels()


def test_get_page_shares_cached_core_page():
    doc = open_doc(pdfbuild.simple_pages(2))
    a, b = doc.get_page(0), doc.get_page(0)
    assert a is not b and a.pageid == b.pageid == 3
    # Views are per Python object, built over the same core page.
    assert a.attrs.keys() == b.attrs.keys() and a.attrs is not b.attrs


def test_page_attrs_resolve_references_once_per_entry():
    data = pdfbuild.simple_pages(1, page_extra="/Resources << /Font << /F1 7 0 R >> >>",
                                 extra_objects={7: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"})
    doc = open_doc(data)
    page = doc.get_page(0)
    attrs = page.attrs
    assert page.attrs is attrs
    assert attrs["Type"] == "Page"  # names are str here
    parent = attrs["Parent"]
    assert parent["Type"] == "Pages" and parent["Count"] == 1
    # The page reached again through /Parent /Kids, then its /Parent again.
    assert parent["Kids"][0]["Parent"] is None
    contents = attrs["Contents"]
    assert isinstance(contents, m.PDFStream) and contents.get_data() == b"BT /F1 12 Tf (Hi) Tj ET"
    assert attrs["Resources"]["Font"]["F1"]["BaseFont"] == "Helvetica"

    resources = page.resources
    assert page.resources is resources
    font = resources["Font"]["F1"]
    assert isinstance(font, PDFObjRef) and font.doc is doc and font.objid == 7


def test_page_annots_views():
    appearance = pdfbuild.stream("/Type /XObject /Subtype /Form", "0 0 m", flate=True)
    cases = [
        # /Annots as a reference to an array holding one dangling reference
        ("/Annots 9 0 R", {9: "[10 0 R 11 0 R null]", 10: "<< /Subtype /Link /AP << /N 12 0 R >> >>",
                            12: appearance}, 1),
        ("/Annots [10 0 R]", {10: "<< /Subtype /Text >>"}, 1),
        ("/Annots << /Subtype /Text >>", {}, 0),
        ("/Annots 9 0 R", {}, 0),  # dangling reference to the array itself
        ("", {}, 0),
    ]
    for page_extra, extra, count in cases:
        doc = open_doc(pdfbuild.simple_pages(1, page_extra=page_extra, extra_objects=extra))
        page = doc.get_page(0)
        annots = page.annots
        assert len(annots) == count, page_extra
        assert page.annots is annots
    # A stream inside annots has no document: get_data gives the raw bytes.
    doc = open_doc(pdfbuild.simple_pages(1, page_extra=cases[0][0], extra_objects=cases[0][1]))
    ap = doc.get_page(0).annots[0]["AP"]["N"]
    assert ap.get_data() == ap.rawdata != b"0 0 m"
    # The same stream from getobj decodes through the document.
    assert doc.getobj(12).get_data() == b"0 0 m"


# ---------------------------------------------------------------- PDFStream


@pytest.mark.parametrize(
    "filters, encode",
    [
        ("[/ASCII85Decode /FlateDecode]", lambda d: base64.a85encode(zlib.compress(d), adobe=True)),
        ("[/AHx /Fl]", lambda d: zlib.compress(d).hex().encode() + b">"),
        ("/RL", lambda d: bytes([len(d) - 1]) + d + b"\x80"),
        ("[/FlateDecode /DCTDecode]", None),
    ],
)
def test_pdfstream_get_data_follows_filter_chains(filters, encode):
    content = b"BT /F1 12 Tf 72 700 Td (chained) Tj ET"
    stored = encode(content) if encode else b"\xff\xd8 not decoded here"
    doc = open_doc(pdfbuild.build({1: "<< /Type /Catalog >>", 5: pdfbuild.stream("/Filter " + filters, stored)}))
    # Chains of non-image filters decode; a chain with an image filter is
    # given as stored.
    assert doc.getobj(5).get_data() == (content if encode else stored)


def test_pdfstream_get_data_past_the_decode_limit_raises():
    """Flate data that inflates past the stream limit: the stream is not
    handed on cut, as if whole."""
    z = zlib.compressobj(1)
    spaces = b" " * (1 << 20)
    stored = z.compress(b"BT (head) Tj ET ") + b"".join(z.compress(spaces) for _ in range(257)) + z.flush()
    doc = open_doc(pdfbuild.build({1: "<< /Type /Catalog >>", 5: pdfbuild.stream("/Filter /FlateDecode", stored)}))
    with pytest.raises(ValueError, match="^decode failed: .*exceeds the limit"):
        doc.getobj(5).get_data()


def tiff_encode(data, colors, columns):
    """Rows of colors * columns bytes, each byte less the one a pixel before
    it in its row (the TIFF predictor, 8-bit samples)."""
    row = colors * columns
    return bytes((data[i] - data[i - colors]) & 0xFF if i % row >= colors else data[i] for i in range(len(data)))


@pytest.mark.parametrize(
    "parms, encode",
    [
        ("/Predictor 2 /Columns 4", lambda d: tiff_encode(d, 1, 4)),
        ("/Predictor 2 /Colors 3 /Columns 5", lambda d: tiff_encode(d, 3, 5)),
        ("/Predictor 12 /Columns 4", lambda d: b"".join(b"\0" + d[i:i + 4] for i in range(0, len(d), 4))),
        # Other predictors, and samples of other sizes, leave the data.
        ("/Predictor 1 /Columns 4", lambda d: d),
        ("/Predictor 2 /Columns 4 /BitsPerComponent 16", lambda d: d),
    ],
)
def test_pdfstream_get_data_reverses_the_predictors(parms, encode):
    content = b"BT /F1 12 Tf 72 700 Td (predicted) Tj ET"  # ten rows of four
    stored = zlib.compress(encode(content))
    doc = open_doc(pdfbuild.build({1: "<< /Type /Catalog >>",
                                   5: pdfbuild.stream("/Filter /FlateDecode /DecodeParms << %s >>" % parms, stored)}))
    assert doc.getobj(5).get_data() == content


def test_tiff_predictor_in_the_cross_reference_and_content_streams():
    """A cross-reference stream and a content stream, each Flate data under
    the TIFF predictor: the document reads through its entries, and the
    page's text comes out."""
    content = b"BT /F1 12 Tf 72 700 Td (Potato) Tj ET"
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
               2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                  b"/Resources << /Font << /F1 6 0 R >> >> >>",
               4: pdfbuild.stream("/Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 8 >>",
                                  zlib.compress(tiff_encode(content, 1, 8))),
               6: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    out = bytearray(b"%PDF-1.7\n")
    offsets = {}
    for n, body in objects.items():
        offsets[n] = len(out)
        out += b"%d 0 obj\n" % n + (body if isinstance(body, bytes) else body.encode("latin-1")) + b"\nendobj\n"
    at = offsets[5] = len(out)
    rows = b"".join(bytes([1]) + offsets[n].to_bytes(4, "big") + b"\0\0" if n in offsets else b"\0" * 6 + b"\xff"
                    for n in range(7))
    data = zlib.compress(tiff_encode(rows, 1, 7))
    out += (b"5 0 obj\n<< /Type /XRef /W [1 4 2] /Size 7 /Root 1 0 R /Filter /FlateDecode "
            b"/DecodeParms << /Predictor 2 /Columns 7 >> /Length %d >>\nstream\n" % len(data) + data +
            b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % at)
    doc = open_doc(bytes(out))
    assert doc.xref_fallbacks == [False]
    assert m.extract_text(bytes(out)) == "Potato\n\n\x0c"


def test_pdfstream_construction():
    s = m.PDFStream({"Length": 3}, b"abc")
    assert s.rawdata == s.get_rawdata() == s.get_data() == b"abc"
    assert s.decipher is None and repr(s) == "PDFStream(3 bytes)"
    d = {"Length": 3}
    s = m.PDFStream(d, "é")
    assert s.attrs is d and s.rawdata == "é".encode()
    d["X"] = 1
    assert m.PDFStream(d, b"").attrs["X"] == 1

    cases = [
        (([1], b""), "argument 'attrs'"),
        (({"k": {1, 2}}, b""), "^unsupported PDF object type$"),
        (({1: 2}, b""), "^attrs keys must be str, got int$"),
        (({}, bytearray(b"ab")), "^rawdata must be bytes or str$"),
    ]
    for args, pattern in cases:
        with pytest.raises(TypeError, match=pattern):
            m.PDFStream(*args)
    with pytest.raises(TypeError, match="PDFDocument"):
        m.PDFStream({}, b"x", doc="not a document").get_data()


def test_pdfstream_get_data_through_a_document():
    import zlib

    doc = open_doc(pdfbuild.simple_pages(1))
    packed = zlib.compress(b"hello")
    s = m.PDFStream({"Filter": m.LIT("FlateDecode")}, packed, doc)
    assert s.get_data() == b"hello"
    assert m.PDFStream({"Filter": "FlateDecode"}, packed).get_data() == packed


# ---------------------------------------------------------------- NumberTree


class FakeRef:
    def __init__(self, objid, target):
        self.objid = objid
        self.target = target

    def resolve(self):
        return self.target() if callable(self.target) else self.target


def test_number_tree_values_and_lookup():
    tree = m.NumberTree({"Nums": [1, "x", 3, "y", 2, "z"]})
    assert tree.values == [(1, "x"), (3, "y"), (2, "z")]
    assert list(tree) == tree.values
    assert tree.lookup(1) == "x" and tree.lookup(3) == "y"
    assert tree.lookup(2) is None  # the scan stops at 3
    assert m.NumberTree({"Nums": [1, "x", 5]}).values == [(1, "x")]
    assert m.NumberTree({"Nums": ["a", "x", 4, "y"]}).values == [(4, "y")]
    assert m.NumberTree(None).values == [] and m.NumberTree([1, 2]).values == []
    # Own pairs before the kids'; references are followed; values stay unresolved.
    value_ref = FakeRef(99, "resolved")
    kid = FakeRef(5, {"Nums": (7, value_ref)})
    tree = m.NumberTree({"Nums": [FakeRef(6, 1), "a"], "Kids": FakeRef(4, [kid])})
    assert tree.values == [(1, "a"), (7, value_ref)]
    with pytest.raises(TypeError, match="argument 'key'"):
        tree.lookup("1")


def test_number_tree_cycles_end():
    root = {"Nums": [1, "a"]}
    ref = FakeRef(1, root)
    root["Kids"] = [ref]
    assert m.NumberTree(ref).values == [(1, "a")]
    assert m.NumberTree(root).values == [(1, "a"), (1, "a")]

    class SelfRef:
        objid = 3

        def resolve(self):
            return self

    class Ring:
        objid = "not a number"

        def resolve(self):
            return Ring()

    class Raises:
        objid = 4

        def resolve(self):
            raise RuntimeError("boom")

    for node in (SelfRef(), Ring(), Raises(), {"Kids": [SelfRef(), Raises()]}):
        assert m.NumberTree(node).values == []

    loop = {}
    loop["Kids"] = [loop]  # no references at all
    with pytest.raises(ValueError):
        m.NumberTree(loop).values

    # Shared subtrees without references: 2**60 paths, refused instead of walked
    # (and as a stream dictionary value, refused instead of converted).
    shared = [1]
    for _ in range(60):
        shared = [shared, shared]
    with pytest.raises(ValueError, match="PDF object too large"):
        m.PDFStream({"A": shared}, b"")
    node = {"Nums": [1, "a"]}
    for _ in range(60):
        node = {"Kids": [node, node]}
    with pytest.raises(ValueError, match="number tree too large"):
        m.NumberTree(node).values

    class BadAttr:
        @property
        def objid(self):
            raise KeyError("objid")

        def resolve(self):
            return {}

    with pytest.raises(KeyError):
        m.NumberTree(BadAttr()).values


def test_number_tree_over_document_objects():
    data = pdfbuild.build(
        {
            1: "<< /Type /Catalog /Pages 2 0 R /PageLabels 5 0 R >>",
            2: "<< /Type /Pages /Kids [] /Count 0 >>",
            5: "<< /Kids [6 0 R 5 0 R] >>",
            6: "<< /Nums [0 (zero) 4 7 0 R] >>",
            7: "<< /S /D >>",
        }
    )
    doc = open_doc(data)
    tree = m.NumberTree(doc.catalog["PageLabels"])
    values = tree.values
    assert [k for k, _ in values] == [0, 4]
    assert values[0][1] == b"zero" and values[1][1].objid == 7


# ---------------------------------------------------------------- PDFResourceManager


class Spec:
    def __init__(self, objid):
        self.objid = objid


def test_resource_manager_ids():
    rm = m.PDFResourceManager()
    assert rm.caching is True
    assert rm.get_font(7, None) == 1
    assert rm.get_font(7, None) == 1
    assert rm.get_font(None, Spec(7)) == 1
    assert rm.get_font(0, Spec(8)) == 2
    assert rm.get_font(None, Spec(-1)) == 3  # not an object number: always new
    assert rm.get_font(None, object()) == 4
    off = m.PDFResourceManager(caching=False)
    assert off.caching is False
    assert [off.get_font(7, None) for _ in range(2)] == [1, 2]
    with pytest.raises(TypeError, match="argument 'caching'"):
        m.PDFResourceManager(1)
    with pytest.raises(OverflowError):
        rm.get_font(-1, None)
    with pytest.raises(TypeError, match="argument 'objid'"):
        rm.get_font(1.5, None)
    with pytest.raises(TypeError):
        rm.get_font(1)


# ---------------------------------------------------------------- module


def test_document_registration_and_constants():
    names = [
        "PDFResourceManager", "PSLiteral", "PSKeyword", "PSBaseParser", "PSStackParser", "PDFParser",
        "PDFDocument", "PDFStream", "PDFPage", "NumberTree", "LIT", "KWD", "decode_text", "isnumber",
        "PDFDocEncoding", "INF", "MATRIX_IDENTITY", "KEYWORD_PROC_BEGIN", "KEYWORD_PROC_END",
        "KEYWORD_ARRAY_BEGIN", "KEYWORD_ARRAY_END", "KEYWORD_DICT_BEGIN", "KEYWORD_DICT_END",
    ]
    start = m.__all__.index("PDFResourceManager")
    assert m.__all__[start:start + len(names)] == names
    assert "repair_pdf" in m.__all__
    assert m.INF == 2147483647 and type(m.INF) is int
    assert m.MATRIX_IDENTITY == (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)
    assert all(type(v) is float for v in m.MATRIX_IDENTITY)
    for name, text in [("PROC_BEGIN", "{"), ("PROC_END", "}"), ("ARRAY_BEGIN", "["), ("ARRAY_END", "]"),
                       ("DICT_BEGIN", "<<"), ("DICT_END", ">>")]:
        assert m.KWD(text) is getattr(m, "KEYWORD_" + name)
    assert m.PSBaseParser(b"[").nexttoken()[1] is m.KEYWORD_ARRAY_BEGIN
    enc = m.PDFDocEncoding
    assert len(enc) == 256 and enc[0x41] == "A" and enc[0x80] == "\u2022"
    assert enc[0] == enc[0x7F] == enc[0x9F] == enc[0xAD] == "\0"


# ---------------------------------------------------------------- repair_pdf


def test_repair_pdf_inputs(tmp_path):
    import io

    data = pdfbuild.simple_pages(1).replace(b"[0 0 612 792]", b"[612 792 0 0]")
    expected = data.replace(b"[612 792 0 0]", b"[0 0 612 792]")
    assert m.repair_pdf(data) == expected
    f = io.BytesIO(b"xx" + data)
    f.seek(2)
    assert m.repair_pdf(f) == expected
    assert f.tell() == 2
    path = tmp_path / "r.pdf"
    path.write_bytes(data)
    assert m.repair_pdf(str(path)) == expected
    assert m.repair_pdf(path) == expected
    with pytest.raises(TypeError):
        m.repair_pdf(12)
    # Data is a PDF when "%PDF-" starts in its first 1,024 bytes, as readers
    # look for it; past that, or nowhere, it is refused, not returned as is.
    lead = b"x" * 1023
    assert m.repair_pdf(lead + data) == lead + expected
    for no_pdf in (b"this is not a PDF", b"", b"x" * 1024 + data, io.BytesIO(b"<html></html>")):
        with pytest.raises(ValueError, match="^Failed to repair PDF: PDF syntax error: Invalid PDF header$"):
            m.repair_pdf(no_pdf)


@pytest.mark.parametrize(
    "call",
    [
        lambda p: m.PDFDocument.from_path(p),
        lambda p: m.PDFParser(p),
        lambda p: m.PDFParser(pathlib.Path(p)),
        lambda p: m.PSBaseParser(p),
        lambda p: m.repair_pdf(p),
    ],
    ids=["from_path", "PDFParser", "PDFParser-pathlib", "PSBaseParser", "repair_pdf"],
)
def test_paths_with_a_nul_are_refused(tmp_path, call):
    # The system reads a path up to its first NUL: "secret.pdf\0/../x.pdf"
    # would open secret.pdf although the caller checked a different name.
    secret = tmp_path / "secret.pdf"
    secret.write_bytes(pdfbuild.simple_pages(1))
    with pytest.raises(ValueError, match="^embedded null byte$"):
        call(str(secret) + "\0/../uploaded.pdf")
    call(str(secret))  # the same path without the NUL opens


class FsPath:
    """A minimal os.PathLike that is neither str nor pathlib."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


PATH_FORMS = {
    "str": str,
    "bytes": os.fsencode,
    "pathlib": pathlib.Path,
    "pathlike-str": FsPath,
    "pathlike-bytes": lambda p: FsPath(os.fsencode(p)),
}


@pytest.mark.parametrize("form", PATH_FORMS.values(), ids=PATH_FORMS.keys())
def test_every_path_argument_takes_str_bytes_and_path_like(tmp_path, form):
    data = pdfbuild.text_pages(["hello"])
    source = tmp_path / "in.pdf"
    source.write_bytes(data)
    path = form(str(source))
    assert m.extract_text_from_path(path) == m.extract_text(data)
    assert len(m.extract_pages_from_path(path)) == 1
    assert m.PDFDocument.from_path(path).page_count() == 1
    assert len(m.extract_pages_with_images_from_path(path, form(str(tmp_path / "a")))) == 1
    assert len(m.extract_pages_with_images(data, form(str(tmp_path / "b")))) == 1
    m.ImageWriter(form(str(tmp_path / "c")))
    assert (tmp_path / "c").is_dir()
    if not isinstance(path, bytes):  # bytes given to a parser are the data itself
        assert m.PDFParser(path).get_path() == str(source)


PATH_CALLS = {
    "from_path": (lambda p, d: m.PDFDocument.from_path(p), "path"),
    "extract_text_from_path": (lambda p, d: m.extract_text_from_path(p), "path"),
    "extract_pages_from_path": (lambda p, d: m.extract_pages_from_path(p), "path"),
    "images_from_path": (lambda p, d: m.extract_pages_with_images_from_path(p, d), "path"),
    "images_output_dir": (lambda p, d: m.extract_pages_with_images(pdfbuild.simple_pages(1), p), "output_dir"),
    "images_from_path_output_dir": (lambda p, d: m.extract_pages_with_images_from_path(d, p), "output_dir"),
    "ImageWriter": (lambda p, d: m.ImageWriter(p), "output_dir"),
}


@pytest.mark.parametrize("call, name", PATH_CALLS.values(), ids=PATH_CALLS.keys())
def test_path_arguments_refuse_other_kinds_and_nul_bytes(tmp_path, call, name):
    good = tmp_path / "in.pdf"
    good.write_bytes(pdfbuild.simple_pages(1))
    for wrong, kind in ((5, "int"), (None, "NoneType"), (["a"], "list")):
        with pytest.raises(TypeError) as e:
            call(wrong, str(good))
        assert str(e.value) == "argument '%s': expected str, bytes or os.PathLike object, not %s" % (name, kind)
    bad = str(good) + "\0/../other.pdf"
    for form in PATH_FORMS.values():
        with pytest.raises(ValueError, match="^embedded null byte$"):
            call(form(bad), str(good))
    assert sorted(os.listdir(tmp_path)) == ["in.pdf"]


def test_file_object_whose_name_holds_a_nul_reports_no_path(tmp_path):
    import io

    data = pdfbuild.simple_pages(1)
    secret = tmp_path / "secret.pdf"
    secret.write_bytes(data)
    f = io.BytesIO(data)
    f.name = str(secret) + "\0.txt"
    parser = m.PDFParser(f)
    assert parser.get_data() == data and parser.get_path() is None


# ---------------------------------------------------------------- lifetime


def live(cls):
    return sum(1 for o in gc.get_objects() if type(o) is cls)


def test_cycles_through_the_document_are_collected():
    gc.collect()
    before_docs, before_pages, before_streams = live(m.PDFDocument), live(m.PDFPage), live(m.PDFStream)
    for _ in range(3):
        doc = open_doc(objects_doc())
        doc.getobj(8)  # holds PDFObjRef(doc, 3): doc -> cache -> dict -> ref -> doc
        doc.getobj(4)
        page = doc.get_page(0)
        page.attrs, page.resources, page.annots
        s = m.PDFStream({"k": 1}, b"", doc)
        s.attrs["self"] = s
        del doc, page, s
    gc.collect()
    assert live(m.PDFDocument) == before_docs
    assert live(m.PDFPage) == before_pages
    assert live(m.PDFStream) == before_streams


def test_hostile_nesting_ends_in_an_orderly_way():
    # A chain of references deeper than any conversion goes: the entry that
    # meets it is None, the rest of the view stays; getobj of one link works.
    chain = {10 + i: "<< /Next %d 0 R >>" % (11 + i) for i in range(700)}
    doc = open_doc(pdfbuild.simple_pages(1, page_extra="/Chain 10 0 R", extra_objects=chain))
    page = doc.get_page(0)
    assert page.attrs["Chain"] is None
    assert page.attrs["Type"] == "Page" and page.attrs["MediaBox"] == [0, 0, 612, 792]
    assert page.resources == {}  # references are not followed here
    assert doc.getobj(10)["Next"].objid == 11
    # Python containers that contain themselves do not convert.
    loop = []
    loop.append(loop)
    with pytest.raises(ValueError):
        m.PDFStream({"Loop": loop}, b"")


def test_streams_convert_back_to_core_objects():
    import zlib

    doc = open_doc(pdfbuild.simple_pages(1))
    packed = zlib.compress(b"payload")
    inner = m.PDFStream({"Filter": m.LIT("FlateDecode")}, packed, doc)
    # A stream is accepted as a value of another stream's dictionary.
    outer = m.PDFStream({"Inner": inner, "List": [inner]}, b"", doc)
    assert outer.attrs["Inner"] is inner
    # Changing the Python dict leaves the core dictionary as built.
    inner.attrs["Filter"] = None
    assert inner.get_data() == b"payload"
