#!/usr/bin/env python3
"""Writes the small seed inputs of the fuzz targets in tests/fuzz/seeds/
(see the layout comments at the top of each tests/fuzz/fuzz_<name>.cpp)."""
import json
import os

ROOT = os.path.join(os.path.dirname(__file__), "..")
SEEDS = os.path.join(ROOT, "tests", "fuzz", "seeds")


def write(target, name, data):
    d = os.path.join(SEEDS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def field(b):
    if len(b) < 255:
        return bytes([len(b)]) + b
    return bytes([255, len(b) >> 8, len(b) & 255]) + b


def main():
    # Filters: selector byte, then data.
    write("filters", "ascii85", b"\x00<~9jqo^BlbD-BleB1DJ+*+F(f,q/0JhKF<GL>Cj@.4Gp$d7F!,L7@<6@)/0JDEF<G%<+EV:2F!,O<~>")
    write("filters", "asciihex", b"\x01" + b"4d 61 6E20 7>")
    write("filters", "runlength", b"\x12" + bytes([2, 97, 98, 99, 0xFE, 120, 5, 97, 128, 1]))
    write("filters", "lzw", b"\x04" + bytes.fromhex("800B6050220C0C8501"))
    write("filters", "lzw_early0", b"\x03" + bytes.fromhex("800B6050220C0C8501"))
    # CCITT: width (2 bytes), flags, Group 4 data.
    data_dir = os.path.join(ROOT, "tests", "core", "data", "ccitt")
    for name in ("shapes", "narrow"):
        pbm = open(os.path.join(data_dir, name + ".pbm"), "rb").read()
        width = int(pbm.split(b"\n")[1].split()[0])
        g4 = open(os.path.join(data_dir, name + ".g4"), "rb").read()
        write("ccitt", name, bytes([width >> 8, width & 255, 0x07]) + g4)
    write("ccitt", "v0_lines", bytes([0, 8, 0, 0xFF, 0x00, 0x10, 0x01]))
    # Security: V, R, Length/8, flags, then O, U, OE, UE, ID, password, data.
    fixtures = json.load(open(os.path.join(ROOT, "tests", "core", "data", "encrypt", "fixtures.json")))
    picks = {"encrypted/rc4-40-r2-owner-only.pdf": 0x00, "encrypted/aes128-r4-no-length.pdf": 0x38,
             "encrypted/aes256-r6-owner-only.pdf": 0x3C}
    for f in fixtures:
        if f["file"] not in picks:
            continue
        e = f["encrypt"]["dict"]
        s = lambda k: bytes.fromhex(e[k]["str"]) if k in e else b""
        body = bytes.fromhex(f["strings"][0]["raw"]) if f["strings"] else b"\x00" * 32
        head = bytes([e["V"], e["R"], e.get("Length", 40) // 8 if isinstance(e.get("Length"), int) else 5, picks[f["file"]]])
        ident = bytes.fromhex(f["id"][0]) if f["id"] else b""
        seed = head + field(s("O")) + field(s("U")) + field(s("OE")) + field(s("UE")) + field(ident) + field(b"") + field(body)
        write("security", os.path.basename(f["file"]).replace(".pdf", ""), seed)


if __name__ == "__main__":
    main()
