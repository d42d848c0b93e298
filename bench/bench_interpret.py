#!/usr/bin/env python3
"""Content interpretation per page: `dump_chars --time` (the interpreter into
the page aggregator, no layout analysis) beside PyMuPDF's
get_text("rawdict") and get_text("text"), one run, one thread, every page
of the corpus's text and fonts_layout folders. Prints ms/page per file and
in total, with the peers' times as ratios of ours.

Not a test. PyMuPDF is taken from a separate interpreter (a throwaway
virtual environment), not the system Python:

    python3 -m venv /tmp/mupdf && /tmp/mupdf/bin/pip install PyMuPDF==1.26.7
    python3 bench/bench_interpret.py [--dump-chars build/test/tests/core/dump_chars]
                                     [--mupdf-python /tmp/mupdf/bin/python] [--corpus DIR]
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import textwrap

REPO = pathlib.Path(__file__).resolve().parents[1]

# Times both get_text modes over every page of each file, pinned to one CPU;
# prints {file: [pages, rawdict_ms, text_ms]}. The document is opened once
# per mode, outside the timing, like dump_chars' open.
PEER = textwrap.dedent(
    r"""
    import json, os, sys, time
    import pymupdf
    pymupdf.TOOLS.mupdf_display_errors(False)
    os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
    out = {}
    for f in sys.argv[1:]:
        times = []
        for mode in ("rawdict", "text"):
            doc = pymupdf.open(f)
            t0 = time.perf_counter()
            for page in doc:
                page.get_text(mode)
            times.append((time.perf_counter() - t0) * 1000)
            pages = doc.page_count
            doc.close()
        out[f] = [pages] + times
    print("\n" + json.dumps(out))
    """
)


def ours(dump_chars, path):
    """(pages, total ms) from dump_chars --time, pinned to one CPU."""
    cpu = str(sorted(os.sched_getaffinity(0))[0])
    res = subprocess.run(["taskset", "-c", cpu, dump_chars, str(path), "--time"], capture_output=True, text=True)
    for line in res.stdout.splitlines():
        if line.startswith("# total ms"):
            f = line.split()
            return int(f[5]), float(f[3])
    raise SystemExit("dump_chars failed on %s: %s" % (path, res.stderr.strip()))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dump-chars", default=str(REPO / "build" / "test" / "tests" / "core" / "dump_chars"))
    ap.add_argument("--mupdf-python", default="/tmp/mupdf/bin/python")
    ap.add_argument("--corpus", default=str((REPO / ".." / "shared" / "corpus").resolve()))
    args = ap.parse_args()

    corpus = pathlib.Path(args.corpus)
    files = [p for d in ("text", "fonts_layout") for p in sorted((corpus / d).glob("*.pdf"))]
    peer = {}
    if pathlib.Path(args.mupdf_python).exists():
        res = subprocess.run([args.mupdf_python, "-c", PEER] + [str(f) for f in files], capture_output=True,
                             text=True, check=True)
        peer = json.loads(res.stdout.strip().splitlines()[-1])
    else:
        print("(no PyMuPDF at %s: its columns are left empty)" % args.mupdf_python, file=sys.stderr)

    def ratio(a, b):
        return "%.2f" % (a / b) if b > 0 else "-"

    head = "%-48s %5s %10s %10s %6s %10s %6s" % ("file", "pages", "ours", "rawdict", "x", "text", "x")
    print("ms/page; x = peer time / our time")
    print(head)
    print("-" * len(head))
    tot = [0, 0.0, 0.0, 0.0]
    for f in files:
        pages, ms = ours(args.dump_chars, f)
        _, raw, txt = peer.get(str(f), [pages, 0.0, 0.0])
        tot[0] += pages
        tot[1] += ms
        tot[2] += raw
        tot[3] += txt
        n = max(pages, 1)
        print("%-48s %5d %10.3f %10.3f %6s %10.3f %6s" % (f.relative_to(corpus), pages, ms / n, raw / n,
                                                           ratio(raw, ms), txt / n, ratio(txt, ms)))
    n = max(tot[0], 1)
    print("-" * len(head))
    print("%-48s %5d %10.3f %10.3f %6s %10.3f %6s" % ("total", tot[0], tot[1] / n, tot[2] / n,
                                                       ratio(tot[2], tot[1]), tot[3] / n, ratio(tot[3], tot[1])))


if __name__ == "__main__":
    main()
