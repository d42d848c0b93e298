#!/usr/bin/env python3
"""Width arrays written in the font dictionaries (not given by reference)
that many fonts read: each array is read once per document, and one font
object named under several resource names is built once.

Not a test: prints the time and peak RSS of one extract_text call per shape.

    python3 bench/bench_shared_widths.py [THOUSAND_WIDTHS]

Shapes: one simple font object with an inline /Widths named 100 times on one
page; 1,000 Type0 fonts sharing one descendant whose /W is inline, on one
page; 100 such fonts on each of 8 pages.
"""
import pathlib
import resource
import sys
import time
import warnings
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))
from pdfbuild import build  # noqa: E402

import _marlven

nw = int(float(sys.argv[1]) * 1000) if len(sys.argv) > 1 else 2000000


def document(mode, nf, pages):
    o = {1: b"<< /Type /Catalog /Pages 2 0 R >>"}
    if mode == "names":
        o[5] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 0 /Widths [%s] >>" % (b"500 " * nw)
        names = b" ".join(b"/F%d 5 0 R" % i for i in range(nf))
        show = b"(ab)"
    else:
        o[6] = b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /W [0 [%s]] >>" % (b"500 " * nw)
        for i in range(nf):
            o[100 + i] = b"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [6 0 R] >>"
        names = b" ".join(b"/F%d %d 0 R" % (i, 100 + i) for i in range(nf))
        show = b"<00410042>"
    content = zlib.compress(b"BT " + b" ".join(b"/F%d 10 Tf 0 -1 Td %s Tj" % (i, show) for i in range(nf)) + b" ET")
    o[4] = b"<< /Filter /FlateDecode /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"
    kids = []
    for p in range(pages):
        o[10 + p] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                     b"/Resources << /Font << %s >> >> >>" % names)
        kids.append(b"%d 0 R" % (10 + p))
    o[2] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(kids), pages)
    return build(o)


for mode, nf, pages in (("names", 100, 1), ("descendant", 1000, 1), ("descendant", 100, 8)):
    pdf = document(mode, nf, pages)
    t = time.perf_counter()
    with warnings.catch_warnings(record=True) as w:
        warnings.simplefilter("always")
        n = len(_marlven.extract_text(pdf))
    dt = time.perf_counter() - t
    rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"{mode:10s} {nf:5d} fonts x {nw} widths, {pages} page(s): {dt:.2f} s, {n} chars, "
          f"peak RSS so far {rss:.0f} MB, {len(w)} warning(s)")
