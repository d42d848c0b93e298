#!/usr/bin/python3
"""Write the small bare CFF fixtures of tests/core/data/fonts/ with fontTools.

    /usr/bin/python3 tools/gen_cff_fixtures.py

These are the programs a PDF embeds as FontFile3 /Type1C. Each glyph is an
empty outline: the encoding reader looks only at the charset and the
Encoding. `custom_encoding.cff` carries its own encoding, laid out the way
TeX's text fonts lay theirs (ligatures at 11 to 15, dashes at 123 and 124,
double quotes at 34 and 92); `standard_encoding.cff` declares
StandardEncoding; `tex_text.cff` encodes the ligatures at 11 to 14, the
lower-case letters at their ASCII codes and the dieresis at 127, as TeX's
text fonts do, for a page that spells words with them.
"""

import os

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "tests", "core", "data", "fonts")

CODES = {
    11: "ff", 12: "fi", 13: "fl", 14: "ffi", 15: "ffl",
    32: "space", 34: "quotedblright", 65: "A", 92: "quotedblleft",
    123: "endash", 124: "emdash",
}


TEX_TEXT = {11: "ff", 12: "fi", 13: "fl", 14: "ffi", 32: "space", 85: "U", 127: "dieresis"}
TEX_TEXT.update({ord(c): c for c in "acdefilnorstvx"})


def build(name, encoding, codes=CODES):
    glyphs = [".notdef"] + sorted(set(codes.values()))
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder(glyphs)
    fb.setupCharacterMap({})
    charstrings = {}
    for g in glyphs:
        pen = T2CharStringPen(500, None)
        charstrings[g] = pen.getCharString()
    fb.setupCFF("TestCFF", {"FullName": "TestCFF"}, charstrings, {})
    cff = fb.font["CFF "].cff
    cff.topDictIndex[0].Encoding = encoding
    fb.setupHorizontalMetrics({g: (500, 0) for g in glyphs})
    fb.setupHorizontalHeader()
    fb.setupPost()
    fb.setupMaxp()
    data = fb.font["CFF "].compile(fb.font)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def main():
    custom = [".notdef"] * 256
    for code, glyph in CODES.items():
        custom[code] = glyph
    build("custom_encoding.cff", custom)
    build("standard_encoding.cff", "StandardEncoding")
    tex = [".notdef"] * 256
    for code, glyph in TEX_TEXT.items():
        tex[code] = glyph
    build("tex_text.cff", tex, TEX_TEXT)


if __name__ == "__main__":
    main()
