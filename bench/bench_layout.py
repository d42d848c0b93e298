#!/usr/bin/env python3
"""Layout analysis per file: what analysis adds to interpretation in
marlven's core, in both modes (boxes_flow 0.5 and None), beside PyMuPDF's
page.get_text("dict") (its text with blocks, lines and spans), over every
page of the corpus's text and fonts_layout folders. Everything runs on one
pinned CPU; each figure is the best of --repeat runs.

The marlven side is the build's `layout_time` tool: each page is interpreted
once without layout parameters, then the recorded page is analysed in each
mode, so "interpret" is the run without analysis and "flow" / "simple" are
what analysis adds. Not a test: prints a table.

    python3 bench/bench_layout.py [--build DIR] [--corpus DIR] [--repeat R]
                                  [--pymupdf-python PYTHON] [--scattered N,N,...]

--scattered times generated one-page files of N words scattered at random
over the page, each word a text box of its own (the worst case of
hierarchical grouping short of hostile geometry) instead of the corpus.

PyMuPDF is run by --pymupdf-python (default: this interpreter); it is left
out when that interpreter cannot import it.
"""

import argparse
import json
import os
import pathlib
import random
import subprocess
import sys
import tempfile
import textwrap

REPO = pathlib.Path(__file__).resolve().parents[1]

# Times page.get_text("dict") over every page of each file; one JSON line
# per file: {"file", "seconds"} (best of the repeats).
PYMUPDF_RUNNER = textwrap.dedent(
    r"""
    import json, sys, time
    import pymupdf
    pymupdf.TOOLS.mupdf_display_errors(False)
    repeat, files = int(sys.argv[1]), sys.argv[2:]
    for f in files:
        best = float("inf")
        for _ in range(repeat):
            t = time.perf_counter()
            with pymupdf.open(f) as d:
                for p in d:
                    p.get_text("dict")
            best = min(best, time.perf_counter() - t)
        print(json.dumps({"file": f, "seconds": best}), flush=True)
    """
)


def scattered_pdf(n, seed=1):
    """One page of `n` three-letter words, each in a cell of its own on a
    grid of about 2n cells of 50 x 20 pt, placed at random within it: far
    enough apart that every word is a text box of its own."""
    sys.path.insert(0, str(REPO / "tests" / "python"))
    import pdfbuild

    rng = random.Random(seed)
    cols = max(1, int((2 * n) ** 0.5))
    rows = (2 * n + cols - 1) // cols
    cells = rng.sample(range(cols * rows), n)
    ops = []
    for c in cells:
        x = 20 + (c % cols) * 50 + rng.random() * 20
        y = 20 + (c // cols) * 20 + rng.random() * 6
        word = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(3))
        ops.append("1 0 0 1 %.2f %.2f Tm (%s) Tj" % (x, y, word))
    width, height = 40 + cols * 50, 40 + rows * 20
    objects = {
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [10 0 R] /Count 1 >>",
        3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        10: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents 11 0 R >>" % (width, height),
        11: pdfbuild.stream("", "BT /F1 8 Tf " + "\n".join(ops) + " ET"),
    }
    return pdfbuild.build(objects)


def pin_to_one_cpu():
    os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})


def run_lines(cmd):
    out = subprocess.run(cmd, check=True, capture_output=True, text=True, preexec_fn=pin_to_one_cpu).stdout
    # Only the JSON lines: a peer may print its own warnings on stdout.
    return {r["file"]: r for r in (json.loads(line) for line in out.splitlines() if line.startswith("{"))}


def has_pymupdf(python):
    return subprocess.run([python, "-c", "import pymupdf"], capture_output=True).returncode == 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", type=pathlib.Path, default=REPO / "build" / "test",
                    help="build tree holding tests/core/layout_time")
    ap.add_argument("--corpus", type=pathlib.Path, default=REPO.parent / "shared" / "corpus")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--pymupdf-python", default=sys.executable)
    ap.add_argument("--scattered", help="comma-separated word counts: generated pages instead of the corpus")
    args = ap.parse_args()

    tool = args.build / "tests" / "core" / "layout_time"
    if not tool.exists():
        sys.exit(f"no {tool}: build the tests first")
    if args.scattered:
        tmp = pathlib.Path(tempfile.mkdtemp(prefix="bench_layout_"))
        files = []
        for n in (int(v) for v in args.scattered.split(",")):
            path = tmp / f"scattered-{n}.pdf"
            path.write_bytes(scattered_pdf(n))
            files.append(str(path))
        args.corpus = tmp
    else:
        files = [str(p) for folder in ("text", "fonts_layout") for p in sorted((args.corpus / folder).glob("*.pdf"))]
    if not files:
        sys.exit(f"no corpus files under {args.corpus}")

    ours = run_lines([str(tool), "--repeat", str(args.repeat), *files])
    peer = {}
    if has_pymupdf(args.pymupdf_python):
        peer = run_lines([args.pymupdf_python, "-c", PYMUPDF_RUNNER, str(args.repeat), *files])
    else:
        print(f"PyMuPDF not importable by {args.pymupdf_python}: left out\n")

    head = f"{'file':44} {'pages':>5} {'chars':>8} {'interp s':>9} {'+flow s':>8} {'+simple s':>9} " \
           f"{'flow %':>7} {'PyMuPDF dict s':>14}"
    print(head)
    print("-" * len(head))
    tot = {"pages": 0, "chars": 0, "interpret_s": 0.0, "flow_s": 0.0, "simple_s": 0.0, "peer": 0.0}
    for f in files:
        r = ours.get(f)
        name = str(pathlib.Path(f).relative_to(args.corpus))
        if r is None:
            print(f"{name:44} (failed)")
            continue
        p = peer.get(f, {}).get("seconds")
        share = 100 * r["flow_s"] / (r["interpret_s"] + r["flow_s"]) if r["interpret_s"] + r["flow_s"] else 0
        print(f"{name:44} {r['pages']:5d} {r['chars']:8d} {r['interpret_s']:9.3f} {r['flow_s']:8.3f} "
              f"{r['simple_s']:9.3f} {share:7.1f} {p if p is not None else float('nan'):14.3f}")
        for k in ("pages", "chars", "interpret_s", "flow_s", "simple_s"):
            tot[k] += r[k]
        tot["peer"] += p or 0.0
    share = 100 * tot["flow_s"] / (tot["interpret_s"] + tot["flow_s"])
    print("-" * len(head))
    print(f"{'total':44} {tot['pages']:5d} {tot['chars']:8d} {tot['interpret_s']:9.3f} {tot['flow_s']:8.3f} "
          f"{tot['simple_s']:9.3f} {share:7.1f} {tot['peer'] if peer else float('nan'):14.3f}")
    print()
    print("interp: interpretation without layout parameters; +flow / +simple: what analysis adds with")
    print("boxes_flow 0.5 / None; flow %: analysis's share of an extraction with boxes_flow 0.5.")
    print()
    print(f"{'file':44} {'max page boxes':>14} {'its pushes':>11} {'slowest page flow s':>19}  budget reached on")
    for f in files:
        r = ours.get(f)
        if r is not None and r["max_page_pushes"]:
            name = str(pathlib.Path(f).relative_to(args.corpus))
            pages = ", ".join(str(p) for p in r["budget_pages"]) or "-"
            print(f"{name:44} {r['max_page_boxes']:14d} {r['max_page_pushes']:11d} {r['max_page_flow_s']:19.3f}  "
                  f"{pages}")


if __name__ == "__main__":
    main()
