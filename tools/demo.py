#!/usr/bin/env python3
"""The main job: open a PDF (encrypted ones too, with -p PASSWORD), show what
it holds (document information, cross-reference sections, every page with its
label, boxes and rotation), then the three jobs: its text, laid out by layout
analysis and read through extract_text_from_path (a form feed ends each
page); its tables, each row a list of cell texts; and its images, written as
files into a folder (a new temporary folder unless --images DIR is given).

Usage: python3 tools/demo.py [-p PASSWORD] [--images DIR] [file.pdf]   (default: samples/sample.pdf)
"""

import argparse
import os
import pathlib
import signal
import sys
import tempfile

import _marlven as m


def show(value):
    if isinstance(value, bytes):
        return m.decode_text(value)
    return str(value)


def main() -> int:
    default = pathlib.Path(__file__).resolve().parents[1] / "samples" / "sample.pdf"
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("pdf", nargs="?", default=str(default))
    ap.add_argument("-p", "--password", default="")
    ap.add_argument("--images", metavar="DIR", help="folder the images are written into (created if missing)")
    args = ap.parse_args()

    try:
        doc = m.PDFDocument.from_path(args.pdf, args.password)
    except ValueError as err:
        print(f"{args.pdf}: {err}", file=sys.stderr)
        return 1
    size = pathlib.Path(args.pdf).stat().st_size
    print(f"{args.pdf} ({size} bytes), marlven {m.__version__}")

    for info in doc.info:
        for key in sorted(info):
            print(f"  {key}: {show(info[key])}")
    sections = list(zip(doc.xref_objids, doc.xref_fallbacks))
    objects = sum(len(ids) for ids, _ in sections)
    rebuilt = " (rebuilt by scanning)" if any(fb for _, fb in sections) else ""
    print(f"cross-reference sections: {len(sections)}, objects: {objects}{rebuilt}")

    try:
        labels = doc.get_page_labels()
    except ValueError:
        labels = []
    pages = doc.get_pages()
    print(f"pages: {len(pages)}")
    for i, page in enumerate(pages):
        label = f" label {labels[i]!r}" if i < len(labels) else ""
        boxes = [f"{name} {getattr(page, name)}" for name in ("cropbox", "trimbox") if getattr(page, name) not in (None, page.mediabox)]
        extra = (", " + ", ".join(boxes)) if boxes else ""
        print(f"  page {i + 1}:{label} object {page.pageid}, mediabox {page.mediabox}, rotate {page.rotate}{extra}")

    try:
        text = m.extract_text_from_path(args.pdf, args.password)
    except ValueError as err:
        print(f"{args.pdf}: {err}", file=sys.stderr)
        return 1
    print("text:")
    sys.stdout.write(text)
    if not text.endswith("\n"):
        print()  # the form feed ending the last page

    # Tables: one geometry per page, the whole media box searched.
    geometries = [{"page_bbox": page.mediabox, "mediabox": page.mediabox} for page in pages]
    print("tables:")
    found = 0
    for index, tables in m.extract_tables_stream_from_document(doc, geometries):
        for number, rows in enumerate(tables, start=1):
            found += 1
            print(f"  page {index + 1}, table {number}: {len(rows)} rows")
            for row in rows:
                print(f"    {row}")
    if not found:
        print("  none found")

    # Images: every image the pages draw, as files a viewer opens where the
    # library can write one (BMP, JPEG, JPEG 2000, JBIG2), raw .bin otherwise.
    folder = args.images or tempfile.mkdtemp(prefix="marlven-images-")
    m.extract_pages_with_images_from_path(args.pdf, folder, args.password)
    names = sorted(os.listdir(folder), key=image_number)
    print(f"images: {len(names)} in {folder}")
    for name in names:
        print(f"  {name} ({os.path.getsize(os.path.join(folder, name))} bytes)")
    return 0


def image_number(name):
    """Exported files are named NAME_N.EXT, N counting up in page order."""
    stem = name.rsplit(".", 1)[0]
    number = stem.rsplit("_", 1)[-1]
    return (int(number) if number.isdigit() else 0, name)


def run() -> int:
    """main(), ending quietly when the reader of the output goes away (as
    with `| head`) instead of with a traceback."""
    try:
        status = main()
        sys.stdout.flush()  # inside the try: at exit the write would fail unseen
        return status
    except BrokenPipeError:
        # Point stdout at /dev/null so that the interpreter's own flush at
        # exit does not fail again, and report what a tool ended by SIGPIPE
        # reports.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 128 + signal.SIGPIPE


if __name__ == "__main__":
    sys.exit(run())
