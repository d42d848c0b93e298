"""Files whose cross-reference data does not match their bytes read whole:
objects are found by their headers, object streams and the catalog by
scanning, the encryption of a lost chain too; objects an update deleted stay
deleted; of two versions of an object the newer wins."""
import io
import re
import struct
import warnings

import pytest

import _marlven
import pdfbuild

pikepdf = pytest.importorskip("pikepdf")

TEXTS = ["alpha page", "beta page", "gamma page"]
SCANNED = "the cross-reference data does not match the file; objects were found by scanning it"


def packed(data, **save):
    """`data` rewritten with object streams and a cross-reference stream."""
    out = io.BytesIO()
    with pikepdf.open(io.BytesIO(data)) as pdf:
        pdf.save(out, object_stream_mode=pikepdf.ObjectStreamMode.generate, **save)
    return out.getvalue()


def damage(data, kind):
    if kind == "junk":
        return b"Content-Type: application/pdf\r\n" + b"x" * 40 + b"\r\n" + data
    if kind == "shift":
        i = data.index(b"\n") + 1
        return data[:i] + b"%\n" + data[i:]
    mt = re.compile(rb"startxref\s+(\d+)").match(data, data.rfind(b"startxref"))
    if kind == "startxref":
        return data[:mt.start(1)] + b"0".rjust(len(mt.group(1))) + data[mt.end(1):]
    at = int(mt.group(1))
    return data[:at] + b"    " + data[at + 4:]  # the xref keyword or the stream's header


def words(text):
    return text.split()


@pytest.mark.parametrize("kind", ["junk", "shift", "startxref", "xrefword"])
@pytest.mark.parametrize("layout", ["classic", "packed"])
def test_damaged_copies_read_as_their_original(kind, layout):
    original = pdfbuild.text_pages(TEXTS)
    if layout == "packed":
        original = packed(original)
    want = words(_marlven.extract_text(original))
    assert want == "alpha page beta page gamma page".split()
    assert words(_marlven.extract_text(damage(original, kind))) == want
    doc = _marlven.PDFDocument(damage(original, kind))
    assert doc.page_count() == 3


def test_encrypted_packed_copy_asks_for_its_password():
    # Without a trailer keyword, the encryption comes from the last
    # cross-reference stream's dictionary.
    data = damage(packed(pdfbuild.text_pages(TEXTS), encryption=pikepdf.Encryption(owner="o", user="u", R=4)),
                  "startxref")
    assert b"trailer" not in data
    assert words(_marlven.extract_text(data, password="u")) == "alpha page beta page gamma page".split()
    with pytest.raises(Exception):
        _marlven.extract_text(data)


@pytest.mark.parametrize("revision", [3, 4, 6])
def test_encryption_of_a_cross_reference_stream_whose_header_is_lost(revision):
    # The only /Encrypt is in the cross-reference stream's dictionary, and
    # that stream's object header is blanked: the scan still reads it.
    encryption = pikepdf.Encryption(user="", owner="o", R=revision, aes=revision != 3, metadata=revision != 3)
    data = damage(packed(pdfbuild.text_pages(TEXTS), encryption=encryption), "xrefword")
    assert b"trailer" not in data
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert words(_marlven.extract_text(data)) == "alpha page beta page gamma page".split()
    assert [str(w.message) for w in caught] == [SCANNED]


def test_misplaced_entries_and_deleted_objects():
    data = pdfbuild.text_pages(TEXTS)
    # Page 10's entry holds the offset of object 11 (its content stream).
    at = {n: data.index(b"\n%d 0 obj" % n) + 1 for n in (10, 11)}
    wrong = data.replace(b"%010d 00000 n" % at[10], b"%010d 00000 n" % at[11])
    assert wrong != data
    assert words(_marlven.extract_text(wrong)) == words(_marlven.extract_text(data))
    assert _marlven.PDFDocument(wrong).xref_fallbacks == [False]

    # An update frees the font (object 3): it stays deleted, though its
    # header is still in the file.
    table = data.rindex(b"\nxref\n") + 1
    freed = data + (b"xref\n0 1\n0000000000 65535 f \n3 1\n0000000000 00001 f \n"
                    b"trailer\n<< /Size 16 /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (table, len(data)))
    freed = freed.replace(b"%010d 00000 n" % data.index(b"3 0 obj"), b"0000000000 00000 f")
    doc = _marlven.PDFDocument(freed)
    with pytest.raises(ValueError):
        doc.getobj(3)


def test_catalog_found_when_the_trailer_root_is_wrong():
    data = pdfbuild.text_pages(TEXTS).replace(b"/Root 1 0 R", b"/Root 9 0 R")
    doc = _marlven.PDFDocument(data)
    assert doc.page_count() == 3
    assert doc.xref_fallbacks == [False, True]
    assert words(_marlven.extract_text(data)) == "alpha page beta page gamma page".split()


def overflowing_index(members=258):
    """Catalog, page tree and page packed after `members` other objects in
    object stream 5, listed by a cross-reference stream whose one-byte index
    field wraps past 255."""
    objs = [(10 + i, b"<< /Dummy %d >>" % (10 + i)) for i in range(members)]
    objs += [(1, b"<< /Type /Catalog /Pages 2 0 R >>"), (2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
             (3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources"
                 b" << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>")]
    head, body = [], b""
    for num, obj in objs:
        head.append(b"%d %d" % (num, len(body)))
        body += obj + b"\n"
    head = b" ".join(head) + b"\n"
    out = bytearray(b"%PDF-1.7\n")
    at = {4: len(out)}
    out += b"4 0 obj\n" + pdfbuild.stream("", "BT /F1 18 Tf 20 100 Td (Hello object stream) Tj ET") + b"\nendobj\n"
    at[5] = len(out)
    out += b"5 0 obj\n" + pdfbuild.stream("/Type /ObjStm /N %d /First %d" % (len(objs), len(head)), head + body)
    out += b"\nendobj\n"
    at[6] = len(out)
    index = {num: i for i, (num, _) in enumerate(objs)}
    rows = b""
    for n in range(10 + members):
        if n in at:
            rows += struct.pack(">BHB", 1, at[n], 0)
        elif n in index:
            rows += struct.pack(">BHB", 2, 5, index[n] & 0xFF)
        else:
            rows += struct.pack(">BHB", 0, 0, 0)
    out += b"6 0 obj\n" + pdfbuild.stream("/Type /XRef /Size %d /W [1 2 1] /Root 1 0 R" % (10 + members), rows)
    out += b"\nendobj\nstartxref\n%d\n%%%%EOF\n" % at[6]
    return bytes(out)


def test_object_stream_members_found_by_number():
    data = overflowing_index()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        doc = _marlven.PDFDocument(data)
        assert sorted(doc.getobj(1)) == ["Pages", "Type"]
        assert len(doc.get_pages()) == 1
        assert _marlven.extract_text(data).strip() == "Hello object stream"


@pytest.mark.parametrize("kind", ["junk", "shift", "startxref"])
@pytest.mark.parametrize("mode", ["disable", "generate"])
def test_linearized_encrypted_copy_keeps_its_encryption(kind, mode):
    # Only the first-page section of a linearized file names Encrypt. Bytes
    # before the header are no damage: every section's offsets count from
    # it, and the file reads as they say, without scanning.
    out = io.BytesIO()
    with pikepdf.open(io.BytesIO(pdfbuild.text_pages(TEXTS))) as pdf:
        pdf.save(out, linearize=True, encryption=pikepdf.Encryption(owner="o", user="", R=4),
                 object_stream_mode=getattr(pikepdf.ObjectStreamMode, mode))
    data = damage(out.getvalue(), kind)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert words(_marlven.extract_text(data)) == "alpha page beta page gamma page".split()
    assert [str(w.message) for w in caught] == ([] if kind == "junk" else [SCANNED])


def test_exact_table_without_root_says_nothing():
    # Nothing was recovered; that no page is read is the one thing told.
    data = pdfbuild.build({1: "<< /Foo 1 >>"}).replace(b" /Root 1 0 R", b"")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert _marlven.extract_text(data) == ""
        assert _marlven.PDFDocument(data).getobj(1) == {"Foo": 1}
    assert [str(w.message) for w in caught] == ["no page can be read: the page tree gives none and no page object was found"]
