"""A tiny builder of PDF files for tests: numbered objects, a classic
cross-reference table and a trailer."""

import zlib


def _b(x):
    return x.encode("latin-1") if isinstance(x, str) else x


def stream(dict_body, data, flate=False):
    """The text of a stream object; `dict_body` is the inside of << >>
    without /Length (and without /Filter when `flate`)."""
    data = _b(data)
    if flate:
        data = zlib.compress(data)
        dict_body = _b(dict_body) + b" /Filter /FlateDecode"
    return b"<< " + _b(dict_body) + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def build(objects, root=1, info=None, trailer_extra="", xref=True, head=b""):
    """A PDF with `objects` ({objid: body text or bytes}), the catalog
    `root`, an optional info object number, extra trailer entries, and a
    cross-reference table unless `xref` is false. `head` (a mail header,
    say) comes before "%PDF-"; offsets count from the first byte of the
    whole file."""
    out = bytearray(head + b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for objid in sorted(objects):
        offsets[objid] = len(out)
        out += b"%d 0 obj\n" % objid + _b(objects[objid]) + b"\nendobj\n"
    size = max(objects) + 1
    trailer = "<< /Size %d /Root %d 0 R" % (size, root)
    if info is not None:
        trailer += " /Info %d 0 R" % info
    trailer += " " + trailer_extra + " >>"
    if not xref:
        out += b"trailer\n" + _b(trailer) + b"\n%%EOF\n"
        return bytes(out)
    start = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for objid in range(1, size):
        if objid in offsets:
            out += b"%010d 00000 n \n" % offsets[objid]
        else:
            out += b"0000000000 65535 f \n"
    out += b"trailer\n" + _b(trailer) + b"\nstartxref\n%d\n%%%%EOF\n" % start
    return bytes(out)


def simple_pages(n=1, page_extra="", pages_extra="", extra_objects=None, **kw):
    """A document of `n` pages: catalog 1, page tree 2, pages 3.. with a
    shared content stream, plus `extra_objects`."""
    kids = " ".join("%d 0 R" % (3 + i) for i in range(n))
    content = 3 + n
    objects = {
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [%s] /Count %d %s >>" % (kids, n, pages_extra),
        content: stream("", "BT /F1 12 Tf (Hi) Tj ET"),
    }
    for i in range(n):
        objects[3 + i] = (
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R %s >>" % (content, page_extra)
        )
    objects.update(extra_objects or {})
    return build(objects, **kw)


def text_pages(texts, user_unit=None, broken=(), unreadable=(), head=b""):
    """One page per text (Helvetica as /F1, the text at 72 700); pages are
    objects 10, 12, ..., their contents 11, 13, .... The pages at the
    indices in `broken` have no MediaBox (one-page calls cannot load them,
    batch and stream calls keep their content); those in `unreadable` have
    a dictionary that cannot be read (an empty page stands in)."""
    kids = " ".join("%d 0 R" % (10 + 2 * i) for i in range(len(texts)))
    objects = {
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, len(texts)),
        3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    }
    unit = "" if user_unit is None else "/UserUnit %s " % user_unit
    for i, t in enumerate(texts):
        box = "" if i in broken else "/MediaBox [0 0 612 792 " if i in unreadable else "/MediaBox [0 0 612 792] "
        objects[10 + 2 * i] = (
            "<< /Type /Page /Parent 2 0 R %s%s/Resources << /Font << /F1 3 0 R >> >> "
            "/Contents %d 0 R >>" % (box, unit, 11 + 2 * i)
        )
        objects[11 + 2 * i] = stream("", "BT /F1 12 Tf 72 700 Td (%s) Tj ET" % t)
    return build(objects, head=head)
