"""Files built to make opening or listing pages cost far more than their size:
each must end with a value or an ordinary exception within a small memory cap."""
import os
import subprocess
import sys
import textwrap

import pytest

import _marlven
import pdfbuild

HERE = os.path.dirname(os.path.abspath(__file__))
# Address-space caps do not mix with sanitizer shadow memory.
UNDER_ASAN = "asan" in os.environ.get("LD_PRELOAD", "")

XREF_BOMB = """
import zlib
n = 64_000_000  # one-byte entries: 62 KB of Flate data
data = zlib.compress(b"\\x01" * n, 9)
head = (b"%PDF-1.7\\n1 0 obj\\n<< /Type /Catalog /Pages 2 0 R >>\\nendobj\\n"
        b"2 0 obj\\n<< /Type /Pages /Kids [] /Count 0 >>\\nendobj\\n")
xref = (b"3 0 obj\\n<< /Type /XRef /W [1 0 0] /Size %d /Root 1 0 R /Filter /FlateDecode /Length %d >>\\nstream\\n"
        % (n, len(data)) + data + b"\\nendstream\\nendobj\\n")
del n
doc = _marlven.PDFDocument(head + xref + b"startxref\\n%d\\n%%%%EOF\\n" % len(head))
print(len(doc.xrefs))
"""

INFO_BOMB = """
S, E = 15000, 2000  # many empty updates naming one large Info
out = bytearray(b"%PDF-1.7\\n")
offs = {}
for i, body in ((1, b"<< /Type /Catalog /Pages 2 0 R >>"), (2, b"<< /Type /Pages /Kids [] /Count 0 >>"),
                (3, b"<< " + b" ".join(b"/K%d (value %d)" % (i, i) for i in range(E)) + b" >>")):
    offs[i] = len(out)
    out += b"%d 0 obj\\n" % i + body + b"\\nendobj\\n"
prev = len(out)
out += b"xref\\n0 4\\n0000000000 65535 f \\n" + b"".join(b"%010d 00000 n \\n" % offs[i] for i in (1, 2, 3))
out += b"trailer\\n<< /Size 4 /Root 1 0 R /Info 3 0 R >>\\n"
for s in range(S):
    here = len(out)
    out += b"xref\\n0 0\\ntrailer\\n<< /Size 4 /Root 1 0 R /Info 3 0 R /Prev %d >>\\n" % prev
    prev = here
out += b"startxref\\n%d\\n%%%%EOF\\n" % prev
doc = _marlven.PDFDocument(bytes(out))
print(len(doc.info), len(doc.xrefs))
"""


@pytest.mark.skipif(UNDER_ASAN, reason="address-space cap")
@pytest.mark.parametrize("script, expect", [(XREF_BOMB, "1"), (INFO_BOMB, "1 15001")], ids=["xref_entries", "info"])
def test_open_stays_within_a_memory_cap(script, expect):
    # Without the bounds these need 4 GB and 3 GB; 1 GiB leaves room for the
    # 64 MB the script itself builds and one stream decoded to its limit.
    code = "import resource\nresource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))\nimport _marlven\n"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(_marlven.__file__), HERE]))
    proc = subprocess.run([sys.executable, "-c", code + textwrap.dedent(script)], capture_output=True, text=True,
                          timeout=300, env=env)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split("\n")[0] == expect


def test_reference_chain_past_the_hop_limit_is_an_ordinary_error():
    n = 5000
    objs = {1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            3: "<< /Type /Page /Parent 2 0 R /MediaBox 100 0 R >>"}
    objs.update({100 + i: "%d 0 R" % (101 + i) for i in range(n)})
    objs[100 + n] = "[0 0 612 792]"
    doc = _marlven.PDFDocument(pdfbuild.build(objs))
    with pytest.raises(ValueError, match="page index 0: MediaBox missing or malformed"):
        doc.page_mediaboxes()
    # /Root behind a long chain: the document opens without a catalog.
    chained = {10 + i: "%d 0 R" % (11 + i) for i in range(n)}
    chained[10 + n] = "<< /Type /Catalog >>"
    assert _marlven.PDFDocument(pdfbuild.build(chained, root=10)).catalog == {}


@pytest.mark.parametrize("mode", ["many_parents", "listing_all"])
def test_shared_kids_arrays(mode):
    m = 20000
    if mode == "many_parents":
        objs = {1: "<< /Type /Catalog /Pages 2 0 R >>",
                2: "<< /Type /Pages /Kids [%s] /Count 1 >>" % " ".join("%d 0 R" % (10 + i) for i in range(m)),
                3: "[" + "5 0 R " * m + "]", 5: "<< /Type /Page /MediaBox [0 0 612 792] >>"}
        objs.update({10 + i: "<< /Type /Pages /Kids 3 0 R >>" for i in range(m)})
    else:
        objs = {1: "<< /Type /Catalog /Pages 2 0 R >>",
                2: "<< /Type /Pages /Kids 3 0 R /Count 1 /MediaBox [0 0 612 792] >>",
                3: "[" + " ".join("%d 0 R" % (4 + i) for i in range(m)) + " %d 0 R]" % (4 + m),
                4 + m: "<< /Type /Page >>"}
        objs.update({4 + i: "<< /Type /Pages /Kids 3 0 R >>" for i in range(m)})
    doc = _marlven.PDFDocument(pdfbuild.build(objs))
    assert doc.page_mediaboxes() == [(0.0, 0.0, 612.0, 792.0)]
    assert len(doc.get_pages()) == 1


@pytest.mark.parametrize("n", [1, 2])
def test_object_stream_with_overstated_n_serves_its_pairs(n):
    body = b"10 0 << /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] >>"
    objs = {1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [3 0 R 10 0 R] /Count 2 >>",
            3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
            5: b"<< /Type /ObjStm /N %d /First 5 /Length %d >>\nstream\n" % (n, len(body)) + body + b"\nendstream"}
    doc = _marlven.PDFDocument(pdfbuild.build(objs))
    assert len(doc.get_pages()) == 2


# A page whose Contents names objects 100.. besides its text: each one array
# of `mib` MiB of "1 " in an object stream of its own (a few kilobytes of
# Flate data each), listed by a cross-reference stream.
OVERSIZED_OBJECTS = r"""
import zlib, warnings
def oversized_objects(k, mib):
    content = b"BT /F1 24 Tf 72 720 Td (hello) Tj ET"
    refs = b" ".join(b"%d 0 R" % (100 + i) for i in range(k))
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [4 0 R " + refs
               + b"] /Resources << /Font << /F1 5 0 R >> >> >>",
            4: b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
            5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    for i in range(k):
        head = b"%d 0 " % (100 + i)
        comp = zlib.compressobj(9)
        z = comp.compress(head + b"[") + b"".join(comp.compress(b"1 " * (1 << 19)) for _ in range(mib))
        z += comp.compress(b"]") + comp.flush()
        objs[200 + i] = (b"<< /Type /ObjStm /N 1 /First %d /Filter /FlateDecode /Length %d >>\nstream\n"
                         % (len(head), len(z)) + z + b"\nendstream")
    out, offs = bytearray(b"%PDF-1.5\n"), {}
    for n in sorted(objs):
        offs[n] = len(out)
        out += b"%d 0 obj\n" % n + objs[n] + b"\nendobj\n"
    x = 200 + k
    rows = []
    for n in range(x + 1):
        if 100 <= n < 100 + k: rows.append(b"\x02" + (100 + n).to_bytes(4, "big") + b"\x00\x00")
        elif n in offs or n == x: rows.append(b"\x01" + offs.get(n, len(out)).to_bytes(4, "big") + b"\x00\x00")
        else: rows.append(b"\x00" * 7)
    zx, at = zlib.compress(b"".join(rows)), len(out)
    out += (b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Root 1 0 R /Filter /FlateDecode /Length %d >>\nstream\n"
            % (x, x + 1, len(zx)) + zx + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % at)
    return bytes(out)
"""


@pytest.mark.skipif(UNDER_ASAN, reason="address-space cap")
def test_objects_past_the_value_bound_cost_one_warning_under_a_memory_cap():
    # Three 16 MiB arrays of eight million values each: without the bound
    # each parses to 700 MB and the object cache keeps them all.
    script = OVERSIZED_OBJECTS + """
pdf = oversized_objects(3, 16)
with warnings.catch_warnings(record=True) as got:
    warnings.simplefilter("always")
    text = _marlven.extract_text(pdf)
print(repr(text.strip()))
print([str(w.message) for w in got])
doc = _marlven.PDFDocument(pdf)
try:
    doc.getobj(101)
except ValueError as e:
    print(e)
"""
    code = "import resource\nresource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))\nimport _marlven\n"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(_marlven.__file__), HERE]))
    proc = subprocess.run([sys.executable, "-c", code + script], capture_output=True, text=True, timeout=300, env=env)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split("\n")[:3] == [
        "'hello'",
        "['object 100: more than 4,194,304 values (parsed-object bound); 2 other objects too']",
        "Failed to resolve object: resource exhausted: object 101: more than 4,194,304 values (parsed-object bound)",
    ]
