"""Documents as other writers and hostile files give them: label prefixes
written as text strings, passwords in the encodings writers use, label trees
and bracketed regions built to cost memory, and files that shrink while
mapped."""
import os
import re
import shutil
import signal
import subprocess
import sys
import textwrap

import pytest

import _marlven as m

import pdfbuild

HERE = os.path.dirname(os.path.abspath(__file__))


def run_python(*parts, cap_bytes=None, timeout=300):
    """Runs the code `parts` (each dedented) in a fresh interpreter that
    imports the module under test, its address space capped at `cap_bytes`
    when given."""
    prelude = "import sys; sys.path[:0] = %r\n" % [p for p in sys.path if p]
    if cap_bytes is not None:
        if "asan" in os.environ.get("LD_PRELOAD", ""):
            pytest.skip("an address-space cap does not apply under AddressSanitizer")
        prelude += "import resource; resource.setrlimit(resource.RLIMIT_AS, (%d, %d))\n" % (cap_bytes, cap_bytes)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([HERE] + sys.path))
    return subprocess.run([sys.executable, "-c", prelude + "".join(textwrap.dedent(p) for p in parts)], capture_output=True, text=True,
                          timeout=timeout, env=env)


def labelled(page_labels, pages=2, extra=None):
    kids = " ".join("%d 0 R" % (10 + i) for i in range(pages))
    objects = {
        1: "<< /Type /Catalog /Pages 2 0 R /PageLabels %s >>" % page_labels,
        2: "<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 612 792] >>" % (kids, pages),
    }
    for i in range(pages):
        objects[10 + i] = "<< /Type /Page /Parent 2 0 R >>"
    objects.update(extra or {})
    return pdfbuild.build(objects)


# ---------------------------------------------------------------- page labels


@pytest.mark.parametrize(
    "prefix, labels",
    [
        # UTF-16BE after its byte-order mark, as slide and DocBook writers do.
        ("<FEFF0031>", ["11", "12"]),
        ("<FEFF00E9002D>", ["\u00e9-1", "\u00e9-2"]),
        ("<FEFFD835DC9C>", ["\U0001d49c1", "\U0001d49c2"]),
        # UTF-8, with or without its mark.
        ("<EFBBBFC3A92D>", ["\u00e9-1", "\u00e9-2"]),
        ("<C3A92D>", ["\u00e9-1", "\u00e9-2"]),
        # Not UTF-8: PDFDocEncoding.
        ("(\\351t\\351 \\200)", ["\u00e9t\u00e9 \u20221", "\u00e9t\u00e9 \u20222"]),
        ("(A-)", ["A-1", "A-2"]),
        # Not a string: no prefix.
        ("/A-", ["1", "2"]),
    ],
)
def test_label_prefixes_are_text_strings(prefix, labels):
    doc = m.PDFDocument(labelled("<< /Nums [0 << /S /D /P %s >>] >>" % prefix))
    assert doc.get_page_labels() == labels
    assert [p.label for p in doc.get_pages()] == labels
    assert doc.get_page(1).label == labels[1]


def test_a_utf16_prefix_without_style_gives_the_prefix_alone():
    doc = m.PDFDocument(labelled("<< /Nums [0 << /P <FEFF0031> >> 1 << /P <FEFF0032> >>] >>"))
    assert doc.get_page_labels() == ["1", "2"]


def test_long_prefix_over_many_pages_is_held_once():
    # One range with a prefix of a megabyte over 3000 pages: every page
    # shows it, but it is held once and each label's text is built when
    # asked for, so the pages fit in far less than pages x prefix. The list
    # of every label would hold them all: it stops at its byte bound.
    code = """
    import _marlven, pdfbuild
    L, P = 1_000_000, 3000
    objs = {1: "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 4 0 R] >> >>",
            2: "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % (10 + i) for i in range(P)), P),
            4: "<< /S /D /P (" + "x" * L + ") >>"}
    for i in range(P):
        objs[10 + i] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"
    doc = _marlven.PDFDocument(pdfbuild.build(objs))
    assert doc.get_page(0).label == "x" * L + "1"
    assert len(doc.page_mediaboxes()) == P
    pages = doc.get_pages()
    assert len(pages) == P and pages[-1].label == "x" * L + str(P)
    try:
        doc.get_page_labels()
    except ValueError as e:
        assert "page labels too large" in str(e)
        print("ok")
    """
    res = run_python(code, cap_bytes=1 << 30)
    assert res.returncode == 0 and res.stdout.strip() == "ok", res.stderr[-2000:]


def test_label_tree_of_shared_arrays_stops_at_its_work_bound():
    # K kids naming one Nums array of M pairs read K x M entries; past the
    # bound the labels are refused like a damaged tree and pages carry none.
    kids, pairs = 1100, 1000
    extra = {4: "[" + " ".join("%d << /S /D >>" % i for i in range(pairs)) + "]",
             5: "<< /Kids [%s] >>" % " ".join("%d 0 R" % (100 + i) for i in range(kids))}
    for i in range(kids):
        extra[100 + i] = "<< /Nums 4 0 R >>"
    doc = m.PDFDocument(labelled("5 0 R", extra=extra))
    with pytest.raises(ValueError, match="number tree too large"):
        doc.get_page_labels()
    assert doc.get_page(0).label is None


# ---------------------------------------------------------------- passwords

needs_qpdf = pytest.mark.skipif(shutil.which("qpdf") is None or shutil.which("fix-qdf") is None,
                                reason="qpdf is not installed")


def qpdf(*args):
    subprocess.run(["qpdf", *args], check=True, capture_output=True)


@needs_qpdf
@pytest.mark.parametrize(
    "strength",
    [["40"], ["128", "--use-aes=n"], ["128", "--use-aes=y"]],
    ids=["R2", "R3", "R4"],
)
def test_non_ascii_passwords_of_revisions_2_to_4(tmp_path, strength):
    # qpdf writes these passwords in PDFDocEncoding, as the standard says.
    src, out = tmp_path / "in.pdf", tmp_path / "out.pdf"
    src.write_bytes(pdfbuild.simple_pages(1))
    qpdf("--allow-weak-crypto", "--encrypt", "\u00e9t\u00e9", "propri\u00e9taire", *strength, "--", str(src), str(out))
    data = out.read_bytes()
    for password in ("\u00e9t\u00e9", "propri\u00e9taire"):
        assert m.PDFDocument(data, password=password).page_count() == 1
    assert m.PDFDocument.from_path(str(out), "\u00e9t\u00e9").get_page(0).mediabox == (0, 0, 612, 792)
    for wrong in ("ete", "", "\u00e9t\u00e9\u20ac", "\u4e2d"):
        with pytest.raises(ValueError, match="Incorrect password"):
            m.PDFDocument(data, password=wrong)


@needs_qpdf
def test_revision_6_owner_password_with_padded_u(tmp_path):
    # Writers that pad /U to 127 bytes: the owner check hashes its first 48.
    src, qdf = tmp_path / "in.pdf", tmp_path / "qdf.pdf"
    src.write_bytes(pdfbuild.simple_pages(1))
    qpdf("--qdf", "--static-id", "--encrypt", "foo", "bar", "256", "--", str(src), str(qdf))
    raw = qdf.read_bytes()
    found = re.search(rb"/U <([0-9a-fA-F]{96})>", raw)
    assert found
    padded = raw.replace(found.group(0), b"/U <" + found.group(1) + b"00" * 79 + b">")
    fixed = subprocess.run(["fix-qdf"], input=padded, capture_output=True, check=True).stdout
    for password in ("foo", "bar"):
        assert m.PDFDocument(fixed, password=password).page_count() == 1
    with pytest.raises(ValueError, match="Incorrect password"):
        m.PDFDocument(fixed, password="baz")


# ---------------------------------------------------------------- repair_pdf


def test_repair_of_a_huge_bracketed_region_stays_small():
    # 20 million tokens in one box: counting stops at the fifth, so repair
    # costs a few copies of the input, not a vector per token.
    code = """
    import _marlven
    data = b"%PDF-1.7 /MediaBox [" + b"1 " * 20_000_000 + b"] /MediaBox [5 5 1 1]"
    out = _marlven.repair_pdf(data)
    assert len(out) == len(data) and out.endswith(b"/MediaBox [1 1 5 5]")
    print("ok")
    """
    res = run_python(code, cap_bytes=1 << 30)
    assert res.returncode == 0 and res.stdout.strip() == "ok", res.stderr[-2000:]


# ---------------------------------------------------------------- files that shrink while mapped

# Files up to 64 MiB are read into memory when opened by path; the string
# object 4 takes this one past that, so that it stays mapped.
SHRINK = """
import os, signal, tempfile, _marlven, pdfbuild
objects = {1: "<< /Type /Catalog /Pages 2 0 R >>",
           2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           4: "(" + "x" * (65 << 20) + ")",
           5: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"}
objects[3] = "5 0 R"
fd, path = tempfile.mkstemp(suffix=".pdf")
os.write(fd, pdfbuild.build(objects))
os.close(fd)
"""


@pytest.mark.parametrize("cut", [0, 4096, 70000])
def test_file_shrinking_under_an_open_document_reads_as_damaged(cut):
    # Map, shrink, then read objects past the new end.
    code = """
    doc = _marlven.PDFDocument.from_path(path)
    os.truncate(path, %d)
    outcomes = []
    for read in (lambda: doc.getobj(5), doc.get_pages, doc.page_mediaboxes, lambda: doc.get_page(0)):
        try:
            read()
            outcomes.append("value")
        except (ValueError, IndexError):
            outcomes.append("error")
    os.unlink(path)
    print("survived", outcomes)
    """ % cut
    res = run_python(SHRINK, code, timeout=120)
    assert res.returncode == 0, (res.returncode, res.stderr[-2000:])
    assert res.stdout.startswith("survived")


def test_other_sigbus_signals_reach_the_previous_handler():
    # A SIGBUS that is not a fault in a mapped document goes to the handler
    # installed before ours; the guard keeps working after it.
    code = """
    caught = []
    signal.signal(signal.SIGBUS, lambda sig, frame: caught.append(sig))
    doc = _marlven.PDFDocument.from_path(path)
    os.kill(os.getpid(), signal.SIGBUS)
    os.truncate(path, 0)
    doc.get_pages()
    os.unlink(path)
    print("caught", caught == [signal.SIGBUS])
    """
    res = run_python(SHRINK, code, timeout=120)
    assert res.returncode == 0, (res.returncode, res.stderr[-2000:])
    assert res.stdout.strip() == "caught True"


@pytest.mark.parametrize("order", ["before opening", "after opening", "between two calls"])
def test_guard_holds_with_another_handler_installed(order):
    # faulthandler (as pytest and crash reporters enable it) installs a
    # SIGBUS handler of its own; in any order the truncated tail of a mapped
    # file still reads as zeros.
    code = """
    import faulthandler
    order = %r
    if order == "before opening": faulthandler.enable()
    doc = _marlven.PDFDocument.from_path(path)
    if order == "after opening": faulthandler.enable()
    doc.page_count()
    if order == "between two calls": faulthandler.enable()
    os.truncate(path, 1000)
    pages = _marlven.process_pages(doc)
    try:
        doc.getobj(5)
    except ValueError:
        pass
    os.unlink(path)
    print("survived", len(pages))
    """ % order
    res = run_python(SHRINK, code, timeout=120)
    assert res.returncode == 0, (res.returncode, res.stderr[-2000:])
    assert res.stdout.startswith("survived")


def test_foreign_sigbus_still_reaches_a_later_handler_and_ends_the_process():
    # A SIGBUS that is no fault of a mapped document, with faulthandler
    # installed after the guard: faulthandler reports it once and the
    # process ends by the signal, as it would without the guard.
    code = """
    import faulthandler
    doc = _marlven.PDFDocument.from_path(path)
    faulthandler.enable()
    doc.page_count()
    os.unlink(path)
    os.kill(os.getpid(), signal.SIGBUS)
    print("not reached")
    """
    res = run_python(SHRINK, code, timeout=120)
    assert res.returncode == -signal.SIGBUS, (res.returncode, res.stderr[-2000:])
    assert res.stderr.count("Fatal Python error: Bus error") == 1, res.stderr[-2000:]
    assert "not reached" not in res.stdout


# `n` pages of text after a 65 MiB string (mapped: past the size read into
# memory), or after none (read into memory), written to a new file.
TEXT_PAGES = """
import asyncio, faulthandler, os, tempfile, threading, time, _marlven, pdfbuild
def text_pages_file(pad, n=8):
    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>", 3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               2: "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % (10 + 2 * i) for i in range(n)), n)}
    if pad:
        objects[4] = "(" + "x" * (65 << 20) + ")"
    for i in range(n):
        objects[10 + 2 * i] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >>"
                               " /Contents %d 0 R >>" % (11 + 2 * i))
        objects[11 + 2 * i] = pdfbuild.stream("", "BT /F1 12 Tf 72 700 Td (page %d) Tj ET" % i)
    fd, path = tempfile.mkstemp(suffix=".pdf")
    os.write(fd, pdfbuild.build(objects))
    os.close(fd)
    return path
"""


@pytest.mark.parametrize("case", ["table_stream", "async_stream", "pdfstream_rawdata", "page_attrs"])
def test_objects_made_before_another_handler_read_a_shrunk_mapping_safely(case):
    # A stream or object made while the guard was in front, read after
    # faulthandler took its place and the mapped file shrank: each entry
    # point, and each page a stream's workers start, puts the guard back
    # first, and the tail reads as zeros. The streams run ahead of their
    # reader until their channel is full; they are given time to get there,
    # since a page being read at the moment another thread installs a
    # handler is the one window left open for mapped files.
    code = """
    path = text_pages_file(pad=True, n=200)
    doc = _marlven.PDFDocument.from_path(path)
    case = %r
    if case == "table_stream":
        made = _marlven.extract_tables_stream_from_document(doc, [{"page_bbox": (0, 0, 612, 792),
                                                                    "mediabox": (0, 0, 612, 792)}] * 200)
    elif case == "async_stream":
        made = _marlven.extract_pages_async_from_document(doc)
    elif case == "pdfstream_rawdata":
        made = doc.getobj(11)
    else:
        made = doc.get_page(0)
    time.sleep(1)
    faulthandler.enable()
    os.truncate(path, 1000)
    if case == "table_stream":
        n = sum(1 for _ in made)
    elif case == "async_stream":
        async def pages():
            return sum([1 async for _ in made])
        n = asyncio.run(pages())
    elif case == "pdfstream_rawdata":
        n = len(made.get_rawdata())
    else:
        n = len(made.attrs)
    os.unlink(path)
    print("survived", n)
    """ % case
    res = run_python(TEXT_PAGES, code, timeout=120)
    assert res.returncode == 0, (res.returncode, res.stderr[-2000:])
    assert res.stdout.startswith("survived")


def test_every_public_member_puts_the_guard_back_before_reading():
    # Every public member of the document, a page, a stream and the page and
    # table streams, called on a shrunk mapped file right after another
    # SIGBUS handler took the guard's place: each puts the guard back before
    # it reads, so the process survives. A member without an entry in the
    # table fails the walk, so that the next one added cannot miss it.
    code = """
    path = text_pages_file(pad=True, n=40)
    doc = _marlven.PDFDocument.from_path(path, caching=False)
    page, stream = doc.get_page(0), doc.getobj(11)
    tables = _marlven.extract_tables_stream_from_document(
        doc, [{"page_bbox": (0, 0, 612, 792), "mediabox": (0, 0, 612, 792)}] * 40)
    pages = _marlven.extract_pages_async_from_document(doc)
    time.sleep(0.5)  # the streams run ahead until their channels are full
    def view(obj, name):
        return lambda: getattr(obj, name)
    calls = {
        _marlven.PDFDocument: {
            "from_path": lambda: _marlven.PDFDocument.from_path(path),
            "getobj": lambda: doc.getobj(13),
            "get_page": lambda: doc.get_page(1),
            "get_pages": doc.get_pages,
            "page_count": doc.page_count,
            "page_mediaboxes": doc.page_mediaboxes,
            "get_page_labels": doc.get_page_labels,
            **{n: view(doc, n) for n in ("info", "xrefs", "xref_objids", "xref_fallbacks", "catalog")},
        },
        _marlven.PDFPage: {n: view(page, n) for n in ("pageid", "mediabox", "cropbox", "bleedbox", "trimbox",
                                                      "artbox", "rotate", "label", "attrs", "annots", "resources")},
        _marlven.PDFStream: {"attrs": view(stream, "attrs"), "rawdata": view(stream, "rawdata"),
                             "decipher": view(stream, "decipher"), "get_rawdata": stream.get_rawdata,
                             "get_data": stream.get_data},
        type(tables): {"__next__": lambda: next(tables)},
        type(pages): {"__anext__": pages.__anext__, "aclose": pages.aclose},
    }
    for cls, members in calls.items():
        missing = {n for n in dir(cls) if not n.startswith("_")} - set(members)
        assert not missing, (cls.__name__, sorted(missing))
    os.truncate(path, 1000)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    for cls, members in calls.items():
        for name, call in members.items():
            faulthandler.disable()
            faulthandler.enable()
            print("calling", cls.__name__, name, flush=True)
            try:
                got = call()
                if asyncio.isfuture(got) or asyncio.iscoroutine(got):
                    loop.run_until_complete(got)
            except (ValueError, IndexError, RuntimeError, StopIteration, StopAsyncIteration):
                pass
    loop.close()
    os.unlink(path)
    print("survived")
    """
    res = run_python(TEXT_PAGES, code, timeout=120)
    assert res.returncode == 0, (res.returncode, res.stdout.splitlines()[-1:], res.stderr[-2000:])
    assert res.stdout.splitlines()[-1] == "survived"


def test_a_file_read_into_memory_no_longer_depends_on_the_file():
    # Another thread installs a handler and shrinks the file while calls
    # run: a file up to 64 MiB was read whole when opened, so every page
    # keeps its text.
    code = """
    path = text_pages_file(pad=False)
    doc = _marlven.PDFDocument.from_path(path)
    def other():
        faulthandler.enable()
        os.truncate(path, 0)
    t = threading.Thread(target=other)
    t.start()
    contents = [[doc.getobj(11 + 2 * i).get_data() for i in range(8)] for _ in range(20)]
    t.join()
    pages = _marlven.process_pages(doc)
    os.unlink(path)
    print(all(c == contents[0] for c in contents), sum(c.count(b"(page ") for c in contents[-1]), len(pages))
    """
    res = run_python(TEXT_PAGES, code, timeout=120)
    assert res.returncode == 0, (res.returncode, res.stderr[-2000:])
    assert res.stdout.split() == ["True", "8", "8"]


def test_from_path_errors():
    with pytest.raises(ValueError, match="^Failed to open PDF: "):
        m.PDFDocument.from_path("/nonexistent/marlven.pdf")
    with pytest.raises(ValueError, match="^Failed to mmap PDF: "):
        m.PDFDocument.from_path("/")
