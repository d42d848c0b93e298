"""ImageWriter and page extraction with images: argument handling, file
names and kinds, JBIG2 globals through a document, decoding bombs under an
address-space cap, and hostile names."""
import os
import subprocess
import sys
import stat
import textwrap
import threading
import warnings
import zlib

import pytest

import _marlven
import pdfbuild

HERE = os.path.dirname(os.path.abspath(__file__))


def image_pdf(images, pages=None, extra=None):
    """A document whose pages draw image XObjects. `images` maps a name to
    (dictionary body, data); `pages` lists the names each page draws (one
    page drawing all of them by default); `extra` adds objects (numbered
    20 to 99)."""
    pages = pages or [list(images)]
    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>", **(extra or {})}
    names = list(images)
    for i, name in enumerate(names):
        body, data = images[name]
        objects[100 + i] = pdfbuild.stream("/Type /XObject /Subtype /Image " + body, data)
    kids = []
    for p, drawn in enumerate(pages):
        xobjs = " ".join("/%s %d 0 R" % (n, 100 + names.index(n)) for n in drawn)
        content = " ".join("q 10 0 0 10 0 0 cm /%s Do Q" % n for n in drawn)
        objects[10 + 2 * p] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /XObject << %s >> >>"
                               " /Contents %d 0 R >>" % (xobjs, 11 + 2 * p))
        objects[11 + 2 * p] = pdfbuild.stream("", content)
        kids.append("%d 0 R" % (10 + 2 * p))
    objects[2] = "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(kids), len(kids))
    return pdfbuild.build(objects)


GREY = ("/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray", b"\x00\x40\x80\xff")


def image_stream(body, data):
    """The PDFStream of one image (object 100) read through a document."""
    doc = _marlven.PDFDocument(image_pdf({"Im": (body, data)}))
    return doc.getobj(100)


# ---------------------------------------------------------------- ImageWriter


def test_writer_directories(tmp_path, monkeypatch):
    nested = tmp_path / "a" / "b" / "c"
    _marlven.ImageWriter(str(nested))
    assert nested.is_dir()
    _marlven.ImageWriter(str(nested))  # an existing directory is fine
    (tmp_path / "file").write_bytes(b"x")
    with pytest.raises(ValueError, match="^Failed to create ImageWriter: "):
        _marlven.ImageWriter(str(tmp_path / "file" / "sub"))
    # The empty path: files land in the current directory.
    monkeypatch.chdir(tmp_path)
    name = _marlven.ImageWriter("").export_image("Im", image_stream(*GREY), (2, 2), 8, ["DeviceGray"])
    assert (tmp_path / name).is_file()


@pytest.mark.parametrize("kwargs, error", [
    (dict(srcsize=[2, 2]), TypeError),
    (dict(srcsize=(2, 2, 2)), TypeError),
    (dict(srcsize=(2**31, 2)), OverflowError),
    (dict(colorspace="DeviceRGB"), TypeError),
    (dict(colorspace=[1]), TypeError),
    (dict(bits=2**40), OverflowError),
    (dict(stream={"Width": 2}), TypeError),
    (dict(name=b"Im"), TypeError),
])
def test_export_argument_errors(tmp_path, kwargs, error):
    w = _marlven.ImageWriter(str(tmp_path))
    args = dict(name="Im", stream=image_stream(*GREY), srcsize=(2, 2), bits=8, colorspace=["DeviceGray"])
    args.update(kwargs)
    with pytest.raises(error):
        w.export_image(**args)
    assert os.listdir(tmp_path) == []


def test_export_names_kinds_and_numbers(tmp_path):
    w = _marlven.ImageWriter(str(tmp_path))
    s = image_stream(*GREY)
    assert w.export_image("Im", s, (2, 2), 8, ["DeviceGray"]) == "Im_1.bmp"
    assert w.export_image("Im", s, (2, 2), 8, ("DeviceGray",)) == "Im_2.bmp"
    # (0, 0) reaches the exporter as it is: no usable size, raw.
    assert w.export_image("Im", s, (0, 0), 8, ["DeviceGray"]) == "Im_3.bin"
    assert w.export_image("Im", s) == "Im_4.bin"  # no size, no colour space
    assert (tmp_path / "Im_3.bin").read_bytes() == GREY[1]
    with pytest.raises(ValueError, match=r"^Failed to export image: decode error: FlateDecode error: invalid block type"):
        w.export_image("Im", image_stream("/Filter /Fl", b"\x78\x9c\xff\xff\xff\xff"), (2, 1), 8, ["DeviceGray"])
    assert w.export_image("Im", s, (2, 2), 8, ["DeviceGray"]) == "Im_5.bmp"  # the failed export took no number


def test_export_writes_the_samples_the_size_needs(tmp_path):
    # Decoded samples past the image's size are dropped; samples short of it
    # are written padded, with a warning naming the image.
    w = _marlven.ImageWriter(str(tmp_path))
    tail = image_stream("/Filter /AHx", b"00408 0ff>")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert w.export_image("Im", tail, (2, 1), 8, ["DeviceGray"]) == "Im_1.bmp"
        assert w.export_image("Im", tail, (1, 1), 8, ["DeviceCMYK"]) == "Im_2.bin"
    assert (tmp_path / "Im_2.bin").read_bytes() == b"\x00\x40\x80\xff"
    with pytest.warns(RuntimeWarning, match=r"^image Short has 4 of the 9 bytes of samples its size needs; "
                                            r"it was written from those \(a BMP padded with zero rows\)$"):
        assert w.export_image("Short", image_stream(*GREY), (3, 3), 8, ["DeviceGray"]) == "Short_3.bmp"


def test_jpeg_under_a_flate_layer_and_images_left_out_are_told(tmp_path):
    # A JPEG (or JPEG 2000) stored under a further Flate layer is written
    # whole, however much longer than the samples its size counts; an image
    # that cannot be written, or is written from short samples, is told.
    jpeg = b"\xff\xd8" + bytes(range(256)) * 4
    pdf = image_pdf({"J": ("/Width 8 /Height 8 /BitsPerComponent 8 /ColorSpace /DeviceGray"
                           " /Filter [/FlateDecode /DCTDecode]", zlib.compress(jpeg)),
                     "K": ("/Width 8 /Height 8 /BitsPerComponent 8 /ColorSpace /DeviceRGB"
                           " /Filter [/Fl /JPXDecode]", zlib.compress(jpeg)),
                     "Bad": ("/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /FlateDecode",
                             b"\x78\x9c\xff\xff\xff\xff"),
                     "Short": ("/Width 4 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceGray", b"abc")},
                    pages=[["J", "K"], ["Bad", "Short"]])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        pages = _marlven.extract_pages_with_images(pdf, str(tmp_path))
    assert len(pages) == 2
    assert sorted(os.listdir(tmp_path)) == ["J_1.jpg", "K_2.jp2", "Short_3.bmp"]
    assert (tmp_path / "J_1.jpg").read_bytes() == jpeg == (tmp_path / "K_2.jp2").read_bytes()
    assert [str(w.message) for w in caught] == [
        "page 2: image Bad was not written: decode error: FlateDecode error: invalid block type",
        "page 2: image Short has 3 of the 16 bytes of samples its size needs; it was written from those"
        " (a BMP padded with zero rows)"]


@pytest.mark.parametrize("name, stem", [
    ("../../escape", "______escape"),
    ("a\0b", "a_b"),
    ("Im \u00e9\u4e2d", "Im___"),
    ("n" * 1000, "n" * 128),
    ("", "image"),
])
def test_hostile_names_stay_inside(tmp_path, name, stem):
    out = tmp_path / "out"
    w = _marlven.ImageWriter(str(out))
    assert w.export_image(name, image_stream(*GREY), (2, 2), 8, ["DeviceGray"]) == stem + "_1.bmp"
    assert os.listdir(out) == [stem + "_1.bmp"]
    assert sorted(os.listdir(tmp_path)) == ["out"]


def test_planted_symlink_is_stepped_over(tmp_path):
    target = tmp_path / "target"
    target.write_bytes(b"keep")
    out = tmp_path / "out"
    out.mkdir()
    os.symlink(target, out / "Im_1.bmp")
    w = _marlven.ImageWriter(str(out))
    assert w.export_image("Im", image_stream(*GREY), (2, 2), 8, ["DeviceGray"]) == "Im_2.bmp"
    assert target.read_bytes() == b"keep"
    assert os.path.islink(out / "Im_1.bmp")


JBIG2_PAGE = bytes.fromhex("00000001 30 00 01 00000013") + bytes.fromhex("00000008 00000008 00000000 00000000 01 0000")


def test_jbig2_globals_by_reference_through_the_stream_document(tmp_path):
    # The globals are object 7, referred to from the image.
    globals_seg = bytes.fromhex("00000000 00 00 01 00000002 1122")
    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [] /Count 0 >>",
               7: pdfbuild.stream("", globals_seg + b"\n", flate=True),
               8: pdfbuild.stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 1 "
                                  "/ColorSpace /DeviceGray /Filter /JBIG2Decode /DecodeParms << /JBIG2Globals 7 0 R >>",
                                  JBIG2_PAGE)}
    doc = _marlven.PDFDocument(pdfbuild.build(objects))
    w = _marlven.ImageWriter(str(tmp_path))
    name = w.export_image("Im", doc.getobj(8), (8, 8), 1, ["DeviceGray"])
    assert name == "Im_1.jb2"
    data = (tmp_path / name).read_bytes()
    assert data[:13] == bytes.fromhex("974A42320D0A1A0A0100000001")
    assert data[13:13 + len(globals_seg)] == globals_seg  # trailing line feed gone
    assert data[13 + len(globals_seg):].startswith(JBIG2_PAGE)


def test_jbig2_corpus_stream_decodes(tmp_path, corpus):
    jbig2dec = shutil_which("jbig2dec")
    doc = _marlven.PDFDocument((corpus / "images" / "jbig2-globals.pdf").read_bytes())
    name = _marlven.ImageWriter(str(tmp_path)).export_image("Im", doc.getobj(6), (399, 400), 1, ["DeviceGray"])
    proc = subprocess.run([jbig2dec, "-t", "pbm", "-o", str(tmp_path / "out.pbm"), str(tmp_path / name)],
                          capture_output=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert (tmp_path / "out.pbm").read_bytes().startswith(b"P4\n399 400\n")


def shutil_which(tool):
    import shutil
    path = shutil.which(tool)
    if path is None:
        pytest.skip(tool + " is not installed")
    return path


# ---------------------------------------------------------------- bombs under a cap


def zero_deflate(total_mb):
    """zlib data that inflates to `total_mb` MiB of zeros: one fully
    flushed megabyte repeated (the checksum is not right; nothing reads
    that far)."""
    c = zlib.compressobj(9)
    head = c.compress(b"\0" * (1 << 20)) + c.flush(zlib.Z_FULL_FLUSH)
    block = c.compress(b"\0" * (1 << 20)) + c.flush(zlib.Z_FULL_FLUSH)
    return head + block * (total_mb - 1) + c.flush()


def lzw_zero_bomb(cycles):
    """LZW codes for runs of zeros: 0, 258, 259, ... each a string one
    longer, a clear code every 3742 codes (7 MB of output per 5.6 kB)."""
    out = bytearray()
    acc = nbits = 0

    def put(code, width):
        nonlocal acc, nbits
        acc = (acc << width) | code
        nbits += width
        while nbits >= 8:
            out.append((acc >> (nbits - 8)) & 255)
            nbits -= 8
        acc &= (1 << nbits) - 1

    def width(nxt):
        n = max(nxt, 259)
        return 9 if n < 512 else 10 if n < 1024 else 11 if n < 2048 else 12

    put(256, 9)
    for _ in range(cycles):
        nxt = 258
        put(0, width(nxt))
        nxt += 1
        while nxt < 4000:
            put(nxt - 1, width(nxt))
            nxt += 1
        put(256, width(nxt))
    put(257, 9)
    if nbits:
        out.append((acc << (8 - nbits)) & 255)
    return bytes(out)


BOMBS = {
    # name: (image dictionary, data expression, srcsize, bits, colour space, outcome)
    # A 10 GB Flate image of unknown size: the 256 MiB cap.
    "flate_10gb": ("/Filter /FlateDecode", "t.zero_deflate(10240)", None, 8, None, "error"),
    # An unresolvable ICC profile: unknown size again.
    "lzw": ("/Filter /LZWDecode", "t.lzw_zero_bomb(60)", (2, 2), 8, ["ICCBased"], "error"),
    "columns_2_40": ("/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 1099511627776 >>",
                     "zlib.compress(b'\\x02' * 16)", (4, 4), 8, ["DeviceGray"], "error"),
    # Declared past 256 MiB: written as stored, not decoded.
    "declared_huge": ("/Filter /FlateDecode", "t.zero_deflate(64)", (20000, 20000), 8, ["DeviceRGB"], "raw"),
    "jbig2_globals": ("/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals 7 0 R >>", "t.JBIG2_PAGE", (8, 8), 1,
                      ["DeviceGray"], "error"),
}


@pytest.mark.parametrize("case", sorted(BOMBS))
def test_bombs_fail_cleanly_under_a_memory_cap(tmp_path, case):
    body, data_expr, srcsize, bits, cs, expect = BOMBS[case]
    script = textwrap.dedent("""
        import sys, zlib
        import test_image_export as t, pdfbuild
        objects = {1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [] /Count 0 >>",
                   7: pdfbuild.stream("/Filter /FlateDecode", t.zero_deflate(10240)),
                   8: pdfbuild.stream("/Type /XObject /Subtype /Image " + %r, %s)}
        pdf = pdfbuild.build(objects)
        del objects
        import os, resource
        # Address-space caps do not mix with sanitizer shadow memory.
        if "asan" not in os.environ.get("LD_PRELOAD", ""):
            resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
        import _marlven
        doc = _marlven.PDFDocument(pdf)
        w = _marlven.ImageWriter(sys.argv[1])
        try:
            print(w.export_image("Im", doc.getobj(8), %r, %r, %r))
        except ValueError as e:
            print(e)
    """) % (body, data_expr, srcsize, bits, cs)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(_marlven.__file__), HERE]))
    proc = subprocess.run([sys.executable, "-c", script, str(tmp_path)], capture_output=True, text=True,
                          timeout=600, env=env)
    assert proc.returncode == 0, proc.stderr
    line = proc.stdout.strip()
    if expect == "error":
        assert line.startswith("Failed to export image: "), line
        assert os.listdir(tmp_path) == []
    else:
        assert line == "Im_1.bin"
        assert (tmp_path / line).stat().st_size < (1 << 20)


# ---------------------------------------------------------------- pages with images


def test_pages_with_images_numbering_and_directories(tmp_path):
    pdf = image_pdf({"A": GREY, "B": ("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB", b"\x01\x02\x03")},
                    pages=[["A"], ["B"]])
    out = tmp_path / "x" / "y"
    pages = _marlven.extract_pages_with_images(pdf, str(out))
    assert len(pages) == 2
    assert sorted(os.listdir(out)) == ["A_1.bmp", "B_2.bmp"]
    path = tmp_path / "doc.pdf"
    path.write_bytes(pdf)
    again = tmp_path / "again"
    assert len(_marlven.extract_pages_with_images_from_path(str(path), str(again), page_numbers=[1])) == 1
    assert os.listdir(again) == ["B_1.bmp"]
    # Nothing selected, or no images: the directory exists and stays empty.
    empty = tmp_path / "empty"
    assert _marlven.extract_pages_with_images(pdf, str(empty), page_numbers=[]) == []
    assert os.listdir(empty) == []


def test_calibrated_and_icc_images_are_written_as_bmp(tmp_path):
    # The colour space by reference, the profile by reference with N, or
    # without N through an Alternate given by reference; CalRGB inline. A
    # four-component profile stays raw.
    rgb = "/Width 1 /Height 1 /BitsPerComponent 8 "
    pdf = image_pdf({"A": (rgb + "/ColorSpace 50 0 R", b"\x01\x02\x03"),
                     "B": ("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/ICCBased 52 0 R]", b"\x7f"),
                     "C": (rgb + "/ColorSpace [/CalRGB << /WhitePoint [0.95 1 1.09] >>]", b"\x01\x02\x03"),
                     "D": ("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/ICCBased 54 0 R]", b"cmyk"),
                     "E": (rgb + "/ColorSpace [/Lab << /WhitePoint [0.95 1 1.09] >>]", b"lab")},
                    extra={50: "[/ICCBased 51 0 R]", 51: pdfbuild.stream("/N 3", b"profile"),
                           52: pdfbuild.stream("/Alternate 53 0 R", b"profile"), 53: "/DeviceGray",
                           54: pdfbuild.stream("/N 4", b"profile")})
    pages = _marlven.extract_pages_with_images(pdf, str(tmp_path))
    images = [img for fig in pages[0] for img in fig if isinstance(img, _marlven.LTImage)]
    assert [(i.name, i.colorspace) for i in images] == [
        ("A", ["ICCBased"]), ("B", ["ICCBased"]), ("C", ["CalRGB"]), ("D", ["ICCBased"]), ("E", ["Lab"])]
    assert sorted(os.listdir(tmp_path)) == ["A_1.bmp", "B_2.bmp", "C_3.bmp", "D_4.bin", "E_5.bin"]
    a = (tmp_path / "A_1.bmp").read_bytes()
    assert a[28] == 24 and a[54:57] == b"\x03\x02\x01"  # RGB samples as B, G, R
    b = (tmp_path / "B_2.bmp").read_bytes()
    assert b[28] == 8 and b[-4] == 0x7F  # grey with its palette
    assert (tmp_path / "C_3.bmp").read_bytes() == a
    assert (tmp_path / "D_4.bin").read_bytes() == b"cmyk"
    # ImageWriter given the stream itself, by the names LTImage carries.
    doc = _marlven.PDFDocument(pdf)
    w = _marlven.ImageWriter(str(tmp_path / "w"))
    assert w.export_image("A", doc.getobj(100), (1, 1), 8, ["ICCBased"]) == "A_1.bmp"
    assert w.export_image("D", doc.getobj(103), (1, 1), 8, ["ICCBased"]) == "D_2.bin"


def test_colour_spaces_named_in_the_resources(tmp_path):
    # An inline image and an image XObject whose ColorSpace names an entry
    # of the page's /ColorSpace resources: the entry is followed (a name
    # that is no entry stays as it is).
    content = (b"q 10 0 0 10 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /P1 ID \x01\x02\x03 EI Q"
               b" q 10 0 0 10 0 0 cm /X Do Q q 10 0 0 10 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /Nope ID \x7f EI Q")
    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               3: ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources"
                   " << /ColorSpace << /P1 5 0 R /P2 [/CalGray << /WhitePoint [0.95 1 1.09] >>] >>"
                   " /XObject << /X 7 0 R >> >> >>"),
               4: pdfbuild.stream("", content), 5: "[/ICCBased 6 0 R]", 6: pdfbuild.stream("/N 3", b"profile"),
               7: pdfbuild.stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8"
                                  " /ColorSpace /P2", b"\x7f")}
    pages = _marlven.extract_pages_with_images(pdfbuild.build(objects), str(tmp_path))
    images = [img for fig in pages[0] for img in fig if isinstance(img, _marlven.LTImage)]
    assert [(i.name, i.colorspace) for i in images] == [
        ("inline0", ["ICCBased"]), ("X", ["CalGray"]), ("inline1", ["Nope"])]
    assert sorted(os.listdir(tmp_path)) == ["X_2.bmp", "inline0_1.bmp", "inline1_3.bin"]


def test_pages_with_images_errors(tmp_path):
    pdf = image_pdf({"A": GREY}, pages=[["A"], ["A"]])
    # maxpages 1 over a damaged second page succeeds.
    damaged = pdf.replace(b"/Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /XObject << /A 100 0 R >> >>"
                          b" /Contents 13 0 R", b"/Type /Page /Parent 2 0 R /Resources << /XObject << /A 100 0 R >> >>"
                          b"                         /Contents 13 0 R")
    assert len(damaged) == len(pdf)  # the offsets still hold
    assert len(_marlven.extract_pages_with_images(damaged, str(tmp_path / "one"), maxpages=1)) == 1
    (tmp_path / "file").write_bytes(b"x")
    with pytest.raises(ValueError, match="^Failed to extract pages: "):
        _marlven.extract_pages_with_images(pdf, str(tmp_path / "file" / "sub"))
    with pytest.raises(ValueError, match="^Failed to parse PDF: "):
        _marlven.extract_pages_with_images(b"", str(tmp_path / "never"))
    with pytest.raises(TypeError, match="output_dir"):
        _marlven.extract_pages_with_images(pdf, 1)
    assert _marlven.extract_pages_with_images.__doc__.splitlines()[0].endswith("while exporting images.")


def test_pages_with_images_never_replace_or_block(tmp_path):
    # A user's file, a symbolic link and a FIFO under the next output names:
    # none is opened; the image takes the first free name after them.
    pdf = image_pdf({"Im": GREY})
    target = tmp_path / "target"
    target.write_bytes(b"keep")
    out = tmp_path / "out"
    out.mkdir()
    (out / "Im_1.bmp").write_bytes(b"my own file")
    os.symlink(target, out / "Im_2.bmp")
    os.mkfifo(out / "Im_3.bmp")
    result = []
    th = threading.Thread(target=lambda: result.append(_marlven.extract_pages_with_images(pdf, str(out))),
                          daemon=True)
    th.start()
    th.join(60)
    assert not th.is_alive(), "blocked on the FIFO"
    assert len(result[0]) == 1
    assert sorted(os.listdir(out)) == ["Im_1.bmp", "Im_2.bmp", "Im_3.bmp", "Im_4.bmp"]
    assert (out / "Im_1.bmp").read_bytes() == b"my own file"
    assert target.read_bytes() == b"keep"
    assert stat.S_ISFIFO(os.lstat(out / "Im_3.bmp").st_mode)
    assert (out / "Im_4.bmp").read_bytes()[:2] == b"BM"
    # A second run adds its file.
    _marlven.extract_pages_with_images(pdf, str(out))
    assert "Im_5.bmp" in os.listdir(out)


def padding_bomb(draws, inline):
    """A page drawing `draws` times a 16384 x 16384 grey image of 10 bytes
    of samples (an XObject), or holding that many such inline images of 2
    bytes."""
    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               5: pdfbuild.stream("/Type /XObject /Subtype /Image /Width 16384 /Height 16384 "
                                  "/ColorSpace /DeviceGray /BitsPerComponent 8", b"\0" * 10)}
    if inline:
        one = b"q 100 0 0 100 0 0 cm BI /W 16384 /H 16384 /CS /G /BPC 8 ID \0\0 EI Q\n"
    else:
        one = b"q 100 0 0 100 0 0 cm /Im Do Q\n"
    objects[3] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Im 5 0 R >> >>"
                  " /Contents 4 0 R >>")
    objects[4] = pdfbuild.stream("", one * draws)
    return pdfbuild.build(objects)


@pytest.mark.parametrize("inline", [False, True])
def test_padding_bomb_writes_small_files_within_a_budget(tmp_path, inline):
    pdf = padding_bomb(4, inline)
    one_bmp = 54 + 1024 + 16384  # one padded row
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert len(_marlven.extract_pages_with_images(pdf, str(tmp_path / "all"))) == 1
    # Each image is told short of its size (the XObject once, as one cause;
    # an inline image's data ends with the white space before EI).
    shorts = ["page 1: image %s has %d of the 268435456 bytes of samples its size needs; it was written from those"
              " (a BMP padded with zero rows)" % name for name in
              ([("inline%d" % i, 3) for i in range(4)] if inline else [("Im", 10)])]
    assert [str(w.message) for w in caught] == shorts
    sizes = [os.path.getsize(tmp_path / "all" / f) for f in os.listdir(tmp_path / "all")]
    assert sizes == [one_bmp] * 4
    # Past the call's budget no further image is written, and a warning names it.
    budget = 2 * one_bmp + 100
    with pytest.warns(RuntimeWarning, match="^image output budget of %d bytes spent: 2 images not written$" % budget):
        pages = _marlven.extract_pages_with_images(pdf, str(tmp_path / "cut"), output_budget=budget)
    assert len(pages) == 1
    assert len(os.listdir(tmp_path / "cut")) == 2
    with pytest.raises(RuntimeWarning), warnings.catch_warnings():
        warnings.simplefilter("error")
        _marlven.extract_pages_with_images(pdf, str(tmp_path / "strict"), output_budget=0)


@pytest.mark.parametrize("call", ["data", "path"])
def test_pages_with_images_nul_in_output_dir(tmp_path, call):
    pdf = image_pdf({"Im": GREY})
    source = pdf
    if call == "path":
        source = str(tmp_path / "doc.pdf")
        (tmp_path / "doc.pdf").write_bytes(pdf)
    fn = _marlven.extract_pages_with_images if call == "data" else _marlven.extract_pages_with_images_from_path
    with pytest.raises(ValueError, match="embedded null byte"):
        fn(source, str(tmp_path / "out") + "\0junk")
    assert sorted(os.listdir(tmp_path)) == ([] if call == "data" else ["doc.pdf"])
