"""Argument conversion at the Python boundary: one rule per kind of value, and
arguments that run Python code (or lie about their length) while they are read."""
import collections.abc
import os
import subprocess
import sys
import textwrap

import pytest

import _marlven as m
from pdfbuild import build


def minimal_pdf():
    return build({1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [] /Count 0 >>",
                      4: "(AAAA)", 5: "(AAAA)"})


def run_isolated(code, cap=2 << 30):
    """Runs `code` in a fresh interpreter with the address space capped (unless
    the module runs under a sanitizer, which needs its own reservations) and
    returns (returncode, stdout, stderr)."""
    env = dict(os.environ, PYTHONMALLOC="debug")
    prelude = "import resource\n"
    if "asan" not in env.get("LD_PRELOAD", ""):
        prelude += "resource.setrlimit(resource.RLIMIT_AS, (%d, %d))\n" % (cap, cap)
    proc = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)], env=env, capture_output=True,
                          text=True, timeout=300)
    return proc.returncode, proc.stdout, proc.stderr


# ---------------------------------------------------------------- bools and integers


def test_numpy_booleans_pass_as_bools_everywhere():
    np = pytest.importorskip("numpy")
    yes, no = np.bool_(True), np.bool_(False)
    assert m.CCITTG4Parser(8, yes) is not None
    r = m.CCITTFaxDecoder(8, reversed=yes)
    r.feedbytes(b"\xff")
    assert r.close() == bytes(8)  # reversed took effect
    assert m.PDFResourceManager(no).caching is False
    assert m.PDFDocument(minimal_pdf(), caching=no).getobj(4) == b"AAAA"
    assert m.PDFCIDFont(None, {}, strict=yes) is not None
    # An int is still no bool, NumPy's or not.
    for bad in (1, np.int64(1)):
        with pytest.raises(TypeError, match="argument 'caching'"):
            m.PDFResourceManager(bad)


def test_integer_keys_convert_through_index():
    np = pytest.importorskip("numpy")
    font = m.PDFFont(None, {np.int64(7): 500, np.uint32(8): None, np.int64(-1): 9}, 250)
    assert font.char_width(7) == 0.5
    assert font.char_width(8) == 0.25
    assert font.char_width(np.uint32(7)) == 0.5


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda: m.CCITTG4Parser(-1), "width"),
        (lambda: m.CCITTG4Parser(2**64), "width"),
        (lambda: setattr(m.CCITTG4Parser(8), "_curpos", 2**63), "_curpos"),
        (lambda: setattr(m.CCITTG4Parser(8), "_color", 128), "_color"),
        (lambda: m.CCITTG4Parser(8)._do_vertical(2**31), "dx"),
        (lambda: m.CCITTG4Parser(8)._do_horizontal(-1, 0), "n1"),
        (lambda: m.lzwdecode_with_earlychange(b"", early_change=-2**31 - 1), "early_change"),
        (lambda: m.PDFFont(None, {}).char_width(2**32), "cid"),
        (lambda: m.PDFDocument(minimal_pdf()).get_page(-1), "index"),
        (lambda: m.PDFDocument(minimal_pdf()).getobj(2**70), "objid"),
    ],
)
def test_overflow_names_the_argument_for_every_width(call, name):
    with pytest.raises(OverflowError) as e:
        call()
    assert str(e.value) == "argument '%s': out of range integral type conversion attempted" % name


@pytest.mark.parametrize("value", [{0, 1}, {0: 1}, (b for b in [0, 1]), iter([0, 1]), "01"])
def test_lines_of_pixels_must_be_sequences(value):
    with pytest.raises(TypeError, match="argument '_curline'"):
        m.CCITTG4Parser(2)._curline = value
    with pytest.raises(TypeError, match="^bits must be bytes-like or a sequence of ints$"):
        m.CCITTFaxDecoder(2).output_line(0, value)


def test_lines_of_pixels_longer_than_any_line_are_refused():
    class Endless(collections.abc.Sequence):
        reads = 0

        def __len__(self):
            return 1 << 40

        def __getitem__(self, i):
            Endless.reads += 1
            return 1

    with pytest.raises(ValueError, match="widest line"):
        m.CCITTG4Parser(8)._curline = Endless()
    with pytest.raises(ValueError, match="widest line"):
        m.CCITTFaxDecoder(8).output_line(0, Endless())
    assert Endless.reads == 0


# ---------------------------------------------------------------- input buffers


def test_only_immutable_buffers_are_shared():
    pdf = minimal_pdf()
    changed = pdf.replace(b"(AAAA)", b"(BBBB)")  # same length: allowed while the buffer is exported
    owner = bytearray(pdf)
    cases = [(memoryview(owner).toreadonly(), lambda: owner.__setitem__(slice(None), changed))]
    try:
        import numpy as np
    except ImportError:
        np = None
    if np is not None:
        arr = np.frombuffer(bytearray(pdf), dtype=np.uint8)
        view = arr.view()
        view.flags.writeable = False
        cases.append((view, lambda: arr.__setitem__(slice(None), np.frombuffer(changed, dtype=np.uint8))))
    for view, write in cases:
        doc = m.PDFDocument(view)
        write()
        assert doc.getobj(5) == b"AAAA"  # the document read its own copy
    # bytes, and views of bytes, cannot change: those are shared (and read right).
    assert m.PDFDocument(memoryview(pdf)[:]).getobj(5) == b"AAAA"


# ---------------------------------------------------------------- Python code running during a read


@pytest.mark.parametrize(
    "body",
    [
        # An item's __index__ empties the list being read.
        """
        bits = []
        class Shrinker:
            def __index__(self):
                bits.clear()
                return 0
        bits.extend([Shrinker()] + [1] * 7)
        for call in (lambda: m.CCITTFaxDecoder(8).output_line(0, bits),
                     lambda: setattr(m.CCITTG4Parser(8), "_curline", bits)):
            bits[:] = [Shrinker()] + [1] * 7
            try:
                call()
            except (TypeError, IndexError) as e:
                print(type(e).__name__)
        """,
        # A font dictionary value whose item reads clear the dictionary (its
        # only owner) while it is being converted.
        """
        spec = {}
        class Evil(collections.abc.Sequence):
            def __len__(self):
                return 4
            def __getitem__(self, i):
                spec.clear()
                return 1
        spec["W"] = Evil()
        m.PDFCIDFont(None, spec)
        print("built")
        """,
        # Width keys and values whose conversions drop the widths dict.
        """
        widths = {}
        class Key:
            def __index__(self):
                widths.clear()
                return 7
        class Width:
            def __float__(self):
                widths.clear()
                return 500.0
        widths.update({Key(): Width(), 8: Width(), Key(): 1})
        print(m.PDFFont(None, widths, 0).char_width(7))
        """,
    ],
    ids=["int_list", "cidfont_spec", "font_widths"],
)
def test_python_code_changing_an_argument_mid_read(body):
    code = "import collections.abc\nimport _marlven as m\n" + textwrap.dedent(body) + \
           "for _ in range(20000):\n    [object() for _ in range(10)]\nprint('done')\n"
    rc, out, err = run_isolated(code)
    assert rc == 0, err
    assert out.strip().endswith("done")


class LyingLen(collections.abc.Sequence):
    def __init__(self, n):
        self.n = n

    def __len__(self):
        return self.n

    def __getitem__(self, i):
        if i >= 3:
            raise IndexError(i)
        return 1


@pytest.mark.parametrize("n", [10**9, 2**60])
@pytest.mark.parametrize(
    "call",
    [
        lambda s: m.PDFStream({"A": s}, b""),
        lambda s: m.PDFCIDFont(None, {"W": s}),
        lambda s: m.get_widths(s),
        lambda s: m.PSLiteral(s),
    ],
    ids=["pdfstream", "cidfont", "get_widths", "psliteral"],
)
def test_a_lying_length_raises_an_ordinary_error(n, call):
    # Reserving what the length claims would commit up to 40 GB, or raise a
    # length error that escapes as the internal-failure BaseException.
    with pytest.raises(Exception) as e:
        call(LyingLen(n))
    assert not isinstance(e.value, MemoryError)


@pytest.mark.parametrize("n", [10**9, 2**60])
def test_a_lying_length_never_makes_safe_rect_list_raise(n):
    assert m.safe_rect_list(LyingLen(n)) is None
    assert m.safe_rect_list([LyingLen(n), 1, 2, 3, 4]) is None


def test_a_lying_length_under_an_address_space_cap():
    rc, out, err = run_isolated("""
        import collections.abc
        import _marlven as m
        class LyingLen(collections.abc.Sequence):
            def __len__(self):
                return 10**9
            def __getitem__(self, i):
                if i >= 3:
                    raise IndexError(i)
                return 1
        for call in (lambda: m.PDFStream({"A": LyingLen()}, b""), lambda: m.get_widths(LyingLen()),
                     lambda: m.PDFCIDFont(None, {"W": LyingLen()})):
            try:
                call()
            except IndexError:
                print("IndexError")
        print(m.safe_rect_list(LyingLen()))
    """, cap=1 << 30)
    assert rc == 0, err
    assert out.split() == ["IndexError"] * 3 + ["None"]


# ---------------------------------------------------------------- one conversion budget per call


BIG = [1.0] * 300_000  # four references pass the per-call bound of 2**20 values


@pytest.mark.parametrize(
    "call",
    [
        lambda: m.PDFStream({"K%d" % i: BIG for i in range(4)}, b""),
        lambda: m.PDFCIDFont(None, {"K%d" % i: BIG for i in range(4)}),
        lambda: m.get_widths([0, BIG, 1, BIG, 2, BIG, 3, BIG]),
        lambda: m.PDFStream({"A": m.PDFStream({"K%d" % i: BIG for i in range(2)}, b""),
                             "B": m.PDFStream({"K%d" % i: BIG for i in range(2)}, b"")}, b""),
    ],
    ids=["pdfstream_values", "cidfont_spec", "get_widths_items", "copied_streams"],
)
def test_one_budget_bounds_all_values_of_a_call(call):
    with pytest.raises(ValueError, match="^PDF object too large$"):
        call()


def test_streams_inside_streams_count_their_depth():
    s = m.PDFStream({"A": 1}, b"")
    with pytest.raises(ValueError, match="^PDF object nested too deeply$"):
        for _ in range(600):
            s = m.PDFStream({"A": s}, b"")
    # Below the bound they convert whole.
    t = m.PDFStream({"A": m.PDFStream({"B": [1, 2]}, b"x")}, b"")
    assert t.attrs["A"].attrs == {"B": [1, 2]}
