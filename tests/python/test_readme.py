"""The README's Python blocks run as a newcomer pastes them, on files of the
test corpus in place of `report.pdf`, and print what the library gives for
those files; and what the README tells a user to do works as it says."""

import asyncio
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


def python_blocks(text):
    return re.findall(r"^```python\n(.*?)^```$", text, flags=re.S | re.M)


def three_jobs_blocks():
    text = README.read_text(encoding="utf-8")
    return python_blocks(text.split("\n## Three jobs\n", 1)[1].split("\n## ", 1)[0])


def other_blocks():
    """The README's Python blocks outside "Three jobs"."""
    text = README.read_text(encoding="utf-8")
    head, rest = text.split("\n## Three jobs\n", 1)
    return python_blocks(head) + python_blocks(rest.split("\n## ", 1)[1])


def tables_helpers():
    """The tables block's functions (all it holds before it opens the
    document), defined as the block defines them."""
    block = three_jobs_blocks()[1]
    scope = {}
    exec(block.split("\ndoc = ", 1)[0], scope)
    return scope


def run_block(code, pdf, cwd, uses=1, warns=False):
    """Runs one block as a script of its own in `cwd`, `pdf` standing for
    report.pdf; returns its stdout. Its stderr is empty, or with `warns`
    holds RuntimeWarnings only (as Python prints them, without a filter)."""
    assert code.count('"report.pdf"') == uses, code
    script = code.replace('"report.pdf"', repr(str(pdf)))
    done = subprocess.run([sys.executable, "-c", script], cwd=cwd, capture_output=True, text=True, timeout=600,
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert done.returncode == 0, done.stderr
    if warns:
        lines = done.stderr.splitlines()
        assert lines and all(": RuntimeWarning: " in line for line in lines), done.stderr
    else:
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
    scope = tables_helpers()
    doc = _marlven.PDFDocument.from_path(str(README.parent / "samples" / "sample.pdf"))
    page = types.SimpleNamespace(mediabox=doc.get_pages()[1].mediabox, cropbox=cropbox, rotate=0)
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
    scope = tables_helpers()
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


def rotated_pdf():
    """The pages of CROPPED_PAGES turned by each /Rotate, one page each."""
    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>",
               3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    kids = []
    for i, (media, crop, inside, outside) in enumerate(CROPPED_PAGES):
        objects[11 + 10 * i] = stream("", ruled_table(*inside, INSIDE) + "\n" + ruled_table(*outside, OUTSIDE))
        for k, rotate in enumerate((0, 90, 180, 270, -90)):
            page = 12 + 10 * i + k
            objects[page] = (f"<< /Type /Page /Parent 2 0 R /MediaBox {media} /CropBox {crop} /Rotate {rotate} "
                             f"/Resources << /Font << /F1 3 0 R >> >> /Contents {11 + 10 * i} 0 R >>")
            kids.append(f"{page} 0 R")
    objects[2] = f"<< /Type /Pages /Kids [{' '.join(kids)}] /Count {len(kids)} >>"
    return build(objects)


def test_crop_geometry_at_every_rotation():
    """On pages turned by /Rotate 0, 90, 180, 270 and -90, with media boxes
    off the origin, crop_geometry searches the crop box as the turned page
    shows it: the table inside it (its cells read in the turned order), not
    the one beside it; the whole page holds both at every rotation."""
    scope = tables_helpers()
    doc = _marlven.PDFDocument(rotated_pdf())
    pages = doc.get_pages()
    assert [p.rotate for p in pages] == [0, 90, 180, 270, 270] * 2
    crops = [scope["crop_geometry"](page) for page in pages]
    whole = _marlven.extract_tables_from_document(doc, [scope["geometry"](page) for page in pages])
    cropped = _marlven.extract_tables_from_document(doc, crops)

    def cells(table):
        return sorted(cell for row in table for cell in row)

    for i, (both, inside) in enumerate(zip(whole, cropped)):
        assert sorted(map(cells, both)) == sorted([cells(INSIDE), cells(OUTSIDE)]), i
        assert len(inside) == 1 and inside[0] in both and cells(inside[0]) == cells(INSIDE), (i, crops[i])
    # The stream and the one-page call take the same geometries alike.
    assert [tables for _, tables in _marlven.extract_tables_stream_from_document(doc, crops)] == cropped
    g = crops[1]
    assert _marlven._extract_tables_core(doc, 1, g["page_bbox"], g["mediabox"], force_crop=True) == cropped[1]


GRID = [["a", "b"], ["c", "d"]]


def grid_pages(second, cropbox=""):
    """Three pages (objects 10 to 12) drawing GRID as a ruled table; the
    second page's dictionary is `second` when given."""
    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>",
               2: "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R] /Count 3 >>",
               3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               4: stream("", ruled_table(100, 700, GRID))}
    page = "<< /Type /Page /Parent 2 0 R /MediaBox %s /Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R >>"
    for i in range(3):
        objects[10 + i] = page % "[0 0 612 792]"
    objects[11] = second or objects[11]
    return build(objects)


@pytest.mark.parametrize("second, kept", [
    # Its MediaBox is three numbers: the page is read in the stand-in's box.
    ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612] /Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R >>",
     True),
    # An array cut by the dictionary's end: an empty page stands in.
    ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792 /Contents 4 0 R >>", False),
])
def test_tables_block_reads_every_page_that_loads(tmp_path, second, kept):
    """The README's tables block runs, with warnings, on a file whose second
    page cannot be loaded as it is, and gives the tables of the pages that
    load."""
    pdf = tmp_path / "damaged.pdf"
    pdf.write_bytes(grid_pages(second))
    numbers = [1, 2, 3] if kept else [1, 3]
    expected = [f"page {n}: a table of 2 rows, the first {GRID[0]}" for n in numbers]
    expected.append(f"{len(numbers)} tables inside the crop boxes")
    expected += [str(row) for row in GRID]
    out = run_block(three_jobs_blocks()[1], pdf, tmp_path, warns=True)
    assert out.splitlines() == expected


def test_crop_box_leaves_out_the_marks_around_it():
    """Slug lines ruled below a page's crop box read as a table with the
    whole media box searched, not within the crop box; the text calls keep
    their text."""
    slug = ruled_table(20, 40, [["slug", "line"]])
    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [10 0 R] /Count 1 >>",
               3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               4: stream("", "BT /F1 12 Tf 72 700 Td (visible) Tj ET\n" + slug),
               10: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [50 50 562 742] "
                   "/Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R >>"}
    data = build(objects)
    scope = tables_helpers()
    doc = _marlven.PDFDocument(data)
    page = doc.get_pages()[0]
    assert _marlven.extract_tables_from_document(doc, [scope["geometry"](page)]) == [[[["slug", "line"]]]]
    assert _marlven.extract_tables_from_document(doc, [scope["crop_geometry"](page)]) == [[]]
    assert _marlven.extract_text(data).split() == ["visible", "slug", "line"]


def test_force_crop_drops_a_table_off_the_whole_page():
    """The README's example: a table drawn wholly above the media box is
    found when the whole page is searched, and dropped with force_crop; a
    smaller page_bbox leaves it out either way. A page without a CropBox
    has its media box as crop box, so crop_geometry drops it too."""
    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [10 0 R] /Count 1 >>",
               3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               4: stream("", ruled_table(100, 700, GRID) + "\n" + ruled_table(100, 860, [["off", "page"]])),
               10: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                   "/Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R >>"}
    doc = _marlven.PDFDocument(build(objects))
    page = doc.get_pages()[0]
    box = page.mediabox
    assert box is not None and page.cropbox == box

    def tables(geometry):
        return sorted(_marlven.extract_tables_from_document(doc, [geometry])[0])

    assert tables({"page_bbox": box, "mediabox": box}) == sorted([GRID, [["off", "page"]]])
    assert tables({"page_bbox": box, "mediabox": box, "force_crop": True}) == [GRID]
    assert tables(tables_helpers()["crop_geometry"](page)) == [GRID]
    smaller = (0.0, 0.0, 612.0, 400.0)  # the top half of the page, top-down
    for force_crop in (False, True):
        assert tables({"page_bbox": smaller, "mediabox": box, "force_crop": force_crop}) == [GRID]


def test_page_boxes_and_names_as_the_readme_gives_them():
    doc = _marlven.PDFDocument(grid_pages(None))
    page = doc.get_page(0)
    # No CropBox: the media box stands for it; the other boxes are None.
    assert page.cropbox == page.mediabox == (0.0, 0.0, 612.0, 792.0)
    assert (page.bleedbox, page.trimbox, page.artbox) == (None, None, None)
    font = doc.getobj(page.resources["Font"]["F1"].objid)
    assert font["Type"] != _marlven.LIT("Font")
    assert font["Type"].name == b"Font"
    with pytest.raises(ValueError, match="^Failed to get page labels: document has no page labels$"):
        doc.get_page_labels()


def test_process_pages_errors_carry_their_own_prefix():
    # Data without a PDF header that the opener cannot read: no document
    # to give process_pages; the asynchronous calls name the header.
    junk = b"x" * 2000
    for call in (lambda: _marlven.PDFDocument(junk), lambda: _marlven.extract_pages(junk)):
        with pytest.raises(ValueError, match="^Failed to parse PDF: "):
            call()

    async def pages():
        return [page async for page in _marlven.extract_pages_async(junk)]

    with pytest.raises(ValueError, match="^Failed to extract pages: PDF syntax error: Invalid PDF header$"):
        asyncio.run(pages())
    # A document opened behind junk bytes: process_pages reads it, or
    # refuses it under its own prefix.
    doc = _marlven.PDFDocument(junk + grid_pages(None))
    try:
        pages = _marlven.process_pages(doc)
    except ValueError as refused:
        assert str(refused).startswith("Failed to process pages: "), refused
    else:
        assert len(pages) == 3


def test_a_long_document_in_chunks_gives_the_same_pages():
    """page_numbers in chunks, and the asynchronous stream, give the pages
    of one whole call, in order and numbered alike."""
    data = grid_pages(None)

    def summary(pages):
        return [(p.pageid, "".join(item.get_text() for item in p if hasattr(item, "get_text"))) for p in pages]

    whole = summary(_marlven.extract_pages(data))
    chunks = [summary(_marlven.extract_pages(data, page_numbers=range(i, i + 2))) for i in range(0, 3, 2)]
    assert [page for chunk in chunks for page in chunk] == whole

    async def streamed():
        return summary([page async for page in _marlven.extract_pages_async(data)])

    assert asyncio.run(streamed()) == whole


def test_the_other_blocks_run(corpus, tmp_path):
    # The warnings block: a sound file gives no warning either way.
    blocks = other_blocks()
    assert len(blocks) == 1 and "catch_warnings" in blocks[0]
    pdf = corpus / "tables" / "icdar2013" / "eu-001.pdf"
    assert run_block(blocks[0], pdf, tmp_path, uses=2) == ""


def stand_in_pdf():
    """Two pages of "hello"; the first one's MediaBox is three numbers."""
    page = "<< /Type /Page /Parent 2 0 R /MediaBox {} /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>"
    return build({1: "<< /Type /Catalog /Pages 2 0 R >>",
                  2: "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>",
                  3: page.format("[0 0 612]"),
                  4: stream("", "BT /F1 12 Tf 72 700 Td (hello) Tj ET"),
                  5: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                  6: page.format("[0 0 612 792]")})


def test_the_warnings_block_reports_and_refuses(tmp_path):
    # On a file with a page that cannot be loaded: the first half of the
    # block prints the warning, the second half the refusal.
    pdf = tmp_path / "stand-in.pdf"
    pdf.write_bytes(stand_in_pdf())
    lines = run_block(other_blocks()[0], pdf, tmp_path, uses=2).splitlines()
    assert len(lines) == 2, lines
    assert lines[0].startswith("warning: ") and "MediaBox missing or malformed" in lines[0]
    assert lines[1] == "refused: " + lines[0][len("warning: "):]


def test_one_page_calls_raise_where_the_others_warn():
    data = stand_in_pdf()
    doc = _marlven.PDFDocument(data)
    box = (0.0, 0.0, 612.0, 792.0)
    for call in (lambda: doc.get_page(0), doc.page_mediaboxes,
                 lambda: _marlven._extract_tables_core(doc, 0, box, box)):
        with pytest.raises(ValueError, match="page index 0: MediaBox missing or malformed"):
            call()
    with pytest.warns(RuntimeWarning, match="MediaBox missing or malformed"):
        assert [p.mediabox for p in doc.get_pages()] == [box, box]
    with pytest.warns(RuntimeWarning, match="MediaBox missing or malformed"):
        assert _marlven.extract_text(data).count("\f") == 2
    with pytest.warns(RuntimeWarning, match="MediaBox missing or malformed"):
        assert _marlven.extract_tables_from_document(doc, [(box, box, 0.0, False)] * 2) == [[], []]

    async def pages():
        return [page async for page in _marlven.extract_pages_async(data)]

    with pytest.warns(RuntimeWarning, match="MediaBox missing or malformed"):
        assert len(asyncio.run(pages())) == 2


def numbering_pdf():
    """Page index 0 whole; index 1 draws forms nested 70 deep (past the
    bound of 64, so its result is cut); index 2 has no usable MediaBox.
    Index and number differ on each, so a message counting from 1 shows."""
    page = "<< /Type /Page /Parent 2 0 R /MediaBox %s /Contents %d 0 R /Resources << /Font << /F1 3 0 R >> %s >> >>"
    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [10 0 R 20 0 R 30 0 R] /Count 3 >>",
               3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               10: page % ("[0 0 612 792]", 11, ""), 11: stream("", "BT /F1 12 Tf 72 700 Td (one) Tj ET"),
               20: page % ("[0 0 612 792]", 21, "/XObject << /X0 100 0 R >>"), 21: stream("", "/X0 Do"),
               30: page % ("[0 0 612]", 11, "")}
    for k in range(70):
        res = "/Font << /F1 3 0 R >>" + (" /XObject << /X%d %d 0 R >>" % (k + 1, 101 + k) if k < 69 else "")
        body = "BT /F1 8 Tf 10 700 Td (L%d) Tj ET " % k + ("/X%d Do" % (k + 1) if k < 69 else "")
        objects[100 + k] = stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << %s >>" % res, body)
    return build(objects)


def test_the_errors_table_numbers_one_page_calls_as_they_do():
    # Each one-page call the errors table names raises as the table says:
    # naming the page index it was given (process_page: its page's index
    # in its document), never the page number.
    doc = _marlven.PDFDocument(numbering_pdf())
    box = (0.0, 0.0, 612.0, 792.0)
    depth = "forms nested more than 64 deep were skipped; their content is not in the result"
    bad_box = "PDF syntax error: page index 2: MediaBox missing or malformed"
    # 1024 by 1025 rules 5 units apart: one crossing past the pair bound.
    rules = [{"x0": 10, "x1": 5135, "top": 10 + 5.0 * i, "bottom": 10 + 5.0 * i} for i in range(1024)]
    rules += [{"x0": 10 + 5.0 * i, "x1": 10 + 5.0 * i, "top": 10, "bottom": 5135} for i in range(1025)]
    big = (0.0, 0.0, 6000.0, 6000.0)
    cases = {
        "get_page": [(lambda: doc.get_page(2), "Failed to get page 2: " + bad_box)],
        "page_mediaboxes": [(doc.page_mediaboxes, "Failed to get mediaboxes: " + bad_box)],
        "process_page": [(lambda: _marlven.process_page(doc, doc.get_page(1)), "page index 1: " + depth)],
        "_extract_tables_core": [(lambda: _marlven._extract_tables_core(doc, 1, box, box), "page index 1: " + depth),
                                 (lambda: _marlven._extract_tables_core(doc, 2, box, box),
                                  "Failed to extract tables: " + bad_box)],
        "_extract_tables_from_page_objects": [
            (lambda: _marlven._extract_tables_from_page_objects({"line": rules}, big, big),
             "more than 1048576 intersection pairs; the page's tables were not searched")],
    }
    text = README.read_text(encoding="utf-8")
    rows = [line for line in text.splitlines() if line.startswith("| ") and "in a one-page call" in line]
    named = {name for row in rows for name in re.findall(r"`(\w+)`", row.split(" | ")[0])}
    assert named == set(cases)
    assert "one-page calls' errors name\nthe page index you gave" in text
    for name, calls in cases.items():
        for call, message in calls:
            with pytest.raises(ValueError) as raised:
                call()
            assert str(raised.value) == message, name


def test_page_count_is_what_the_document_states():
    # A kid listed twice and a kid that is not a page: the page walk skips
    # both, page_count() counts what /Count says.
    data = build({1: "<< /Type /Catalog /Pages 2 0 R >>",
                  2: "<< /Type /Pages /Kids [3 0 R 3 0 R 5 0 R 6 0 R] /Count 4 >>",
                  3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                     "/Resources << /Font << /F1 5 0 R >> >> >>",
                  4: stream("", "BT /F1 12 Tf 72 700 Td (hello) Tj ET"),
                  5: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                  6: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>"})
    doc = _marlven.PDFDocument(data)
    assert doc.page_count() == 4
    assert [p.mediabox for p in doc.get_pages()] == [(0, 0, 612, 792), (0, 0, 300, 300)]
    assert _marlven.extract_text(data) == "hello\n\n\f\f"


def test_a_wrong_password_is_a_plain_value_error(corpus):
    pdf = corpus / "encrypted" / "aes256-r6-utf8-password.pdf"
    for call in (lambda: _marlven.PDFDocument.from_path(str(pdf), "wrong"),
                 lambda: _marlven.extract_text_from_path(str(pdf), "wrong")):
        with pytest.raises(ValueError) as info:
            call()
        assert type(info.value) is ValueError
        assert str(info.value) == "Failed to parse PDF: encryption error: Incorrect password"


def test_page_numbers_take_a_numpy_array():
    np = pytest.importorskip("numpy")
    data = stand_in_pdf().replace(b"[0 0 612]", b"[0 0 612 792]")
    doc = _marlven.PDFDocument(data)
    assert _marlven.extract_text(data, page_numbers=np.array([1])) == _marlven.extract_text(data, page_numbers=[1])
    assert len(_marlven.extract_pages(data, page_numbers=np.arange(2, dtype=np.uint8))) == 2
    box = (0.0, 0.0, 612.0, 792.0)
    stream_ = _marlven.extract_tables_stream_from_document(doc, [(box, box, 0.0, False)] * 2,
                                                           page_numbers=np.array([1]))
    assert [index for index, _ in stream_] == [1]
    with pytest.raises(TypeError, match="argument 'page_numbers'"):
        _marlven.extract_text(data, page_numbers={0})


def test_table_settings_of_the_one_page_call_go_by_keyword():
    doc = _marlven.PDFDocument.from_path(str(README.parent / "samples" / "sample.pdf"))
    box = doc.get_pages()[1].mediabox
    settings = {"vertical_strategy": "text", "horizontal_strategy": "text"}
    with pytest.raises(TypeError, match="argument 'initial_doctop'"):
        _marlven._extract_tables_core(doc, 1, box, box, settings)
    with pytest.raises(TypeError, match="argument 'page_bbox'"):
        _marlven._extract_tables_core(doc, 1, list(box), box)
    one = _marlven._extract_tables_core(doc, 1, box, box, table_settings=settings)
    assert one == _marlven.extract_tables_from_document(doc, [(box, box, 0.0, False)] * 2, settings)[1]
    assert one != _marlven._extract_tables_core(doc, 1, box, box)


def test_export_image_as_the_readme_writes_it(tmp_path):
    # One image written by hand: its PDFStream from the page's resources,
    # srcsize and bits from its LTImage; without srcsize the samples are raw.
    sample = str(README.parent / "samples" / "sample.pdf")
    doc = _marlven.PDFDocument.from_path(sample)
    ref = doc.get_pages()[0].resources["XObject"]["Logo"]
    image = next(item for figure in _marlven.extract_pages_from_path(sample)[0]
                 if isinstance(figure, _marlven.LTFigure) for item in figure if isinstance(item, _marlven.LTImage))
    writer = _marlven.ImageWriter(str(tmp_path))
    with pytest.raises(TypeError):
        writer.export_image(image)
    with pytest.raises(TypeError, match="argument 'stream'"):
        writer.export_image(image.name, image)
    stream_ = doc.getobj(ref.objid)
    assert writer.export_image(image.name, stream_, image.srcsize, image.bits, image.colorspace) == "Logo_1.bmp"
    assert writer.export_image(image.name, stream_) == "Logo_2.bin"
    assert writer.export_image(image.name, stream_, image.srcsize) == "Logo_3.bmp"  # colour space from the stream
    assert (tmp_path / "Logo_2.bin").stat().st_size == 16 * 16 * 3
