#!/usr/bin/env python3
"""Opening documents and resolving their objects: marlven beside pikepdf.

Not a test: prints a table of timings for the largest files of the shared
corpus. Needs `pip install .[bench]` (pikepdf).

    python3 bench/bench_document.py [--corpus DIR] [--files N] [--repeat R]
"""

import argparse
import pathlib
import statistics
import time

import _marlven as m

try:
    import pikepdf
except ImportError:  # the comparison column is left out
    pikepdf = None

REPO = pathlib.Path(__file__).resolve().parents[1]


def best_of(repeat, fn):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times)


def all_objids(doc):
    ids = set()
    for section in doc.xref_objids:
        ids.update(section)
    ids.discard(0)
    return sorted(ids)


def marlven_open(path):
    doc = m.PDFDocument.from_path(str(path))
    return len(doc.page_mediaboxes())


def marlven_open_bytes(data):
    doc = m.PDFDocument(data)
    return len(doc.page_mediaboxes())


def marlven_resolve(path):
    doc = m.PDFDocument.from_path(str(path))
    for objid in all_objids(doc):
        try:
            doc.getobj(objid)
        except ValueError:
            pass


def pikepdf_open(path):
    with pikepdf.open(path) as pdf:
        return len(pdf.pages)


def pikepdf_resolve(path):
    with pikepdf.open(path) as pdf:
        for obj in pdf.objects:
            if isinstance(obj, pikepdf.Dictionary):
                for _ in obj.keys():
                    pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corpus", default=str(REPO.parent / "shared" / "corpus"))
    ap.add_argument("--files", type=int, default=6)
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()

    corpus = pathlib.Path(args.corpus)
    skip = {"encrypted", "structure"}
    files = sorted(
        (p for p in corpus.rglob("*.pdf") if p.parent.name not in skip),
        key=lambda p: p.stat().st_size,
        reverse=True,
    )[: args.files]

    print(f"{'file':45} {'MB':>5} {'pages':>5} | {'open+pages ms':>13} {'(bytes)':>8} {'pikepdf':>8} {'ratio':>6}"
          f" | {'resolve ms':>10} {'pikepdf':>8}")
    for path in files:
        data = path.read_bytes()
        pages = marlven_open(path)
        ours, _ = best_of(args.repeat, lambda: marlven_open(path))
        ours_bytes, _ = best_of(args.repeat, lambda: marlven_open_bytes(data))
        resolve, _ = best_of(max(1, args.repeat // 2), lambda: marlven_resolve(path))
        if pikepdf:
            theirs, _ = best_of(args.repeat, lambda: pikepdf_open(path))
            theirs_resolve, _ = best_of(max(1, args.repeat // 2), lambda: pikepdf_resolve(path))
            ratio = f"{theirs / ours:6.1f}"
            their_cols = f"{theirs * 1e3:8.2f}", f"{theirs_resolve * 1e3:8.2f}"
        else:
            ratio, their_cols = "   n/a", ("     n/a", "     n/a")
        name = str(path.relative_to(corpus))[:45]
        print(f"{name:45} {len(data) / 1e6:5.1f} {pages:5d} | {ours * 1e3:13.2f} {ours_bytes * 1e3:8.2f}"
              f" {their_cols[0]} {ratio} | {resolve * 1e3:10.2f} {their_cols[1]}")
    print("ratio: pikepdf time / marlven time for opening and listing pages (higher is better for marlven)")


if __name__ == "__main__":
    main()
