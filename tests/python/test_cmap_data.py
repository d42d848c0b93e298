"""The CMap data generator (tools/gen_cmap_data.py) over poppler-data."""

import gzip
import json
import os
import pathlib
import subprocess
import sys

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = REPO / "tools" / "gen_cmap_data.py"
SOURCE = pathlib.Path("/usr/share/poppler/cMap")

CJK_2BYTE = [
    "H", "V", "EUC-H", "EUC-V", "B5pc-H", "B5pc-V", "GBK-EUC-H", "GBK-EUC-V", "90ms-RKSJ-H", "90ms-RKSJ-V",
    "90pv-RKSJ-H", "90pv-RKSJ-V", "KSCms-UHC-H", "KSCms-UHC-V", "UniGB-UCS2-H", "UniGB-UCS2-V", "UniJIS-UCS2-H",
    "UniJIS-UCS2-V", "UniGB-UTF16-H", "UniGB-UTF16-V", "UniKS-UTF16-H", "UniKS-UTF16-V", "UniJIS-UTF16-H",
    "UniJIS-UTF16-V", "UniCNS-UTF16-H", "UniCNS-UTF16-V",
]


@pytest.fixture(scope="module")
def cmap_dir(tmp_path_factory):
    if not SOURCE.is_dir():
        pytest.skip("poppler-data is not installed")
    out = tmp_path_factory.mktemp("cmap")
    subprocess.run([sys.executable, str(SCRIPT), str(out)], check=True, capture_output=True)
    return out


def load(d, name):
    with gzip.open(d / (name + ".json.gz")) as f:
        return json.load(f)


def lookup(tree, code):
    node = tree
    for b in code:
        node = node[str(b)]
    return node


def test_every_cjk_name_and_collection_is_present(cmap_dir):
    names = {p.name[: -len(".json.gz")] for p in cmap_dir.iterdir() if p.name.endswith(".json.gz")}
    # Each with the binary form the core reads in its place.
    assert {p.name[: -len(".bin")] for p in cmap_dir.iterdir() if p.name.endswith(".bin")} == names
    assert set(CJK_2BYTE) <= names
    for coll in ("Adobe-GB1", "Adobe-CNS1", "Adobe-Japan1", "Adobe-Korea1"):
        assert "to-unicode-" + coll in names
        for cmap in os.listdir(SOURCE / coll):
            if cmap.endswith(("-H", "-V")) and not cmap.startswith("Adobe-"):
                assert cmap in names, cmap


@pytest.mark.parametrize(
    "name, code, cid, vertical",
    [
        ("90ms-RKSJ-H", b"\x82\xa0", 843, False),
        ("90ms-RKSJ-H", b" ", 231, False),
        ("90ms-RKSJ-V", b"\x81\x41", 7887, True),  # vertical comma, from the V entries
        ("90ms-RKSJ-V", b"\x82\xa0", 843, True),  # inherited through usecmap
        ("UniJIS-UTF16-H", "\u3042".encode("utf-16-be"), 843, False),
        ("UniJIS-UTF16-H", "\U00020b9f".encode("utf-16-be"), None, False),
        ("UniGB-UCS2-H", "\u4e00".encode("utf-16-be"), 4162, False),
        ("KSCms-UHC-H", b"\xb0\xa1", 1086, False),
    ],
)
def test_code_to_cid(cmap_dir, name, code, cid, vertical):
    data = load(cmap_dir, name)
    assert data["IS_VERTICAL"] is vertical
    if cid is None:
        assert isinstance(lookup(data["CODE2CID"], code), int)
    else:
        assert lookup(data["CODE2CID"], code) == cid


def test_unicode_maps(cmap_dir):
    japan = load(cmap_dir, "to-unicode-Adobe-Japan1")
    assert japan["CID2UNICHR_H"]["843"] == "\u3042"
    assert japan["CID2UNICHR_H"]["1"] == " "
    assert japan["CID2UNICHR_V"]["7887"] == "\u3001"  # the plain comma, not the vertical form
    assert japan["CID2UNICHR_V"]["843"] == "\u3042"
    gb = load(cmap_dir, "to-unicode-Adobe-GB1")
    assert gb["CID2UNICHR_H"]["4162"] == "\u4e00"


def test_second_run_rewrites_nothing(cmap_dir):
    before = {p.name: p.stat().st_mtime_ns for p in cmap_dir.iterdir()}
    res = subprocess.run([sys.executable, str(SCRIPT), str(cmap_dir)], check=True, capture_output=True, text=True)
    assert " 0 rewritten" in res.stdout
    assert {p.name: p.stat().st_mtime_ns for p in cmap_dir.iterdir()} == before


def test_cmapdb_reads_the_generated_files(cmap_dir, monkeypatch):
    m = pytest.importorskip("_marlven")
    monkeypatch.setenv("CMAP_PATH", str(cmap_dir))
    rksj = m.CMapDB.get_cmap("90ms-RKSJ-H")
    assert rksj.decode(b"\x82\xa0A") == (843, 264)
    assert rksj.attrs == {"CMapName": "90ms-RKSJ-H"}
    vertical = m.CMapDB.get_cmap("90ms-RKSJ-V")
    assert vertical.attrs["WMode"] == "1"
    assert vertical.decode(b"\x81\x41\x82\xa0") == (7887, 843)
    japan = m.CMapDB.get_unicode_map("Adobe-Japan1")
    assert japan.get_unichr(843) == "\u3042"
    assert m.CMapDB.get_unicode_map("Adobe-Japan1", True).get_unichr(7887) == "\u3001"
    utf16 = m.CMapDB.get_cmap("UniJIS-UTF16-H")
    assert utf16.decode("\U00020b9f".encode("utf-16-be")) != ()
