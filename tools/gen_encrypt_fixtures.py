#!/usr/bin/env python3
"""Builds tests/core/data/encrypt/fixtures.json from the encrypted files of
the shared corpus, with qpdf as the independent reference.

For every encrypted corpus file it records: the /Encrypt dictionary exactly
as stored (with the objects its entries refer to, when they are indirect),
the trailer's /ID strings, the passwords from the corpus manifest, the file
key qpdf derives, and a few strings and one small stream, each as the
encrypted bytes read from the file and the bytes qpdf decrypts them to.

Values are written in a small JSON form of PDF objects:
  int/float/bool/null as themselves, {"name": "X"}, {"str": "hex"},
  {"ref": [num, gen]}, [ ... ] for arrays, {"dict": {key: value}}.

Usage: python3 tools/gen_encrypt_fixtures.py [corpus_dir] > tests/core/data/encrypt/fixtures.json
"""
import json
import os
import re
import subprocess
import sys

CORPUS = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared", "corpus")
CORPUS = os.path.normpath(CORPUS)
MAX_STREAM = 1024
# qpdf does not apply SASLprep to passwords: for this file it needs the
# prepared form of the manifest's password.
QPDF_PASSWORD = {"encrypted/aes256-r6-saslprep.pdf": "SaSLprep"}

WS = b" \t\r\n\f\0"
DELIM = b"()<>[]{}/%"


class Parser:
    """A small PDF object parser, enough for dictionaries of plain objects."""

    def __init__(self, data, pos=0):
        self.d = data
        self.p = pos

    def ws(self):
        d = self.d
        while self.p < len(d):
            c = d[self.p]
            if c in WS:
                self.p += 1
            elif c == ord("%"):
                while self.p < len(d) and d[self.p] not in b"\r\n":
                    self.p += 1
            else:
                break

    def token(self):
        self.ws()
        s = self.p
        while self.p < len(self.d) and self.d[self.p] not in WS and self.d[self.p] not in DELIM:
            self.p += 1
        return self.d[s:self.p]

    def literal(self):
        d = self.d
        self.p += 1
        out = bytearray()
        depth = 1
        while True:
            c = d[self.p]
            self.p += 1
            if c == ord("\\"):
                e = d[self.p]
                self.p += 1
                m = {ord("n"): 10, ord("r"): 13, ord("t"): 9, ord("b"): 8, ord("f"): 12}
                if e in m:
                    out.append(m[e])
                elif e in b"01234567":
                    v = e - 48
                    for _ in range(2):
                        if d[self.p] in b"01234567":
                            v = v * 8 + d[self.p] - 48
                            self.p += 1
                    out.append(v & 0xFF)
                elif e == 13:
                    if d[self.p] == 10:
                        self.p += 1
                elif e == 10:
                    pass
                else:
                    out.append(e)
            elif c == ord("("):
                depth += 1
                out.append(c)
            elif c == ord(")"):
                depth -= 1
                if depth == 0:
                    return bytes(out)
                out.append(c)
            else:
                out.append(c)

    def value(self):
        self.ws()
        d = self.d
        c = d[self.p]
        if d.startswith(b"<<", self.p):
            self.p += 2
            out = {}
            while True:
                self.ws()
                if d.startswith(b">>", self.p):
                    self.p += 2
                    return {"dict": out}
                key = self.value()
                out[key["name"]] = self.value()
        if c == ord("<"):
            e = d.index(b">", self.p)
            h = re.sub(rb"\s", b"", d[self.p + 1:e])
            if len(h) % 2:
                h += b"0"
            self.p = e + 1
            return {"str": h.decode().lower()}
        if c == ord("("):
            return {"str": self.literal().hex()}
        if c == ord("["):
            self.p += 1
            out = []
            while True:
                self.ws()
                if d[self.p] == ord("]"):
                    self.p += 1
                    return out
                out.append(self.value())
        if c == ord("/"):
            self.p += 1
            t = self.token()
            t = re.sub(rb"#([0-9a-fA-F]{2})", lambda m: bytes([int(m.group(1), 16)]), t)
            return {"name": t.decode("latin-1")}
        t = self.token()
        if t == b"true":
            return True
        if t == b"false":
            return False
        if t == b"null":
            return None
        if re.fullmatch(rb"[+-]?\d+", t):
            save = self.p
            t2 = self.token()
            t3 = self.token()
            if re.fullmatch(rb"\d+", t2) and t3 == b"R":
                return {"ref": [int(t), int(t2)]}
            self.p = save
            return int(t)
        return float(t)


def qpdf(*args):
    r = subprocess.run(["qpdf", *args], capture_output=True)
    if r.returncode not in (0, 3):
        raise RuntimeError(r.stderr.decode())
    return r.stdout


def show(path, pw, what, *extra):
    return qpdf("--password=" + pw, "--show-object=" + str(what), *extra, path)


def parse(data):
    return Parser(data).value()


def raw_object(data, offset):
    """Parses "N G obj <value>" at offset; returns (value, end position)."""
    p = Parser(data, offset)
    p.token(), p.token(), p.token()
    v = p.value()
    return v, p.p


def main():
    manifest = json.load(open(os.path.join(CORPUS, "MANIFEST.json")))
    out = []
    for row in manifest:
        if row["category"] != "encrypted" or "unencrypted" in row["file"]:
            continue
        path = os.path.join(CORPUS, row["file"])
        pw = row["user_password"] if row["user_password"] or not row["owner_password"] else row["owner_password"]
        pw = QPDF_PASSWORD.get(row["file"], pw)
        data = open(path, "rb").read()
        trailer = parse(show(path, pw, "trailer"))["dict"]
        if "Encrypt" not in trailer:
            # qpdf rebuilt a damaged file from an older revision: take the
            # last trailer as written.
            trailer = Parser(data, data.rindex(b"trailer") + 7).value()["dict"]
        enc = trailer["Encrypt"]
        objects = {}
        if "ref" in enc:
            encrypt_num = enc["ref"][0]
            enc = parse(show(path, pw, encrypt_num))
        else:
            encrypt_num = None

        def collect(v, depth=0):
            if depth > 4:
                return
            if isinstance(v, dict) and "ref" in v:
                key = "%d %d" % tuple(v["ref"])
                if key not in objects:
                    objects[key] = parse(show(path, pw, v["ref"][0]))
                    collect(objects[key], depth + 1)
            elif isinstance(v, dict) and "dict" in v:
                for x in v["dict"].values():
                    collect(x, depth + 1)
            elif isinstance(v, list):
                for x in v:
                    collect(x, depth + 1)

        collect(enc)
        ids = [x["str"] for x in trailer.get("ID", []) if isinstance(x, dict) and "str" in x]
        info = qpdf("--password=" + pw, "--show-encryption", "--show-encryption-key", path).decode()
        m = re.search(r"Encryption key = ([0-9a-f]+)", info)
        key = m.group(1) if m else None

        # Without qpdf's own decryption there is no reference for the bytes.
        reference = "File is not encrypted" not in info
        xref = qpdf("--password=" + pw, "--show-xref", path).decode()
        strings, streams = [], []
        for line in xref.splitlines():
            mm = re.match(r"(\d+)/(\d+): uncompressed; offset = (\d+)", line)
            if not mm:
                continue
            num, gen, off = int(mm.group(1)), int(mm.group(2)), int(mm.group(3))
            if num == encrypt_num or not reference:
                continue
            try:
                raw, end = raw_object(data, off)
            except Exception:
                continue
            if not (isinstance(raw, dict) and "dict" in raw):
                continue
            rest = data[end:end + 20]
            sm = re.match(rb"\s*stream(\r\n|\n|\r)", rest)
            if sm:
                length = raw["dict"].get("Length")
                if isinstance(length, dict) and "ref" in length:
                    loff = re.search(r"^%d/%d: uncompressed; offset = (\d+)" % tuple(length["ref"]), xref, re.M)
                    if not loff:
                        continue
                    length, _ = raw_object(data, int(loff.group(1)))
                if not isinstance(length, int) or not 0 < length <= MAX_STREAM:
                    continue
                start = end + sm.end()
                enc_bytes = data[start:start + length]
                plain = show(path, pw, num, "--raw-stream-data")
                t = raw["dict"].get("Type")
                streams.append({"objid": num, "genno": gen, "raw": enc_bytes.hex(), "plain": plain.hex(),
                                "type": t["name"] if isinstance(t, dict) and "name" in t else None})
                continue
            if len(strings) >= 3:
                continue
            for k, v in raw["dict"].items():
                if isinstance(v, dict) and "str" in v and v["str"]:
                    dec = parse(show(path, pw, num))["dict"].get(k)
                    if isinstance(dec, dict) and "str" in dec:
                        strings.append({"objid": num, "genno": gen, "raw": v["str"], "plain": dec["str"]})
                    break
        streams.sort(key=lambda s: len(s["raw"]))
        out.append({
            "file": row["file"],
            "user_password": row["user_password"],
            "owner_password": row["owner_password"],
            "encrypt": enc,
            "objects": objects,
            "id": ids,
            "key": key,
            "strings": strings,
            "streams": streams[:1],
        })
    json.dump(out, sys.stdout, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
