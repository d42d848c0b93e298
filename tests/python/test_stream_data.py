"""What a page's streams hold reaches the text: a stream's extent checked
against its "endstream" (one warning when /Length is wrong), content
streams that meet without white space between two operators, offsets that
land on the white space before their token, and a filter the library does
not decode or an image filter in a content stream (the data is left out,
with one warning naming the filter; a /Crypt step is passed over)."""
import warnings
import zlib

import pytest

import _marlven as m
import pdfbuild

FONT = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
LENGTH_WARNING = "stream 4: /Length does not match 'endstream'; read up to 'endstream'"


def page(contents, extra=None):
    objs = {1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 5 0 R >> >> "
               "/Contents %s >>" % contents,
            5: FONT}
    objs.update(extra or {})
    return pdfbuild.build(objs)


def text_and_warnings(data):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        text = m.extract_text(data)
    return text.split(), [str(w.message) for w in caught]


DATA = b"BT\n20 150 Td\n/F1 12 Tf\n(first string) Tj\neendstream\n0 -50 Td\n(second string) Tj\nET"
PLAIN = DATA.replace(b"eendstream\n", b"")
COMMENTED = DATA.replace(b"eendstream\n", b"% see endstream\n")


@pytest.mark.parametrize("data, length, warned", [
    (DATA, len(DATA), False),
    (DATA, len(DATA) - 12, True),       # ends inside the data, before a word ending in "endstream"
    (DATA, len(DATA) + 40, True),
    (PLAIN, len(PLAIN) - 12, True),
    (PLAIN, None, True),
    # Right, then far more white space than a miscount; "endstream" in a comment before.
    (COMMENTED + b"\n" * 200, len(COMMENTED), False),
], ids=["right", "too_short", "too_long", "too_short_plain", "missing", "right_then_white_space"])
def test_stream_extent_follows_endstream(data, length, warned):
    dict_body = b"" if length is None else b"/Length %d" % length
    obj = b"<< " + dict_body + b" >>\nstream\n" + data + b"\nendstream"
    words, caught = text_and_warnings(page("4 0 R", {4: obj}))
    assert words == ["first", "string", "second", "string"]
    assert caught == ([LENGTH_WARNING] if warned else [])


A_NOET = "BT 20 50 Td /F1 12 Tf (Hello, world!) Tj"
B = "BT 20 100 Td /F1 16 Tf (Goodbye, world!) Tj ET"


@pytest.mark.parametrize("first, second", [
    (A_NOET + " ET", B),
    (A_NOET, B),                                      # "... Tj" then "BT ...": two operators
    (A_NOET + "\n", B),
    (A_NOET, "0 50 Td (Goodbye, world!) Tj ET"),
    ("BT 20 50 Td /F1 12 Tf (Hello, world!) T", "j " + B),   # one operator split in two
])
def test_content_streams_meet_at_a_token_boundary(first, second):
    data = page("[6 0 R 7 0 R]", {6: pdfbuild.stream("", first), 7: pdfbuild.stream("", second)})
    words, caught = text_and_warnings(data)
    assert sorted(words) == sorted(["Hello,", "world!", "Goodbye,", "world!"])
    assert caught == []


RAW = zlib.compress(b"BT /F1 12 Tf 20 100 Td (hidden by the filter) Tj ET", 9)[2:]
STORED = b"BT /F1 12 Tf 20 100 Td (Stored) Tj ET"


@pytest.mark.parametrize("filters, data, named", [
    (b"/BrotliDecode", RAW, "filter /BrotliDecode"),
    (b"[/FlateDecode /BrotliDecode]", zlib.compress(RAW), "filter /BrotliDecode"),
    # Bytes that would read as content are left out all the same, and so
    # is a content stream under an image filter.
    (b"/BrotliDecode", STORED, "filter /BrotliDecode"),
    (b"/DCTDecode", STORED, "filter /DCTDecode"),
    (b"[/FlateDecode /JPXDecode]", zlib.compress(STORED), "filter /JPXDecode"),
    # An element that is not a name names no filter the library runs.
    (b"[/FlateDecode 5]", zlib.compress(STORED), "a filter that is not a name"),
], ids=["alone", "after_flate", "readable", "image_filter", "image_filter_after_flate", "not_a_name"])
def test_unknown_filter_named_once(filters, data, named):
    obj = b"<< /Length %d /Filter %s >>\nstream\n" % (len(data), filters) + data + b"\nendstream"
    words, caught = text_and_warnings(page("[4 0 R 4 0 R]", {4: obj}))
    assert words == []
    assert caught == ["stream 4: %s is not supported; its data is left out" % named]


def test_crypt_step_passed_over():
    """A /Crypt step is the security handler's: the rest of the chain is
    decoded."""
    data = zlib.compress(STORED)
    obj = b"<< /Length %d /Filter [/Crypt /FlateDecode] >>\nstream\n" % len(data) + data + b"\nendstream"
    assert text_and_warnings(page("4 0 R", {4: obj})) == (["Stored"], [])


def test_image_filters_pass_without_a_word():
    image = b"<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray " \
            b"/BitsPerComponent 8 /Filter /DCTDecode /Length 3 >>\nstream\nabc\nendstream"
    content = pdfbuild.stream("", "q 10 0 0 10 0 0 cm /Im Do Q BT /F1 12 Tf 20 100 Td (seen) Tj ET")
    data = pdfbuild.build({
        1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 5 0 R >> "
           "/XObject << /Im 6 0 R >> >> /Contents 4 0 R >>",
        4: content, 5: FONT, 6: image})
    assert text_and_warnings(data) == (["seen"], [])
