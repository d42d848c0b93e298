"""Misuses and correct uses a typed user writes, checked by test_stubs.py with
`mypy --strict`: each line marked `# BAD` must be reported and every other line
must pass. Never run; `Box`, `Geometry`, `TableSettings` and `AsyncPageStream` exist only in the stubs."""
from __future__ import annotations

import contextlib
import pathlib

import _marlven as m
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from _marlven import AsyncPageStream, Box, Geometry, TableSettings

doc = m.PDFDocument.from_path("report.pdf")
page = doc.get_page(0)

# --- text calls, correct
t1: str = m.extract_text_from_path("report.pdf")
t2: str = m.extract_text_from_path(pathlib.Path("report.pdf"), "pw", page_numbers=[0, 2], maxpages=3)
t3: str = m.extract_text(b"%PDF-", page_numbers=range(3))
t4: str = m.extract_text(bytearray(b"%PDF-"), page_numbers=(0, 1))
t5: str = m.extract_text(memoryview(b"%PDF-"), laparams=m.LAParams(detect_vertical=True))
pages: list[m.LTPage] = m.extract_pages_from_path("report.pdf", page_numbers=[1])
for p in pages:
    n: int = p.pageid
    for item in p:
        if isinstance(item, (m.LTTextBoxHorizontal, m.LTTextBoxVertical)):
            for line in item:
                said: str = line.get_text() + "".join(ch.get_text() for ch in line)
        elif isinstance(item, m.LTFigure):
            inner: list[m.LTImage] = [x for x in item if isinstance(x, m.LTImage)]
# --- text calls, incorrect
b1 = m.extract_text_from_path("report.pdf", page_numbers={0, 1})  # BAD set
b2 = m.extract_text_from_path("report.pdf", page_numbers=0)  # BAD int
b3 = m.extract_text("report.pdf")  # BAD str as data
b4 = m.extract_text(b"x", laparams={"detect_vertical": True})  # BAD dict for LAParams
b5: bytes = m.extract_text(b"x")  # BAD result is str
b6 = m.extract_text_from_path("r.pdf", maxpages="3")  # BAD str count
b7 = m.extract_text_from_path(3)  # BAD int path
b8 = m.extract_text(b"x", page_numbers={0: 1})  # BAD dict
for item in m.extract_pages(b"x")[0]:
    item.get_text()  # BAD a shape or an image has none

# --- tables, correct
box: Box = (0.0, 0.0, 612.0, 792.0)
geo: Geometry = {"page_bbox": box, "mediabox": box}
g_ok: list[Geometry] = [{"page_bbox": box, "mediabox": box, "force_crop": True}]
r0 = m.extract_tables_from_document(doc, [geo])
r0b = m.extract_tables_from_document(doc, [{"page_bbox": b, "mediabox": b} for b in [box]])
r1 = m.extract_tables_from_document(doc, g_ok)
cell: str | None = r1[0][0][0][0]
r2 = m.extract_tables_from_document(doc, [(box, box, 0.0, False)], {"vertical_strategy": "text", "snap_tolerance": 2})
r3 = m._extract_tables_core(doc, 0, box, box, table_settings={"text_settings": {"x_tolerance": 2}})
for idx, tables in m.extract_tables_stream_from_document(doc, g_ok, page_numbers=[0]):
    i: int = idx
    rows: list[list[str | None]] = tables[0]
r4 = m._extract_tables_core(doc, 0, box, box, table_settings={"explicit_vertical_lines": [100, {"x0": 1, "x1": 1, "top": 0, "bottom": 9}]})
typed_settings: TableSettings = {"vertical_strategy": "text", "horizontal_strategy": "text"}
r5 = m._extract_tables_core(doc, 0, box, box, table_settings=typed_settings)
# --- tables, incorrect
c1 = m.extract_tables_from_document(doc, [{"page_bbox": box}])  # BAD mediabox missing
c2 = m.extract_tables_from_document(doc, g_ok, {"vertical_stratgy": "text"})  # BAD misspelt key
c3 = m.extract_tables_from_document(doc, g_ok, {"vertical_strategy": "txt"})  # BAD unknown strategy
c4 = m.extract_tables_from_document(doc, g_ok, {"snap_tolerance": "3"})  # BAD str tolerance
c5 = m._extract_tables_core(doc, 0, box, box, {"vertical_strategy": "text"})  # BAD dict as initial_doctop
c6: list[list[str]] = m._extract_tables_core(doc, 0, box, box)[0]  # BAD cells may be None
c7 = m.extract_tables_from_document(doc, box)  # BAD geometry is not a box
c8 = m._extract_tables_core(doc, 0, box, box, table_settings={"text_settings": {"x_tolarance": 2}})  # BAD nested typo
c9 = m._extract_tables_core(doc, 0, box, box, table_settings={"text_line_dir": "up"})  # BAD direction
c10 = m.extract_tables_stream_from_document(doc, g_ok, page_numbers={0})  # BAD set
c11 = m._extract_tables_core(doc, "0", box, box)  # BAD str index
loose_settings = {"vertical_strategy": "text", "horizontal_strategy": "text"}
c12 = m._extract_tables_core(doc, 0, box, box, table_settings=loose_settings)  # BAD a dict[str, str] is no TableSettings

# --- page boxes and asynchronous pages, correct
media: Box = page.mediabox
crop: Box = page.cropbox
art: Box | None = page.artbox


async def read_some(data: bytes) -> list[int]:
    stream: AsyncPageStream = m.extract_pages_async(data)
    first = await stream.__anext__()
    await stream.aclose()
    async with contextlib.aclosing(m.extract_pages_async_from_document(doc, maxpages=2)) as pages_of_doc:
        ids = [first.pageid] + [p.pageid async for p in pages_of_doc]
    return ids
# --- page boxes and asynchronous pages, incorrect
art_box: Box = page.artbox  # BAD may be None


async def misuse(data: bytes) -> None:
    p0: m.LTPage = await m.extract_pages_async(data).aclose()  # BAD aclose resolves to None
    async with m.extract_pages_async(data) as s:  # BAD not a context manager itself
        pass
