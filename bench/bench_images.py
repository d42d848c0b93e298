#!/usr/bin/env python3
"""Image export per file: marlven's extract_pages_with_images_from_path
(layout of every page plus the image files) beside `pdfimages -j -jp2
-jbig2` (images only), over the corpus's images folder, pdkids-55p and
tracemonkey-14p-2col. Each tool writes into a fresh directory; the table
gives seconds (best of --repeat runs), files written and bytes written.

Not a test: prints a table. Needs Debian's poppler-utils for the peer; it
is left out when missing.

    python3 bench/bench_images.py [--corpus DIR] [--repeat R]
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]


def written(d):
    files = list(pathlib.Path(d).iterdir())
    return len(files), sum(f.stat().st_size for f in files)


def best_of(repeat, run):
    best, stats = float("inf"), None
    for _ in range(repeat):
        with tempfile.TemporaryDirectory() as d:
            t = time.perf_counter()
            run(d)
            best = min(best, time.perf_counter() - t)
            stats = written(d)
    return best, stats


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corpus", default=str(REPO.parent / "shared" / "corpus"))
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    corpus = pathlib.Path(args.corpus)
    files = sorted((corpus / "images").glob("*.pdf")) + [corpus / "text" / "pdkids-55p.pdf",
                                                         corpus / "text" / "tracemonkey-14p-2col.pdf"]
    import _marlven as m

    pdfimages = shutil.which("pdfimages")
    print("%-36s %9s %6s %10s   %9s %6s %10s" % ("file", "marlven s", "files", "bytes", "pdfimg s", "files", "bytes"))
    total = [0.0, 0.0]
    for f in files:
        ours, (n, b) = best_of(args.repeat, lambda d: m.extract_pages_with_images_from_path(str(f), d))
        total[0] += ours
        row = "%-36s %9.4f %6d %10d" % (f.name, ours, n, b)
        if pdfimages:
            theirs, (tn, tb) = best_of(
                args.repeat,
                lambda d: subprocess.run([pdfimages, "-j", "-jp2", "-jbig2", str(f), os.path.join(d, "i")],
                                         capture_output=True, check=False))
            total[1] += theirs
            row += "   %9.4f %6d %10d" % (theirs, tn, tb)
        print(row)
    print("%-36s %9.4f %28s" % ("total", total[0], ("%9.4f" % total[1]) if pdfimages else "-"))


if __name__ == "__main__":
    main()
