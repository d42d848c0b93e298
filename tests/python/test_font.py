"""CMaps, the CMap database, Unicode maps, encodings, fonts and glyph functions."""

import array
import gzip
import json
import os
import sys

import pytest

import _marlven as m
import pdfbuild

LIT = m.PSLiteral
FONTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "core", "data", "fonts")


# ---------------------------------------------------------------- CMapDB fixtures


def write_cmap(folder, name, value, raw=None):
    folder.mkdir(parents=True, exist_ok=True)
    data = raw if raw is not None else json.dumps(value).encode()
    with gzip.open(folder / (name + ".json.gz"), "wb") as f:
        f.write(data)
    return folder / (name + ".json.gz")


@pytest.fixture
def dirs(tmp_path, monkeypatch):
    """CMAP_PATH folder and a stand-in for the companion package folder."""
    import kestoril

    env_dir = tmp_path / "env"
    pkg = tmp_path / "pkg"
    (pkg / "cmap").mkdir(parents=True)
    env_dir.mkdir()
    monkeypatch.setenv("CMAP_PATH", str(env_dir))
    monkeypatch.setattr(kestoril, "__file__", str(pkg / "__init__.py"))
    return env_dir, pkg / "cmap"


def tree(code2cid):
    return {"CODE2CID": code2cid}


# ---------------------------------------------------------------- CMapDB lookup


def test_identity_names_need_no_files(dirs, monkeypatch):
    monkeypatch.setenv("CMAP_PATH", "/nonexistent")
    for name, cls in [
        ("Identity-H", m.IdentityCMap),
        ("Identity-H\0", m.IdentityCMap),
        ("DLIdent-V", m.IdentityCMap),
        ("OneByteIdentityV", m.IdentityCMapByte),
        ("OneByte\0IdentityH", m.IdentityCMapByte),
    ]:
        assert type(m.CMapDB.get_cmap(name)) is cls
    assert m.CMapDB.get_cmap("Identity-V").decode(b"\x00A") == (65,)


def test_lookup_order_and_attributes(dirs):
    env_dir, pkg_dir = dirs
    write_cmap(pkg_dir, "Both-H", tree({"1": 10}))
    write_cmap(env_dir, "Both-H", tree({"1": 20}))
    write_cmap(pkg_dir, "PkgOnly-V", tree({"129": {"64": 633, "65": 634}, "32": 1}))
    assert m.CMapDB.get_cmap("Both-H").decode(b"\x01") == (20,)
    cmap = m.CMapDB.get_cmap("PkgOnly-V")
    assert repr(cmap) == "<CMap: PkgOnly-V>"
    assert cmap.attrs == {"CMapName": "PkgOnly-V", "WMode": "1"}
    assert cmap.decode(b"\x81\x40 \x81\x41") == (633, 1, 634)
    assert cmap.code2cid == {129: {64: 633, 65: 634}, 32: 1}


def test_missing_and_escaping_names(dirs, tmp_path):
    env_dir, pkg_dir = dirs
    outside = write_cmap(tmp_path, "Outside-H", tree({"1": 1}))
    (pkg_dir / "Link-H.json.gz").symlink_to(outside)
    (pkg_dir / "sub").mkdir()
    for name in ["Missing-H", "../Outside-H", "../../Outside-H", str(tmp_path / "Outside-H"), "Link-H",
                 "sub/../../Outside-H"]:
        with pytest.raises(KeyError) as e:
            m.CMapDB.get_cmap(name)
        assert e.value.args[0] == "CMap not found: " + name
    # A link that stays inside the folder is fine.
    inside = write_cmap(pkg_dir, "Real-H", tree({"2": 7}))
    (pkg_dir / "Alias-H.json.gz").symlink_to(inside)
    assert m.CMapDB.get_cmap("Alias-H").decode(b"\x02") == (7,)


def test_empty_cmap_path_disables_the_first_folder(dirs, monkeypatch, tmp_path):
    env_dir, pkg_dir = dirs
    monkeypatch.chdir(tmp_path)
    write_cmap(tmp_path, "Cwd-H", tree({"1": 1}))
    monkeypatch.setenv("CMAP_PATH", "")
    with pytest.raises(KeyError):
        m.CMapDB.get_cmap("Cwd-H")
    write_cmap(pkg_dir, "Cwd-H", tree({"1": 2}))
    assert m.CMapDB.get_cmap("Cwd-H").decode(b"\x01") == (2,)


def test_companion_package_is_required(dirs, monkeypatch):
    env_dir, _ = dirs
    write_cmap(env_dir, "Here-H", tree({"1": 1}))
    monkeypatch.setitem(sys.modules, "kestoril", None)
    with pytest.raises(ImportError):
        m.CMapDB.get_cmap("Here-H")
    with pytest.raises(ImportError):
        m.CMapDB.get_unicode_map("Adobe-Japan1")
    assert type(m.CMapDB.get_cmap("Identity-H")) is m.IdentityCMap


def test_package_file_must_be_a_str(dirs, monkeypatch):
    import kestoril

    monkeypatch.setattr(kestoril, "__file__", None)
    with pytest.raises(TypeError):
        m.CMapDB.get_cmap("Any-H")
    monkeypatch.delattr(kestoril, "__file__")
    with pytest.raises(AttributeError):
        m.CMapDB.get_cmap("Any-H")


@pytest.mark.parametrize(
    "name, is_vertical, attrs",
    [
        ("FlagFalse-V", False, {"CMapName": "FlagFalse-V"}),
        ("FlagTrue-H", True, {"CMapName": "FlagTrue-H", "WMode": "1"}),
        ("FlagStr-V", "yes", {"CMapName": "FlagStr-V", "WMode": "1"}),
        ("FlagStr-H", "yes", {"CMapName": "FlagStr-H"}),
        ("NoFlag-V", None, {"CMapName": "NoFlag-V", "WMode": "1"}),
    ],
)
def test_writing_mode(dirs, name, is_vertical, attrs):
    env_dir, _ = dirs
    value = tree({})
    if is_vertical is not None:
        value["IS_VERTICAL"] = is_vertical
    write_cmap(env_dir, name, value)
    cmap = m.CMapDB.get_cmap(name)
    assert cmap.attrs == attrs
    assert cmap.code2cid == {}


@pytest.mark.parametrize(
    "value, message",
    [
        ({"x": 1}, "CODE2CID missing from CMap data"),
        ([1, 2], "CODE2CID missing from CMap data"),
        (tree([]), "CODE2CID must be an object"),
        (tree({"256": 1}), "CODE2CID key out of range: 256"),
        (tree({"1": {"0300": 1}}), "CODE2CID key out of range: 0300"),
        (tree({"70000": 1}), "CODE2CID key is not int: 70000"),
        (tree({"-1": 1}), "CODE2CID key is not int: -1"),
        (tree({"0x10": 1}), "CODE2CID key is not int: 0x10"),
        (tree({"": 1}), "CODE2CID key is not int: "),
        (tree({"1": 4294967296}), "CODE2CID cid out of range"),
        (tree({"1": 1.0}), "CODE2CID values must be objects or integers"),
        (tree({"1": -1}), "CODE2CID values must be objects or integers"),
        (tree({"1": "5"}), "CODE2CID values must be objects or integers"),
        (tree({"1": None}), "CODE2CID values must be objects or integers"),
        (tree({"1": [5]}), "CODE2CID values must be objects or integers"),
    ],
)
def test_code_tree_errors(dirs, value, message):
    write_cmap(dirs[0], "Bad-H", value)
    with pytest.raises(ValueError) as e:
        m.CMapDB.get_cmap("Bad-H")
    assert str(e.value) == message


def test_code_tree_keys(dirs):
    write_cmap(dirs[0], "Keys-H", tree({"+7": 70, "01": 1, "1": 2, "2": {"003": 300}, "4": 4294967295}))
    cmap = m.CMapDB.get_cmap("Keys-H")
    # "01" and "1" name the same byte; "1" comes later in byte order and wins.
    assert cmap.decode(b"\x07\x01\x02\x03\x04") == (70, 2, 300, 4294967295)


@pytest.mark.parametrize(
    "raw, reason",
    [
        (b'{"CODE2CID": {}} x', "trailing"),
        (b'{"CODE2CID": ', "truncated"),
        (b"[" * 100000 + b"]" * 100000, "deep"),
        (b'{"CODE2CID": {"\xff\xfe": 1}}', "not UTF-8"),
    ],
)
def test_unreadable_json(dirs, raw, reason):
    path = write_cmap(dirs[0], "Broken-H", None, raw=raw)
    with pytest.raises(ValueError) as e:
        m.CMapDB.get_cmap("Broken-H")
    assert str(e.value).startswith("failed to parse %s: " % os.path.realpath(path))


def test_not_gzip(dirs):
    path = dirs[0] / "Plain-H.json.gz"
    path.write_bytes(json.dumps(tree({"1": 1})).encode())
    with pytest.raises(ValueError) as e:
        m.CMapDB.get_cmap("Plain-H")
    assert str(e.value).startswith("failed to parse %s: " % os.path.realpath(path))
    good = gzip.compress(json.dumps(tree({"1": 1})).encode())
    path.write_bytes(good[:-10])
    with pytest.raises(ValueError, match="^failed to parse "):
        m.CMapDB.get_cmap("Plain-H")


# ---------------------------------------------------------------- Unicode maps


def test_unicode_maps(dirs):
    env_dir, _ = dirs
    write_cmap(env_dir, "to-unicode-Test-Coll", {
        "CID2UNICHR_H": {"1": " ", "+2": "\u3042", "3": "", "4294967295": "z"},
        "CID2UNICHR_V": {"1": "\ufe11"},
    })
    h = m.CMapDB.get_unicode_map("Test-Coll")
    assert repr(h) == "<UnicodeMap: Test-Coll>"
    assert h.get_unichr(2) == "\u3042"
    assert h.get_unichr(3) == ""
    assert h.get_unichr(5) is None
    assert h.cid2unichr == {1: " ", 2: "\u3042", 3: "", 4294967295: "z"}
    assert h.cid2unichr is h.cid2unichr
    v = m.CMapDB.get_unicode_map("Test-Coll", vertical=True)
    assert v.get_unichr(1) == "\ufe11"
    assert m.CMapDB.get_unicode_map(name="Test\0-Coll", vertical=False).get_unichr(2) == "\u3042"
    with pytest.raises(TypeError):
        m.CMapDB.get_unicode_map("Test-Coll", 1)
    with pytest.raises(KeyError) as e:
        m.CMapDB.get_unicode_map("Adobe-Nothing", True)
    assert e.value.args[0] == "CMap not found: to-unicode-Adobe-Nothing"


@pytest.mark.parametrize(
    "value, vertical, message",
    [
        ({"CID2UNICHR_H": {}}, True, "CID2UNICHR_V missing from Unicode map"),
        ({"CID2UNICHR_V": {}}, False, "CID2UNICHR_H missing from Unicode map"),
        ({"CID2UNICHR_H": []}, False, "CID2UNICHR must be an object"),
        ({"CID2UNICHR_H": {"x": "a"}}, False, "CID2UNICHR key is not int: x"),
        ({"CID2UNICHR_H": {"4294967296": "a"}}, False, "CID2UNICHR key is not int: 4294967296"),
        ({"CID2UNICHR_H": {"1": 65}}, False, "CID2UNICHR values must be strings"),
    ],
)
def test_unicode_map_errors(dirs, value, vertical, message):
    write_cmap(dirs[0], "to-unicode-Bad", value)
    with pytest.raises(ValueError) as e:
        m.CMapDB.get_unicode_map("Bad", vertical)
    assert str(e.value) == message


def test_name_tests():
    db = m.CMapDB
    assert db.is_vertical("DLIdent-V") and db.is_vertical("FOOV") and not db.is_vertical("")
    assert db.is_identity_cmap("Identity-H") and not db.is_identity_cmap("identity-h")
    assert not db.is_identity_cmap("Identity-H\0")
    assert db.is_identity_cmap_byte(name="OneByteIdentityH")
    assert db.is_cjk_2byte_cmap("90ms-RKSJ-H") and not db.is_cjk_2byte_cmap("UniJIS-UTF8-H")
    with pytest.raises(TypeError):
        db.is_vertical(b"V")
    with pytest.raises(TypeError):
        m.CMapDB()
    with pytest.raises(TypeError):
        m.EncodingDB()


@pytest.mark.parametrize("method", ["is_vertical", "is_identity_cmap", "is_identity_cmap_byte", "is_cjk_2byte_cmap"])
def test_name_tests_name_themselves_in_argument_errors(method):
    test = getattr(m.CMapDB, method)
    with pytest.raises(TypeError, match=r"^%s\(\) missing 1 required argument: 'name'$" % method):
        test()
    with pytest.raises(TypeError, match=r"^%s\(\) got an unexpected keyword argument 'nom'$" % method):
        test(nom="V")


# ---------------------------------------------------------------- CMap classes


def test_cmap_objects():
    cmap = m.CMap()
    assert repr(cmap) == "<CMap: ?>"
    assert cmap.attrs == {} and cmap.code2cid == {}
    d = cmap.code2cid
    d[5] = 6
    assert cmap.code2cid is d and cmap.code2cid[5] == 6
    assert m.IdentityCMap().decode(b"\x00\x41\x42") == (65,)
    assert m.IdentityCMapByte(vertical=True).decode(bytearray(b"\x00\x41\x42")) == (0, 65, 66)
    assert m.IdentityCMap().decode(memoryview(b"\x01\x02")) == (258,)
    assert m.IdentityCMapByte().decode(array.array("B", [7, 8])) == (7, 8)
    for obj, label in [(m.CMap(), "CMap.decode"), (m.IdentityCMap(), "IdentityCMap.decode"),
                       (m.IdentityCMapByte(), "IdentityCMapByte.decode")]:
        for bad in ["text", array.array("H", [1]), 5]:
            with pytest.raises(TypeError) as e:
                obj.decode(bad)
            assert str(e.value) == label + " expects a bytes-like object"
    with pytest.raises(TypeError):
        m.IdentityCMap(vertical=1)


def test_cjk_range_in_code2cid():
    font = m.PDFCIDFont(None, {"Encoding": LIT("UniJIS-UCS2-H")})
    cmap = font.cmap
    assert cmap.attrs == {"CMapName": "UniJIS-UCS2-H"}
    assert cmap.decode(b"\x30\x42") == (0x3042,)
    table = cmap.code2cid
    assert len(table) == 256 and table[0x30][0x42] == 0x3042


def test_unicode_map_object():
    u = m.UnicodeMap()
    assert u.get_unichr(5) is None
    assert u.cid2unichr == {}
    assert repr(u) == "<UnicodeMap: ?>"
    with pytest.raises(OverflowError):
        u.get_unichr(2 ** 32)


def test_get_encoding():
    std = m.EncodingDB.get_encoding("StandardEncoding")
    assert len(std) == 149 and std[65] == "A"
    win = m.EncodingDB.get_encoding("WinAnsiEncoding")
    assert len(win) == 217 and win[128] == "\u20ac"
    assert m.EncodingDB.get_encoding("Symbol") == std
    diff = m.EncodingDB.get_encoding("StandardEncoding", [32, LIT("a"), 300, LIT("b")])
    assert diff[32] == "a" and diff[33] == "b"
    assert m.EncodingDB.get_encoding("StandardEncoding", (65, LIT("B")))[65] == "B"

    class Index:
        def __index__(self):
            return 66

    assert m.EncodingDB.get_encoding("StandardEncoding", [Index(), LIT("C"), 2.0, LIT("D")])[66] == "C"
    assert m.EncodingDB.get_encoding("StandardEncoding", [Index(), LIT("C"), 2.0, LIT("D")])[67] == "D"
    assert m.EncodingDB.get_encoding("StandardEncoding", {32: LIT("a")}) == std
    assert m.EncodingDB.get_encoding("StandardEncoding", 5) == std
    assert m.EncodingDB.get_encoding(name="StandardEncoding", diff=None) == std


def test_get_encoding_reads_tex_glyph_names_in_differences():
    # TeX's glyph names are read in Differences after the glyph list fails,
    # by the base name; the glyph list's own names keep its value, and
    # neither name2unicode nor the glyph table learns TeX's names.
    enc = m.EncodingDB.get_encoding(
        "StandardEncoding",
        [2, LIT("angbracketleft"), LIT("angbracketright"), LIT("parenleftbig.alt"), LIT("dotlessj"), LIT("a10")],
    )
    assert enc[2] == "\u27e8" and enc[3] == "\u27e9" and enc[4] == "("
    assert enc[5] == "\uf6be"
    assert 6 not in enc
    with pytest.raises(KeyError):
        m.name2unicode("angbracketleft")
    assert "angbracketleft" not in m.glyphname2unicode()


# ---------------------------------------------------------------- fonts


def test_pdfcidfont():
    font = m.PDFCIDFont(None, {})
    assert font.to_unichr(65) == "A" and font.char_width(65) == 1.0
    with pytest.raises(TypeError) as e:
        m.PDFCIDFont(None, [])
    assert str(e.value) == "spec must be a dict"
    with pytest.raises(TypeError):
        m.PDFCIDFont(None, {}, strict=1)
    font = m.PDFCIDFont("rsrcmgr", {"Encoding": LIT("Identity-V"), "DW2": [900, -1100]}, strict=True)
    assert type(font.cmap) is m.IdentityCMap
    assert font.cmap is not font.cmap
    assert type(font.get_cmap_from_spec({"Encoding": LIT("Identity-H")})) is m.IdentityCMap
    assert font.char_width(1) == pytest.approx(-1.1)
    helv = m.PDFCIDFont(None, {"BaseFont": LIT("Helvetica"), "Widths": [250], "FirstChar": 32})
    assert helv.char_width(32) == 0.25 and helv.char_width(65) == pytest.approx(0.667)
    with pytest.raises(OverflowError):
        helv.char_width(-1)
    japan = m.PDFCIDFont(None, {"Encoding": LIT("Identity-H"),
                                "CIDSystemInfo": {"Registry": b"Adobe", "Ordering": b"Japan1"}})
    assert japan.to_unichr(0x2422) == "\u3042" and japan.to_unichr(0x2474) is None
    assert type(m.PDFCIDFont(None, {"Encoding": LIT("OneByteIdentityH")}).cmap) is m.IdentityCMapByte


def test_pdffont():
    font = m.PDFFont(None, {1: 500, "2": 600, "x": 700, 3: None, 4: "wide", "+5": 100, -1: 9, 2 ** 32: 9}, 250)
    assert font.char_width(1) == 0.5
    assert font.char_width(2) == 0.6
    assert font.char_width(3) == 0.25 and font.char_width(4) == 0.25 and font.char_width(9) == 0.25
    assert font.char_width(5) == 0.1
    assert font.to_unichr(65) == "65"
    assert m.PDFFont(None, {}).char_width(1) == 0.0
    with pytest.raises(TypeError) as e:
        m.PDFFont(None, [], 0)
    assert str(e.value) == "widths must be a dict"


class Ref:
    def __init__(self, value):
        self.value = value

    def resolve(self):
        return self.value


def test_get_widths():
    assert m.get_widths([1, [500, 600]]) == {1: 500.0, 2: 600.0}
    assert m.get_widths((10, 12, 300)) == {10: 300.0, 11: 300.0, 12: 300.0}
    assert m.get_widths([Ref(3), Ref([250.5])]) == {3: 250.5}
    assert m.get_widths([]) == {}
    with pytest.raises(TypeError) as e:
        m.get_widths({1: 2})
    assert str(e.value) == "get_widths expects a sequence"
    with pytest.raises(ValueError):
        m.get_widths([0, 4294967295, 500])


def test_glyph_functions():
    assert m.name2unicode("A") == "A"
    assert m.name2unicode(name="f_f_i") == "ffi"
    assert m.name2unicode("uni20AC") == "\u20ac"
    for bad in ["nosuchglyph", ".notdef", "uD801"]:
        with pytest.raises(KeyError) as e:
            m.name2unicode(bad)
        assert e.value.args[0] == 'Could not convert unicode name "%s" to character' % bad
    rows = m.latin_encoding()
    assert len(rows) == 230 and rows[0] == ("A", 65, 65, 65, 65)
    assert ("nbspace", None, 202, 160, None) in rows and ("Euro", None, None, 128, 160) in rows
    glyphs = m.glyphname2unicode()
    assert len(glyphs) == 4200 and glyphs["Aacute"] == "\u00c1"
    metrics = m.font_metrics()
    assert len(metrics) == 26
    for name in ["Courier", "Courier-Bold", "Courier-BoldOblique", "Courier-Oblique", "Helvetica",
                 "Helvetica-Bold", "Helvetica-BoldOblique", "Helvetica-Oblique", "Times-Roman", "Times-Bold",
                 "Times-Italic", "Times-BoldItalic", "Symbol", "ZapfDingbats"]:
        desc, widths = metrics[name]
        assert list(desc)[0] == "FontName" and desc["FontName"] == name
    assert metrics["Helvetica"][1]["A"] == 667
    assert metrics["Courier"][0] == {"FontName": "Courier", "Ascent": 627.0, "Descent": -194.0}
    assert metrics["ZapfDingbats"][1]["\x01"] == 974
    assert m.font_metrics() is not metrics


# ---------------------------------------------------------------- text the fonts carry


def tounicode(body):
    return pdfbuild.stream(
        "",
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /X def\n"
        "1 begincodespacerange <00> <FF> endcodespacerange\n" + body + "\nendcmap end end",
    )


def one_page(content, fonts, objects):
    base = {
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << %s >> >> "
        "/Contents 4 0 R >>" % fonts,
        4: pdfbuild.stream("", content),
        5: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    }
    base.update(objects)
    return pdfbuild.build(base)


def test_partial_tounicode_leaves_codes_to_the_programs_encoding():
    # An embedded CFF program with TeX's text encoding (ligatures at 11 to
    # 14, the dieresis at 127), no /Encoding, and a ToUnicode that lists
    # only ff and ffi: the codes it leaves out come from the program.
    program = open(os.path.join(FONTS, "tex_text.cff"), "rb").read()
    widths = " ".join(["500"] * 256)
    data = one_page(
        r"BT /F1 12 Tf 20 100 Td (\014eld \015oat \013ect \016x Universit\177at) Tj ET",
        "/F1 6 0 R",
        {
            6: "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+TeXLike /FirstChar 0 /LastChar 255 "
            "/Widths [%s] /FontDescriptor 8 0 R /ToUnicode 7 0 R >>" % widths,
            7: tounicode("2 beginbfchar <0B> <FB00> <0E> <FB03> endbfchar"),
            8: "<< /Type /FontDescriptor /FontName /ABCDEF+TeXLike /Flags 4 /FontBBox [0 -250 1000 750] "
            "/ItalicAngle 0 /Ascent 750 /Descent -250 /CapHeight 683 /StemV 80 /FontFile3 9 0 R >>",
            9: pdfbuild.stream("/Subtype /Type1C", program),
        },
    )
    assert m.extract_text(data).split("\n")[0] == "\ufb01eld \ufb02oat \ufb00ect \ufb03x Universit\u00a8at"


def test_tex_symbol_glyph_names_in_differences():
    # TeX's symbol-font names in /Differences, without a ToUnicode and with
    # one that maps only the asterisk.
    widths = " ".join(["500"] * 256)
    diff = "<< /Type /Encoding /Differences [2 /angbracketleft /angbracketright /asteriskmath 138 /minus] >>"
    sym = "<< /Type /Font /Subtype /Type1 /BaseFont /CMSY10 /FirstChar 0 /LastChar 255 /Widths [%s] /Encoding %s%s >>"
    line = "<02> Tj /F1 12 Tf (height) Tj /F%d 12 Tf <03> Tj ( ) Tj <04> Tj ( ) Tj <8A> Tj /F1 12 Tf (1) Tj ET"
    data = one_page(
        "BT /F2 12 Tf 20 120 Td " + line % 2 + " BT /F3 12 Tf 20 80 Td " + line % 3,
        "/F1 5 0 R /F2 6 0 R /F3 7 0 R",
        {
            6: sym % (widths, diff, ""),
            7: sym % (widths, diff, " /ToUnicode 8 0 R"),
            8: tounicode("1 beginbfchar <04> <2217> endbfchar"),
        },
    )
    lines = [t for t in m.extract_text(data).split("\n") if t.strip() and t != "\f"]
    assert lines == ["\u27e8height\u27e9 \u2217 \u22121"] * 2


def test_type3_differences_read_the_glyph_list_alone():
    # A Type 3 font's glyph names are its producer's own: TeX's names are
    # not read for them, so a code keeps its base letter, while a Type 1
    # font sharing the same encoding object (by reference, through the
    # document's encoding cache) reads them.
    enc = "<< /Type /Encoding /Differences [97 /square /triangle] >>"
    glyph = pdfbuild.stream("", "500 0 0 0 500 500 d1 0 0 500 500 re f")
    type3 = ("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 500] /FontMatrix [0.001 0 0 0.001 0 0] "
             "/FirstChar 97 /LastChar 98 /Widths [500 500] /Encoding %s /CharProcs << /square 9 0 R "
             "/triangle 9 0 R >> >>")
    data = one_page(
        "BT /F6 12 Tf 20 150 Td (ab) Tj ET BT /F7 12 Tf 20 110 Td (ab) Tj ET BT /F8 12 Tf 20 70 Td (ab) Tj ET",
        "/F6 6 0 R /F7 7 0 R /F8 10 0 R",
        {
            6: type3 % "8 0 R",
            7: type3 % enc,
            8: enc,
            9: glyph,
            10: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding 8 0 R >>",
        },
    )
    lines = [t for t in m.extract_text(data).split("\n") if t.strip() and t != "\f"]
    assert lines == ["ab", "ab", "\u25a1\u25b3"]
