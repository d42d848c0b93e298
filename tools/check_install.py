#!/usr/bin/env python3
"""Checks that an installed marlven is complete: the extension module, the
companion package it imports, and the companion's CMap data.

Usage: python3 tools/check_install.py file.pdf

Run it with the interpreter of the environment to check, from outside the
source tree, so that nothing is imported from the checkout. The PDF should
use a Type0 font (the corpus file cjk/jp-90ms-RKSJ-H.pdf does); any PDF whose
first page has resources will do. Prints what it checked; exits 1 with the
reason on the first failure.
"""

import pathlib
import sys


def check(pdf: str) -> None:
    import _marlven as m
    import kestoril

    root = pathlib.Path(__file__).resolve().parents[1]
    for module in (m, kestoril):
        if pathlib.Path(module.__file__).resolve().is_relative_to(root):
            raise AssertionError(f"{module.__name__} was imported from the source tree: {module.__file__}")

    # One version for the wheel: the companion package carries the module's.
    assert kestoril.__version__ == m.__version__, (kestoril.__version__, m.__version__)

    doc = m.PDFDocument.from_path(pdf)
    catalog = doc.catalog
    assert isinstance(catalog, dict) and "Pages" in catalog, catalog
    resources = doc.get_page(0).resources
    assert resources, "the first page has no resources"

    # A dictionary holding names: the names are the companion's PSLiteral.
    obj = doc.getobj(catalog["Pages"].objid)
    assert type(obj["Type"]).__module__ == "kestoril.psparser", type(obj["Type"])
    assert repr(obj["Type"]) == "/Pages", obj["Type"]

    cmap = m.CMapDB.get_cmap("90ms-RKSJ-H")
    cids = list(cmap.decode(b"\x82\xa0"))  # HIRAGANA LETTER A in Shift-JIS
    assert cids == [843], cids
    umap = m.CMapDB.get_unicode_map("Adobe-Japan1")
    assert umap.get_unichr(843) == "\u3042", umap.get_unichr(843)
    # The type stubs: beside the module, and as the stub package mypy reads.
    site = pathlib.Path(m.__file__).parent
    for stub in ("_marlven.pyi", "_marlven-stubs/__init__.pyi", "_marlven-stubs/py.typed"):
        assert (site / stub).is_file(), f"{stub} is not installed beside the module"
    print(f"installed marlven {m.__version__} is complete: {m.__file__}, kestoril at {kestoril.__file__}")


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        check(sys.argv[1])
    except (AssertionError, ImportError, KeyError, ValueError) as err:
        print(f"incomplete install: {type(err).__name__}: {err}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
