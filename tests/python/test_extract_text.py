"""extract_text and extract_text_from_path: arguments and their order of
checks, the selection edge cases over generated documents, every corpus file
in a subprocess, the same text on one CPU and on all, and the text against
pdftotext's."""

import collections
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import textwrap
import unicodedata
import warnings

import pytest

import _marlven as m
import pdfbuild
from conftest import corpus_part

FONT = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"


def pages_pdf(contents, broken=(), unreadable=False):
    """One page per content stream, Helvetica as /F1; the pages at the
    indices in `broken` have no MediaBox (their content is kept in batch
    calls), or with `unreadable` a dictionary that cannot be read."""
    kids = " ".join("%d 0 R" % (10 + 2 * i) for i in range(len(contents)))
    objects = {
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, len(contents)),
        3: FONT,
    }
    for i, c in enumerate(contents):
        box = "/MediaBox [0 0 612 792] " if i not in broken else "/MediaBox [0 0 612 792 " if unreadable else ""
        objects[10 + 2 * i] = "<< /Type /Page /Parent 2 0 R %s/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % (
            box,
            11 + 2 * i,
        )
        objects[11 + 2 * i] = pdfbuild.stream("", c)
    return pdfbuild.build(objects)


def line(text):
    return "BT /F1 12 Tf 72 700 Td (%s) Tj ET" % text


FIVE = pages_pdf([line("page %d" % (i + 1)) for i in range(5)])


def page_text(i):
    return "page %d\n\n\f" % (i + 1)


@pytest.fixture(scope="module")
def five_path(tmp_path_factory):
    p = tmp_path_factory.mktemp("extract") / "five.pdf"
    p.write_bytes(FIVE)
    return p


# ---------------------------------------------------------------- selection


@pytest.mark.parametrize(
    "kwargs, pages",
    [
        ({}, [0, 1, 2, 3, 4]),
        ({"page_numbers": []}, []),
        ({"page_numbers": [3, 1, 1]}, [1, 3]),
        ({"page_numbers": (7,)}, []),
        ({"page_numbers": [4, 0, 2], "maxpages": 2}, [0, 2]),
        ({"maxpages": 1}, [0]),
        ({"maxpages": 0}, [0, 1, 2, 3, 4]),
        ({"maxpages": 99, "caching": False}, [0, 1, 2, 3, 4]),
        ({"laparams": m.LAParams()}, [0, 1, 2, 3, 4]),
    ],
)
def test_selection_data_and_path(kwargs, pages, five_path):
    want = "".join(page_text(i) for i in pages)
    assert m.extract_text(FIVE, **kwargs) == want
    assert m.extract_text(bytearray(FIVE), **kwargs) == want
    assert m.extract_text_from_path(str(five_path), **kwargs) == want


@pytest.mark.parametrize(
    "contents, text",
    [
        (["", "0 0 10 10 re f", "BT ET"], "\f\f\f"),
        (["BT /F1 12 Tf ( Tj ] >> <<", line("after")], "\fafter\n\n\f"),
        ([line("<a & b>") + " BT /F1 12 Tf 72 300 Td (second box) Tj ET"], "<a & b>\n\nsecond box\n\n\f"),
    ],
)
def test_pages_without_text_and_damaged_content(contents, text):
    assert m.extract_text(pages_pdf(contents)) == text


@pytest.mark.parametrize(
    "kwargs, reaches_it",
    [({}, True), ({"page_numbers": [0, 1]}, False), ({"maxpages": 2}, False), ({"page_numbers": [4, 3]}, False), ({"maxpages": 3}, True)],
)
@pytest.mark.parametrize("unreadable", [False, True], ids=["no_box", "unreadable"])
def test_a_third_page_that_cannot_be_loaded(kwargs, reaches_it, unreadable):
    # A selection that reaches the page gets its text when only its box is
    # missing, an empty stand-in (its form feed) when its dictionary cannot
    # be read, and a RuntimeWarning; the other pages keep their text.
    data = pages_pdf([line("page %d" % (i + 1)) for i in range(5)], broken=(2,), unreadable=unreadable)
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        text = m.extract_text(data, **kwargs)
    selected = sorted(kwargs.get("page_numbers", range(kwargs.get("maxpages") or 5)))
    assert text == "".join(("\x0c" if i == 2 and unreadable else "page %d\n\n\x0c" % (i + 1)) for i in selected)
    said = [str(w.message) for w in record]
    if not reaches_it:
        assert said == []
    elif unreadable:
        assert len(said) == 1 and said[0].startswith("page 3: page object 14 cannot be read: ")
        assert said[0].endswith("; an empty page with MediaBox (0, 0, 612, 792) stands in its place")
    else:
        assert said == ["page 3: MediaBox missing or malformed; the page's content is kept, read with MediaBox "
                        "(0, 0, 612, 792)"]


# ---------------------------------------------------------------- arguments


@pytest.mark.parametrize("fn", ["extract_text", "extract_text_from_path", "extract_pages", "extract_pages_from_path"])
@pytest.mark.parametrize(
    "kwargs, exc, match",
    [
        ({"password": b"x"}, TypeError, "argument 'password'"),
        ({"page_numbers": "12"}, TypeError, "argument 'page_numbers'"),
        ({"page_numbers": 3}, TypeError, "argument 'page_numbers'"),
        ({"page_numbers": [1, "a"]}, TypeError, "argument 'page_numbers'"),
        ({"page_numbers": [-1]}, OverflowError, "page_numbers"),
        ({"maxpages": -1}, OverflowError, "maxpages"),
        ({"maxpages": 1.5}, TypeError, "argument 'maxpages'"),
        ({"caching": 1}, TypeError, "argument 'caching'"),
        ({"laparams": {}}, TypeError, "argument 'laparams'"),
        ({"nope": 1}, TypeError, "nope"),
    ],
)
def test_argument_errors(fn, kwargs, exc, match, five_path):
    first = str(five_path) if fn.endswith("_from_path") else FIVE
    with pytest.raises(exc, match=match):
        getattr(m, fn)(first, **kwargs)


def test_prefixes_and_first_argument(tmp_path, five_path):
    with pytest.raises(ValueError, match="^Failed to parse PDF: "):
        m.extract_text(b"")
    with pytest.raises(TypeError):
        m.extract_text("not bytes")
    with pytest.raises(ValueError, match=r"^Failed to open PDF: \[Errno 2\] "):
        m.extract_text_from_path(str(tmp_path / "missing.pdf"))
    with pytest.raises(TypeError, match="argument 'path'"):
        m.extract_text_from_path(io.BytesIO(FIVE))
    assert m.extract_text_from_path(five_path) == m.extract_text_from_path(str(five_path))
    (tmp_path / "junk.pdf").write_bytes(b"not a pdf")
    with pytest.raises(ValueError, match="^Failed to parse PDF: "):
        m.extract_text_from_path(str(tmp_path / "junk.pdf"))
    assert m.extract_text.__doc__.splitlines()[0] == "Extract text from PDF bytes."
    assert m.extract_text_from_path.__text_signature__.startswith("(path, password=")


def test_order_of_checks(tmp_path, five_path):
    bad = m.LAParams(boxes_flow=2.0)
    # Data functions check the layout parameters before reading the data ...
    with pytest.raises(BaseException, match="boxes_flow should be None") as info:
        m.extract_text(b"", laparams=bad)
    assert not isinstance(info.value, Exception)
    # ... path functions only once the file is open and parsed.
    with pytest.raises(ValueError, match="^Failed to open PDF: "):
        m.extract_text_from_path(str(tmp_path / "missing.pdf"), laparams=bad)
    with pytest.raises(BaseException, match="boxes_flow should be None"):
        m.extract_text_from_path(str(five_path), laparams=bad)


# The font's ToUnicode CMap is read as tokens: entries sharing a line with
# other operators, or split over lines, map as one entry per line does, and
# a string a damaged header leaves open ends with its line.
@pytest.mark.parametrize(
    "cmap",
    [
        "begincmap\n2 beginbfchar\n<41> <0058>\n<42> <0059>\nendbfchar\nendcmap\n",
        "/CMapName /T def 1 begincodespacerange <00> <FF> endcodespacerange "
        "2 beginbfchar <41> <0058> <42> <0059> endbfchar endcmap",
        "begincmap\n2 beginbfchar\n<41>\n<0058>\n<42>\n<0059>\nendbfchar\nendcmap\n",
        "begincmap 1 beginbfrange <41> <42>\n<0058> endbfrange endcmap",
        "/CIDSystemInfo << /Registry (Adobe /Ordering (UCS) /Supplement 0 >> def\n"
        "2 beginbfchar\n<41> <0058>\n<42> <0059>\nendbfchar\n",
        "/CIDSystemInfo << /Registry (Adobe\\) /Ordering (UCS) /Supplement 0 >> def\n"
        "2 beginbfchar\n<41> <0058>\n<42> <0059>\nendbfchar\n",
    ],
    ids=["lines", "one line", "split entries", "range on two lines", "unbalanced paren", "escaped paren"],
)
def test_tounicode_layouts(cmap):
    data = pdfbuild.build(
        {
            1: "<< /Type /Catalog /Pages 2 0 R >>",
            2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] "
            "/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
            4: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>",
            5: pdfbuild.stream("", "BT /F1 24 Tf 20 100 Td (AB) Tj ET"),
            6: pdfbuild.stream("", cmap),
        }
    )
    assert m.extract_text(data) == "XY\n\n\f"


def test_given_layout_parameters_are_used():
    # Two words 40 units apart: one line with a wide char_margin, two boxes
    # with a narrow one.
    data = pages_pdf(["BT /F1 12 Tf 72 700 Td (left) Tj 60 0 Td (right) Tj ET"])
    assert m.extract_text(data, laparams=m.LAParams(char_margin=50.0)) == "left right\n\n\f"
    assert m.extract_text(data, laparams=m.LAParams(char_margin=0.5)).count("\n\n") == 2


# ---------------------------------------------------------------- corpus

CORPUS_SCRIPT = textwrap.dedent(
    r"""
    import sys
    import _marlven as m
    for path in sys.argv[1:]:
        print(path, flush=True)
        try:
            text = m.extract_text(open(path, "rb").read())
            print("text", len(text), flush=True)
        except ValueError as e:
            print("ValueError", str(e)[:60], flush=True)
    print("done")
    """
)


def test_every_corpus_file_gives_text_or_a_clean_error(corpus):
    files = corpus_part(sorted(str(p) for p in corpus.rglob("*.pdf")))
    proc = subprocess.run([sys.executable, "-c", CORPUS_SCRIPT, *files], capture_output=True, text=True, timeout=900)
    last = proc.stdout.strip().splitlines()[-2:] if proc.stdout.strip() else []
    assert (proc.returncode, proc.stdout.rstrip().endswith("done")) == (0, True), (last, proc.stderr[-600:])


ONE_CPU_SCRIPT = textwrap.dedent(
    r"""
    import hashlib, os, sys
    os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
    import _marlven as m
    for path in sys.argv[1:]:
        print(hashlib.sha256(m.extract_text_from_path(path).encode()).hexdigest())
    """
)


def test_same_text_on_one_cpu_and_on_all(corpus):
    files = corpus_part(sorted(str(p) for p in (corpus / "text").glob("*.pdf")))
    proc = subprocess.run([sys.executable, "-c", ONE_CPU_SCRIPT, *files], capture_output=True, text=True, timeout=900)
    assert proc.returncode == 0, proc.stderr[-600:]
    here = [hashlib.sha256(m.extract_text_from_path(f).encode()).hexdigest() for f in files]
    assert proc.stdout.split() == here


# ---------------------------------------------------------------- fidelity

# The comparison's words: NFKC, then the two differences that are not
# reading faults undone on both sides. pdftotext joins a word hyphenated at
# a line end and drops the hyphen, while layout analysis keeps every
# character where it stands; and a glyph without a Unicode mapping is
# "(cid:N)" here and a control character there. Punctuation is stripped
# from each word, so that spacing around brackets and commas in formulas
# is not counted as a missing word.
HYPHENATED = re.compile(r"(\w)-[ \t]*\n\s*(\w)")
CID = re.compile(r"\(cid:\d+\)")


def bag_of_words(text):
    text = CID.sub(" ", HYPHENATED.sub(r"\1\2", unicodedata.normalize("NFKC", text)))
    words = collections.Counter()
    for w in text.split():
        w = "".join(c for c in w if unicodedata.category(c)[0] in "LNS" and unicodedata.category(c) != "Co")
        if w:
            words[w] += 1
    return words


def f1(ours, ref):
    common = sum((ours & ref).values())
    if common == 0:
        return 0.0
    precision, recall = common / sum(ours.values()), common / sum(ref.values())
    return 2 * precision * recall / (precision + recall)


# Files below the 0.98 floor, each with what it reaches now (it must not
# fall below that) and the reason the layout rules give: reported as an
# expected failure until the reason is dealt with, not passed by a lower
# floor.
KNOWN_GAPS = {
    "geotopo-117p-optimized.pdf": (0.90, "A topology text set in TeX math: sub- and superscripts and symbols"
    " built from two overlaid glyphs (a not-equal sign as a slash over '=') overlap their baseline too"
    " little (line_overlap) to join its line, so they form words and lines of their own, where"
    " pdftotext merges them into the baseline's words ('pi1(X,' against 'pi1' '(X,'); F1 about 0.92."),
}


def text_files():
    from conftest import CORPUS

    return sorted(p.name for p in corpus_part((CORPUS / "text").glob("*.pdf"))) if (CORPUS / "text").is_dir() else []


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="pdftotext is not installed")
@pytest.mark.parametrize("name", text_files())
def test_words_agree_with_pdftotext(name, corpus):
    path = corpus / "text" / name
    ref = subprocess.run(["pdftotext", "-enc", "UTF-8", str(path), "-"], capture_output=True, timeout=300).stdout
    score = f1(bag_of_words(m.extract_text_from_path(str(path))), bag_of_words(ref.decode("utf-8", "replace")))
    if name in KNOWN_GAPS and score < 0.98:
        floor, reason = KNOWN_GAPS[name]
        assert score >= floor, score
        pytest.xfail(reason)
    assert score >= 0.98, score


# ---------------------------------------------------------------- memory

MEMORY_SCRIPT = textwrap.dedent(
    r"""
    import resource, sys
    sys.path.insert(0, sys.argv[1])
    import pdfbuild
    import _marlven as m

    # 600 pages of 180 lines of 60 characters share one content stream: a
    # small file whose laid-out pages would take gigabytes if all were held
    # at once (some 5 MB of layout objects a page), while their text is
    # 6.6 MB in all.
    n = 600
    lines = " ".join("1 0 0 1 %d %d Tm (%s) Tj" % (20 + (i % 2) * 300, 20 + (i // 2) * 8, "x" * 60) for i in range(180))
    kids = " ".join("%d 0 R" % (10 + i) for i in range(n))
    objs = {1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, n),
            3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
            4: pdfbuild.stream("", "BT /F1 6 Tf " + lines + " ET", flate=True)}
    for i in range(n):
        objs[10 + i] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                        "/Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R >>")
    data = pdfbuild.build(objs)
    vm = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmSize:")) * 1024
    # Room for the workers' stacks, arenas and allocator heaps, not for
    # every page at once.
    cap = vm + (1536 << 20)
    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    text = m.extract_text(data)
    print(text.count("\f"), text.count("x"))
    """
)


def test_memory_follows_the_text_not_the_pages():
    here = os.path.dirname(os.path.abspath(__file__))
    proc = subprocess.run([sys.executable, "-c", MEMORY_SCRIPT, here], capture_output=True, text=True, timeout=600)
    assert (proc.returncode, proc.stdout.split()) == (0, ["600", str(600 * 180 * 60)]), proc.stderr[-600:]
