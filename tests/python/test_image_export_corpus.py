"""Image export over corpus files, checked against other readers: the
sequence of files against pdfimages' list, passed-through and raw files
against the stream bytes pikepdf reads, BMP pixels against pikepdf's
samples and pdfimages' PNM files, and every JBIG2 file decoded by jbig2dec
against pdfimages' PBM."""
import os
import shutil
import subprocess

import pytest

import _marlven

FILES = [
    "images/1bit-and-imagemask.pdf", "images/ccitt-as-mask.pdf", "images/ccitt-fax-imagemagick.pdf",
    "images/cmyk-image.pdf", "images/color-key-mask.pdf", "images/dct-with-smask.pdf",
    "images/inline-image-reportlab.pdf", "images/inline-jpeg-dct.pdf", "images/jbig2-globals.pdf",
    "images/jbig2-real-scan-8p.pdf", "images/jbig2-symbol-text-region.pdf", "images/jpx-smaskindata.pdf",
    "images/lzw-imagemagick.pdf", "text/tracemonkey-14p-2col.pdf", "text/google-docs-skia-1p.pdf",
    "text/pdkids-55p.pdf", "tables/icdar2013/eu-011.pdf",
]
GENERALIZED = {"/FlateDecode", "/LZWDecode", "/ASCII85Decode", "/ASCIIHexDecode", "/RunLengthDecode"}


def need(tool):
    path = shutil.which(tool)
    if path is None:
        pytest.skip(tool + " is not installed")
    return path


def drawn_images(pdfimages, path):
    """pdfimages' rows of drawn images (not soft masks or masks) as dicts."""
    out = subprocess.run([pdfimages, "-list", str(path)], capture_output=True, text=True, timeout=120).stdout
    rows = []
    for line in out.splitlines()[2:]:
        f = line.split()
        if f[2] not in ("image", "stencil"):
            continue
        rows.append(dict(num=int(f[1]), type=f[2], width=int(f[3]), height=int(f[4]), color=f[5], comp=int(f[6]),
                         bpc=int(f[7]), enc=f[8], obj=None if f[10] == "[inline]" else (int(f[10]), int(f[11]))))
    return rows


def expected_ext(row):
    if row["enc"] in ("jpeg", "jpx", "jbig2"):
        return {"jpeg": ".jpg", "jpx": ".jp2", "jbig2": ".jb2"}[row["enc"]]
    if row["enc"] == "image":
        # Grey and RGB, calibrated or ICC-profiled ones as their device
        # spaces.
        grey = row["color"] in ("gray", "-") or (row["color"] == "icc" and row["comp"] == 1)
        rgb = row["color"] == "rgb" or (row["color"] == "icc" and row["comp"] == 3)
        if row["bpc"] == 1 and grey:
            return ".bmp"
        if row["bpc"] == 8 and (grey or rgb):
            return ".bmp"
    return ".bin"


def filters_of(obj):
    import pikepdf
    f = obj.get("/Filter")
    if f is None:
        return []
    return [str(x) for x in f] if isinstance(f, pikepdf.Array) else [str(f)]


def stream_bytes(obj, upto_codec):
    """The stream's data decoded through its generalized filters (all of
    them, or those before the image codec), or None where qpdf cannot."""
    import pikepdf
    filters = filters_of(obj)
    if not filters or (upto_codec and len(filters) == 1):
        return obj.read_raw_bytes()
    if all(f in GENERALIZED for f in filters):
        return obj.read_bytes(pikepdf.StreamDecodeLevel.generalized)
    return None


def pnm_pixels(path):
    """(width, height, maxval or 1, pixel bytes) of a binary PNM file."""
    data = path.read_bytes()
    fields, pos = [], 2
    magic = data[:2]
    need_fields = 2 if magic == b"P4" else 3
    while len(fields) < need_fields:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(int(data[start:pos]))
    return magic, fields, data[pos + 1:]


def bits_to_grey(packed, width, height, one_is_white):
    row = (width + 7) // 8
    out = bytearray()
    for y in range(height):
        for x in range(width):
            bit = (packed[y * row + x // 8] >> (7 - x % 8)) & 1 if y * row + x // 8 < len(packed) else 0
            out.append(255 if bit == one_is_white else 0)
    return bytes(out)


@pytest.mark.parametrize("name", FILES)
def test_export_matches_other_readers(tmp_path, corpus, name):
    pdfimages = need("pdfimages")
    pikepdf = pytest.importorskip("pikepdf")
    Image = pytest.importorskip("PIL.Image")
    path = corpus / name
    ours_dir = tmp_path / "ours"
    _marlven.extract_pages_with_images_from_path(str(path), str(ours_dir))
    ours = sorted(os.listdir(ours_dir), key=lambda n: int(n.rsplit("_", 1)[1].split(".")[0]))
    rows = drawn_images(pdfimages, path)
    assert [os.path.splitext(n)[1] for n in ours] == [expected_ext(r) for r in rows]

    # pdfimages' own files (decoded PNM), named by their list number.
    theirs_dir = tmp_path / "theirs"
    theirs_dir.mkdir()
    subprocess.run([pdfimages, str(path), str(theirs_dir / "i")], capture_output=True, timeout=300, check=True)
    theirs = {int(n.split("-")[1].split(".")[0]): theirs_dir / n for n in os.listdir(theirs_dir)}

    pdf = pikepdf.open(path)
    for file, row in zip(ours, rows):
        mine = ours_dir / file
        ext = mine.suffix
        obj = pdf.get_object(row["obj"]) if row["obj"] else None
        if ext in (".jpg", ".jp2", ".bin") and obj is not None:
            expected = stream_bytes(obj, upto_codec=ext != ".bin")
            if expected is not None:
                assert mine.read_bytes() == expected, file
        elif ext == ".bmp":
            img = Image.open(mine)
            assert img.size == (row["width"], row["height"]), file
            w, h = img.size
            rgb = row["comp"] == 3
            got = img.convert("RGB" if rgb else "L").tobytes()
            if obj is not None:
                samples = obj.read_bytes(pikepdf.StreamDecodeLevel.generalized)
                want = bits_to_grey(samples, w, h, True) if row["bpc"] == 1 else samples[:len(got)]
                assert got == want, file
            pnm = theirs.get(row["num"])
            default_decode = obj is None or "/Decode" not in obj
            # The other reader applies ICC profiles; ours writes the samples.
            if pnm is not None and default_decode and row["type"] == "image" and row["color"] != "icc":
                magic, fields, pixels = pnm_pixels(pnm)
                if magic == b"P4":
                    assert got == bits_to_grey(pixels, w, h, False), file
                else:
                    assert got == pixels[:len(got)], file
        elif ext == ".jb2":
            jbig2dec = need("jbig2dec")
            out = tmp_path / (file + ".pbm")
            proc = subprocess.run([jbig2dec, "-t", "pbm", "-o", str(out), str(mine)], capture_output=True,
                                  timeout=120)
            assert proc.returncode == 0, (file, proc.stderr)
            assert pnm_pixels(out)[1:] == pnm_pixels(theirs[row["num"]])[1:], file
