#!/usr/bin/env python3
"""Write a one-page PDF whose content is mostly vector drawing: a text
paragraph, then a plot of many stroked line segments (each its own m/l/S),
rectangles and curves, then more text. Text extraction reads only the text,
so the page measures what the graphics cost on the text path.

    python3 bench/gen_vector_page.py OUT.pdf [--mb 2.6]

The content stream is uncompressed and about --mb megabytes long (2.6 MB:
about 66,000 stroked segments and 320,000 operators).
"""

import argparse
import pathlib
import random
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))
from pdfbuild import build  # noqa: E402


def content(target_bytes: int, seed: int = 7) -> bytes:
    rnd = random.Random(seed)
    parts = ["BT /F1 10 Tf 1 0 0 1 40 760 Tm 12 TL"]
    for i in range(20):
        parts.append("(Header line %d of the drawing, before the plot.) '" % i)
    parts.append("ET")
    size = sum(len(p) + 1 for p in parts)
    k = 0
    while size < target_bytes:
        # A run of stroked segments in one colour and width, then a filled
        # rectangle and a curve every so often.
        if k % 64 == 0:
            chunk = "%.3f %.3f %.3f RG %.2f w" % (rnd.random(), rnd.random(), rnd.random(), 0.2 + rnd.random())
        elif k % 97 == 0:
            chunk = "%.2f %.2f %.2f %.2f re f" % (rnd.uniform(40, 500), rnd.uniform(60, 700), rnd.uniform(1, 20),
                                                  rnd.uniform(1, 20))
        elif k % 89 == 0:
            x, y = rnd.uniform(40, 560), rnd.uniform(60, 720)
            chunk = "%.2f %.2f m %.2f %.2f %.2f %.2f %.2f %.2f c S" % (
                x, y, x + 5, y + 8, x + 10, y - 8, x + 15, y)
        else:
            x, y = rnd.uniform(40, 560), rnd.uniform(60, 720)
            chunk = "%.2f %.2f m %.2f %.2f l S" % (x, y, x + rnd.uniform(-6, 6), y + rnd.uniform(-6, 6))
        parts.append(chunk)
        size += len(chunk) + 1
        k += 1
    parts.append("BT /F1 10 Tf 1 0 0 1 40 40 Tm 12 TL")
    for i in range(20):
        parts.append("(Footer line %d of the drawing, after the plot.) '" % i)
    parts.append("ET")
    return "\n".join(parts).encode()


def make(target_bytes: int) -> bytes:
    body = content(target_bytes)
    objs = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
        b"/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        b"<< /Length %d >>\nstream\n" % len(body) + body + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    ]
    return build(dict(enumerate(objs, 1)))


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out")
    ap.add_argument("--mb", type=float, default=2.6)
    args = ap.parse_args()
    with open(args.out, "wb") as f:
        f.write(make(int(args.mb * 1e6)))


if __name__ == "__main__":
    main()
