#!/usr/bin/env python3
"""Digests of what the library gives for every PDF of a folder, to show that a
change left the results byte for byte as they were.

  snapshot_outputs.py write OUT.json [CORPUS]   record the digests
  snapshot_outputs.py compare A.json B.json      list the differences (exit 1)

For each file it records the SHA-256 of extract_text_from_path, of the XML
converter over extract_pages_from_path, and of the tables of every page
(lines strategy and text strategy), or the error a call raised.
"""
import hashlib
import io
import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_CORPUS = os.path.join(ROOT, "..", "shared", "corpus")


def digest(fn):
    try:
        out = fn()
    except Exception as e:  # the error is part of the result
        return f"error {type(e).__name__}: {e}"
    if isinstance(out, str):
        out = out.encode("utf-8", "surrogatepass")
    elif not isinstance(out, bytes):
        out = repr(out).encode()
    return hashlib.sha256(out).hexdigest()


def passwords(corpus):
    """User passwords from the corpus manifest, by file path within the corpus."""
    import csv

    manifest = os.path.join(corpus, "MANIFEST.tsv")
    if not os.path.exists(manifest):
        return {}
    with open(manifest, newline="") as f:
        return {row["file"]: row.get("user_password") or "" for row in csv.DictReader(f, delimiter="\t")}


def outputs(m, path, password):
    def xml():
        buf = io.BytesIO()
        conv = m.XMLConverter(None, buf)
        for page in m.extract_pages_from_path(path, password):
            conv._receive_layout(page)
        conv.close()
        return buf.getvalue()

    def tables(settings):
        doc = m.PDFDocument.from_path(path, password)
        geoms = [{"page_bbox": tuple(b), "mediabox": tuple(b)} for b in doc.page_mediaboxes()]
        return m.extract_tables_from_document(doc, geoms, settings)

    return {
        "text": digest(lambda: m.extract_text_from_path(path, password)),
        "xml": digest(xml),
        "tables": digest(lambda: tables(None)),
        "tables_text": digest(lambda: tables({"vertical_strategy": "text", "horizontal_strategy": "text"})),
    }


def write(out, corpus):
    import _marlven as m

    result = {}
    known = passwords(corpus)
    for dirpath, dirnames, filenames in os.walk(corpus):
        dirnames.sort()
        for name in sorted(filenames):
            if name.lower().endswith(".pdf"):
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, corpus)
                result[rel] = outputs(m, path, known.get(rel, ""))
    with open(out, "w") as f:
        json.dump(result, f, indent=1, sort_keys=True)
    print(f"{len(result)} files recorded in {out}")


def compare(a, b):
    with open(a) as f:
        old = json.load(f)
    with open(b) as f:
        new = json.load(f)
    diffs = [
        f"{name}: {key}"
        for name in sorted(set(old) | set(new))
        for key in sorted(set(old.get(name, {})) | set(new.get(name, {})))
        if old.get(name, {}).get(key) != new.get(name, {}).get(key)
    ]
    for d in diffs:
        print("differs:", d)
    print(f"{len(set(old) | set(new))} files, {len(diffs)} differing outputs")
    return 1 if diffs else 0


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else DEFAULT_CORPUS)
    elif len(sys.argv) == 4 and sys.argv[1] == "compare":
        sys.exit(compare(sys.argv[2], sys.argv[3]))
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
