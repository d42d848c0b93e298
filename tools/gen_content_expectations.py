#!/usr/bin/env python3
"""Writes tests/core/data/content_ops.tsv: for every page of the corpus
folders text/, fonts_layout/ and images/, the sequence of (operator, operand
count) that pikepdf.parse_content_stream reads from the page's content,
kept small as a count and a SHA-256 prefix per page. An inline image counts
as the operator "BI" with no operands.

Line format: file, 0-based page, number of operators, the first 16 hex
digits of SHA-256 over the lines "operator count\\n". Needs pikepdf
(pip install pikepdf, in a virtual environment).
"""
import hashlib
import os
import sys

import pikepdf

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
CORPUS = os.path.normpath(os.path.join(ROOT, "..", "shared", "corpus"))
FOLDERS = ("text", "fonts_layout", "images")
OUT = os.path.join(ROOT, "tests", "core", "data", "content_ops.tsv")


def page_ops(page):
    lines = []
    for item in pikepdf.parse_content_stream(page):
        op = str(item.operator)
        if op == "INLINE IMAGE":
            lines.append("BI 0")
        else:
            lines.append("%s %d" % (op, len(item.operands)))
    return lines


def main():
    rows = []
    for folder in FOLDERS:
        for name in sorted(os.listdir(os.path.join(CORPUS, folder))):
            if not name.endswith(".pdf"):
                continue
            rel = folder + "/" + name
            try:
                pdf = pikepdf.open(os.path.join(CORPUS, folder, name))
            except Exception as e:  # noqa: BLE001 - a file pikepdf cannot open has no expectations
                print("skip", rel, e, file=sys.stderr)
                continue
            with pdf:
                for i, page in enumerate(pdf.pages):
                    try:
                        lines = page_ops(page)
                    except Exception as e:  # noqa: BLE001
                        print("skip", rel, i, e, file=sys.stderr)
                        continue
                    digest = hashlib.sha256("".join(l + "\n" for l in lines).encode("latin-1")).hexdigest()[:16]
                    rows.append("%s\t%d\t%d\t%s" % (rel, i, len(lines), digest))
    with open(OUT, "w") as f:
        f.write("# file\tpage\toperators\tsha256 prefix of 'op count' lines (tools/gen_content_expectations.py)\n")
        f.write("\n".join(rows) + "\n")
    print(len(rows), "pages")


if __name__ == "__main__":
    main()
