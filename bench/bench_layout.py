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
                                  [--pymupdf-python PYTHON]

PyMuPDF is run by --pymupdf-python (default: this interpreter); it is left
out when that interpreter cannot import it.
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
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
    args = ap.parse_args()

    tool = args.build / "tests" / "core" / "layout_time"
    if not tool.exists():
        sys.exit(f"no {tool}: build the tests first")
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


if __name__ == "__main__":
    main()
