"""The converter classes and TagExtractor: the file objects they write to,
their arguments and errors, the documents they write, and garbage
collection through the file object."""

import gc
import inspect
import io
import math
import weakref

import pytest

import _marlven as m
import pdfbuild

FONT = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
XML_HEAD = b'<?xml version="1.0" encoding="utf-8" ?>\n<pages>\n'
HTML_HEAD = b'<html><head>\n<meta http-equiv="Content-Type" content="text/html; charset=utf-8">\n</head><body>\n'


def text_page(text="Hi", laparams=True):
    """An analysed (or raw) page holding `text` in Helvetica 12 at 72 700."""
    data = pdfbuild.build(
        {
            1: "<< /Type /Catalog /Pages 2 0 R >>",
            2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
            "/Contents 5 0 R >>",
            4: FONT,
            5: pdfbuild.stream("", "BT /F1 12 Tf 72 700 Td (%s) Tj ET" % text),
        }
    )
    doc = m.PDFDocument(data)
    return m.process_page(doc, doc.get_page(0), laparams=m.LAParams() if laparams else None)


class Recorder:
    """A file object that records its calls; `result` is what write returns."""

    def __init__(self, result=None, flush=True):
        self.writes = []
        self.flushes = 0
        self.result = result
        if flush:
            self.flush = self._flush

    def write(self, data):
        self.writes.append(data)
        return self.result

    def _flush(self):
        self.flushes += 1


# ---------------------------------------------------------------- file objects


@pytest.mark.parametrize(
    "target, written",
    [
        (io.BytesIO(), lambda f: f.getvalue()),
        # A text stream gets str.
        (io.StringIO(), lambda f: f.getvalue().encode()),
        (Recorder(result=None), lambda f: b"".join(f.writes)),
        (Recorder(result=0), lambda f: b"".join(f.writes)),
        (Recorder(flush=False), lambda f: b"".join(f.writes)),
    ],
    ids=["bytesio", "stringio", "returns_none", "returns_zero", "no_flush"],
)
def test_file_objects(target, written):
    page = text_page()
    conv = m.XMLConverter(None, target)
    assert conv._receive_layout(page) is None
    assert conv.close() is None
    out = written(target)
    assert out.startswith(XML_HEAD + b'<page id="3"') and out.endswith(b"</page>\n</pages>\n")
    if isinstance(target, Recorder) and "flush" in vars(target):
        assert target.flushes == 1


ALL_CONVERTERS = (m.TextConverter, m.XMLConverter, m.HTMLConverter, m.HOCRConverter)


class FailOn(Recorder):
    """Raises `exc` from the write numbered `at` (0 based) and from none other."""

    def __init__(self, exc, at):
        super().__init__()
        self.exc, self.at, self.calls = exc, at, 0

    def write(self, data):
        self.calls += 1
        if self.calls - 1 == self.at:
            raise self.exc
        return super().write(data)


@pytest.mark.parametrize("exc", [KeyboardInterrupt(), SystemExit(3), ValueError("disk full"), OSError(28, "full")])
@pytest.mark.parametrize("cls", ALL_CONVERTERS)
def test_write_errors_reach_the_caller_and_the_converter_goes_on(cls, exc):
    page = text_page()
    # The plain-text converter writes nothing at construction; the others their head.
    first_page = 0 if cls is m.TextConverter else 1
    f = FailOn(exc, first_page)
    conv = cls(None, f)
    with pytest.raises(type(exc)) as e:
        conv._receive_layout(page)
    assert e.value is exc
    # Still usable: the next page and the close go out.
    conv._receive_layout(page)
    conv.close()
    assert len(f.writes) == (1 if cls is m.TextConverter else 3) and f.flushes == 1
    if cls is not m.TextConverter:
        # A head that fails raises from the constructor.
        with pytest.raises(type(exc)):
            cls(None, FailOn(exc, 0))


def test_flush_and_missing_write_raise():
    class RaisingFlush:
        def write(self, data):
            pass

        def flush(self):
            raise OSError("flush failed")

    for cls in ALL_CONVERTERS:
        conv = cls(None, RaisingFlush())
        conv._receive_layout(text_page())
        with pytest.raises(OSError, match="flush failed"):
            conv.close()
    with pytest.raises(AttributeError, match="write"):
        m.XMLConverter(None, object())
    f = FailOn(KeyboardInterrupt(), 0)
    t = m.TagExtractor(None, f)
    with pytest.raises(KeyboardInterrupt):
        t.begin_tag("P", None)
    t.end_tag()
    assert f.calls == 2 and f.writes == [b"</P>"]


def test_one_write_per_piece_and_none_for_empty():
    f = Recorder()
    conv = m.TextConverter(None, f)
    conv.close()
    assert f.writes == [] and f.flushes == 1
    conv._receive_layout(text_page())
    assert f.writes == [b"Hi\n\n\x0c"]
    for cls, pieces in [(m.XMLConverter, 3), (m.HTMLConverter, 3), (m.HOCRConverter, 3)]:
        f = Recorder()
        conv = cls(None, f)
        conv._receive_layout(text_page())
        conv.close()
        # The head, the page, the closing text.
        assert len(f.writes) == pieces, cls


def test_write_calling_back_is_refused():
    seen = []

    class Reentrant(Recorder):
        def write(self, data):
            super().write(data)
            if not hasattr(self, "conv"):
                return  # the head, written while constructing
            try:
                self.conv._receive_layout(page)
            except RuntimeError as e:
                seen.append(str(e))

    page = text_page()
    for cls in (m.TextConverter, m.XMLConverter, m.HTMLConverter, m.HOCRConverter):
        f = Reentrant()
        conv = cls(None, f)
        f.conv = conv
        conv._receive_layout(page)
    assert seen == ["Already borrowed"] * 4
    f = Reentrant()
    t = m.TagExtractor(None, f)

    def write(data):
        try:
            t.begin_tag("X", None)
        except RuntimeError as e:
            seen.append(str(e))

    f.write = write
    t.begin_tag("P", None)
    assert seen[-1] == "Already borrowed"


def test_cycle_through_the_file_object_is_collected():
    class Sink(io.BytesIO):
        pass

    refs = []
    for make in (
        lambda f: m.TextConverter(None, f),
        lambda f: m.XMLConverter(None, f),
        lambda f: m.HTMLConverter(None, f),
        lambda f: m.HOCRConverter(None, f),
        lambda f: m.TagExtractor(None, f),
    ):
        f = Sink()
        f.conv = make(f)
        refs.append(weakref.ref(f))
        del f
    gc.collect()
    assert [r() for r in refs] == [None] * 5


# ---------------------------------------------------------------- converter arguments and documents


def render(cls, page=None, **kw):
    f = io.BytesIO()
    conv = cls(None, f, **kw)
    if page is not None:
        conv._receive_layout(page)
    return f.getvalue(), conv, f


def test_docs_and_signatures():
    assert m.XMLConverter.__doc__.splitlines()[0] == "XMLConverter for converting layout to XML."
    assert str(inspect.signature(m.XMLConverter)) == (
        "(rsrcmgr, outfp, codec='utf-8', pageno=1, laparams=None, stripcontrol=False, imagewriter=None)"
    )
    assert str(inspect.signature(m.HTMLConverter)).startswith("(rsrcmgr, outfp, codec='utf-8', pageno=1,")
    assert m.TagExtractor.__doc__.splitlines()[0] == "TagExtractor for extracting marked content tags."
    assert str(inspect.signature(m.TagExtractor.begin_tag)) == "(self, /, tag, _props)"
    assert m.__all__[m.__all__.index("LTAnno") + 1 :][:5] == [
        "TextConverter",
        "HTMLConverter",
        "XMLConverter",
        "HOCRConverter",
        "TagExtractor",
    ]


@pytest.mark.parametrize(
    "call, exc, text",
    [
        (lambda: m.XMLConverter(None, io.BytesIO(), pageno=2**31), OverflowError, "pageno"),
        (lambda: m.HTMLConverter(None, io.BytesIO(), pagemargin=-(2**31) - 1), OverflowError, "pagemargin"),
        (lambda: m.HTMLConverter(None, io.BytesIO(), debug=2**40), OverflowError, "debug"),
        (lambda: m.XMLConverter(None, io.BytesIO(), codec=None), TypeError, "argument 'codec': "),
        (lambda: m.XMLConverter(None, io.BytesIO(), stripcontrol=1), TypeError, "argument 'stripcontrol': "),
        (lambda: m.TextConverter(None, io.BytesIO(), laparams={}), TypeError, "argument 'laparams': "),
        (lambda: m.HTMLConverter(None, io.BytesIO(), scale="x"), TypeError, "argument 'scale': "),
        (lambda: m.HTMLConverter(None, io.BytesIO(), text_colors=[]), TypeError, "argument 'text_colors': "),
        (lambda: m.XMLConverter(None), TypeError, "outfp"),
        (lambda: m.XMLConverter(None, io.BytesIO(), nope=1), TypeError, "nope"),
        (lambda: m.XMLConverter(None, io.BytesIO(), "utf-8", 1, None, False, None, 8), TypeError, ""),
        (lambda: m.XMLConverter(None, io.BytesIO())._receive_layout("page"), TypeError, "argument 'ltpage': "),
        (lambda: m.XMLConverter(None, io.BytesIO())._receive_layout(), TypeError, "ltpage"),
        (lambda: m.TagExtractor(None, io.BytesIO(), codec=1), TypeError, "argument 'codec': "),
        (lambda: m.TagExtractor(None, io.BytesIO()).write(b"x"), TypeError, "argument 'text': "),
        (lambda: m.TagExtractor(None, io.BytesIO()).begin_tag("P"), TypeError, "_props"),
        (lambda: m.TagExtractor(None, io.BytesIO()).begin_tag(5, None), TypeError, "tag: expected str or PSLiteral, got int"),
    ],
)
def test_argument_errors(call, exc, text):
    with pytest.raises(exc) as e:
        call()
    assert text in str(e.value)


def test_invalid_laparams_refused_before_writing():
    f = io.BytesIO()
    with pytest.raises(BaseException) as e:
        m.XMLConverter(None, f, laparams=m.LAParams(boxes_flow=math.nan))
    assert "boxes_flow should be None, or a number between -1 and +1" in str(e.value)
    assert f.getvalue() == b""


def test_colour_maps_and_options():
    page = text_page()
    frame = b'<span style="position:absolute; border: gray 1px solid; left:0px; top:50px; width:612px; height:792px;">'
    out, _, _ = render(m.HTMLConverter, page)
    assert frame in out and b"border: cyan" not in out
    assert render(m.HTMLConverter, page, debug=-1)[0] == out
    out, _, _ = render(m.HTMLConverter, page, scale=1.5, debug=1)
    assert b"border: gray 1px solid; left:0px; top:75px; width:918px; height:1188px;" in out
    assert b"border: cyan" in out and b"color:blue" in out
    out, _, _ = render(m.HTMLConverter, page, debug=1, text_colors={"char": "red"})
    assert b"border: cyan" in out and b"color:blue" not in out
    out, _, _ = render(m.HTMLConverter, page, rect_colors={})
    assert b"border: gray" not in out
    f = io.BytesIO()
    with pytest.raises(TypeError, match="argument 'rect_colors': "):
        m.HTMLConverter(None, f, rect_colors={"page": 1})
    assert f.getvalue() == HTML_HEAD


def test_closing_texts():
    out, conv, f = render(m.XMLConverter, codec="")
    assert out == b'<?xml version="1.0" ?>\n<pages>\n'
    conv.close()
    conv.close()
    assert f.getvalue().endswith(b"</pages>\n</pages>\n")
    _, conv, f = render(m.HTMLConverter, text_page(), pageno=1)
    conv._receive_layout(text_page())
    conv.close()
    assert f.getvalue().endswith(
        b'<div style="position:absolute; top:0px;">Page: <a href="#1">1</a>, <a href="#2">2</a></div>\n'
        b"</body></html>\n"
    )
    _, conv, f = render(m.HOCRConverter, text_page(laparams=False))
    conv.close()
    out = f.getvalue()
    # The raw page ends with a character: its word is inside the page.
    assert out.index(b">Hi</span>") < out.index(b"</div>\n<!-- comment")
    # pageno=2**31-1 is accepted and counts on without overflow.
    _, conv, f = render(m.HTMLConverter, text_page(), pageno=2**31 - 1)
    conv.close()
    assert f.getvalue().endswith(b"Page: </div>\n</body></html>\n")


# ---------------------------------------------------------------- TagExtractor


@pytest.mark.parametrize(
    "calls, out",
    [
        ([("begin_tag", "P", {"MCID": 1}), ("end_tag",)], b"<P></P>"),
        ([("begin_tag", "A&B", None)], b"<A&amp;B>"),
        ([("end_tag",)], b""),
        ([("do_tag", "Artifact", None), ("end_tag",)], b"<Artifact>"),
        ([("begin_tag", "S", None), ("do_tag", "Artifact", None), ("end_tag",)], b"<S><Artifact></S>"),
        ([("write", "<x>")], b"<x>"),
        ([("begin_tag", m.LIT("Lit"), None), ("end_tag",)], b"<Lit></Lit>"),
        ([("begin_tag", type("N", (), {"name": b"By\xfftes"})(), None)], "<By\ufffdtes>".encode()),
        ([("close",), ("close",)], b""),
    ],
)
def test_tag_extractor(calls, out):
    f = Recorder()
    t = m.TagExtractor(None, f)
    for name, *args in calls:
        assert getattr(t, name)(*args) is None
    assert b"".join(f.writes) == out


def test_tag_extractor_pageno():
    t = m.TagExtractor(None, io.BytesIO())
    assert t.pageno() == 0
    t.increment_pageno()
    t.increment_pageno()
    assert t.pageno() == 2


# ---------------------------------------------------------------- encodings


MARKUP_CONVERTERS = (m.XMLConverter, m.HTMLConverter, m.HOCRConverter)


def named_encoding(cls, head):
    """The encoding the head of `cls`'s output names."""
    import re

    pattern = {
        m.XMLConverter: r'encoding="([^"]+)"',
        m.HTMLConverter: r"charset=([^\"]+)\"",
        m.HOCRConverter: r"charset=([^']+)' />",
    }[cls]
    return re.search(pattern, head).group(1)


@pytest.mark.parametrize(
    "codec, named",
    [
        ("utf-8", "utf-8"),
        ("UTF8", "utf-8"),
        ("iso-8859-1", "iso-8859-1"),
        ("latin-1", "iso-8859-1"),
        ("utf-16", "utf-16"),
        ("utf_16_le", "utf-16-le"),
        ("cp1252", "cp1252"),
        ("ascii", "ascii"),
        ("mac_roman", "macintosh"),
    ],
)
@pytest.mark.parametrize("cls", MARKUP_CONVERTERS)
def test_markup_is_written_in_the_encoding_it_names(cls, codec, named):
    f = io.BytesIO()
    conv = cls(None, f, codec=codec)
    conv._receive_layout(text_page("caf\\351 \\(\\)"))
    conv.close()
    data = f.getvalue()
    text = data.decode(codec)
    # One encoder for the whole document: a byte order mark comes once at most.
    assert "\ufeff" not in text and named_encoding(cls, text) == named
    # Characters the encoding lacks are character references.
    assert ("&#216;" if codec == "ascii" else "\u00d8") in text
    if cls is m.XMLConverter:
        etree = pytest.importorskip("lxml.etree")
        root = etree.fromstring(data)
        assert "".join(t.text or "" for t in root.iter("text")).startswith("caf\u00d8")


def xml_text(data, encoding=None):
    """The character data of an XML document without white space, read by
    expat from bytes (its declaration, or UTF-8 without one)."""
    import xml.parsers.expat

    parser = xml.parsers.expat.ParserCreate(encoding)
    parts = []
    parser.CharacterDataHandler = parts.append
    parser.Parse(data, True)
    return "".join("".join(parts).split())


@pytest.mark.parametrize("codec, declared", [
    ("utf-8", None), ("UTF8", None), ("utf-16", "utf-16"), ("latin-1", "iso-8859-1"),
    ("iso-8859-1", "iso-8859-1"), ("us-ascii", "ascii"),
])
@pytest.mark.parametrize("cls", [m.XMLConverter, m.HOCRConverter])
def test_xml_outputs_parse_in_every_codec(cls, codec, declared):
    # An XML reader takes the bytes as they are: a codec other than UTF-8
    # is declared first (hOCR included), and the hOCR Content-Type names the
    # same encoding.
    f = io.BytesIO()
    conv = cls(None, f, codec=codec)
    conv._receive_layout(text_page("caf\\351 <&>"))
    conv.close()
    data = f.getvalue()
    text = data.decode(codec)
    first = text.lstrip("\ufeff").split("\n", 1)[0]
    if declared is None:
        assert not first.startswith("<?xml") if cls is m.HOCRConverter else 'encoding="utf-8"' in first
    else:
        assert first.startswith('<?xml version="1.0" encoding="%s"' % declared)
    if cls is m.HOCRConverter:
        assert named_encoding(cls, text) == (declared or "utf-8")
    assert "caf\u00d8<&>" in xml_text(data)
    etree = pytest.importorskip("lxml.etree")
    root = etree.fromstring(data)
    assert "caf\u00d8<&>" in "".join("".join(root.itertext()).split())


@pytest.mark.parametrize("cls", [m.XMLConverter, m.HOCRConverter])
def test_text_stream_without_encoding_declares_the_codec_respelt(cls):
    # io.StringIO names no encoding: the codec is declared in the spelling
    # markup readers know, the same as for bytes, so the text, once encoded
    # in it, parses.
    f = io.StringIO()
    conv = cls(None, f, codec="latin-1")
    conv._receive_layout(text_page("caf\\351"))
    conv.close()
    out = f.getvalue()
    assert out.startswith('<?xml version="1.0" encoding="iso-8859-1"')
    assert "caf\u00d8" in xml_text(out.encode("latin-1"))
    etree = pytest.importorskip("lxml.etree")
    assert "caf\u00d8" in "".join("".join(etree.fromstring(out.encode("latin-1")).itertext()).split())


@pytest.mark.parametrize("codec", ["hex", "base64", "zlib", "rot13", "bz2", "undefined"])
@pytest.mark.parametrize("cls", MARKUP_CONVERTERS)
@pytest.mark.parametrize("stream", [io.BytesIO, io.StringIO])
def test_codecs_that_cannot_write_markup_are_refused_at_construction(cls, codec, stream):
    f = stream()
    with pytest.raises(LookupError) as info:
        cls(None, f, codec=codec)
    try:
        "".encode(codec, "xmlcharrefreplace")
    except LookupError as python:
        # Not a text encoding: Python's own words.
        assert str(info.value) == str(python)
    except UnicodeError as python:
        # A text encoding that cannot write character references.
        assert str(info.value) == f"'{codec}' cannot write markup: {python}"
    assert f.getvalue() in (b"", "")


@pytest.mark.parametrize("codec", ["punycode", "unicode_escape", "raw_unicode_escape", "idna", "utf-7", "UTF7"])
@pytest.mark.parametrize("cls", MARKUP_CONVERTERS)
@pytest.mark.parametrize("stream", [io.BytesIO, io.StringIO])
def test_codecs_no_markup_reader_reads_are_refused_at_construction(cls, codec, stream):
    f = stream()
    with pytest.raises(LookupError) as info:
        cls(None, f, codec=codec)
    assert str(info.value) == f"'{codec}' cannot write markup: no XML or HTML reader reads it"
    assert f.getvalue() in (b"", "")
    # The plain-text converter writes UTF-8 whatever the codec.
    m.TextConverter(None, stream(), codec=codec)


@pytest.mark.parametrize("cls", MARKUP_CONVERTERS)
@pytest.mark.parametrize("codec", ["utf-8-sig", "UTF_8_SIG"])
def test_utf8_with_a_byte_order_mark_is_declared_utf8(cls, codec):
    f = io.BytesIO()
    conv = cls(None, f, codec=codec)
    conv._receive_layout(text_page("caf\\351 <&>"))
    conv.close()
    data = f.getvalue()
    # One mark, at the start; the head names the encoding readers know.
    assert data.startswith(b"\xef\xbb\xbf") and data.count(b"\xef\xbb\xbf") == 1
    text = data.decode("utf-8-sig")
    assert named_encoding(cls, text) == "utf-8"
    if cls is not m.HTMLConverter:
        assert "caf\u00d8<&>" in xml_text(data)
        etree = pytest.importorskip("lxml.etree")
        assert "caf\u00d8<&>" in "".join("".join(etree.fromstring(data).itertext()).split())
    # A text stream of that encoding declares it the same way.
    out = io.TextIOWrapper(io.BytesIO(), encoding="utf-8-sig")
    conv = cls(None, out, codec="utf-8")
    conv.close()
    out.flush()
    assert named_encoding(cls, out.buffer.getvalue().decode("utf-8-sig")) == "utf-8"


def test_text_streams_get_str_and_their_encoding_is_named(tmp_path):
    page = text_page("caf\\351")
    for cls in ALL_CONVERTERS:
        f = io.StringIO()
        conv = cls(None, f, codec="utf-16")
        conv._receive_layout(page)
        conv.close()
        assert "\u00d8" in f.getvalue()
        if cls is not m.TextConverter:
            # No encoding of its own: the codec asked for is named.
            assert named_encoding(cls, f.getvalue()) == "utf-16"
    # A file opened with "w": its own encoding is named, and what it lacks
    # becomes character references.
    for encoding, named in [("latin-1", "iso-8859-1"), ("ascii", "ascii")]:
        for cls in MARKUP_CONVERTERS:
            path = tmp_path / "out.txt"
            with open(path, "w", encoding=encoding) as f:
                conv = cls(None, f, codec="utf-8")
                conv._receive_layout(page)
                conv.close()
            out = path.read_text(encoding)
            assert named_encoding(cls, out) == named
            assert ("&#216;" if encoding == "ascii" else "\u00d8") in out
    with open(tmp_path / "t.txt", "w", encoding="latin-1") as f:
        t = m.TagExtractor(None, f)
        t.write("caf\u00d8")
    assert (tmp_path / "t.txt").read_text("latin-1") == "caf\u00d8"
    # The plain-text converter writes UTF-8 bytes whatever the codec.
    f = io.BytesIO()
    conv = m.TextConverter(None, f, codec="latin-1")
    conv._receive_layout(page)
    assert f.getvalue().startswith("caf\u00d8".encode())
    with pytest.raises(LookupError):
        m.XMLConverter(None, io.BytesIO(), codec="no-such-codec")
