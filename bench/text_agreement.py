#!/usr/bin/env python3
"""How closely the text of marlven agrees with two independent readers.

For each corpus folder it prints the mean word F1 and the mean edit
similarity of marlven's text against PyMuPDF's and pdftotext's, and of the
two references against each other (the agreement to aim for). Word F1
compares the multisets of whitespace-separated words of the whole file;
edit similarity is the normalised Levenshtein similarity of each page's
text with its whitespace collapsed, averaged over the pages weighted by
their length (page by page, so that long files stay quick). Needs PyMuPDF and rapidfuzz (the `bench` extra) and pdftotext
(poppler-utils).

  text_agreement.py [--corpus DIR] [FOLDER ...]     default: text fonts_layout cjk
"""
import argparse
import collections
import csv
import os
import subprocess
import sys

import _marlven
import pymupdf
from rapidfuzz.distance import Levenshtein

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_CORPUS = os.path.join(ROOT, "..", "shared", "corpus")


def passwords(corpus):
    path = os.path.join(corpus, "MANIFEST.tsv")
    if not os.path.exists(path):
        return {}
    with open(path, newline="", encoding="utf-8") as f:
        return {row["file"]: row.get("user_password") or "" for row in csv.DictReader(f, delimiter="\t")}


# Each reader returns the text of every page, in page order.
def ours(path, password):
    return _marlven.extract_text_from_path(path, password).split("\f")[:-1]


def mupdf(path, password):
    with pymupdf.open(path) as doc:
        if doc.needs_pass:
            doc.authenticate(password)
        return [page.get_text() for page in doc]


def poppler(path, password):
    args = ["pdftotext", "-q", "-enc", "UTF-8"]
    if password:
        args += ["-upw", password]
    run = subprocess.run(args + [path, "-"], capture_output=True, check=False)
    return run.stdout.decode("utf-8", "replace").split("\f")[:-1]


def word_f1(a, b):
    wa, wb = collections.Counter(a.split()), collections.Counter(b.split())
    if not wa and not wb:
        return 1.0
    common = sum((wa & wb).values())
    if common == 0:
        return 0.0
    p, r = common / sum(wa.values()), common / sum(wb.values())
    return 2 * p * r / (p + r)


def edit_similarity(pages_a, pages_b):
    total = weight = 0.0
    for i in range(max(len(pages_a), len(pages_b))):
        a = " ".join(pages_a[i].split()) if i < len(pages_a) else ""
        b = " ".join(pages_b[i].split()) if i < len(pages_b) else ""
        w = max(len(a), len(b))
        total += w * Levenshtein.normalized_similarity(a, b)
        weight += w
    return total / weight if weight else 1.0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--corpus", default=DEFAULT_CORPUS)
    ap.add_argument("folders", nargs="*", default=["text", "fonts_layout", "cjk"])
    args = ap.parse_args()
    pymupdf.TOOLS.mupdf_display_errors(False)
    pw = passwords(args.corpus)
    pairs = (("marlven/PyMuPDF", 0, 1), ("marlven/pdftotext", 0, 2), ("PyMuPDF/pdftotext", 1, 2))
    print(f"{'folder':14} {'files':>5}  " + "  ".join(f"{name:>26}" for name, _, _ in pairs))
    print(f"{'':14} {'':>5}  " + "  ".join(f"{'word F1':>12} {'edit sim':>13}" for _ in pairs))
    for folder in args.folders:
        scores = {name: [] for name, _, _ in pairs}
        files = sorted(f for f in os.listdir(os.path.join(args.corpus, folder)) if f.endswith(".pdf"))
        for name in files:
            path = os.path.join(args.corpus, folder, name)
            password = pw.get(f"{folder}/{name}", "")
            texts = []
            for reader in (ours, mupdf, poppler):
                try:
                    texts.append(reader(path, password))
                except Exception as e:  # a reader that fails scores as empty text
                    print(f"  {folder}/{name}: {reader.__name__}: {type(e).__name__}: {e}", file=sys.stderr)
                    texts.append([])
            for label, i, j in pairs:
                whole_i, whole_j = "\n".join(texts[i]), "\n".join(texts[j])
                scores[label].append((word_f1(whole_i, whole_j), edit_similarity(texts[i], texts[j])))
        cells = []
        for label, _, _ in pairs:
            got = scores[label]
            f1 = sum(s[0] for s in got) / max(len(got), 1)
            sim = sum(s[1] for s in got) / max(len(got), 1)
            cells.append(f"{f1:12.3f} {sim:13.3f}")
        print(f"{folder:14} {len(files):5d}  " + "  ".join(cells))


if __name__ == "__main__":
    main()
