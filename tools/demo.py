#!/usr/bin/env python3
"""The main job, as far as the library goes today: read a PDF with marlven's
object parser and show what it holds — trailer, document information and
pages with their media boxes.

Usage: python3 tools/demo.py [file.pdf]   (default: samples/sample.pdf)
"""

import pathlib
import re
import sys

import _marlven as m

HEADER = re.compile(rb"(\d+)\s+(\d+)\s+obj\b")


def text(value):
    if isinstance(value, bytes):
        return m.decode_text(value)
    return repr(value)


def main(path: pathlib.Path) -> int:
    data = path.read_bytes()
    print(f"{path} ({len(data)} bytes), marlven {m.__version__}")

    # Every object of the file, parsed straight from its bytes.
    objects = {}
    for match in HEADER.finditer(data):
        parser = m.PDFParser(data[match.end() : match.end() + 65536])
        try:
            _, obj = parser.nextobject()
        except Exception:
            continue
        objects[int(match.group(1))] = obj
    print(f"objects parsed: {len(objects)}")

    trailer = {}
    tail = data.rfind(b"trailer")
    if tail >= 0:
        try:
            _, trailer = m.PDFParser(data[tail + 7 :]).nextobject()
        except Exception:
            trailer = {}
    else:  # a cross-reference stream: its dictionary is the trailer
        for obj in objects.values():
            if isinstance(obj, dict) and obj.get(m.LIT("Type")) is m.LIT("XRef"):
                trailer = obj
    print("trailer keys:", ", ".join(sorted(k.name.decode() for k in trailer)))

    def resolve(value):
        return objects.get(value.objid) if hasattr(value, "objid") else value

    info = resolve(trailer.get(m.LIT("Info")))
    if isinstance(info, dict):
        for key, value in sorted(info.items(), key=lambda kv: kv[0].name):
            print(f"  {key.name.decode()}: {text(resolve(value))}")

    pages = [n for n, o in sorted(objects.items()) if isinstance(o, dict) and o.get(m.LIT("Type")) is m.LIT("Page")]
    print(f"pages: {len(pages)}")
    for number, objid in enumerate(pages, start=1):
        page = objects[objid]
        box = None
        node = page
        for _ in range(64):  # walk up to the inherited MediaBox
            box = resolve(node.get(m.LIT("MediaBox")))
            parent = resolve(node.get(m.LIT("Parent")))
            if box is not None or not isinstance(parent, dict):
                break
            node = parent
        rect = m.safe_rect_list(box) if box is not None else None
        print(f"  page {number}: object {objid}, MediaBox {rect}")
    return 0


if __name__ == "__main__":
    default = pathlib.Path(__file__).resolve().parents[1] / "samples" / "sample.pdf"
    sys.exit(main(pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else default))
