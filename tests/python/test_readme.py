"""The README's "Three jobs" blocks run as a newcomer pastes them, on files
of the test corpus in place of `report.pdf`, and print what the library
gives for those files."""

import os
import pathlib
import re
import subprocess
import sys
import types

import pytest

import _marlven
from pdfbuild import build, stream

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def three_jobs_blocks():
    text = README.read_text(encoding="utf-8")
    section = text.split("\n## Three jobs\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"^```python\n(.*?)^```$", section, flags=re.S | re.M)


def run_block(code, pdf, cwd):
    """Runs one block as a script of its own in `cwd`, `pdf` standing for
    report.pdf; returns its stdout."""
    assert code.count('"report.pdf"') == 1, code
    script = code.replace('"report.pdf"', repr(str(pdf)))
    done = subprocess.run([sys.executable, "-c", script], cwd=cwd, capture_output=True, text=True, timeout=600,
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert done.returncode == 0, done.stderr
    assert done.stderr == "", done.stderr
    return done.stdout


def test_the_section_has_the_three_jobs():
    blocks = three_jobs_blocks()
    assert len(blocks) == 3
    assert "extract_text_from_path" in blocks[0]
    assert "extract_tables_from_document" in blocks[1] and "_extract_tables_core" in blocks[1]
    assert "extract_pages_with_images_from_path" in blocks[2]


@pytest.mark.parametrize("name", ["tables/icdar2013/eu-001.pdf", "images/1bit-and-imagemask.pdf"])
def test_blocks_run_on_corpus_files(corpus, tmp_path, name):
    pdf = corpus / name
    text_block, tables_block, images_block = three_jobs_blocks()

    text = _marlven.extract_text_from_path(str(pdf))
    pages = text.split("\f")[:-1]
    out = run_block(text_block, pdf, tmp_path)
    assert out == f"{len(pages)} pages, {len(text)} characters\n{pages[0][:300]}\n"

    doc = _marlven.PDFDocument.from_path(str(pdf))
    boxes = [p.mediabox for p in doc.get_pages()]
    every = _marlven.extract_tables_from_document(doc, [(b, b, 0.0, False) for b in boxes])
    expected = [f"page {i + 1}: a table of {len(rows)} rows, the first {rows[0]}"
                for i, tables in enumerate(every) for rows in tables]
    # The corpus files' crop boxes are their media boxes.
    expected.append(f"{sum(len(tables) for tables in every)} tables inside the crop boxes")
    expected += [str(row) for rows in every[0] for row in rows]
    out = run_block(tables_block, pdf, tmp_path)
    assert out.splitlines() == expected
    if name.startswith("tables/"):
        assert len(every[0]) > 0  # the file shows tables being found

    out = run_block(images_block, pdf, tmp_path)
    folder = tmp_path / "report-images"
    names = sorted(os.listdir(folder))
    assert out.splitlines() == ([f"{n} {(folder / n).stat().st_size} bytes" for n in names]
                                or [f"no images ({len(pages)} pages read)"])
    if name.startswith("images/"):
        assert any(n.endswith(".bmp") for n in names) and any(n.endswith(".bin") for n in names)


@pytest.mark.parametrize("cropbox, rows", [
    ((0, 396, 612, 792), [["Item", "Count", "Price"], ["Apples", "3", "1.20"], ["Pears", "5", "2.10"], ["Plums", "12", "0.40"]]),
    ((0, 0, 612, 396), None),  # the table sits in the top half
    ((100, 600, 500, 720), [["Count", "Price"], ["3", "1.20"], ["5", "2.10"], ["12", "0.40"]]),
])
def test_crop_geometry_searches_the_crop_box(cropbox, rows):
    """The README's crop_geometry turns a crop box (y upwards) into the
    top-down page_bbox: on the sample's ruled table, cropped three ways."""
    code = re.search(r"^def crop_geometry\(page\):\n.*?\n\n", three_jobs_blocks()[1], flags=re.S | re.M).group(0)
    scope = {}
    exec(code, scope)
    doc = _marlven.PDFDocument.from_path(str(README.parent / "samples" / "sample.pdf"))
    page = types.SimpleNamespace(mediabox=doc.get_pages()[1].mediabox, cropbox=cropbox)
    g = scope["crop_geometry"](page)
    tables = _marlven._extract_tables_core(doc, 1, g["page_bbox"], g["mediabox"], force_crop=g["force_crop"])
    assert tables == ([rows] if rows else [])


def ruled_table(x, y, rows, w=40, h=20):
    """Content drawing a table ruled on every side, its top left corner at
    (x, y) in user space, a cell's text in each cell."""
    ops = []
    for r in range(len(rows) + 1):
        ops.append(f"{x} {y - r * h} m {x + len(rows[0]) * w} {y - r * h} l S")
    for c in range(len(rows[0]) + 1):
        ops.append(f"{x + c * w} {y} m {x + c * w} {y - len(rows) * h} l S")
    for r, row in enumerate(rows):
        for c, text in enumerate(row):
            ops.append(f"BT /F1 10 Tf {x + c * w + 5} {y - (r + 1) * h + 6} Td ({text}) Tj ET")
    return "\n".join(ops)


INSIDE = [["A", "B"], ["1", "2"]]
OUTSIDE = [["X", "Y"], ["8", "9"]]
# Media boxes that do not start at 0, each with a smaller crop box holding
# one ruled table; the other table lies outside the crop box but inside
# the media box, where a crop box shifted by the media box's x would look.
CROPPED_PAGES = [
    ("[200 100 812 892]", "[300 400 700 800]", (350, 750), (720, 750)),
    ("[-300 -400 312 392]", "[-200 -100 250 300]", (100, 250), (-290, 250)),
]


def cropped_pdf():
    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>",
               2: "<< /Type /Pages /Kids [10 0 R 12 0 R] /Count 2 >>",
               3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    for i, (media, crop, inside, outside) in enumerate(CROPPED_PAGES):
        objects[10 + 2 * i] = (f"<< /Type /Page /Parent 2 0 R /MediaBox {media} /CropBox {crop} "
                               f"/Resources << /Font << /F1 3 0 R >> >> /Contents {11 + 2 * i} 0 R >>")
        objects[11 + 2 * i] = stream("", ruled_table(*inside, INSIDE) + "\n" + ruled_table(*outside, OUTSIDE))
    return build(objects)


def test_crop_geometry_on_media_boxes_off_the_origin(tmp_path):
    """On pages whose media box starts at a positive or a negative x and y,
    crop_geometry searches exactly the crop box: the table inside it and
    not the one beside it; the whole page holds both. The README's tables
    block runs on the file and prints that."""
    pdf = tmp_path / "cropped.pdf"
    pdf.write_bytes(cropped_pdf())
    block = three_jobs_blocks()[1]
    scope = {}
    exec(re.search(r"^def crop_geometry\(page\):\n.*?\n\n", block, flags=re.S | re.M).group(0), scope)
    doc = _marlven.PDFDocument.from_path(str(pdf))
    pages = doc.get_pages()
    crops = [scope["crop_geometry"](page) for page in pages]
    for i, g in enumerate(crops):
        tables = _marlven._extract_tables_core(doc, i, g["page_bbox"], g["mediabox"], force_crop=g["force_crop"])
        assert tables == [INSIDE], (i, g)
    assert [tables for _, tables in _marlven.extract_tables_stream_from_document(doc, crops)] == [[INSIDE]] * 2
    whole = _marlven.extract_tables_from_document(doc, [(p.mediabox, p.mediabox, 0.0, False) for p in pages])
    assert [sorted(tables) for tables in whole] == [sorted([INSIDE, OUTSIDE])] * 2

    expected = [f"page {i + 1}: a table of {len(rows)} rows, the first {rows[0]}"
                for i, tables in enumerate(whole) for rows in tables]
    expected.append("2 tables inside the crop boxes")
    expected += [str(row) for rows in whole[0] for row in rows]
    assert run_block(block, pdf, tmp_path).splitlines() == expected
