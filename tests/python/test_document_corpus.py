"""Documents of the shared corpus through the Python classes: opening in
isolation, page counts and boxes against reference tools, passwords, and
concurrent use of one document."""

import csv
import pathlib
import subprocess
import sys
import threading

import pytest

import _marlven as m
from conftest import corpus_part

REPO = pathlib.Path(__file__).resolve().parents[2]
EXPECTATIONS = REPO / "tests" / "core" / "data" / "document_expectations.tsv"
UNRECOVERABLE = "structure/truncated-unrecoverable.pdf"


def load_expectations():
    rows = []
    with open(EXPECTATIONS, encoding="utf-8", newline="") as f:
        header = f.readline().lstrip("# ").rstrip("\n").split("\t")
        for line in f:
            if line.strip():
                rows.append(dict(zip(header, line.rstrip("\n").split("\t"))))
    return rows


def load_manifest(corpus):
    with open(corpus / "MANIFEST.tsv", encoding="utf-8", newline="") as f:
        return list(csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE))


OPEN_SCRIPT = r"""
import sys, _marlven as m
path, password = sys.argv[1], sys.argv[2]
try:
    doc = m.PDFDocument.from_path(path, password)
except ValueError as e:
    print("ValueError:", e)
    sys.exit(3)
pages = doc.get_pages()
for p in pages[:3]:
    p.attrs, p.resources, p.annots, repr(p)
doc.info, doc.xrefs, doc.catalog, doc.page_mediaboxes()
for objid in doc.xref_objids[0][:200]:
    try:
        doc.getobj(objid)
    except ValueError:
        pass
print("pages", len(pages))
"""


def unrecoverable_outcome_ok(returncode, stdout):
    # A file cut short after its object headers: either opening refuses it,
    # or the header scan opens it as a document without pages. Never a crash.
    if returncode == 3:
        return stdout.startswith("ValueError: Failed to parse PDF: ")
    return returncode == 0 and stdout == "pages 0\n"


def test_every_corpus_file_opens_in_a_subprocess(corpus):
    expectations = {row["file"]: row for row in load_expectations()}
    files = sorted(p.relative_to(corpus).as_posix() for p in corpus.rglob("*.pdf"))
    assert len(files) > 50
    failures = []
    for rel in corpus_part(files):
        password = expectations.get(rel, {}).get("password", "")
        proc = subprocess.run(
            [sys.executable, "-c", OPEN_SCRIPT, str(corpus / rel), password],
            capture_output=True, text=True, timeout=300,
        )
        if rel == UNRECOVERABLE:
            if not unrecoverable_outcome_ok(proc.returncode, proc.stdout):
                failures.append((rel, proc.returncode, proc.stdout[-300:], proc.stderr[-300:]))
        elif proc.returncode != 0:
            failures.append((rel, proc.returncode, proc.stdout[-300:], proc.stderr[-300:]))
    assert failures == []


def test_unrecoverable_file_fails_cleanly(corpus):
    data = (corpus / UNRECOVERABLE).read_bytes()
    for open_it in (lambda: m.PDFDocument.from_path(str(corpus / UNRECOVERABLE)), lambda: m.PDFDocument(data)):
        try:
            doc = open_it()
        except ValueError as e:
            assert str(e).startswith("Failed to parse PDF: ")
            continue
        assert doc.get_pages() == [] and doc.catalog == {} and doc.xref_fallbacks == [True]
        with pytest.raises(ValueError, match="^Failed to get page 0: "):
            doc.get_page(0)


def test_page_counts_and_first_mediabox_match_reference_tools(corpus):
    checked = 0
    rows = load_expectations()
    part = set(corpus_part(row["file"] for row in rows))
    for row in rows:
        if row["file"] == UNRECOVERABLE or row["file"] not in part:
            continue
        doc = m.PDFDocument.from_path(str(corpus / row["file"]), row["password"])
        pages = doc.get_pages()
        if row["qpdf_npages"] != "-":
            assert len(pages) == int(row["qpdf_npages"]), row["file"]
            assert len(doc.page_mediaboxes()) == len(pages), row["file"]
            checked += 1
        if row["first_mediabox"] != "-" and row["qpdf_npages"] != "-" and pages:
            want = [float(v) for v in row["first_mediabox"].split()]
            for box in (pages[0].mediabox, doc.get_page(0).mediabox, doc.page_mediaboxes()[0]):
                x0, y0, x1, y1 = box
                got = [min(x0, x1), min(y0, y1), max(x0, x1), max(y0, y1)]
                assert got == pytest.approx(want, abs=0.006), row["file"]
    assert checked > 50 or (checked > 15 and len(part) < len(rows))


def test_encrypted_files_open_with_user_and_owner_passwords(corpus):
    rows = [r for r in load_manifest(corpus) if r["user_password"] or r["owner_password"]]
    assert len(rows) >= 8
    for row in rows:
        path = str(corpus / row["file"])
        for password in (row["user_password"], row["owner_password"]):
            if not password:
                continue
            doc = m.PDFDocument.from_path(path, password)
            assert doc.get_pages(), (row["file"], password)
        if row["user_password"]:
            with pytest.raises(ValueError, match="^Failed to parse PDF: "):
                m.PDFDocument.from_path(path, "certainly-not-the-password")


def normalise(value, depth=0):
    """A plain comparable form of a converted object."""
    if depth > 50:
        return "..."
    if isinstance(value, dict):
        return {k: normalise(v, depth + 1) for k, v in value.items()}
    if isinstance(value, list):
        return [normalise(v, depth + 1) for v in value]
    if isinstance(value, m.PDFStream):
        return ("stream", normalise(value.attrs, depth + 1), value.rawdata)
    if type(value).__name__ == "PDFObjRef":
        return ("ref", value.objid)
    if type(value).__name__ == "PSLiteral":
        return ("lit", value.name)
    return value


def snapshot(doc, ids, npages):
    objects = {}
    for objid in ids:
        try:
            objects[objid] = normalise(doc.getobj(objid))
        except ValueError as e:
            objects[objid] = ("error", str(e))
    pages = [(p.pageid, p.mediabox, p.cropbox, p.rotate, p.label) for p in map(doc.get_page, range(npages))]
    return objects, pages


def test_threads_share_one_document(corpus):
    path = corpus / "text" / "riscv-unpriv-spec-20190725-238p.pdf"
    if not path.exists():
        pytest.skip("corpus file missing")
    reference_doc = m.PDFDocument.from_path(str(path))
    ids = sorted({i for section in reference_doc.xref_objids for i in section})
    npages = len(reference_doc.get_pages())
    expected = snapshot(reference_doc, ids, npages)

    doc = m.PDFDocument(path.read_bytes())
    results = [None] * 8
    barrier = threading.Barrier(8)

    def work(k):
        barrier.wait()
        # Each thread starts at a different place so that first uses overlap.
        shift = k * len(ids) // 8
        results[k] = snapshot(doc, ids[shift:] + ids[:shift], npages)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for objects, pages in results:
        assert pages == expected[1]
        assert objects == expected[0]
