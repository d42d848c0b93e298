#!/usr/bin/python3
"""Write the small TrueType fixtures of tests/core/data/fonts/ with fontTools.

    /usr/bin/python3 tools/gen_truetype_fixtures.py

Each file holds only a 'cmap' table (plus an 'OS/2'-sized filler table in
one case) because the reader under test looks at nothing else. Glyph
indices are chosen so that the expected text of every glyph is easy to
state in the tests.
"""

import os

from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "tests", "core", "data", "fonts")

GLYPHS = [".notdef"] + ["g%d" % i for i in range(1, 400)]


def subtable(fmt, platform, encoding, mapping):
    st = CmapSubtable.newSubtable(fmt)
    st.platformID = platform
    st.platEncID = encoding
    st.language = 0
    st.cmap = dict(mapping)
    return st


def save(name, subtables, extra=None):
    font = TTFont()
    font.setGlyphOrder(GLYPHS)
    cmap = newTable("cmap")
    cmap.tableVersion = 0
    cmap.tables = subtables
    font["cmap"] = cmap
    if extra:
        for tag, data in extra.items():
            t = newTable(tag)
            t.data = data
            font[tag] = t
    path = os.path.join(OUT, name)
    font.save(path, reorderTables=False)
    print(path, os.path.getsize(path))


def main():
    os.makedirs(OUT, exist_ok=True)
    # Format 4, (3, 1): A-C -> g36-g38, space and no-break space share g3,
    # a, b, c -> g66, g70, g68 through the glyph id array.
    fmt4 = {0x41: "g36", 0x42: "g37", 0x43: "g38", 0x20: "g3", 0xA0: "g3", 0x61: "g66", 0x62: "g70", 0x63: "g68",
            0x3042: "g300"}
    save("cmap_format4.ttf", [subtable(4, 3, 1, fmt4)])
    # (3, 1) then (3, 10): the later subtable remaps A to g99.
    save("cmap_3_10_over_3_1.ttf", [subtable(4, 3, 1, {0x41: "g36", 0x42: "g37"}),
                                    subtable(4, 3, 10, {0x41: "g99"})])
    # Format 0 under Unicode platform 0.
    save("cmap_format0.ttf", [subtable(0, 0, 3, {0x41: "g5", 0x7A: "g6"})])
    # Format 2 (mixed one- and two-byte codes) under platform 0.
    save("cmap_format2.ttf", [subtable(2, 0, 3, {0x41: "g10", 0x8140: "g11", 0x8141: "g12"})])
    # Only a Macintosh subtable: nothing usable.
    save("cmap_mac_only.ttf", [subtable(0, 1, 0, {0x41: "g5"})])
    # No cmap table at all.
    font = TTFont()
    font.setGlyphOrder(GLYPHS)
    t = newTable("name")
    t.names = []
    font["name"] = t
    path = os.path.join(OUT, "no_cmap.ttf")
    font.save(path, reorderTables=False)
    print(path, os.path.getsize(path))


if __name__ == "__main__":
    main()
