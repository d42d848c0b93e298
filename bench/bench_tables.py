#!/usr/bin/env python3
"""Table extraction through the Python surface, in one run, side by side:

0. batch against page by page, one CPU: the CPU time (time.process_time)
   per page of extract_tables_from_document and of _extract_tables_core
   called on each page in turn, over the tables corpus and a few text
   manuals, with the default strategies and with both "text"; with
   --baseline DIR the same children also run a second build of the module
   (DIR first on PYTHONPATH), so before and after share the run;
1. per page, one CPU: _extract_tables_core (document open once, a loop over
   its pages) against PyMuPDF's find_tables() + extract() on the ICDAR 2013
   pages and tables/other; totals and per-page medians;
2. batch: extract_tables_from_document over the large text files and the
   ICDAR set, on all CPUs against one, with the default strategies and with
   both strategies "text" (every page searched);
3. stream: extract_tables_stream_from_document against the batch: time to
   the first page, total, and each one's peak RSS.

Each figure is the best of --repeat runs.

Every measurement runs in a subprocess of its own (pinned with
os.sched_setaffinity where it says one CPU), so peak RSS is the call's own.
Not a test: prints tables.

    PYTHONPATH=build/release/module python3 bench/bench_tables.py [--corpus DIR]
        [--repeat R] [--pymupdf-python PYTHON] [--baseline DIR] [--only 0,1,2]
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import textwrap

REPO = pathlib.Path(__file__).resolve().parents[1]

TEXT_FILES = [
    "text/riscv-unpriv-spec-20190725-238p.pdf",
    "text/riscv-privileged-asciidoctor-221p.pdf",
    "text/geotopo-117p-optimized.pdf",
]

TEXT_SETTINGS = {"vertical_strategy": "text", "horizontal_strategy": "text"}

# Short manuals for section 0: pages with and without drawn rules.
MANUALS = [
    "text/tracemonkey-14p-2col.pdf",
    "text/latex-multicolumn-3p.pdf",
    "text/pdkids-55p.pdf",
    "text/riscv-privileged-v1.10-91p.pdf",
]

# One JSON line per file: the CPU seconds of the batch call and of the
# page-by-page loop (each the best of the repeats, alternated so both see
# the same machine), whether both gave the same tables, the page count.
BATCH_VS_PAGES = textwrap.dedent(
    r"""
    import json, os, sys, time
    os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
    import _marlven
    repeat, settings, files = int(sys.argv[1]), json.loads(sys.argv[2]), sys.argv[3:]
    for f in files:
        doc = _marlven.PDFDocument.from_path(f)
        boxes = [tuple(b) for b in doc.page_mediaboxes()]
        geoms = [{"page_bbox": b, "mediabox": b} for b in boxes]
        batch = loop = float("inf")
        for _ in range(repeat):
            t = time.process_time()
            got_batch = _marlven.extract_tables_from_document(doc, geoms, settings)
            batch = min(batch, time.process_time() - t)
            t = time.process_time()
            got_loop = [_marlven._extract_tables_core(doc, i, b, b, table_settings=settings)
                        for i, b in enumerate(boxes)]
            loop = min(loop, time.process_time() - t)
        print(json.dumps({"file": f, "pages": len(boxes), "batch": batch, "loop": loop,
                          "same": got_batch == got_loop}), flush=True)
    """
)

# One JSON line per file: per-page seconds (best of the repeats) and the
# number of tables found.
MARLVEN_PAGES = textwrap.dedent(
    r"""
    import json, os, sys, time
    os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
    import _marlven
    repeat, files = int(sys.argv[1]), sys.argv[2:]
    for f in files:
        doc = _marlven.PDFDocument.from_path(f)
        boxes = doc.page_mediaboxes()
        pages, tables = [], 0
        for i, box in enumerate(boxes):
            best = float("inf")
            for _ in range(repeat):
                t = time.perf_counter()
                found = _marlven._extract_tables_core(doc, i, tuple(box), tuple(box))
                best = min(best, time.perf_counter() - t)
            pages.append(best)
            tables += len(found)
        print(json.dumps({"file": f, "pages": pages, "tables": tables}), flush=True)
    """
)

PYMUPDF_PAGES = textwrap.dedent(
    r"""
    import json, os, sys, time
    os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
    import pymupdf
    pymupdf.TOOLS.mupdf_display_errors(False)
    repeat, files = int(sys.argv[1]), sys.argv[2:]
    for f in files:
        with pymupdf.open(f) as doc:
            pages, tables = [], 0
            for page in doc:
                best = float("inf")
                for _ in range(repeat):
                    t = time.perf_counter()
                    found = page.find_tables()
                    rows = [tab.extract() for tab in found.tables]
                    best = min(best, time.perf_counter() - t)
                pages.append(best)
                tables += len(rows)
        print(json.dumps({"file": f, "pages": pages, "tables": tables}), flush=True)
    """
)

# One JSON object: the batch's or the stream's seconds over the files (the
# stream also to its first page), best of the repeats, and the process's
# peak RSS.
MARLVEN_CALL = textwrap.dedent(
    r"""
    import json, os, resource, sys, time
    mode, cpus, repeat = sys.argv[1], sys.argv[2], int(sys.argv[3])
    settings, files = json.loads(sys.argv[4]), sys.argv[5:]
    if cpus == "one":
        os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
    import _marlven
    docs = [_marlven.PDFDocument.from_path(f) for f in files]
    geoms = [[{"page_bbox": tuple(b), "mediabox": tuple(b)} for b in d.page_mediaboxes()] for d in docs]
    best = best_first = float("inf")
    for _ in range(repeat):
        first = None
        pages = tables = 0
        t = time.perf_counter()
        for d, g in zip(docs, geoms):
            if mode == "batch":
                out = _marlven.extract_tables_from_document(d, g, settings)
            else:
                out = []
                for _, page in _marlven.extract_tables_stream_from_document(d, g, settings):
                    if first is None:
                        first = time.perf_counter() - t
                    out.append(page)
            pages += len(out)
            tables += sum(len(p) for p in out)
        best = min(best, time.perf_counter() - t)
        best_first = min(best_first, first if first is not None else 0.0)
    usage = resource.getrusage(resource.RUSAGE_SELF)
    cpu = (usage.ru_utime + usage.ru_stime) / repeat
    print(json.dumps({"seconds": best, "first": best_first, "pages": pages, "tables": tables,
                      "rss_mb": usage.ru_maxrss / 1024, "cpu": cpu}))
    """
)


def run_json_lines(cmd, env=None):
    out = subprocess.run(cmd, check=True, capture_output=True, text=True, env=env).stdout
    return [json.loads(line) for line in out.splitlines() if line.startswith("{")]


def batch_vs_pages(args, sets):
    builds = [("this", None)]
    if args.baseline:
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join(p for p in (args.baseline, env.get("PYTHONPATH")) if p)
        builds.insert(0, ("baseline", env))
    print("\n0. Batch against page by page, one CPU: CPU ms per page (time.process_time)")
    print("%-32s %-6s %-9s %6s %9s %9s %7s %5s" % ("set", "strat", "build", "pages", "batch", "by page", "ratio", "same"))
    for label, files in sets:
        for strat, settings in (("lines", None), ("text", TEXT_SETTINGS)):
            for build, env in builds:
                cmd = [sys.executable, "-c", BATCH_VS_PAGES, str(args.repeat), json.dumps(settings)]
                rows = run_json_lines(cmd + [str(f) for f in files], env)
                pages = sum(r["pages"] for r in rows)
                batch = sum(r["batch"] for r in rows) * 1e3 / pages
                loop = sum(r["loop"] for r in rows) * 1e3 / pages
                same = all(r["same"] for r in rows)
                print(
                    "%-32s %-6s %-9s %6d %9.3f %9.3f %6.2fx %5s"
                    % (label, strat, build, pages, batch, loop, batch / loop, "yes" if same else "NO")
                )


def per_page(args, icdar, other):
    files = [str(p) for p in icdar + other]
    ours = {r["file"]: r for r in run_json_lines([sys.executable, "-c", MARLVEN_PAGES, str(args.repeat)] + files)}
    try:
        peer = {
            r["file"]: r for r in run_json_lines([args.pymupdf_python, "-c", PYMUPDF_PAGES, str(args.repeat)] + files)
        }
    except (subprocess.CalledProcessError, FileNotFoundError) as e:
        print("PyMuPDF not run:", e)
        peer = {}
    print("\n1. Per page, one CPU: _extract_tables_core against PyMuPDF find_tables() + extract()")
    print("%-28s %6s %10s %10s %8s %8s %7s" % ("set", "pages", "ours ms", "peer ms", "ours md", "peer md", "ratio"))
    for name, group in (("icdar2013", icdar), ("tables/other", other), ("all", icdar + other)):
        a = [s for p in group for s in ours[str(p)]["pages"]]
        b = [s for p in group for s in peer.get(str(p), {"pages": []})["pages"]]
        ta, tb = sum(a) * 1e3, sum(b) * 1e3
        ma = statistics.median(a) * 1e3 if a else 0
        mb = statistics.median(b) * 1e3 if b else 0
        print(
            "%-28s %6d %10.1f %10.1f %8.2f %8.2f %6.1fx"
            % (name, len(a), ta, tb, ma, mb, tb / ta if ta and tb else float("nan"))
        )
    print(
        "median ratio: %.1fx"
        % (
            statistics.median(
                [b / a for p in icdar + other for a, b in zip(ours[str(p)]["pages"], peer.get(str(p), {"pages": []})["pages"]) if a > 0]
                or [float("nan")]
            )
        )
    )


def call(args, mode, cpus, settings, files):
    cmd = [sys.executable, "-c", MARLVEN_CALL, mode, cpus, str(args.repeat), json.dumps(settings)]
    cmd += [str(f) for f in files]
    return run_json_lines(cmd)[0]


def batch_and_stream(args, sets):
    print("\n2. Batch: extract_tables_from_document, all CPUs (%d) against one" % len(os.sched_getaffinity(0)))
    # cpu s: CPU time per run (opening included) of the all-CPU batch; near
    # the one-CPU time when the workers do not wait on each other.
    print("%-44s %-7s %6s %7s %9s %9s %7s %9s" % ("files", "strat", "pages", "tables", "one s", "all s", "speedup", "cpu s"))
    batches = {}
    for label, files in sets:
        for strat, settings in (("lines", None), ("text", TEXT_SETTINGS)):
            one = call(args, "batch", "one", settings, files)
            every = call(args, "batch", "all", settings, files)
            batches[(label, strat)] = every
            print(
                "%-44s %-7s %6d %7d %9.2f %9.2f %6.2fx %9.2f"
                % (label, strat, every["pages"], every["tables"], one["seconds"], every["seconds"],
                   one["seconds"] / every["seconds"], every["cpu"])
            )
    print("\n3. Stream against batch, all CPUs")
    print("%-44s %-7s %9s %9s %8s %9s %9s %9s" % ("files", "strat", "batch s", "stream s", "ratio", "first s", "batch MB", "stream MB"))
    for label, files in sets:
        for strat, settings in (("lines", None), ("text", TEXT_SETTINGS)):
            b = batches[(label, strat)]
            s = call(args, "stream", "all", settings, files)
            print(
                "%-44s %-7s %9.2f %9.2f %7.2fx %9.3f %9.0f %9.0f"
                % (label, strat, b["seconds"], s["seconds"], s["seconds"] / b["seconds"], s["first"] or 0, b["rss_mb"], s["rss_mb"])
            )


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--corpus", default=str(REPO.parent / "shared" / "corpus"))
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--pymupdf-python", default=sys.executable)
    ap.add_argument("--baseline", help="a folder holding another build of _marlven, for section 0")
    ap.add_argument("--only", default="0,1,2", help="the sections to run (2 includes 3)")
    args = ap.parse_args()
    sections = set(args.only.split(","))
    corpus = pathlib.Path(args.corpus)
    icdar = sorted((corpus / "tables" / "icdar2013").glob("*.pdf"))
    other = sorted((corpus / "tables" / "other").glob("*.pdf"))
    if "0" in sections:
        short = [("icdar2013", icdar), ("tables/other", other)]
        short += [(pathlib.Path(f).name, [corpus / f]) for f in MANUALS]
        batch_vs_pages(args, short)
    if "1" in sections:
        per_page(args, icdar, other)
    if "2" in sections:
        sets = [(pathlib.Path(f).name, [corpus / f]) for f in TEXT_FILES]
        sets += [("icdar2013 (%d files)" % len(icdar), icdar)]
        batch_and_stream(args, sets)


if __name__ == "__main__":
    main()
