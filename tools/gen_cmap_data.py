#!/usr/bin/env python3
"""Generate the CMap data files read by the Python CMapDB.

Usage:
    python3 tools/gen_cmap_data.py OUTPUT_DIR [--source DIR]

Reads the Adobe CMap resources (BSD licensed) that Debian's poppler-data
installs under /usr/share/poppler/cMap/ (only the CMap resources are used,
one sub-directory per character collection) and writes into OUTPUT_DIR:

* "{name}.json.gz" for every CMap of the collections that maps codes to
  CIDs: a gzip-compressed JSON object {"CODE2CID": tree, "IS_VERTICAL":
  bool}. The tree is keyed by byte values in decimal, one nesting level per
  code byte, with the CID at the last byte. "usecmap" is resolved (the
  using CMap's own entries win), cidrange lines are expanded, and
  "IS_VERTICAL" is the CMap's /WMode (of the CMap itself, else of the one
  it uses).
* "to-unicode-{Registry-Ordering}.json.gz" for every collection that has
  Unicode CMaps: {"CID2UNICHR_H": {cid: text}, "CID2UNICHR_V": {...}},
  made by inverting the collection's own (by their CIDSystemInfo)
  Uni*-UTF16 / Uni*-UTF32 CMaps, then its Uni*-UCS2 ones (the -H
  ones for "CID2UNICHR_H", the -V ones, or the -H ones when a collection
  has no -V CMap, for "CID2UNICHR_V"; UTF-32 CMaps only for a collection
  without UTF-16 ones). When several code points map to one CID, ordinary
  characters win over radicals, compatibility ideographs, vertical
  presentation forms and private-use code points; then the earlier source
  CMap (the main CMap of a collection first); then the lower code point.

Beside each "{name}.json.gz" it writes "{name}.bin", the same table in the
binary form only the C++ core reads (core/font/cmap_binary.hpp; the layout
is in docs/design.md, "CMap data"): sorted arrays read in place, one writing
mode of a Unicode table readable without the other, and a record of the
JSON file it was made from (its size and last eight bytes), so that a
binary beside a JSON file it was not made from is never used.

Standard library only. Output files are rewritten only when their content
changes and carry no timestamp, so runs are idempotent.
"""

import argparse
import gzip
import io
import json
import os
import re
import struct
import sys

DEFAULT_SOURCE = "/usr/share/poppler/cMap"
COLLECTIONS = ("Adobe-CNS1", "Adobe-GB1", "Adobe-Japan1", "Adobe-Japan2", "Adobe-KR", "Adobe-Korea1")
# The main Unicode CMap of each collection, consulted first when inverting.
MAIN_UNICODE_CMAP = {
    "Adobe-CNS1": "UniCNS-UTF16",
    "Adobe-GB1": "UniGB-UTF16",
    "Adobe-Japan1": "UniJIS-UTF16",
    "Adobe-KR": "UniAKR-UTF16",
    "Adobe-Korea1": "UniKS-UTF16",
}

TOKEN = re.compile(
    rb"%[^\r\n]*"  # comment
    rb"|<[0-9A-Fa-f\s]*>"  # hex string
    rb"|/[^\s/<>\[\]{}()%]*"  # name
    rb"|\((?:[^()\\]|\\.)*\)"  # literal string (skipped)
    rb"|[-+]?\d+"  # integer
    rb"|[A-Za-z_][A-Za-z0-9_.-]*"  # keyword
    rb"|[\[\]{}]"
)


class ParsedCMap:
    def __init__(self, name):
        self.name = name
        self.parent = None
        self.wmode = None
        self.code2cid = {}  # bytes -> cid, in file order


def hex_bytes(tok):
    try:
        return bytes.fromhex(tok[1:-1].decode("ascii"))
    except ValueError:
        return bytes.fromhex(re.sub(rb"\s", b"", tok[1:-1]).decode("ascii"))


def expand(lo, hi, cid, out):
    if len(lo) != len(hi) or not lo:
        out[lo] = cid
        return
    n = len(lo)
    a = int.from_bytes(lo, "big")
    b = int.from_bytes(hi, "big")
    for v in range(a, b + 1):
        out[v.to_bytes(n, "big")] = cid + (v - a)


def parse_cmap(path, name):
    data = open(path, "rb").read()
    cm = ParsedCMap(name)
    toks = [t for t in TOKEN.findall(data) if not t.startswith(b"%")]
    i = 0
    n = len(toks)
    while i < n:
        t = toks[i]
        if t == b"usecmap" and i > 0 and toks[i - 1].startswith(b"/"):
            cm.parent = toks[i - 1][1:].decode("latin-1")
        elif t == b"/WMode" and i + 1 < n and toks[i + 1].lstrip(b"+-").isdigit():
            cm.wmode = int(toks[i + 1])
        elif t == b"begincidrange":
            i += 1
            while i + 2 < n and toks[i] != b"endcidrange":
                expand(hex_bytes(toks[i]), hex_bytes(toks[i + 1]), int(toks[i + 2]), cm.code2cid)
                i += 3
        elif t == b"begincidchar":
            i += 1
            while i + 1 < n and toks[i] != b"endcidchar":
                cm.code2cid[hex_bytes(toks[i])] = int(toks[i + 1])
                i += 2
        i += 1
    return cm


class Collection:
    def __init__(self, source, name):
        self.dir = os.path.join(source, name)
        self.name = name
        self.raw = {}
        self.resolved = {}

    def names(self):
        return sorted(f for f in os.listdir(self.dir) if os.path.isfile(os.path.join(self.dir, f)))

    def ordering(self, name):
        """The Registry-Ordering a CMap file declares, or None."""
        with open(os.path.join(self.dir, name), "rb") as f:
            head = f.read(4096)
        reg = re.search(rb"/Registry\s*\(([^)]*)\)", head)
        ord_ = re.search(rb"/Ordering\s*\(([^)]*)\)", head)
        if not reg or not ord_:
            return None
        return (reg.group(1) + b"-" + ord_.group(1)).decode("latin-1")

    def get_raw(self, name):
        if name not in self.raw:
            path = os.path.join(self.dir, name)
            self.raw[name] = parse_cmap(path, name) if os.path.isfile(path) else None
        return self.raw[name]

    def resolve(self, name, depth=0):
        """(code2cid, vertical) with usecmap applied, or None."""
        if name in self.resolved:
            return self.resolved[name]
        raw = self.get_raw(name)
        if raw is None or depth > 8:
            return None
        mapping = {}
        wmode = raw.wmode
        if raw.parent:
            base = self.resolve(raw.parent, depth + 1)
            if base is not None:
                mapping.update(base[0])
                if wmode is None:
                    wmode = 1 if base[1] else 0
        mapping.update(raw.code2cid)
        result = (mapping, wmode == 1)
        self.resolved[name] = result
        return result


KEYS = [str(b) for b in range(256)]


def code_tree(mapping):
    tree = {}
    for code in sorted(mapping):
        node = tree
        for b in code[:-1]:
            child = node.get(KEYS[b])
            if not isinstance(child, dict):
                child = node[KEYS[b]] = {}
            node = child
        node[KEYS[code[-1]]] = mapping[code]
    return tree


def utf16_text(code):
    if len(code) % 2:
        return None
    try:
        return code.decode("utf-16-be")
    except UnicodeDecodeError:
        return None


def utf32_text(code):
    if len(code) != 4:
        return None
    try:
        return code.decode("utf-32-be")
    except UnicodeDecodeError:
        return None


def demoted(text):
    """True for characters that should lose against an ordinary one."""
    if len(text) != 1:
        return False
    cp = ord(text)
    return (
        0x2E80 <= cp <= 0x2FDF  # CJK and Kangxi radicals
        or 0xF900 <= cp <= 0xFAFF  # CJK compatibility ideographs
        or 0x2F800 <= cp <= 0x2FA1F
        or 0xFE10 <= cp <= 0xFE1F  # vertical forms
        or 0xFE30 <= cp <= 0xFE4F  # CJK compatibility forms
        or 0xE000 <= cp <= 0xF8FF  # private use
        or 0xF0000 <= cp
    )


def invert(coll, sources):
    best = {}  # cid -> (rank, text)
    for index, (name, decode) in enumerate(sources):
        resolved = coll.resolve(name)
        if resolved is None:
            continue
        for code, cid in resolved[0].items():
            text = decode(code)
            if not text:
                continue
            rank = (1 if demoted(text) else 0, index, [ord(c) for c in text])
            old = best.get(cid)
            if old is None or rank < old[0]:
                best[cid] = (rank, text)
    return {str(cid): best[cid][1] for cid in sorted(best)}


def unicode_sources(coll, suffix):
    # Only the CMaps of this very collection: a folder may also hold another
    # one's (Adobe-Japan1's holds the Adobe-Japan2 "UniHojo" CMaps).
    names = [n for n in coll.names() if coll.ordering(n) == coll.name]
    main = MAIN_UNICODE_CMAP.get(coll.name)
    found = []
    for enc, decode in (("UTF16", utf16_text), ("UTF32", utf32_text)):
        pattern = re.compile(r"^Uni.*-%s-%s$" % (enc, suffix))
        group = sorted(n for n in names if pattern.match(n))
        group.sort(key=lambda n: 0 if main and n == "%s-%s" % (main, suffix) else 1)
        found += [(n, decode) for n in group]
        if found:
            break  # UTF-32 CMaps only when a collection has no UTF-16 ones
    # The UCS-2 CMaps come last: they reach CIDs the others leave out (the
    # half-width forms of UniJIS-UCS2-HW-H, for one).
    pattern = re.compile(r"^Uni.*-UCS2-(HW-)?%s$" % suffix)
    found += [(n, utf16_text) for n in sorted(n for n in names if pattern.match(n))]
    return found


def dump(obj):
    text = json.dumps(obj, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    buf = io.BytesIO()
    with gzip.GzipFile(fileobj=buf, mode="wb", compresslevel=1, mtime=0) as gz:
        gz.write(text)
    return buf.getvalue()


BINARY_MAGIC = b"MVCMAPB1"
CODE_TO_CID = 1
CID_TO_TEXT = 2


def binary(kind, flags, source, sections):
    """Header (magic, kind, flags, size and last 8 bytes of the JSON file,
    section count, 0), the section table (offset, size per section), then
    the sections, each at a multiple of 4; all numbers little-endian."""
    offset = 40 + 16 * len(sections)
    table, body = b"", b""
    for sec in sections:
        pad = -(offset + len(body)) % 4
        body += b"\0" * pad
        table += struct.pack("<QQ", offset + len(body), len(sec))
        body += sec
    head = BINARY_MAGIC + struct.pack("<IIQ", kind, flags, len(source)) + source[-8:]
    head += struct.pack("<II", len(sections), 0)
    return head + table + body


def cmap_binary(tree, vertical, source):
    """The code tree as it reads: for codes of 1 to 4 bytes, n, the codes
    (big-endian values) ascending, their CIDs. None for a tree the binary
    form cannot hold (a longer code)."""
    by_len = {1: [], 2: [], 3: [], 4: []}

    def walk(node, prefix):
        for key, value in node.items():
            code = prefix + [int(key)]
            if isinstance(value, dict):
                walk(value, code)
            elif len(code) in by_len:
                by_len[len(code)].append((int.from_bytes(bytes(code), "big"), value))
            else:
                raise OverflowError

    try:
        walk(tree, [])
    except OverflowError:
        return None
    sections = []
    for n in (1, 2, 3, 4):
        entries = sorted(by_len[n])
        sections.append(
            struct.pack("<I%dI%dI" % (len(entries), len(entries)), len(entries), *[c for c, _ in entries],
                        *[cid for _, cid in entries]))
    flags = 0 if not isinstance(vertical, bool) else (3 if vertical else 2)
    return binary(CODE_TO_CID, flags, source, sections)


def unicode_binary(h, v, source):
    """Per writing mode (H, then V): n, the CIDs ascending, n + 1 offsets
    into the UTF-8 text, the text."""
    sections = []
    for table in (h, v):
        entries = sorted((int(cid), text.encode("utf-8")) for cid, text in table.items())
        offsets, text = [0], b""
        for _, t in entries:
            text += t
            offsets.append(len(text))
        sections.append(
            struct.pack("<I%dI%dI" % (len(entries), len(offsets)), len(entries), *[c for c, _ in entries], *offsets)
            + text)
    return binary(CID_TO_TEXT, 0, source, sections)


def write_if_changed(path, data):
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return False
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)
    return True


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("output")
    ap.add_argument("--source", default=DEFAULT_SOURCE)
    args = ap.parse_args(argv)
    os.makedirs(args.output, exist_ok=True)
    written = total = 0
    for cname in COLLECTIONS:
        if not os.path.isdir(os.path.join(args.source, cname)):
            continue
        coll = Collection(args.source, cname)
        for name in coll.names():
            resolved = coll.resolve(name)
            if not resolved or not resolved[0]:
                continue  # not a code-to-CID CMap
            mapping, vertical = resolved
            tree = code_tree(mapping)
            data = dump({"CODE2CID": tree, "IS_VERTICAL": vertical})
            total += 1
            written += write_if_changed(os.path.join(args.output, name + ".json.gz"), data)
            packed = cmap_binary(tree, vertical, data)
            if packed is not None:
                written += write_if_changed(os.path.join(args.output, name + ".bin"), packed)
        h_sources = unicode_sources(coll, "H")
        if not h_sources:
            continue
        v_sources = unicode_sources(coll, "V") or h_sources
        h = invert(coll, h_sources)
        v = invert(coll, v_sources + h_sources)
        data = dump({"CID2UNICHR_H": h, "CID2UNICHR_V": v})
        total += 1
        written += write_if_changed(os.path.join(args.output, "to-unicode-%s.json.gz" % cname), data)
        written += write_if_changed(os.path.join(args.output, "to-unicode-%s.bin" % cname),
                                    unicode_binary(h, v, data))
    print("%d CMap data files, %d rewritten, in %s" % (total, written, args.output))
    return 0


if __name__ == "__main__":
    sys.exit(main())
