"""The three ways to a document's tables agree on real files: the batch,
the stream and one page at a time, on every table corpus file and the
largest text files, with the default and the "text" strategies; the batch
gives the same on one CPU as on all of them."""

import json
import os
import subprocess
import sys

import pytest

import _marlven

from conftest import CORPUS_PART_ONLY

SETTINGS = {
    "lines": None,
    "text": {"vertical_strategy": "text", "horizontal_strategy": "text"},
}


def corpus_files(corpus):
    tables = sorted((corpus / "tables" / "icdar2013").glob("*.pdf")) + sorted((corpus / "tables" / "other").glob("*.pdf"))
    text = [corpus / "text" / "riscv-unpriv-spec-20190725-238p.pdf", corpus / "text" / "geotopo-117p-optimized.pdf"]
    if CORPUS_PART_ONLY:
        # The sanitised module is many times slower: a sample.
        return tables[:6] + sorted((corpus / "tables" / "other").glob("*.pdf"))
    return tables + [p for p in text if p.exists()]


def geometries(doc):
    return [{"page_bbox": tuple(box), "mediabox": tuple(box)} for box in doc.page_mediaboxes()]


def batch_tables(path, settings):
    doc = _marlven.PDFDocument.from_path(str(path))
    return _marlven.extract_tables_from_document(doc, geometries(doc), settings)


def test_batch_stream_and_single_pages_agree(corpus):
    for path in corpus_files(corpus):
        doc = _marlven.PDFDocument.from_path(str(path))
        geoms = geometries(doc)
        for name, settings in SETTINGS.items():
            if name == "text" and path.parent.name == "text" and CORPUS_PART_ONLY:
                continue
            batch = _marlven.extract_tables_from_document(doc, geoms, settings)
            stream = list(_marlven.extract_tables_stream_from_document(doc, geoms, settings))
            assert [i for i, _ in stream] == list(range(len(geoms))), path.name
            assert [t for _, t in stream] == batch, (path.name, name)
            for i, g in enumerate(geoms):
                single = _marlven._extract_tables_core(doc, i, g["page_bbox"], g["mediabox"], 0.0, settings)
                # The single page is always searched; a page the batch skips
                # (no lines or curves, ruled strategies) has no table anyway.
                assert single == batch[i], (path.name, name, i)


ONE_CPU = r"""
import json, os, sys
os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
sys.path.insert(0, sys.argv[1])
from test_tables_corpus import batch_tables, SETTINGS
import pathlib
out = {}
for path in sys.argv[2:]:
    for name, settings in SETTINGS.items():
        out[path + ":" + name] = batch_tables(pathlib.Path(path), settings)
print(json.dumps(out))
"""


@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="needs two CPUs")
def test_one_cpu_gives_what_all_cpus_give(corpus):
    files = corpus_files(corpus)[:12]
    here = os.path.dirname(os.path.abspath(__file__))
    r = subprocess.run(
        [sys.executable, "-c", ONE_CPU, here] + [str(p) for p in files], capture_output=True, text=True, timeout=1800
    )
    assert r.returncode == 0, r.stderr
    one = json.loads(r.stdout)
    for path in files:
        for name, settings in SETTINGS.items():
            assert one[str(path) + ":" + name] == batch_tables(path, settings), (path.name, name)


def table_dump():
    build = os.environ.get("MARLVEN_BUILD_DIR")
    candidates = [os.path.join(build, "tests", "core", "table_dump")] if build else []
    here = os.path.dirname(os.path.abspath(__file__))
    candidates += [os.path.join(here, "..", "..", "build", d, "tests", "core", "table_dump") for d in ("test", "release")]
    return next((c for c in candidates if os.access(c, os.X_OK)), None)


def test_batch_agrees_with_table_dump(corpus):
    """The batch over every table file gives table_dump's rows page by page,
    so the scorer's figures over table_dump hold for the Python batch too."""
    tool = table_dump()
    if not tool:
        pytest.skip("table_dump is not built")
    for path in corpus_files(corpus):
        if path.parent.name == "text":
            continue
        doc = _marlven.PDFDocument.from_path(str(path))
        for name, settings in SETTINGS.items():
            args = [tool] + (["--strategy", "text"] if name == "text" else []) + [str(path)]
            out = subprocess.run(args, capture_output=True, text=True, timeout=600, check=True).stdout
            dumped = [json.loads(line) for line in out.splitlines()]
            geoms = [{"page_bbox": tuple(p["page_bbox"]), "mediabox": tuple(p["mediabox"])} for p in dumped]
            batch = _marlven.extract_tables_from_document(doc, geoms, settings)
            assert batch == [[t["rows"] for t in p["tables"]] for p in dumped], (path.name, name)
