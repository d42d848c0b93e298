#!/usr/bin/env python3
"""The XML, HTML and hOCR converters over the corpus's text files, in one run:

1. end to end on one pinned CPU: extract_text against analysed pages
   followed by XMLConverter, HTMLConverter and HOCRConverter into
   io.BytesIO;
2. each converter alone, over pages analysed beforehand: ms per page and
   MB/s of output;
3. beside these, PyMuPDF's page.get_text("xml") and get_text("xhtml"), and
   pdftotext -bbox-layout, on the same files.

Every figure is the best of --repeat runs, everything runs pinned to one
CPU. Not a test: prints a table.

    python3 bench/bench_converters.py [--module DIR] [--corpus DIR] [--repeat R]
                                      [--pymupdf-python PYTHON]
"""

import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time

REPO = pathlib.Path(__file__).resolve().parents[1]

# Runs in a pinned subprocess with the module on its path; one JSON line per
# file.
MARLVEN_RUNNER = textwrap.dedent(
    r"""
    import io, json, sys, time
    import _marlven as m

    def best(repeat, f):
        t_best = float("inf")
        for _ in range(repeat):
            t = time.perf_counter()
            r = f()
            t_best = min(t_best, time.perf_counter() - t)
        return t_best, r

    def pages_of(path):
        if hasattr(m, "extract_pages_from_path"):
            return list(m.extract_pages_from_path(path, laparams=m.LAParams()))
        doc = m.PDFDocument.from_path(path)
        return [m.process_page(doc, p, laparams=m.LAParams()) for p in doc.get_pages()]

    def convert(cls, pages):
        f = io.BytesIO()
        c = cls(None, f)
        for p in pages:
            c._receive_layout(p)
        c.close()
        return len(f.getvalue())

    CLASSES = {"xml": m.XMLConverter, "html": m.HTMLConverter, "hocr": m.HOCRConverter}
    repeat, files = int(sys.argv[1]), sys.argv[2:]
    for path in files:
        row = {"file": path}
        row["extract_text"], _ = best(repeat, lambda: m.extract_text_from_path(path, laparams=m.LAParams()))
        row["pages_only"], pages = best(repeat, lambda: pages_of(path))
        row["npages"] = len(pages)
        for name, cls in CLASSES.items():
            row["e2e_" + name], _ = best(repeat, lambda: convert(cls, pages_of(path)))
            row["alone_" + name], row["bytes_" + name] = best(repeat, lambda: convert(cls, pages))
        print(json.dumps(row), flush=True)
    """
)

PYMUPDF_RUNNER = textwrap.dedent(
    r"""
    import json, sys, time
    import pymupdf
    pymupdf.TOOLS.mupdf_display_errors(False)
    repeat, files = int(sys.argv[1]), sys.argv[2:]
    for f in files:
        row = {"file": f}
        for mode in ("xml", "xhtml"):
            best = float("inf")
            for _ in range(repeat):
                t = time.perf_counter()
                with pymupdf.open(f) as d:
                    n = sum(len(p.get_text(mode)) for p in d)
                best = min(best, time.perf_counter() - t)
            row[mode] = best
            row["chars_" + mode] = n
        print(json.dumps(row), flush=True)
    """
)


def pin_to_one_cpu():
    os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})


def run_lines(cmd, env=None):
    out = subprocess.run(
        cmd, check=True, capture_output=True, text=True, preexec_fn=pin_to_one_cpu, env=env
    ).stdout
    return {r["file"]: r for r in (json.loads(line) for line in out.splitlines() if line.startswith("{"))}


def pdftotext_times(files, repeat):
    if not shutil.which("pdftotext"):
        return {}
    out = {}
    with tempfile.TemporaryDirectory() as tmp:
        for f in files:
            best = float("inf")
            for _ in range(repeat):
                t = time.perf_counter()
                subprocess.run(
                    ["pdftotext", "-q", "-bbox-layout", f, os.path.join(tmp, "out.html")],
                    check=False,
                    preexec_fn=pin_to_one_cpu,
                )
                best = min(best, time.perf_counter() - t)
            out[f] = best
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--module", default=str(REPO / "build" / "test" / "module"))
    ap.add_argument("--corpus", default=str(REPO.parent / "shared" / "corpus"))
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--pymupdf-python", default=sys.executable)
    args = ap.parse_args()

    files = sorted(str(p) for p in (pathlib.Path(args.corpus) / "text").glob("*.pdf"))
    env = dict(os.environ, PYTHONPATH=args.module)
    ours = run_lines([sys.executable, "-c", MARLVEN_RUNNER, str(args.repeat)] + files, env=env)
    try:
        peer = run_lines([args.pymupdf_python, "-c", PYMUPDF_RUNNER, str(args.repeat)] + files)
    except (subprocess.CalledProcessError, FileNotFoundError):
        peer = {}
    poppler = pdftotext_times(files, args.repeat)

    print("1. End to end on one CPU, seconds (ratio to extract_text)")
    print("%-42s %6s %9s %16s %16s %16s" % ("file", "pages", "text", "xml", "html", "hocr"))
    tot = {k: 0.0 for k in ("extract_text", "e2e_xml", "e2e_html", "e2e_hocr")}
    for f in files:
        r = ours[f]
        for k in tot:
            tot[k] += r[k]
        cells = ["%8.3f (%4.2fx)" % (r["e2e_" + n], r["e2e_" + n] / r["extract_text"]) for n in ("xml", "html", "hocr")]
        print("%-42s %6d %9.3f %s" % (pathlib.Path(f).name, r["npages"], r["extract_text"], " ".join(cells)))
    cells = ["%8.3f (%4.2fx)" % (tot["e2e_" + n], tot["e2e_" + n] / tot["extract_text"]) for n in ("xml", "html", "hocr")]
    print("%-42s %6s %9.3f %s" % ("total", "", tot["extract_text"], " ".join(cells)))

    print("\n2. Converter alone over analysed pages")
    print("%-8s %12s %12s %12s" % ("format", "ms/page", "MB/s", "MB out"))
    pages = sum(r["npages"] for r in ours.values())
    for n in ("xml", "html", "hocr"):
        secs = sum(r["alone_" + n] for r in ours.values())
        size = sum(r["bytes_" + n] for r in ours.values())
        print("%-8s %12.3f %12.1f %12.1f" % (n, 1000 * secs / pages, size / secs / 1e6, size / 1e6))

    print("\n3. Peers on the same files, seconds")
    print("%-42s %12s %12s %12s %12s" % ("file", "ours xml", "mupdf xml", "mupdf xhtml", "pdftotext"))
    sums = [0.0, 0.0, 0.0, 0.0]
    for f in files:
        vals = [ours[f]["e2e_xml"], peer.get(f, {}).get("xml", float("nan")),
                peer.get(f, {}).get("xhtml", float("nan")), poppler.get(f, float("nan"))]
        sums = [a + b for a, b in zip(sums, vals)]
        print("%-42s %12.3f %12.3f %12.3f %12.3f" % ((pathlib.Path(f).name,) + tuple(vals)))
    print("%-42s %12.3f %12.3f %12.3f %12.3f" % (("total",) + tuple(sums)))


if __name__ == "__main__":
    main()
