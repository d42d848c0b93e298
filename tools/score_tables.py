#!/usr/bin/env python3
"""Scores marlven's table finder and PyMuPDF's on the ICDAR 2013 table set.

    score_tables.py [--dump build/test/tests/core/table_dump] [--corpus DIR] [--repeat R]
                    [--json OUT] [--docs eu-001,eu-002] [--no-peer]

marlven runs through `table_dump` (one process per document, one thread);
PyMuPDF (the measurement peer, 1.26.x: `find_tables()` with its defaults,
then `extract()` and `bbox` of each table) runs in this process. Both see
the same pages, the document already open; a page's time covers loading
the page, finding its tables and extracting their text, best of R runs.

Structure (adjacency relations). For each ground-truth region of a
`-str.xml`, every non-blank cell relates to its nearest non-blank
neighbour to the right and below; a cell spanning rows or columns occupies
every position it spans, and a pair of cells gives one relation per
direction. A relation is (content, content, direction), contents NFKC with
all white space removed. A detected table's rows are read the same way,
each slot its own cell and a None slot a blank. A detected table counts
when its box overlaps a region of its page (a table overlapping no region
is left to the region scores); a document's relations are compared as
multisets. Precision, recall and F1 are reported summed over the set
(micro) and averaged over documents (per document).

Regions (completeness and purity). The words of `pdftotext -bbox` are the
sub-objects; a word belongs to a box when its centre lies inside. For each
`-reg.xml` region the detected table on its page with the largest overlap
is taken: completeness is the share of the region's words it holds, purity
the share of its words that lie in the region. A table is complete (pure)
when that share is 1. Regions without any overlapping table score 0.

All boxes are compared in the displayed page, top-down: the page as it
is shown, after its /Rotate, with y growing downwards from its top edge.
PyMuPDF's table boxes and pdftotext's word boxes are given in that frame.
The ground truth gives it with y upwards ("PDF coordinates" of the shown
page). marlven's boxes are top-down over a recording whose device space is
the shown page with y upwards, mapped with the unrotated media box, so on
a /Rotate 90 page they lie (height - width) lower; the scorer undoes that.

The regions of `-reg.xml` and of `-str.xml` come in the same order; the
`-reg.xml` boxes place a region on its page. (eu-015, the /Rotate 90
document, has its `-str.xml` cell boxes (height - width) = 247 higher than
its `-reg.xml` boxes and its text, some of them above the shown page.)
"""

from __future__ import annotations

import argparse
import collections
import json
import math
import os
import re
import statistics
import subprocess
import sys
import time
import unicodedata
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_CORPUS = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "corpus", "tables", "icdar2013"))
DEFAULT_DUMP = os.path.normpath(os.path.join(HERE, "..", "build", "test", "tests", "core", "table_dump"))

WS = re.compile(r"\s+", re.UNICODE)


def norm(text: str | None) -> str:
    if not text:
        return ""
    return WS.sub("", unicodedata.normalize("NFKC", text))


# ---------------------------------------------------------------- boxes


def overlap(a, b) -> float:
    """Area shared by two boxes (x0, y0, x1, y1), any corner order."""
    ax0, ax1 = sorted((a[0], a[2]))
    ay0, ay1 = sorted((a[1], a[3]))
    bx0, bx1 = sorted((b[0], b[2]))
    by0, by1 = sorted((b[1], b[3]))
    w = min(ax1, bx1) - max(ax0, bx0)
    h = min(ay1, by1) - max(ay0, by0)
    return w * h if w > 0 and h > 0 else 0.0


def inside(point, box) -> bool:
    x0, x1 = sorted((box[0], box[2]))
    y0, y1 = sorted((box[1], box[3]))
    return x0 <= point[0] <= x1 and y0 <= point[1] <= y1


def norm_box(points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return (min(xs), min(ys), max(xs), max(ys))


def shown_height(mediabox, rotate):
    w = mediabox[2] - mediabox[0]
    h = mediabox[3] - mediabox[1]
    return w if rotate % 180 == 90 else h


def marlven_to_shown(box, mediabox, rotate):
    """A table_dump box (x0, top, x1, bottom) in the shown page, top-down.

    table_dump maps a device point (xd, yd) of the shown page (y upwards,
    origin at its lower left) to (xd + mx0, my0 + (H - yd)) with the
    unrotated media box's height H; the shown page's height may differ."""
    mx0, my0, mx1, my1 = mediabox
    hs = shown_height(mediabox, rotate)

    def shown(x, t):
        xd, yd = x - mx0, my1 - t
        return xd, hs - yd

    return norm_box([shown(box[0], box[1]), shown(box[2], box[3])])


def gt_to_shown(box, shown_h):
    """A ground-truth box (y upwards in the shown page) top-down."""
    return norm_box([(box[0], shown_h - box[1]), (box[2], shown_h - box[3])])


# ---------------------------------------------------------------- ground truth


def read_structure(path):
    """Per region: page (1-based), box, and cells (r0, c0, r1, c1, text)."""
    regions = []
    root = ET.parse(path).getroot()
    for table in root.iter("table"):
        for region in table.iter("region"):
            cells = []
            boxes = []
            for cell in region.iter("cell"):
                r0 = int(cell.get("start-row"))
                c0 = int(cell.get("start-col"))
                r1 = int(cell.get("end-row", r0))
                c1 = int(cell.get("end-col", c0))
                content = cell.find("content")
                text = content.text if content is not None else ""
                cells.append((r0, c0, r1, c1, text))
                bb = cell.find("bounding-box")
                if bb is not None:
                    boxes.append(tuple(float(bb.get(k)) for k in ("x1", "y1", "x2", "y2")))
            box = None
            if boxes:
                box = (min(b[0] for b in boxes), min(b[1] for b in boxes), max(b[2] for b in boxes),
                       max(b[3] for b in boxes))
            regions.append({"page": int(region.get("page")), "box": box, "cells": cells})
    return regions


def read_regions(path):
    out = []
    root = ET.parse(path).getroot()
    for table in root.iter("table"):
        for region in table.iter("region"):
            bb = region.find("bounding-box")
            box = tuple(float(bb.get(k)) for k in ("x1", "y1", "x2", "y2"))
            out.append({"page": int(region.get("page")), "box": box})
    return out


# ---------------------------------------------------------------- relations


def relations_of_grid(grid, texts):
    """Relations of a grid of cell ids (None: no cell; ids index `texts`)."""
    rel = collections.Counter()
    rows = len(grid)
    cols = max((len(r) for r in grid), default=0)

    def at(r, c):
        if r < rows and c < len(grid[r]):
            return grid[r][c]
        return None

    seen = set()
    for r in range(rows):
        for c in range(cols):
            a = at(r, c)
            if a is None or not texts[a]:
                continue
            for dr, dc, name in ((0, 1, "right"), (1, 0, "below")):
                rr, cc = r + dr, c + dc
                while rr < rows and cc < cols:
                    b = at(rr, cc)
                    if b is not None and b != a and texts[b]:
                        if (a, b, name) not in seen:
                            seen.add((a, b, name))
                            rel[(texts[a], texts[b], name)] += 1
                        break
                    rr += dr
                    cc += dc
    return rel


def gt_relations(cells):
    if not cells:
        return collections.Counter()
    rows = max(c[2] for c in cells) + 1
    cols = max(c[3] for c in cells) + 1
    grid = [[None] * cols for _ in range(rows)]
    texts = []
    for r0, c0, r1, c1, text in cells:
        idx = len(texts)
        texts.append(norm(text))
        for r in range(r0, r1 + 1):
            for c in range(c0, c1 + 1):
                grid[r][c] = idx
    return relations_of_grid(grid, texts)


def detected_relations(rows):
    grid = []
    texts = []
    for row in rows:
        g = []
        for slot in row:
            if slot is None:
                g.append(None)
            else:
                g.append(len(texts))
                texts.append(norm(slot))
        grid.append(g)
    return relations_of_grid(grid, texts)


# ---------------------------------------------------------------- tools


def run_marlven(dump, pdf, repeat):
    """Per page (1-based): {"tables": [(shown box, rows)], "seconds"}."""
    out = subprocess.run([dump, "--repeat", str(repeat), pdf], check=True, capture_output=True, text=True).stdout
    pages = {}
    for line in out.splitlines():
        d = json.loads(line)
        tables = [(marlven_to_shown(t["bbox"], d["mediabox"], d["rotate"]), t["rows"]) for t in d["tables"]]
        pages[d["page"]] = {"tables": tables, "seconds": d["seconds"]}
    return pages


def run_pymupdf(pdf, repeat):
    import pymupdf

    doc = pymupdf.open(pdf)
    pages = {}
    for i in range(len(doc)):
        best = None
        tables = []
        for _ in range(repeat):
            t0 = time.perf_counter()
            page = doc[i]
            found = page.find_tables()
            run = [(tuple(t.bbox), t.extract()) for t in found.tables]
            dt = time.perf_counter() - t0
            best = dt if best is None else min(best, dt)
            tables = run
        pages[i + 1] = {"tables": [(norm_box([b[:2], b[2:]]), rows) for b, rows in tables], "seconds": best}
    return pages


def shown_heights(pdf):
    """Per page (1-based): the shown page's height."""
    import pymupdf

    with pymupdf.open(pdf) as doc:
        return {i + 1: doc[i].rect.height for i in range(len(doc))}


PDFTOTEXT_WORD = re.compile(
    r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">(.*?)</word>')
PDFTOTEXT_PAGE = re.compile(r'<page width="([-\d.]+)" height="([-\d.]+)">(.*?)</page>', re.S)


def pdftotext_words(pdf):
    """Per page (1-based): word centres in the shown page, top-down."""
    xml = subprocess.run(["pdftotext", "-bbox", pdf, "-"], check=True, capture_output=True, text=True).stdout
    pages = {}
    for n, m in enumerate(PDFTOTEXT_PAGE.finditer(xml), start=1):
        words = []
        for wm in PDFTOTEXT_WORD.finditer(m.group(3)):
            x0, y0, x1, y1 = (float(wm.group(k)) for k in range(1, 5))
            words.append(((x0 + x1) / 2, (y0 + y1) / 2))
        pages[n] = words
    return pages


# ---------------------------------------------------------------- scoring


def best_match(box, tables):
    best, best_area = None, 0.0
    for i, (tbox, _) in enumerate(tables):
        a = overlap(box, tbox)
        if a > best_area:
            best, best_area = i, a
    return best


def score_structure(structure, regions, pages):
    """Relations of the ground-truth cells against those of the detected
    tables that overlap a region of their page."""
    gt = collections.Counter()
    det = collections.Counter()
    for r in structure:
        gt += gt_relations(r["cells"])
    by_page = collections.defaultdict(list)
    for r in regions:
        by_page[r["page"]].append(r["box"])
    for pageno, page in pages.items():
        for tbox, rows in page["tables"]:
            if any(overlap(box, tbox) > 0 for box in by_page.get(pageno, [])):
                det += detected_relations(rows)
    tp = sum((gt & det).values())
    return tp, sum(gt.values()), sum(det.values())


def score_regions(regions, pages, words):
    out = []
    for r in regions:
        page = pages.get(r["page"], {"tables": []})
        i = best_match(r["box"], page["tables"])
        pw = words.get(r["page"], [])
        in_gt = {k for k, c in enumerate(pw) if inside(c, r["box"])}
        if i is None:
            out.append((len(in_gt), 0, 0))
            continue
        tbox = page["tables"][i][0]
        in_det = {k for k, c in enumerate(pw) if inside(c, tbox)}
        out.append((len(in_gt), len(in_gt & in_det), len(in_det)))
    return out


def prf(tp, n_gt, n_det):
    p = tp / n_det if n_det else 0.0
    r = tp / n_gt if n_gt else 0.0
    f = 2 * p * r / (p + r) if p + r else 0.0
    return p, r, f


def summarise(name, docs):
    tp = sum(d["tp"] for d in docs.values())
    n_gt = sum(d["gt"] for d in docs.values())
    n_det = sum(d["det"] for d in docs.values())
    micro = prf(tp, n_gt, n_det)
    per_doc = [prf(d["tp"], d["gt"], d["det"]) for d in docs.values()]
    macro = tuple(statistics.mean(v[k] for v in per_doc) for k in range(3))
    regions = [r for d in docs.values() for r in d["regions"]]
    gt_words = sum(r[0] for r in regions)
    hit = sum(r[1] for r in regions)
    det_words = sum(r[2] for r in regions)
    complete = sum(1 for r in regions if r[1] == r[0] and r[2] > 0)
    pure = sum(1 for r in regions if r[2] > 0 and r[1] == r[2])
    times = [t for d in docs.values() for t in d["times"]]
    return {
        "tool": name,
        "micro": {"precision": micro[0], "recall": micro[1], "f1": micro[2]},
        "per_document": {"precision": macro[0], "recall": macro[1], "f1": macro[2]},
        "completeness": hit / gt_words if gt_words else 0.0,
        "purity": hit / det_words if det_words else 0.0,
        "complete_tables": complete,
        "pure_tables": pure,
        "regions": len(regions),
        "pages": len(times),
        "total_s": sum(times),
        "median_s": statistics.median(times) if times else 0.0,
    }


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--dump", default=DEFAULT_DUMP, help="path of the table_dump executable")
    ap.add_argument("--corpus", default=DEFAULT_CORPUS)
    ap.add_argument("--repeat", type=int, default=3, help="runs per page; the best time counts")
    ap.add_argument("--docs", default="", help="comma-separated document names (default: all)")
    ap.add_argument("--json", default="", help="write the per-document figures here")
    ap.add_argument("--no-peer", action="store_true", help="score marlven alone")
    args = ap.parse_args(argv)

    names = sorted(f[:-4] for f in os.listdir(args.corpus) if f.endswith(".pdf"))
    if args.docs:
        wanted = set(args.docs.split(","))
        names = [n for n in names if n in wanted]
    tools = ["marlven"] + ([] if args.no_peer else ["pymupdf"])
    results = {t: {} for t in tools}
    for name in names:
        pdf = os.path.join(args.corpus, name + ".pdf")
        structure = read_structure(os.path.join(args.corpus, name + "-str.xml"))
        regions = read_regions(os.path.join(args.corpus, name + "-reg.xml"))
        heights = shown_heights(pdf)
        for r in regions:
            r["box"] = gt_to_shown(r["box"], heights[r["page"]])
        words = pdftotext_words(pdf)
        for tool in tools:
            pages = run_marlven(args.dump, pdf, args.repeat) if tool == "marlven" else run_pymupdf(pdf, args.repeat)
            tp, n_gt, n_det = score_structure(structure, regions, pages)
            results[tool][name] = {
                "tp": tp,
                "gt": n_gt,
                "det": n_det,
                "regions": score_regions(regions, pages, words),
                "times": [p["seconds"] for p in pages.values()],
                "tables": sum(len(p["tables"]) for p in pages.values()),
            }
    summaries = {t: summarise(t, results[t]) for t in tools}

    print(f"{'document':10} " + " ".join(f"{t + ' F1':>11} {'tables':>6}" for t in tools))
    for name in names:
        cells = []
        for t in tools:
            d = results[t][name]
            cells.append(f"{prf(d['tp'], d['gt'], d['det'])[2]:11.3f} {d['tables']:6d}")
        print(f"{name:10} " + " ".join(cells))
    print()
    for t, s in summaries.items():
        print(f"{t}: adjacency F1 micro {s['micro']['f1']:.3f} (P {s['micro']['precision']:.3f} "
              f"R {s['micro']['recall']:.3f}), per document {s['per_document']['f1']:.3f}; "
              f"completeness {s['completeness']:.3f}, purity {s['purity']:.3f}, "
              f"complete {s['complete_tables']}/{s['regions']}, pure {s['pure_tables']}/{s['regions']}; "
              f"{s['pages']} pages, total {s['total_s'] * 1000:.1f} ms, median {s['median_s'] * 1000:.2f} ms/page")
    if "pymupdf" in summaries:
        m, p = summaries["marlven"], summaries["pymupdf"]
        total = p["total_s"] / m["total_s"] if m["total_s"] else math.inf
        median = p["median_s"] / m["median_s"] if m["median_s"] else math.inf
        print(f"speed-up over PyMuPDF: total {total:.1f}x, median {median:.1f}x")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"summaries": summaries, "documents": results}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
