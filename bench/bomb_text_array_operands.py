#!/usr/bin/env python3
"""Pages whose content is one TJ whose array holds hundreds of thousands of
items. The array lives outside the page arena while it is read and shown (the
content parser's operand, the interpreter's sequence of the items), so it is
charged to the call's memory budget as it grows; eight workers on eight such
pages stay near the budget plus one page instead of holding eight arrays at
once.

Not a test: prints the peak RSS of one extract_text call (run it under a cap).

    prlimit --as=$((12<<30)) python3 bench/bomb_text_array_operands.py [PAGES] [THOUSAND_ITEMS] [KIND]

KIND is s (one-letter strings, the default: every item also becomes a
character), n (numbers) or sn (both, alternating).
"""
import resource
import sys
import time
import warnings
import zlib

import _marlven

pages = int(sys.argv[1]) if len(sys.argv) > 1 else 8
items = int(float(sys.argv[2]) * 1000) if len(sys.argv) > 2 else 500000
kind = sys.argv[3] if len(sys.argv) > 3 else "s"
unit = {"s": b"(a) ", "n": b"-1 ", "sn": b"(a) -1 "}[kind]
content = b"BT /F1 10 Tf 10 10 Td [" + unit * (items // (2 if kind == "sn" else 1)) + b"] TJ ET"
data = zlib.compress(content, 9)
objs = {
    1: b"<< /Type /Catalog /Pages 2 0 R >>",
    2: b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % (10 + i) for i in range(pages)), pages),
    3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    4: b"<< /Filter /FlateDecode /Length %d >>\nstream\n" % len(data) + data + b"\nendstream",
}
for i in range(pages):
    objs[10 + i] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                    b"/Contents 4 0 R >>")
out = bytearray(b"%PDF-1.7\n")
offsets = {}
for n in sorted(objs):
    offsets[n] = len(out)
    out += b"%d 0 obj\n" % n + objs[n] + b"\nendobj\n"
xref = len(out)
size = max(objs) + 1
out += b"xref\n0 %d\n0000000000 65535 f \n" % size
for i in range(1, size):
    out += (b"%010d 00000 n \n" % offsets[i]) if i in offsets else b"0000000000 65535 f \n"
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
pdf = bytes(out)
del content, out

before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
start = time.time()
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    try:
        result = "text of %d characters" % len(_marlven.extract_text(pdf))
    except BaseException as e:  # the outcome is what is measured
        result = "raised %s: %s" % (type(e).__name__, e)
print("PDF %d bytes, %d pages, each one TJ of %d items (%s): %s; %.1f s, peak RSS %.0f MB (before the call %.0f MB), "
      "warnings %s" % (len(pdf), pages, items, kind, result, time.time() - start,
                       resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024, before,
                       sorted(set(str(w.message)[:90] for w in caught))))
