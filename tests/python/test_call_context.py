"""Every call runs under a context of its own: heavy objects it parses are
held for it from their second use, an object that cannot be read costs it
one read, and Ctrl-C (SIGINT) cancels it within a fraction of a second,
whatever kind of call it is."""

import os
import signal
import subprocess
import sys
import textwrap
import time
import warnings
import zlib

import pytest

import _marlven

PAGE = (0.0, 0.0, 612.0, 792.0)


def _flate_stream(body, extra=b""):
    body = zlib.compress(body, 9)
    return b"<< /Length %d /Filter /FlateDecode %s >>\nstream\n" % (len(body), extra) + body + b"\nendstream"


def packed_pdf(plain, members):
    """A PDF whose `plain` objects ({num: body}) are written in the file and
    whose `members` ({num: body}) each sit alone in an object stream of
    their own (numbered from 1000), all listed by a cross-reference stream:
    a few kilobytes of file for objects of millions of values."""
    plain = dict(plain)
    in_stream = {}
    for i, (num, member) in enumerate(sorted(members.items())):
        head = b"%d 0\n" % num
        plain[1000 + i] = _flate_stream(head + member, b"/Type /ObjStm /N 1 /First %d" % len(head))
        in_stream[num] = 1000 + i
    out, offs = bytearray(b"%PDF-1.7\n"), {}
    for num in sorted(plain):
        offs[num] = len(out)
        out += b"%d 0 obj\n" % num + plain[num] + b"\nendobj\n"
    size = max([*offs, *in_stream]) + 2
    xnum = size - 1
    offs[xnum] = len(out)
    rows = bytearray()
    for i in range(size):
        if i in offs:
            rows += b"\x01" + offs[i].to_bytes(8, "big") + b"\0\0\0\0"
        elif i in in_stream:
            rows += b"\x02" + in_stream[i].to_bytes(8, "big") + b"\0\0\0\0"
        else:
            rows += b"\0" * 13
    rows = zlib.compress(bytes(rows))
    out += b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 8 4] /Root 1 0 R /Filter /FlateDecode /Length %d >>\nstream\n" % (
        xnum, size, len(rows)) + rows + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % offs[xnum]
    return bytes(out)


FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"


def forms_page_pdf(forms, resources_of, draws=1):
    """One page drawing forms 100, 101, ... (`draws` times each), form i
    with /Resources `resources_of(i)` (a reference), each showing 'form'."""
    names = b"".join(b"/X%d %d 0 R " % (i, 100 + i) for i in range(forms))
    plain = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
        3: FONT,
        4: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
           b"/XObject << " + names + b">> >> /Contents 5 0 R >>",
        5: _flate_stream(b"".join(b"/X%d Do\n" % i for i in range(forms)) * draws
                         + b"BT /F1 12 Tf 72 700 Td (hello) Tj ET"),
    }
    for i in range(forms):
        plain[100 + i] = _flate_stream(b"BT /F1 12 Tf 72 600 Td (form) Tj ET",
                                       b"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources %s"
                                       % resources_of(i))
    return plain


def heavy_resources(values, close=b"]"):
    return b"<< /Font << /F1 3 0 R >> /Junk [" + b"0 " * values + close + b" >>"


def quietly(fn):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = fn()
    return out, [str(w.message) for w in caught]


# ---------------------------------------------------------------- held objects


@pytest.mark.parametrize("call", ["extract_text", "process_page", "_extract_tables_core"])
def test_a_form_sharing_a_heavy_resources_object_parses_it_at_most_twice(call):
    # 30 runs of a form whose /Resources (2,000,000 values, over the object
    # cache's bound) is one object: each run would parse it again without
    # the call's hold (seconds each); held, the page costs about two parses.
    plain = forms_page_pdf(1, lambda i: b"7 0 R", draws=30)
    pdf = packed_pdf(plain, {7: heavy_resources(2_000_000)})
    doc = _marlven.PDFDocument(pdf)
    run = {
        "extract_text": lambda: _marlven.extract_text(pdf),
        "process_page": lambda: _marlven.process_page(doc, doc.get_page(0)),
        "_extract_tables_core": lambda: _marlven._extract_tables_core(doc, 0, PAGE, PAGE),
    }[call]
    start = time.process_time()
    quietly(run)
    assert time.process_time() - start < 6


def test_heavy_objects_each_used_by_one_page_are_not_kept_by_the_call():
    # 24 pages, each with its own /Resources of 250,000 values (some 10 MB
    # parsed): the call neither holds nor caches them past their page, so it
    # peaks near what a handful of pages in flight take, in a process of its
    # own; a one-page call over the last page runs the same way.
    child = textwrap.dedent("""
        import resource, sys, warnings, _marlven
        data = open(sys.argv[1], "rb").read()
        base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            text = _marlven.extract_text(data)
            doc = _marlven.PDFDocument(data)
            page = _marlven.process_page(doc, doc.get_page(23))
        print(text.count("page "), (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base) // 1024)
    """)
    plain = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 3: FONT}
    members, kids = {}, []
    for p in range(24):
        pg, res, cs = 10 + 3 * p, 11 + 3 * p, 12 + 3 * p
        plain[pg] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources %d 0 R /Contents %d 0 R >>" % (
            res, cs)
        plain[cs] = _flate_stream(b"BT /F1 10 Tf 72 700 Td (page %d) Tj ET" % p)
        members[res] = b"<< /Font << /F1 3 0 R >> /Junk [" + (b"%d " % p) * 250_000 + b"] >>"
        kids.append(b"%d 0 R" % pg)
    plain[2] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count 24 >>"
    path = os.path.join(os.environ.get("TMPDIR", "/tmp"), "marlven_used_once_%d.pdf" % os.getpid())
    with open(path, "wb") as f:
        f.write(packed_pdf(plain, members))
    try:
        out = subprocess.run([sys.executable, "-c", child, path], capture_output=True, text=True, timeout=300)
    finally:
        os.unlink(path)
    assert out.returncode == 0, out.stderr
    pages, grown_mb = map(int, out.stdout.split())
    assert pages == 24
    # Held to the call's end, the objects alone would take some 250 MB.
    assert grown_mb < 180


# ---------------------------------------------------------------- failed reads


FAILING = {
    "unclosed": heavy_resources(3_000_000, close=b""),
    "deep": heavy_resources(3_000_000, close=b"] /D " + b"[" * 600 + b"]" * 600),
}


@pytest.mark.parametrize("shape", sorted(FAILING))
@pytest.mark.parametrize("where", ["shared by 12 pages", "a form drawn 10 times", "one-page calls"])
def test_an_object_that_cannot_be_read_is_read_once_per_call(shape, where):
    # Each read of the object takes about half a second (several under the
    # sanitizers): read at every use, a call costs ten or twelve times what
    # a page that uses the object once costs.
    member = {7: FAILING[shape]}

    def cpu_of(call):
        start = time.process_time()
        try:
            quietly(call)
        except ValueError:
            pass  # a one-page call may refuse a page whose text was lost
        return time.process_time() - start

    used_once = packed_pdf(forms_page_pdf(1, lambda i: b"7 0 R", draws=1), member)
    once = cpu_of(lambda: _marlven.extract_text(used_once))
    if where == "shared by 12 pages":
        plain = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 3: FONT,
                 5: _flate_stream(b"BT /F1 12 Tf 72 700 Td (hello) Tj ET"),
                 2: b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % (100 + p) for p in range(12))
                    + b"] /Count 12 >>"}
        for p in range(12):
            plain[100 + p] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 7 0 R /Contents 5 0 R >>"
    else:
        plain = forms_page_pdf(1, lambda i: b"7 0 R", draws=10)
    pdf = packed_pdf(plain, member)
    doc = _marlven.PDFDocument(pdf)
    calls = [lambda: _marlven.extract_text(pdf)]
    if where == "one-page calls":
        calls = [lambda: _marlven.process_page(doc, doc.get_page(0)),
                 lambda: _marlven._extract_tables_core(doc, 0, PAGE, PAGE)]
    for call in calls:
        assert cpu_of(call) < 4 * once
    if where != "one-page calls":
        # Shared by pages, the pages lost their fonts with the object; drawn
        # by forms, the forms ran with the page's resources: one warning
        # says so, however often the object is used.
        _, caught = quietly(lambda: _marlven.extract_text(pdf))
        lost = [w for w in caught if "cannot be read" in w]
        assert len(lost) == 1, caught
        if where == "a form drawn 10 times":
            assert "it runs with the resources of the content that draws it" in lost[0]


# ---------------------------------------------------------------- Ctrl-C


def _dense_pages_pdf(pages):
    line = " ".join(["word"] * 18)
    body = "BT /F1 9 Tf 11 TL 36 760 Td " + " ".join("(%s) '" % line for _ in range(60)) + " ET"
    kids = " ".join("%d 0 R" % (10 + i) for i in range(pages))
    out = bytearray(b"%PDF-1.7\n")
    offs = {}

    def put(num, body_bytes):
        offs[num] = len(out)
        out.extend(b"%d 0 obj\n" % num + body_bytes + b"\nendobj\n")

    put(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    put(2, ("<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, pages)).encode())
    put(3, FONT)
    put(4, _flate_stream(body.encode()))
    page = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R >>"
    for i in range(pages):
        put(10 + i, page)
    size = 10 + pages
    start = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        out += (b"%010d 00000 n \n" % offs[num]) if num in offs else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, start)
    return bytes(out)


# A child started from a shell without job control inherits SIGINT ignored,
# and Python then leaves it ignored: each child puts back the handler an
# interactive Python has, which raises KeyboardInterrupt.
_CTRL_C_CHILD = textwrap.dedent("""
    import signal, sys, time, warnings, _marlven
    signal.signal(signal.SIGINT, signal.default_int_handler)
    warnings.simplefilter("ignore")
    mode, path = sys.argv[1], sys.argv[2]
    text = {"text_strategy": {"vertical_strategy": "text", "horizontal_strategy": "text"}}
    def run():
        if mode == "extract_text_from_path":
            return _marlven.extract_text_from_path(path)
        if mode == "extract_pages_from_path":
            return _marlven.extract_pages_from_path(path)
        doc = _marlven.PDFDocument.from_path(path)
        if mode == "extract_tables_from_document":
            geo = [{"page_bbox": (0.0, 0.0, 612.0, 792.0), "mediabox": (0.0, 0.0, 612.0, 792.0)}] * doc.page_count()
            return _marlven.extract_tables_from_document(doc, geo, text["text_strategy"])
        if mode == "extract_tables_stream_from_document":
            geo = [{"page_bbox": (0.0, 0.0, 612.0, 792.0), "mediabox": (0.0, 0.0, 612.0, 792.0)}] * doc.page_count()
            return list(_marlven.extract_tables_stream_from_document(doc, geo, text["text_strategy"]))
        if mode == "process_page":
            return _marlven.process_page(doc, doc.get_page(0))
        if mode == "_extract_tables_core":
            box = (0.0, 0.0, 612.0, 792.0)
            return _marlven._extract_tables_core(doc, 0, box, box)
        raise SystemExit("unknown mode " + mode)
    if mode == "_extract_tables_from_page_objects":
        # A ruled grid of 1,000 x 1,000 cells, a character in every ninth:
        # seconds of table search.
        n, s = 1000, 6.0
        lines = ([{"x0": 0.0, "top": r * s, "x1": n * s, "bottom": r * s} for r in range(n + 1)]
                 + [{"x0": c * s, "top": 0.0, "x1": c * s, "bottom": n * s} for c in range(n + 1)])
        chars = [{"text": "a", "x0": c * s + 1, "x1": c * s + 3, "top": r * s + 1, "bottom": r * s + 4}
                 for r in range(0, n, 3) for c in range(0, n, 3)]
        box = (0.0, 0.0, n * s + 10, n * s + 10)
        run = lambda: _marlven._extract_tables_from_page_objects({"line": lines, "char": chars}, box, box)
    print("started", flush=True)
    t = time.perf_counter()
    try:
        run()
        print("finished", round(time.perf_counter() - t, 2))
    except KeyboardInterrupt:
        print("KeyboardInterrupt", round(time.perf_counter() - t, 2))
""")


@pytest.fixture(scope="module")
def long_documents(tmp_path_factory):
    d = tmp_path_factory.mktemp("ctrl_c")
    dense = d / "dense.pdf"
    dense.write_bytes(_dense_pages_pdf(12000))
    # One page drawing 80 forms, each with a /Resources of 1,000,000 values
    # of its own: seconds of work on a single page, in steps of a fraction
    # of a second (one parse is not cut short).
    forms = d / "forms.pdf"
    plain = forms_page_pdf(80, lambda i: b"%d 0 R" % (500 + i))
    forms.write_bytes(packed_pdf(plain, {500 + i: heavy_resources(1_000_000) for i in range(80)}))
    return {"dense": str(dense), "forms": str(forms)}


@pytest.mark.parametrize("mode, document", [
    ("extract_text_from_path", "dense"),
    ("extract_pages_from_path", "dense"),
    ("extract_tables_from_document", "dense"),
    ("extract_tables_stream_from_document", "dense"),
    ("process_page", "forms"),
    ("_extract_tables_core", "forms"),
    ("_extract_tables_from_page_objects", "forms"),  # the document is not read
])
def test_ctrl_c_ends_the_call_within_a_second(long_documents, mode, document):
    p = subprocess.Popen([sys.executable, "-c", _CTRL_C_CHILD, mode, long_documents[document]],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert p.stdout.readline().strip() == "started"
        time.sleep(0.7)
        p.send_signal(signal.SIGINT)
        signalled = time.perf_counter()
        out, err = p.communicate(timeout=60)
        ended = time.perf_counter() - signalled
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    assert out.split()[0] == "KeyboardInterrupt", (out, err)
    assert ended < 1.0 + 0.5, (out, ended)  # the call's end, and the child's exit after it
    assert float(out.split()[1]) < 0.7 + 1.0, out


def test_a_signal_handler_that_returns_lets_the_call_go_on(tmp_path):
    # A handler that raises nothing: the call runs to its end, whole.
    path = tmp_path / "dense.pdf"
    path.write_bytes(_dense_pages_pdf(3000))
    child = textwrap.dedent("""
        import signal, sys, _marlven
        hits = []
        signal.signal(signal.SIGINT, lambda *a: hits.append(1))
        print("started", flush=True)
        text = _marlven.extract_text_from_path(sys.argv[1])
        print(len(hits), text.count("word"))
    """)
    p = subprocess.Popen([sys.executable, "-c", child, str(path)], stdout=subprocess.PIPE, text=True)
    assert p.stdout.readline().strip() == "started"
    time.sleep(0.3)
    p.send_signal(signal.SIGINT)
    out, _ = p.communicate(timeout=120)
    hits, words = map(int, out.split())
    assert hits == 1
    assert words == 3000 * 60 * 18


def test_a_cancelled_call_leaves_the_document_as_it_was(tmp_path):
    # Interrupted at once, then run again on the same document: the text is
    # what a fresh document gives.
    path = tmp_path / "dense.pdf"
    path.write_bytes(_dense_pages_pdf(4000))
    child = textwrap.dedent("""
        import os, signal, sys, threading, _marlven
        signal.signal(signal.SIGINT, signal.default_int_handler)
        doc = _marlven.PDFDocument.from_path(sys.argv[1])
        geo = [{"page_bbox": (0.0, 0.0, 612.0, 792.0), "mediabox": (0.0, 0.0, 612.0, 792.0)}] * doc.page_count()
        settings = {"vertical_strategy": "text", "horizontal_strategy": "text"}
        threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
        try:
            _marlven.extract_tables_from_document(doc, geo, settings)
            print("finished")
        except KeyboardInterrupt:
            print("interrupted")
        again = _marlven.extract_tables_from_document(doc, geo, settings)
        fresh = _marlven.extract_tables_from_document(_marlven.PDFDocument.from_path(sys.argv[1]), geo, settings)
        print(again == fresh)
    """)
    out = subprocess.run([sys.executable, "-c", child, str(path)], capture_output=True, text=True, timeout=300)
    assert out.stdout.split() == ["interrupted", "True"], (out.stdout, out.stderr)
