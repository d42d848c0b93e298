#!/usr/bin/env python3
"""Opening documents, resolving their objects and decoding their streams:
marlven beside pikepdf (and PyMuPDF for opening), with thread speed-ups.

Not a test: prints tables for the largest files of the shared corpus and for
a generated document of about 3,000 pages with object streams (made once
with qpdf from copies of the corpus's largest manual, kept in --workdir).
Needs `pip install .[bench]` (pikepdf, PyMuPDF); missing peers are left out.
The 8-core-thread column needs the C++ benchmark (cmake -DMARLVEN_BUILD_BENCH=ON)
given with --core-bench.

    python3 bench/bench_document.py [--corpus DIR] [--files N] [--repeat R]
        [--workdir DIR] [--pages N] [--core-bench build/bench/bench/marlven_bench]
"""

import argparse
import json
import math
import os
import pathlib
import shutil
import subprocess
import threading
import time

import _marlven as m

try:
    import pikepdf
except ImportError:  # the comparison columns are left out
    pikepdf = None
try:
    import pymupdf
except ImportError:
    pymupdf = None

REPO = pathlib.Path(__file__).resolve().parents[1]


def best_of(repeat, fn):
    best = math.inf
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def all_objids(doc):
    ids = set()
    for section in doc.xref_objids:
        ids.update(section)
    ids.discard(0)
    return sorted(ids)


# ---------------------------------------------------------------- marlven


def marlven_open(path):
    doc = m.PDFDocument.from_path(str(path))
    return len(doc.page_mediaboxes())


def marlven_resolve(path, ids=None):
    doc = m.PDFDocument.from_path(str(path))
    for objid in ids if ids is not None else all_objids(doc):
        try:
            doc.getobj(objid)
        except ValueError:
            pass


def marlven_decode(path):
    doc = m.PDFDocument.from_path(str(path))
    for objid in all_objids(doc):
        try:
            obj = doc.getobj(objid)
        except ValueError:
            continue
        if isinstance(obj, m.PDFStream):
            obj.get_data()


def marlven_threads(path, ids, nthreads):
    """Resolves every object of one shared document, dealt out in turn."""
    doc = m.PDFDocument.from_path(str(path))

    def work(t):
        for objid in ids[t::nthreads]:
            try:
                doc.getobj(objid)
            except ValueError:
                pass

    threads = [threading.Thread(target=work, args=(t,)) for t in range(nthreads)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


# ---------------------------------------------------------------- peers


def pikepdf_open(path):
    with pikepdf.open(path) as pdf:
        return [p.mediabox for p in pdf.pages]


def pikepdf_resolve(path):
    with pikepdf.open(path) as pdf:
        for obj in pdf.objects:
            if isinstance(obj, pikepdf.Dictionary):
                for _ in obj.keys():
                    pass


def pikepdf_decode(path):
    with pikepdf.open(path) as pdf:
        for obj in pdf.objects:
            if isinstance(obj, pikepdf.Stream):
                try:
                    obj.read_bytes()
                except pikepdf.PdfError:
                    pass


def pymupdf_open(path):
    with pymupdf.open(path) as doc:
        return [page.mediabox for page in doc]


# ---------------------------------------------------------------- inputs


def generated_document(corpus, workdir, pages):
    """About `pages` pages with object streams: the corpus's longest text
    documents joined (in turn, as often as needed) and rewritten by qpdf."""
    out = workdir / f"generated-{pages}.pdf"
    if out.exists():
        return out
    if shutil.which("qpdf") is None:
        return None
    sources = []
    for path in (corpus / "text").glob("*.pdf"):
        try:
            sources.append((m.PDFDocument.from_path(str(path)).page_count(), path))
        except ValueError:
            pass
    sources = sorted(sources, reverse=True)[:8]
    args = ["qpdf", "--empty", "--object-streams=generate", "--pages"]
    total = 0
    while total < pages and sources:
        for count, path in sources:
            args += [str(path), "1-z"]
            total += count
            if total >= pages:
                break
    workdir.mkdir(parents=True, exist_ok=True)
    subprocess.run(args + ["--", str(out)], check=True)
    return out


def core_thread_speedups(binary, path):
    """8 core threads over 1 on one document, from the C++ benchmark."""
    if binary is None:
        return None
    env = dict(os.environ, MARLVEN_BENCH_PDF=str(path))
    res = subprocess.run(
        [binary, "--benchmark_filter=BM_ResolveGivenFile", "--benchmark_format=json", "--benchmark_min_time=0.3"],
        env=env, capture_output=True, text=True, check=False)
    if res.returncode != 0:
        return None
    times = {}
    for b in json.loads(res.stdout)["benchmarks"]:
        times[int(b["name"].split("/")[1])] = b["real_time"]
    return times[1] / times[8] if 1 in times and 8 in times else None


# ---------------------------------------------------------------- main


def cell(ours, theirs):
    """'theirs ms (ratio)' where ratio = their time / ours."""
    if theirs is None:
        return f"{'n/a':>15}"
    return f"{theirs * 1e3:8.1f} {theirs / ours:5.2f}x"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corpus", default=str(REPO.parent / "shared" / "corpus"))
    ap.add_argument("--files", type=int, default=6)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--workdir", default="/tmp/marlven-bench")
    ap.add_argument("--pages", type=int, default=3000)
    ap.add_argument("--core-bench", default=None)
    args = ap.parse_args()

    corpus = pathlib.Path(args.corpus)
    skip = {"encrypted", "structure"}
    files = sorted(
        (p for p in corpus.rglob("*.pdf") if p.parent.name not in skip),
        key=lambda p: p.stat().st_size,
        reverse=True,
    )[: args.files]
    generated = generated_document(corpus, pathlib.Path(args.workdir), args.pages)
    if generated is not None:
        files.append(generated)

    print("times in ms; each peer column gives its time and peer time / marlven time (higher: marlven faster)")
    print(f"{'file':34} {'MB':>5} {'pages':>5} {'objs':>6} | {'open+boxes':>10} {'pikepdf':>15} {'PyMuPDF':>15}"
          f" | {'box us/pg':>9} | {'resolve':>8} {'pikepdf':>15} | {'decode':>8} {'pikepdf':>15}"
          f" | {'py x2':>5} {'x4':>5} {'x8':>5} | {'core x8':>7}")
    ratios = {"open": [], "resolve": [], "decode": []}
    for path in files:
        doc = m.PDFDocument.from_path(str(path))
        ids = all_objids(doc)
        pages = marlven_open(path)
        opened = best_of(args.repeat, lambda: marlven_open(path))
        boxes_again = best_of(args.repeat, doc.page_mediaboxes)
        resolve = best_of(args.repeat, lambda: marlven_resolve(path, ids))
        decode = best_of(args.repeat, lambda: marlven_decode(path))
        one = best_of(args.repeat, lambda: marlven_threads(path, ids, 1))
        speedups = [one / best_of(args.repeat, lambda: marlven_threads(path, ids, n)) for n in (2, 4, 8)]
        core = core_thread_speedups(args.core_bench, path)
        pk_open = pk_resolve = pk_decode = mu_open = None
        if pikepdf:
            pk_open = best_of(args.repeat, lambda: pikepdf_open(path))
            pk_resolve = best_of(args.repeat, lambda: pikepdf_resolve(path))
            pk_decode = best_of(args.repeat, lambda: pikepdf_decode(path))
            ratios["open"].append(pk_open / opened)
            ratios["resolve"].append(pk_resolve / resolve)
            ratios["decode"].append(pk_decode / decode)
        if pymupdf:
            mu_open = best_of(args.repeat, lambda: pymupdf_open(path))
        name = (str(path.relative_to(corpus)) if path.is_relative_to(corpus) else path.name)[-34:]
        core_text = f"{core:6.2f}x" if core else f"{'n/a':>7}"
        print(f"{name:34} {path.stat().st_size / 1e6:5.1f} {pages:5d} {len(ids):6d} | {opened * 1e3:10.1f}"
              f" {cell(opened, pk_open)} {cell(opened, mu_open)} | {boxes_again * 1e6 / max(pages, 1):9.2f}"
              f" | {resolve * 1e3:8.1f} {cell(resolve, pk_resolve)} | {decode * 1e3:8.1f} {cell(decode, pk_decode)}"
              f" | {speedups[0]:5.2f} {speedups[1]:5.2f} {speedups[2]:5.2f} | {core_text}")
    for key, values in ratios.items():
        if values:
            geo = math.exp(sum(math.log(v) for v in values) / len(values))
            print(f"geometric mean of pikepdf / marlven, {key}: {geo:.2f}x")
    print("box us/pg: page_mediaboxes again on an opened document, per page; py xN: N Python threads resolving"
          " the objects of one document over one thread; core x8: 8 core threads over one (C++ benchmark)")


if __name__ == "__main__":
    main()
