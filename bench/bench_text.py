#!/usr/bin/env python3
"""Text extraction per page: marlven's extract_text on all CPUs and pinned to
one, beside PyMuPDF's page.get_text() (one thread, pinned too) and pdftotext
(one process per file), over the corpus's text and fonts_layout folders; then
the peak memory of each marlven run against file size + 50 MB per 1,000
pages, with a 2,000-page document made by qpdf from the corpus files.

Not a test: prints tables. Needs `pip install .[bench]` for PyMuPDF and
Debian's poppler-utils and qpdf; missing peers are left out.

    python3 bench/bench_text.py [--corpus DIR] [--repeat R] [--workdir DIR]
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

# Runs one tool over the files in a subprocess (so that pinning and peak
# memory are its own) and prints {"seconds": best total, "rss_mb": peak}.
RUNNER = textwrap.dedent(
    r"""
    import json, os, resource, sys, time
    tool, pin, repeat, files = sys.argv[1], sys.argv[2] == "1", int(sys.argv[3]), sys.argv[4:]
    if pin:
        os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
    if tool == "marlven":
        import _marlven as m
        run = lambda f: m.extract_text_from_path(f)
    else:
        import pymupdf
        def run(f):
            with pymupdf.open(f) as d:
                return "".join(p.get_text() for p in d)
    base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024  # the interpreter and module alone
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        for f in files:
            run(f)
        best = min(best, time.perf_counter() - t)
    print(json.dumps({"seconds": best, "rss_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024 - base}))
    """
)


def pages_of(files):
    import _marlven as m

    return sum(m.PDFDocument.from_path(str(f)).page_count() for f in files)


def run_tool(tool, pin, repeat, files):
    proc = subprocess.run(
        [sys.executable, "-c", RUNNER, tool, "1" if pin else "0", str(repeat), *map(str, files)],
        capture_output=True,
        text=True,
    )
    if proc.returncode != 0:
        raise SystemExit(proc.stderr)
    # The result is the last line: a peer may print warnings before it.
    return json.loads(proc.stdout.strip().splitlines()[-1])


def pdftotext_seconds(repeat, files):
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        for f in files:
            subprocess.run(["pdftotext", "-enc", "UTF-8", str(f), "-"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=False)
        best = min(best, time.perf_counter() - t)
    return best


def has_pymupdf():
    return subprocess.run([sys.executable, "-c", "import pymupdf"], capture_output=True).returncode == 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--corpus", default=str(REPO.parent / "shared" / "corpus"))
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--workdir", default=None)
    args = ap.parse_args()
    corpus = pathlib.Path(args.corpus)

    print("| set | pages | marlven all CPUs | marlven 1 CPU | PyMuPDF 1 CPU | pdftotext | 1 CPU / PyMuPDF | all / 1 CPU |")
    print("|---|---|---|---|---|---|---|---|")
    rss_rows = []
    for folder in ("text", "fonts_layout"):
        files = sorted((corpus / folder).glob("*.pdf"))
        pages = pages_of(files)
        ms = lambda s: s * 1000 / pages
        many = run_tool("marlven", False, args.repeat, files)
        one = run_tool("marlven", True, args.repeat, files)
        mu = run_tool("pymupdf", True, args.repeat, files) if has_pymupdf() else None
        pt = pdftotext_seconds(args.repeat, files) if shutil.which("pdftotext") else None
        cell = lambda r: "%.3f ms" % ms(r["seconds"]) if r else "-"
        print(
            "| %s | %d | %s | %s | %s | %s | %s | %.1fx |"
            % (
                folder,
                pages,
                cell(many),
                cell(one),
                cell(mu),
                "%.3f ms" % ms(pt) if pt else "-",
                "%.2f" % (one["seconds"] / mu["seconds"]) if mu else "-",
                one["seconds"] / many["seconds"],
            )
        )
        size_mb = sum(f.stat().st_size for f in files) / 2**20
        for name, r in (("all CPUs", many), ("1 CPU", one)):
            rss_rows.append((folder, name, r["rss_mb"], size_mb + 50 * pages / 1000))

    if shutil.which("qpdf"):
        work = pathlib.Path(args.workdir or tempfile.mkdtemp(prefix="marlven-bench-"))
        big = work / "pages-2000.pdf"
        if not big.exists():
            sources = sorted((corpus / "text").glob("*.pdf"))
            cmd = ["qpdf", "--empty", "--pages"]
            total = 0
            while total < 2000:
                for f in sources:
                    n = pages_of([f])
                    take = min(n, 2000 - total)
                    cmd += [str(f), "1-%d" % take]
                    total += take
                    if total == 2000:
                        break
            subprocess.run(cmd + ["--", str(big)], check=True)
        for name, pin in (("all CPUs", False), ("1 CPU", True)):
            r = run_tool("marlven", pin, 1, [big])
            rss_rows.append(("qpdf 2,000 pages", name, r["rss_mb"], big.stat().st_size / 2**20 + 100))

    print()
    print("| input | run | peak RSS over the idle interpreter | bound (size + 50 MB / 1,000 pages) |")
    print("|---|---|---|---|")
    for folder, name, rss, bound in rss_rows:
        print("| %s | %s | %.0f MB | %.0f MB%s |" % (folder, name, rss, bound, "" if rss <= bound else " (over)"))


if __name__ == "__main__":
    main()
