"""What one call may hold in memory: a page is cut at its byte bound, the
workers of a call share a budget, and a stream's read-ahead is bounded by the
bytes of its pages. Each case runs in a fresh interpreter under an
address-space cap, where the unbounded behaviour ran out of memory."""

import os
import subprocess
import sys
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))


def run_capped(code, cap):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.environ.get("PYTHONPATH", ""), HERE]))
    prelude = "import resource\n"
    if "asan" not in env.get("LD_PRELOAD", ""):
        prelude += "resource.setrlimit(resource.RLIMIT_AS, (%d, %d))\n" % (cap, cap)
    proc = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)], env=env, capture_output=True,
                          text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


# Pages sharing one small Flate content stream that shows `chars` glyphs.
HEAVY_PAGES = """
import _marlven
from pdfbuild import build, stream
def heavy_pages(npages, chars):
    content = "BT /F1 10 Tf 10 10 Td " + "(xxxxxxxxxx) Tj " * (chars // 10) + " ET"
    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>",
               3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               4: stream("", content, flate=True)}
    kids = []
    for i in range(npages):
        objects[10 + i] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                           "/Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R >>")
        kids.append("%d 0 R" % (10 + i))
    objects[2] = "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(kids), npages)
    return build(objects)
"""


def test_heavy_pages_on_every_worker_end_with_text_under_a_cap():
    # Each page asked for about 1.4 GB once laid out, every worker at once.
    out = run_capped(HEAVY_PAGES + """
pdf = heavy_pages(4, 1_000_000)
assert len(pdf) < 20_000
text = _marlven.extract_text(pdf)
print(text.count("x") > 100_000, text.count("\\x0c"))
""", cap=4 << 30)
    assert out.split() == ["True", "4"]


def test_call_budget_holds_while_every_worker_runs_a_hostile_page():
    # Eight pages share one path of 2 million segments: each stays under its
    # own byte bound, and all eight running at once took some 4 GB.
    out = run_capped("""
import _marlven
from pdfbuild import build, stream
content = "0 0 m " + "1 1 l 2 0 l " * 1_000_000 + "S"
objects = {1: "<< /Type /Catalog /Pages 2 0 R >>", 4: stream("", content, flate=True)}
kids = []
for i in range(8):
    objects[10 + i] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>"
    kids.append("%d 0 R" % (10 + i))
objects[2] = "<< /Type /Pages /Kids [%s] /Count 8 >>" % " ".join(kids)
pdf = build(objects)
assert len(pdf) < 30_000
print(repr(_marlven.extract_text(pdf)))
""", cap=3 << 30)
    assert out.split() == [repr("\x0c" * 8)]


def test_idle_stream_consumer_pins_a_bounded_read_ahead():
    # 40 pages of about 30 MB laid out each: 50 finished pages would pass the cap.
    out = run_capped(HEAVY_PAGES + """
import asyncio
pdf = heavy_pages(40, 20_000)
async def main():
    it = _marlven.extract_pages_async(pdf)
    first = await it.__anext__()
    await asyncio.sleep(2)  # the workers fill the read-ahead meanwhile
    n = 1
    async for page in it:
        n += 1
    return n
print(asyncio.run(main()))
pages = list(_marlven.extract_pages(pdf))
print(len(pages))
""", cap=2 << 30)
    assert out.split() == ["40", "40"]


# One page whose `fonts` fonts all name object 5 (`font` is their
# dictionary); each shows "ab".
SHARED_FONT_OBJECT = """
import warnings, zlib
import _marlven
from pdfbuild import build, stream
def shared_object_page(fonts, font, shared):
    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [10 0 R] /Count 1 >>", 5: shared}
    for i in range(fonts):
        objects[100 + i] = font
    objects[4] = stream("", "BT " + " ".join("/F%d 10 Tf 0 -12 Td (ab) Tj" % i for i in range(fonts)) + " ET",
                        flate=True)
    objects[10] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << "
                   + " ".join("/F%d %d 0 R" % (i, 100 + i) for i in range(fonts)) + " >> >> >>")
    return build(objects)
def text_and_warnings(pdf):
    with warnings.catch_warnings(record=True) as w:
        warnings.simplefilter("always")
        text = _marlven.extract_text(pdf)
    return text, len(w)
"""


def test_fonts_sharing_one_widths_array_hold_one_table():
    # 400 fonts name one array of 100,000 widths: a table and a copy of the
    # array per font took some 2.5 GB.
    out = run_capped(SHARED_FONT_OBJECT + """
font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 0 /LastChar 99999 /Widths 5 0 R >>"
pdf = shared_object_page(400, font, "[" + "500 " * 100000 + "]")
text, warned = text_and_warnings(pdf)
print(text.count("ab"), warned)
""", cap=2 << 30)
    assert out.split() == ["400", "0"]


def test_fonts_sharing_one_tounicode_stream_hold_one_map():
    # 48 fonts name one ToUnicode stream of 24 MiB (bfranges with long
    # destinations; 24 KB of Flate): a map per font took some 600 MB and a
    # parse each.
    out = run_capped(SHARED_FONT_OBJECT + """
line = "<00> <FF> <" + "0041" * 1024 + ">\\n"
tounicode = "beginbfrange\\n" + line * ((24 << 20) // len(line)) + "endbfrange\\n"
font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 5 0 R >>"
pdf = shared_object_page(48, font, stream("", tounicode, flate=True))
assert len(pdf) < 200_000
text, warned = text_and_warnings(pdf)
# Code 0x61 adds 0x61 to the last unit of its range's destination.
print(text.count("A" * 1023 + "\\u00a2"), warned)
""", cap=2 << 30)
    assert out.split() == ["48", "0"]


def test_contents_array_naming_one_stream_stops_at_the_page_content_bound():
    # One page names a 64 MiB stream of white space 40 times in its Contents
    # array: every element was decoded before the page ran (some 5 GB). The
    # elements are decoded one at a time up to the page's content bound
    # (256 MiB): the text before the cut is there, and one warning says
    # where the content stops.
    out = run_capped("""
import warnings, zlib
import _marlven
from pdfbuild import build
comp = zlib.compressobj(9)
data = comp.compress(b"BT /F1 10 Tf 10 10 Td (a) Tj ET ") + b"".join(comp.compress(b" " * (1 << 20)) for _ in range(64))
data += comp.flush()
objects = {1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [10 0 R] /Count 1 >>",
           3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
           4: b"<< /Filter /FlateDecode /Length %d >>\\nstream\\n" % len(data) + data + b"\\nendstream",
           10: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
               "/Contents [" + "4 0 R " * 40 + "] >>"}
pdf = build(objects)
with warnings.catch_warnings(record=True) as record:
    warnings.simplefilter("always")
    text = _marlven.extract_text(pdf)
print(text.count("a"), len(record))
print(record[0].message)
# The table batch decodes the same bytes, and says so though the page,
# drawing no edges, is not searched.
box = (0.0, 0.0, 612.0, 792.0)
with warnings.catch_warnings(record=True) as record:
    warnings.simplefilter("always")
    tables = _marlven.extract_tables_from_document(_marlven.PDFDocument(pdf), [(box, box, 0.0, False)])
print(tables, len(record))
print(record[0].message)
# A one-page call does not pass the cut page off as whole: it raises,
# naming the page by its index in the document.
doc = _marlven.PDFDocument(pdf)
try:
    _marlven.process_page(doc, doc.get_page(0))
except ValueError as e:
    print(e)
""", cap=2 << 30)
    lines = out.splitlines()
    cause = "content budget spent (268435456 bytes); the page's content past it, later forms included, is not in the result"
    budget = "page 1: " + cause
    # Four whole elements fit the bound; the fifth is not decoded.
    assert lines == ["4 1", budget, "[[]] 1", budget, "page index 0: " + cause]


def test_a_cut_path_leaves_one_page_calls_their_page():
    # One clipping path of 1.5 million segments, then the text "end": the
    # path is cut at its memory bound, the rest of the page is whole, so the
    # one-page calls return it with the warning the batch call gives.
    out = run_capped("""
import warnings
import _marlven
from pdfbuild import build, stream
content = "0 0 m " + "1 1 l " * 1_500_000 + "W n BT /F1 24 Tf 72 700 Td (end) Tj ET"
objects = {1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [10 0 R] /Count 1 >>",
           3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", 4: stream("", content, flate=True),
           10: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
               "/Contents 4 0 R >>"}
pdf = build(objects)
doc = _marlven.PDFDocument(pdf)
box = (0.0, 0.0, 612.0, 792.0)
for call in (lambda: _marlven.extract_text(pdf), lambda: _marlven.process_page(doc, doc.get_page(0)),
             lambda: _marlven._extract_tables_core(doc, 0, box, box)):
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        got = call()
    print(type(got).__name__, "end" in got if isinstance(got, str) else "", [str(w.message) for w in record])
""", cap=3 << 30)
    cut = "page 1: a path was cut at 1,048,576 segments (memory bound); the rest of the page is kept"
    lines = out.splitlines()
    assert lines == ["str True " + repr([cut]), "LTPage  " + repr([cut]), "list  " + repr([cut])]
