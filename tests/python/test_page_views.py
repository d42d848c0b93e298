"""The resolved views (PDFPage.attrs and .annots, PDFDocument.info): the values
one view builds are bounded, references past the bound stay resolvable, and a
single unconvertible entry does not take the rest of the view with it."""

import pytest

import _marlven as m
from kestoril.pdftypes import PDFObjRef

import pdfbuild

# kMaxViewValues in core/model/limits.hpp.
VIEW_LIMIT = 1 << 17


def walk(value):
    """Every Python value in a converted view: containers, scalars, streams
    and their dictionaries; a kept reference is one value, not followed."""
    stack = [value]
    while stack:
        v = stack.pop()
        yield v
        if isinstance(v, dict):
            stack.extend(v.values())
        elif isinstance(v, list):
            stack.extend(v)
        elif isinstance(v, m.PDFStream):
            stack.extend(v.attrs.values())


def count_values(value):
    return sum(1 for _ in walk(value))


def kept_refs(value):
    return [v for v in walk(value) if isinstance(v, PDFObjRef)]


def links_page(n):
    """One page with `n` link annotations, each pointing back at the page
    with /P, as most producers write them: under fresh visited sets every
    annotation reaches the page and through it every other annotation."""
    first = 10
    objects = {
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [%s] >>"
        % " ".join("%d 0 R" % (first + i) for i in range(n)),
    }
    for i in range(n):
        objects[first + i] = (
            "<< /Type /Annot /Subtype /Link /Rect [0 %d 10 %d] /P 3 0 R /A << /S /URI /URI (http://x/%d) >> >>"
            % (i, i + 1, i)
        )
    return pdfbuild.build(objects), first


def many_pages(n):
    """`n` pages in one flat tree, each with its own boxes, resources and
    some 50 values of private data: every page's /Parent reaches all of them."""
    boxes = " ".join("/%s [0 0 612 792]" % b for b in ("CropBox", "BleedBox", "TrimBox", "ArtBox"))
    boxes += " /PieceInfo << /App << /Private [%s] >> >>" % " ".join(str(i) for i in range(50))
    extra = boxes + " /Resources << /ProcSet [/PDF /Text /ImageB /ImageC /ImageI] /Font << /F1 %d 0 R >> >>" % (
        n + 4
    )
    font = {n + 4: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    return pdfbuild.simple_pages(n, page_extra=extra, extra_objects=font)


def test_annots_of_links_pointing_back_at_their_page_are_bounded():
    n = 2000
    data, first = links_page(n)
    doc = m.PDFDocument(data)
    annots = doc.get_page(0).annots
    assert count_values(annots) <= VIEW_LIMIT + 10 * n
    # Nothing is lost: each annotation is there, as a dict or as a reference
    # to it that still resolves through the document.
    assert len(annots) == n
    assert annots[0]["Subtype"] == "Link" and annots[0]["A"]["URI"] == b"http://x/0"
    for i, a in enumerate(annots):
        if isinstance(a, PDFObjRef):
            assert a.objid == first + i and a.doc is doc
    refs = kept_refs(annots)
    assert refs, "a view this large must keep some references"
    assert all(r.doc is doc for r in refs)
    assert refs[-1].resolve() is not None


def distinct_containers(values):
    seen, stack = set(), list(values)
    while stack:
        v = stack.pop()
        if id(v) in seen:
            continue
        if isinstance(v, dict):
            stack.extend(v.values())
        elif isinstance(v, list):
            stack.extend(v)
        elif isinstance(v, m.PDFStream):
            stack.extend(v.attrs.values())
        else:
            continue
        seen.add(id(v))
    return len(seen)


def test_attrs_of_every_page_share_their_parent():
    # Each view built in full would hold about 90 values per page of the
    # tree (360,000); held together, one copy per page would be quadratic.
    n = 4000
    doc = m.PDFDocument(many_pages(n))
    pages = doc.get_pages()
    views = [p.attrs for p in pages]
    assert all(v["Parent"] is views[0]["Parent"] for v in views)
    assert distinct_containers(views) <= VIEW_LIMIT + 20 * n
    assert [v["Type"] for v in views] == ["Page"] * n


def test_shared_parent_is_what_each_page_would_build():
    doc = m.PDFDocument(many_pages(3))
    first, second = (p.attrs for p in doc.get_pages()[:2])
    assert first["Parent"] is second["Parent"]
    alone = m.PDFDocument(many_pages(3)).get_pages()[1].attrs
    # Streams compare by identity; their reprs and places must agree.
    assert repr(alone["Parent"]) == repr(second["Parent"])
    kids = second["Parent"]["Kids"]
    assert [k["Type"] for k in kids] == ["Page"] * 3 and all(k["Parent"] is None for k in kids)


def test_attrs_of_pages_reaching_a_large_page_tree_are_bounded():
    n = 4000
    data = many_pages(n)
    # A sample of pages, each in a fresh document, so that each builds its
    # own view up to the limit.
    for index in (0, 1, n // 2, n - 1):
        doc = m.PDFDocument(data)
        attrs = doc.get_page(index).attrs
        assert count_values(attrs) <= VIEW_LIMIT + 2 * n
        # The page's own entries stay resolved; the far end of /Parent is
        # kept as references into the document.
        assert attrs["Type"] == "Page" and attrs["MediaBox"] == [0, 0, 612, 792]
        assert attrs["Resources"]["Font"]["F1"]["BaseFont"] == "Helvetica"
        assert attrs["Contents"].get_data() == b"BT /F1 12 Tf (Hi) Tj ET"
        refs = kept_refs(attrs["Parent"])
        assert refs and all(r.doc is doc for r in refs)
        assert refs[0].resolve()["Type"].name == b"Page"
        del attrs


def test_info_entries_sharing_one_large_object_are_bounded():
    entries, size = 2000, 20000
    objects = {
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [] /Count 0 >>",
        3: "<< " + " ".join("/K%d 4 0 R" % i for i in range(entries)) + " >>",
        4: "[" + "1 " * size + "]",
    }
    doc = m.PDFDocument(pdfbuild.build(objects, info=3))
    info = doc.info
    assert count_values(info) <= VIEW_LIMIT + 2 * size + entries
    values = list(info[0].values())
    assert len(values) == entries
    assert values[0] == [1] * size
    assert all(isinstance(v, PDFObjRef) and v.objid == 4 and v.doc is doc for v in values[-100:])


def test_small_documents_resolve_everything():
    # Ordinary views stay as they were: every reference resolved once per
    # entry, a repeated one None, no reference kept.
    objects = {20: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               21: "<< /Type /Annot /Subtype /Link /P 3 0 R >>",
               22: "<< /Title (t) /Font 20 0 R >>"}
    data = pdfbuild.simple_pages(
        3, page_extra="/Resources << /Font << /F1 20 0 R >> >> /Annots [21 0 R]", extra_objects=objects, info=22
    )
    doc = m.PDFDocument(data)
    page = doc.get_page(0)
    attrs, annots, info = page.attrs, page.annots, doc.info
    for view in (attrs, annots, info):
        assert kept_refs(view) == []
    kids = attrs["Parent"]["Kids"]
    assert [k["Type"] for k in kids] == ["Page"] * 3
    assert all(k["Parent"] is None for k in kids)
    assert kids[0]["Resources"]["Font"]["F1"]["BaseFont"] == "Helvetica"
    assert kids[1]["Resources"]["Font"]["F1"] is None  # met before within the entry
    assert annots[0]["P"]["Annots"] == [None]
    assert info[0]["Font"]["BaseFont"].name == b"Helvetica"


@pytest.mark.parametrize("where", ["array", "chain"])
def test_one_entry_too_deep_leaves_the_others(where):
    if where == "array":  # one object of the deepest nesting the parser accepts
        deep = {4: "[" * 511 + "1" + "]" * 511}
    else:  # a chain of small objects deeper than any conversion goes
        deep = {4: "[10 0 R]"}
        deep.update({10 + i: "[%d 0 R]" % (11 + i) for i in range(600)})
        deep[610] = "(end)"
    objects = {
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 /PieceInfo << /A 4 0 R >> "
        "/Annots [<< /Subtype /Text /Contents (hello) >> << /Subtype /Link /X 4 0 R >>] >>",
    }
    objects.update(deep)
    page = m.PDFDocument(pdfbuild.build(objects)).get_page(0)
    attrs = page.attrs
    assert attrs["PieceInfo"] is None
    assert attrs["MediaBox"] == [0, 0, 612, 792] and attrs["Rotate"] == 90
    assert [a["Subtype"] for a in page.annots] == ["Text"]
