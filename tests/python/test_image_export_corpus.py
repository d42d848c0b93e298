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
                # The samples as the page shows them: a Decode array of
                # [1 0] (an image's negative, a mask painting its 1 bits)
                # swaps black and white.
                inverted = "/Decode" in obj and float(obj.Decode[0]) > float(obj.Decode[1])
                want = bits_to_grey(samples, w, h, not inverted) if row["bpc"] == 1 else samples[:len(got)]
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


def png_grey(path, Image):
    img = Image.open(path)
    return img.size, img.convert("L").tobytes()


def compare_one_bit(ours_dir, theirs_dir, rows, Image, pdf, skip=()):
    """Our BMP files of 1-bit images and stencil masks against pdfimages'
    PNG files: images pixel for pixel (both apply the Decode array), masks
    inverted: pdfimages writes a mask's bits as they are stored, 0 white,
    whatever its Decode array, so the default mask's painting 0 bits come
    out white and a /Decode [1 0] mask's painting 1 bits black; ours are
    black in both, as on the page. `pdf` is the file open in pikepdf; the
    images numbered in `skip` are left out. Returns the number compared."""
    ours = sorted(os.listdir(ours_dir), key=lambda n: int(n.rsplit("_", 1)[1].split(".")[0]))
    assert len(ours) == len(rows)
    compared = 0
    for file, row in zip(ours, rows):
        png = theirs_dir / ("i-%03d.png" % row["num"])
        # Not BMP (CCITT and JBIG2 data stay encoded), or data pdfimages
        # cannot decode.
        if row["bpc"] != 1 or not file.endswith(".bmp") or not png.exists() or row["num"] in skip:
            continue
        size, got = png_grey(ours_dir / file, Image)
        their_size, want = png_grey(png, Image)
        assert size == their_size, file
        obj = pdf.get_object(row["obj"]) if row["obj"] else None
        flipped = obj is not None and "/Decode" in obj and float(obj.Decode[0]) > float(obj.Decode[1])
        if row["type"] == "stencil" and not flipped:
            want = bytes(255 - v for v in want)
        assert got == want, file
        compared += 1
    return compared


@pytest.mark.parametrize("name", [n for n in FILES if n.startswith("images/")])
def test_one_bit_images_and_masks_show_as_on_the_page(tmp_path, corpus, name):
    pdfimages = need("pdfimages")
    Image = pytest.importorskip("PIL.Image")
    path = corpus / name
    rows = drawn_images(pdfimages, path)
    if not any(r["bpc"] == 1 for r in rows):
        pytest.skip("no 1-bit image")
    _marlven.extract_pages_with_images_from_path(str(path), str(tmp_path / "ours"))
    (tmp_path / "theirs").mkdir()
    subprocess.run([pdfimages, "-png", str(path), str(tmp_path / "theirs" / "i")], capture_output=True, timeout=300)
    pikepdf = pytest.importorskip("pikepdf")
    compared = compare_one_bit(tmp_path / "ours", tmp_path / "theirs", rows, Image, pikepdf.open(path))
    if name == "images/1bit-and-imagemask.pdf":
        assert compared == 6  # /Im6 among them: a 1-bit image with /Decode [1 0]


def decode_pdf():
    """One page drawing masks and images whose Decode arrays differ from
    the default: a 1-bit mask that paints its 1 bits, 1-bit grey images
    (negative and two greys), 8-bit grey and RGB samples mapped linearly."""
    from pdfbuild import build, stream
    bits = bytes([0b10110010, 0b01000000, 0b11100001, 0b10000000, 0b00011111, 0b11000000])  # 10 x 3
    grey = bytes(range(0, 256, 8))  # 8 x 4
    rgb = bytes((i * 37) % 256 for i in range(6 * 2 * 3))  # 6 x 2
    images = [
        ("/ImageMask true /Width 10 /Height 3 /Decode [1 0]", bits),
        ("/ImageMask true /Width 10 /Height 3", bits),
        ("/ColorSpace /DeviceGray /BitsPerComponent 1 /Width 10 /Height 3 /Decode [1 0]", bits),
        ("/ColorSpace /DeviceGray /BitsPerComponent 1 /Width 10 /Height 3 /Decode [0.2 0.8]", bits),
        ("/ColorSpace /DeviceGray /BitsPerComponent 8 /Width 8 /Height 4 /Decode [1 0]", grey),
        ("/ColorSpace /DeviceRGB /BitsPerComponent 8 /Width 6 /Height 2 /Decode [1 0 0 1 0.2 0.6]", rgb),
    ]
    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}
    names = " ".join("/Im%d %d 0 R" % (i, 10 + i) for i in range(len(images)))
    content = "\n".join("q 20 0 0 20 %d 700 cm /Im%d Do Q" % (30 * i + 10, i) for i in range(len(images)))
    objects[3] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << %s >> >> "
                  "/Contents 4 0 R >>" % names)
    objects[4] = stream("", content)
    for i, (d, data) in enumerate(images):
        objects[10 + i] = stream("/Type /XObject /Subtype /Image " + d, data, flate=True)
    return build(objects), images


def test_decode_arrays_applied_as_pdfimages_shows_them(tmp_path):
    pdfimages = need("pdfimages")
    Image = pytest.importorskip("PIL.Image")
    data, images = decode_pdf()
    path = tmp_path / "decode.pdf"
    path.write_bytes(data)
    _marlven.extract_pages_with_images(data, str(tmp_path / "ours"))
    (tmp_path / "theirs").mkdir()
    subprocess.run([pdfimages, "-png", str(path), str(tmp_path / "theirs" / "i")], capture_output=True, timeout=120,
                   check=True)
    rows = drawn_images(pdfimages, path)
    pikepdf = pytest.importorskip("pikepdf")
    # pdfimages writes 1-bit images as black and white: the two greys of
    # /Decode [0.2 0.8] are checked below.
    assert compare_one_bit(tmp_path / "ours", tmp_path / "theirs", rows, Image, pikepdf.open(path), skip={3}) == 3
    ours = sorted(os.listdir(tmp_path / "ours"), key=lambda n: int(n.rsplit("_", 1)[1].split(".")[0]))
    two_greys = Image.open(tmp_path / "ours" / ours[3]).convert("L").tobytes()
    assert two_greys == bytes(204 if v else 51 for v in bits_to_grey(images[3][1], 10, 3, True))
    # The painting bits of both masks come out black.
    mask_1, mask_0 = (Image.open(tmp_path / "ours" / f).convert("L").tobytes() for f in ours[:2])
    assert mask_1 == bytes(255 - v for v in mask_0)
    # 8-bit grey and RGB: within one step of pdfimages' rounding.
    for file, row in zip(ours[4:], rows[4:]):
        mode = "RGB" if row["comp"] == 3 else "L"
        got = Image.open(tmp_path / "ours" / file).convert(mode).tobytes()
        want = Image.open(tmp_path / "theirs" / ("i-%03d.png" % row["num"])).convert(mode).tobytes()
        assert len(got) == len(want) and max(abs(a - b) for a, b in zip(got, want)) <= 1, file
    grey = Image.open(tmp_path / "ours" / ours[4]).convert("L").tobytes()
    assert grey == bytes(255 - v for v in images[4][1])
