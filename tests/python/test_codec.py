import array
import threading

import pytest

import _marlven as m


def lzw_encode(data, early):
    """A plain LZW encoder: clear code first, codes widened under `early`."""
    out, acc, nbits = bytearray(), 0, 0

    def put(code, width):
        nonlocal acc, nbits
        acc = (acc << width) | code
        nbits += width
        while nbits >= 8:
            out.append((acc >> (nbits - 8)) & 0xFF)
            nbits -= 8

    table, nxt = {bytes([i]): i for i in range(256)}, 258

    def width():
        n = max(nxt, 259) - 1 + early
        w = 9
        while w < 12 and n >= (1 << w):
            w += 1
        return w

    put(256, 9)
    w = b""
    for c in data:
        wc = w + bytes([c])
        if wc in table:
            w = wc
            continue
        put(table[w], width())
        table[wc] = nxt
        nxt += 1
        w = bytes([c])
    if w:
        put(table[w], width())
    put(257, width())
    if nbits:
        out.append((acc << (8 - nbits)) & 0xFF)
    return bytes(out)


@pytest.mark.parametrize(
    "fn, data, expected",
    [
        (m.rldecode, b"\x02abc\x80x", b"abc"),
        (m.rldecode, b"\x81y", b"y" * 128),
        (m.ascii85decode, b"<~9jqo^~>", b"Man "),
        (m.ascii85decode, b"!!z!!!", bytes(8)),
        (m.asciihexdecode, b"61 62>", b"ab"),
        (m.asciihexdecode, b"6", b"\x60"),
        (m.lzwdecode, bytes.fromhex("800B6050220C0C8501"), b"-----A---B"),
    ],
)
def test_decoders(fn, data, expected):
    assert fn(data) == expected
    # Any buffer of unsigned bytes will do, by position or by keyword.
    assert fn(bytearray(data)) == expected
    assert fn(data=memoryview(data)) == expected
    assert fn(array.array("B", data)) == expected


def test_decoders_refuse_non_buffers():
    for fn in (m.rldecode, m.lzwdecode, m.ascii85decode, m.asciihexdecode, m.lzwdecode_with_earlychange):
        with pytest.raises(TypeError, match=f"^{fn.__name__} expects a bytes-like object$"):
            fn("text")
    with pytest.raises(TypeError):
        m.rldecode(array.array("h", [1, 2]))  # not unsigned bytes


def test_lzw_early_change():
    text = b"".join(b"/Type /Page %d 0 R\n" % (i % 97) for i in range(3000))
    for early in (0, 1):
        enc = lzw_encode(text, early)
        assert m.lzwdecode_with_earlychange(enc, early) == text
        assert m.lzwdecode_with_earlychange(enc, early_change=early) == text
        assert m.lzwdecode_with_earlychange(enc, 1 - early) != text
    enc = lzw_encode(text, 1)
    assert m.lzwdecode_with_earlychange(enc) == m.lzwdecode(enc) == text
    with pytest.raises(OverflowError):
        m.lzwdecode_with_earlychange(enc, 2**31)


def test_arcfour():
    assert m.Arcfour(b"Key").process(b"Plaintext") == bytes.fromhex("BBF316E8D940AF0AD3")
    key = bytes(range(256))
    one, two = m.Arcfour(key), m.Arcfour(key=bytearray(key))
    data = b"0123456789"
    assert two.process(data[:5]) + two.process(data=data[5:]) == one.process(data)
    for bad in (b"", bytes(257)):
        with pytest.raises(ValueError, match="^RC4 key must be 1-256 bytes$"):
            m.Arcfour(bad)
    with pytest.raises(TypeError, match="^Arcfour expects a bytes-like object$"):
        m.Arcfour("key")
    with pytest.raises(TypeError, match="^Arcfour.process expects a bytes-like object$"):
        one.process(1)


def test_arcfour_concurrent_use_is_refused_not_interleaved():
    cipher = m.Arcfour(b"k")
    big = bytes(64 << 20)
    errors, done = [], threading.Event()

    def worker():
        try:
            cipher.process(big)
        finally:
            done.set()

    t = threading.Thread(target=worker)
    t.start()
    while not done.is_set():
        try:
            cipher.process(b"x")
        except RuntimeError as e:
            errors.append(str(e))
            break
    t.join()
    # Either the second call came after the first, or it was refused.
    assert errors in ([], ["Already borrowed"])


def test_fax_decoder_lines_and_packing():
    d = m.CCITTFaxDecoder(8)
    d.feedbytes(b"\xff")
    assert d.close() == b"\xff" * 8
    assert d.close() == b"\xff" * 8
    d.output_line(0, [0, 1])
    assert d.close() == b"\xff" * 8 + b"\x40"
    r = m.CCITTFaxDecoder(8, reversed=True)
    r.feedbytes(b"\xff")
    assert r.close() == bytes(8)
    ten = m.CCITTFaxDecoder(width=10, bytealign=False)
    ten.feedbytes(b"\x80")
    assert ten.close() == b"\xff\xc0"


def test_fax_output_line_bits():
    d = m.CCITTFaxDecoder(4)
    d.output_line(0, bytes([0, 2, 0, 255]))
    d.output_line(y=1, bits=[0, -1])
    d.output_line(2, (1, 0, 0, 1))
    assert d.close() == bytes([0x50, 0x40, 0x90])
    for bad in ("0101", 3.5, [1, "x"]):
        with pytest.raises(TypeError, match="^bits must be bytes-like or a sequence of ints$"):
            d.output_line(0, bad)
    with pytest.raises(TypeError, match="^CCITTFaxDecoder.feedbytes expects a bytes-like object$"):
        d.feedbytes("x")


def test_g4_parser_steps_and_attributes():
    p = m.CCITTG4Parser(8)
    assert (p._curpos, p._color, p._curline) == (-1, 1, [1] * 8)
    assert p._get_bits() == ""
    p._curpos = 0
    assert p._get_bits() == ""
    p._do_horizontal(3, 2)
    assert p._curpos == 5 and p._get_bits() == "11100"
    p._reset_line()
    assert p._curpos == -1
    p._do_vertical(0)  # reference line 1 1 1 0 0 1 1 1: b1 = 3
    assert p._get_bits() == "111" and p._color == 0
    p._do_pass()  # b1 = 5, b2 = 8
    assert p._curpos == 8
    p._curline = [0, 1] * 4
    p._curpos = 3
    assert p._get_bits() == "010"
    p.feedbytes(b"\xff")
    p.feedbytes(data=bytearray(b"\x00"))
    assert p.feedbytes(b"") is None


def test_g4_parser_argument_checks():
    with pytest.raises(TypeError, match="argument 'bytealign'"):
        m.CCITTG4Parser(8, 1)
    with pytest.raises(TypeError, match="argument 'reversed'"):
        m.CCITTFaxDecoder(8, False, 1)
    with pytest.raises(OverflowError):
        m.CCITTG4Parser(-1)
    with pytest.raises(ValueError):
        m.CCITTG4Parser(0)
    p = m.CCITTG4Parser(8)
    with pytest.raises(OverflowError):
        p._color = 128
    with pytest.raises(OverflowError):
        p._curline = [0, 300]
    with pytest.raises(TypeError):
        p._curline = "0101"
    with pytest.raises(OverflowError):
        p._do_vertical(2**31)
    with pytest.raises(OverflowError):
        p._do_horizontal(-1, 0)
    for attr in ("_color", "_curpos", "_curline"):
        with pytest.raises(AttributeError, match="^can't delete attribute$"):
            delattr(p, attr)


@pytest.mark.parametrize(
    "attr, value",
    [("_curpos", 9), ("_curpos", -5), ("_color", 7), ("_curline", [1] * 3), ("_curline", [1] * 20),
     ("_curline", [10] * 8)],
)
def test_g4_parser_inconsistent_state_raises(attr, value):
    p = m.CCITTG4Parser(8)
    setattr(p, attr, value)
    assert getattr(p, attr) == value  # stored as given
    for call in (p._do_pass, lambda: p._do_vertical(0), lambda: p._do_horizontal(1, 1), p._get_bits,
                 lambda: p.feedbytes(b"\xff")):
        with pytest.raises(ValueError, match="CCITT parser state"):
            call()
    p._color, p._curline = 1, [1] * 8
    p._reset_line()
    p._do_vertical(0)


@pytest.mark.parametrize(
    "data, expected",
    [
        (b"12345678" + b"\x04" * 4, b"12345678"),
        (b"\x10" * 16, b""),
        (b"abc\x00", b"abc\x00"),
        (b"abc\x11", b"abc\x11"),
        (b"ab\x03", b"ab\x03"),  # shorter than its padding claims
        (b"abcd\x01\x02", b"abcd\x01\x02"),  # the padding bytes disagree
        (b"", b""),
    ],
)
def test_unpad_aes(data, expected):
    assert m.unpad_aes(data) == expected
    assert m.unpad_aes(bytearray(data)) == expected


def test_unpad_aes_refuses_non_buffers():
    with pytest.raises(TypeError, match="expected bytes-like object"):
        m.unpad_aes("abc")


def lzw_bomb(ncodes):
    """LZW codes for a run of zero bytes: each code one longer than the last,
    then the longest table entry repeated (12-bit codes, no clear code)."""
    codes = [(256, 9), (0, 9)]
    code, width = 258, 9
    while len(codes) < ncodes:
        codes.append((min(code, 4095), width))
        if code < 4095:
            code += 1
            if code + 1 >= (1 << width) and width < 12:
                width += 1
    acc = nbits = 0
    out = bytearray()
    for c, w in codes:
        acc = ((acc << w) | c) & 0xFFFFFFFF
        nbits += w
        while nbits >= 8:
            nbits -= 8
            out.append((acc >> nbits) & 0xFF)
    return bytes(out)


def fax_bomb(feed):
    # Every '1' bit is a V0 code completing a whole line of 2**22 pixels:
    # 70 bytes make 560 lines of 512 KiB, past the 256 MiB bound.
    return lambda: feed(b"\xff" * 70)


@pytest.mark.parametrize(
    "call",
    [
        lambda: m.rldecode(b"\x81\x00" * (2**21 + 1)),
        lambda: m.lzwdecode(lzw_bomb(110_000)),
        lambda: m.lzwdecode_with_earlychange(lzw_bomb(110_000), 1),
        fax_bomb(m.CCITTFaxDecoder(1 << 22).feedbytes),
        fax_bomb(m.CCITTG4Parser(1 << 22).feedbytes),
    ],
    ids=["rldecode", "lzwdecode", "lzwdecode_with_earlychange", "fax_decoder", "g4_parser"],
)
def test_decoders_stop_at_the_decoded_size_limit(call):
    with pytest.raises(ValueError, match="decoded data exceeds the limit of 268435456 bytes"):
        call()


def test_decoded_size_limit_spans_the_feeds_of_one_object():
    p = m.CCITTG4Parser(1 << 22)
    for _ in range(64):  # 512 lines of 512 KiB: exactly the bound
        p.feedbytes(b"\xff")
    with pytest.raises(ValueError, match="exceeds the limit"):
        p.feedbytes(b"\xff")
    d = m.CCITTFaxDecoder(8)
    d.feedbytes(b"\xff" * 1000)  # well below: the bound is far away for ordinary widths
    assert d.close() == b"\xff" * 8000
