#!/usr/bin/env python3
"""Writes tests/core/data/document_expectations.tsv: for every corpus PDF,
its user password, the page count that qpdf reports when it reads the file
without warnings ("-" otherwise) and the first page's MediaBox from pdfinfo
("-" when pdfinfo cannot tell). Run once when the corpus changes:

    tools/gen_document_expectations.py /work/shared/corpus
"""
import csv
import os
import subprocess
import sys


def run(cmd):
    return subprocess.run(cmd, capture_output=True, text=True, errors="replace")


def main():
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "shared", "corpus")
    here = os.path.dirname(os.path.abspath(__file__))
    out_path = os.path.join(here, "..", "tests", "core", "data", "document_expectations.tsv")
    with open(os.path.join(corpus, "MANIFEST.tsv"), newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    lines = ["# file\tpassword\tqpdf_npages\tfirst_mediabox"]
    for row in sorted(rows, key=lambda r: r["file"]):
        name = row["file"]
        if not name.endswith(".pdf"):
            continue
        path = os.path.join(corpus, name)
        password = row.get("user_password", "") or ""
        qpdf = ["qpdf"] + ([f"--password={password}"] if password else []) + ["--show-npages", path]
        q = run(qpdf)
        npages = q.stdout.strip() if q.returncode == 0 and not q.stderr.strip() else "-"
        info = ["pdfinfo"] + (["-upw", password] if password else []) + ["-box", path]
        p = run(info)
        box = "-"
        if p.returncode == 0:
            for line in p.stdout.splitlines():
                if line.startswith("MediaBox:"):
                    box = " ".join(line.split()[1:5])
                    break
        lines.append("\t".join([name, password, npages, box]))
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
