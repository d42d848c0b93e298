// Image export: file types, names, BMP layout, the capped filter chain and
// JBIG2 files, on streams built here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "codec/jbig2.hpp"
#include "document/pdf_builder.hpp"
#include "image/export.hpp"
#include "model/limits.hpp"
#include "support/lzw_encoder.hpp"

namespace marlven {
namespace {

namespace fs = std::filesystem;
using testing::zlib_compress;

PDFObject nm(std::string s) { return PDFObject::name(std::move(s)); }

// The entries come in by value, so each object can be moved into the dictionary instead of copied
// a second time. Keys are passed in list order.
PdfDict dict(std::vector<std::pair<std::string, PDFObject>> entries) {
  PdfDict d;
  for (auto& [k, v] : entries) d.set(k, std::move(v));
  return d;
}

// No Length or other entry is added, so the dictionary holds just what the caller lists. The data
// is a std::string, and a plain literal ends at its first zero byte. Data with zeros inside
// therefore has to come as std::string(literal, count), as many cases below do.
PDFStream stream(std::vector<std::pair<std::string, PDFObject>> entries, std::string data) {
  return PDFStream(dict(std::move(entries)), Bytes(data.begin(), data.end()));
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so a missing file shows up as a size or content mismatch in the caller and not as an
// error here.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds the value from the highest byte down, so 46 00 00 00 gives 70. The cast to unsigned char
// stops bytes of 0x80 and above from being sign-extended into the upper bits. There is no range
// check: s must hold at least at + 4 bytes, which is why callers check the size or read files
// whose header they expect.
std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

// Gives each test its own folder and a new writer, so file numbers start at 1 in every test and
// expected names such as Im1_1.bmp can be written out. Within one test the writer is shared by all
// calls, and its numbers keep rising from case to case.
class ImageExport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart and the test name keeps tests of one run apart. The
    // folder is cleared first because a run that was killed never reached TearDown, and leftover
    // files would shift the numbers and the file counts.
    dir_ = fs::temp_directory_path() / ("marlven-export-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    auto w = ImageWriter::create(dir_);
    // A fatal failure in SetUp makes the framework skip the test body, so no test dereferences an
    // empty writer_.
    ASSERT_TRUE(w.has_value());
    writer_.emplace(std::move(*w));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Passes no ShortSamples, so tests that need the report of missing bytes call export_image
  // themselves. A width or height of nullopt stands for an image that declares no size, and then
  // nothing is cut to a size.
  Result<std::string> run(const PDFStream& s, std::optional<std::int32_t> w, std::optional<std::int32_t> h,
                          std::int32_t bits, std::vector<std::string> cs, std::string name = "Im1") {
    return writer_->export_image(name, s, w, h, bits, cs);
  }
  // Counts every entry of the folder, not just regular files: a symbolic link or a FIFO counts as
  // one too.
  std::size_t files() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }

  fs::path dir_;
  std::optional<ImageWriter> writer_;
};

TEST_F(ImageExport, BmpLayouts) {
  // 2 x 2 RGB: stride 8, no palette, rows bottom-up in B, G, R order.
  auto f = run(stream({}, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c"), 2, 2, 8, {"DeviceRGB"});
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(*f, "Im1_1.bmp");
  std::string b = slurp(dir_ / *f);
  // Each row has 2 * 3 = 6 bytes, padded to a multiple of four, so 8. With two rows after a
  // 54-byte header the file has 54 + 16 = 70 bytes, and the size field at offset 2 has to say the
  // same.
  ASSERT_EQ(b.size(), 70u);
  EXPECT_EQ(b.substr(0, 2), "BM");
  EXPECT_EQ(le32(b, 2), 70u);
  EXPECT_EQ(le32(b, 10), 54u);
  // Offset 28 holds the bits per pixel, and offset 10, read above, holds where the pixels begin.
  EXPECT_EQ(b[28], 24);
  EXPECT_EQ(b.substr(54, 8), std::string("\x09\x08\x07\x0c\x0b\x0a\x00\x00", 8));  // second data row first
  EXPECT_EQ(b.substr(62, 8), std::string("\x03\x02\x01\x06\x05\x04\x00\x00", 8));

  // 3 x 1 grey: stride 4, 256-entry palette.
  f = run(stream({}, "abc"), 3, 1, 8, {"G"});
  ASSERT_TRUE(f.has_value());
  b = slurp(dir_ / *f);
  // The 54 header bytes, 256 palette entries of 4 bytes and one row of 3 pixels with 1 byte of
  // padding make 54 + 1024 + 4 = 1082. The pixels thus start at 1078.
  EXPECT_EQ(b.size(), 1082u);
  EXPECT_EQ(le32(b, 46), 256u);
  // Entry 200 sits at 54 + 800 and has 200 (0xC8) in all three colours, so the default palette is
  // a straight grey ramp and the stored pixel bytes need no change.
  EXPECT_EQ(le32(b, 54 + 4 * 200), 0x00C8C8C8u);
  EXPECT_EQ(b.substr(1078), std::string("abc\0", 4));

  // 1-bit, width 10: source rows of 2 bytes, stride 4, pixels at 62; a row
  // past the end of the data is zero.
  f = run(stream({}, "\xff\xc0"), 10, 2, 1, {});
  ASSERT_TRUE(f.has_value());
  b = slurp(dir_ / *f);
  // A bilevel file has two palette entries, so its pixels start at 54 + 2 * 4 = 62.
  EXPECT_EQ(le32(b, 10), 62u);
  EXPECT_EQ(b.size(), 62u + 8u);
  // The data has just the top row, which bottom-up order puts last. The missing second row
  // therefore comes first in the file, as four zero bytes.
  EXPECT_EQ(b.substr(62), std::string("\0\0\0\0\xff\xc0\0\0", 8));
}

TEST_F(ImageExport, DecodeArraysShowInTheBmp) {
  // The file shows the samples as the page does: 1-bit and grey through
  // the palette (pixels as stored), RGB through the samples; a mask's
  // painting value is black. A Decode array of the wrong length or with a
  // non-number is the default.
  auto arr = [](std::vector<double> v) {
    PdfArray a;
    // Whole numbers become integer objects and the rest become reals, so the cases cover Decode
    // arrays of both kinds, and a mix of them in [1 0 0 1 0 0.5].
    for (double d : v) a.push_back(d == static_cast<int>(d) ? PDFObject(std::int64_t(d)) : PDFObject(d));
    return PDFObject(std::move(a));
  };
  // The sample byte 0xa0 is 1010 0000 in bits, which at width 3 gives the pixels 1, 0, 1. Decode
  // values scale to 255: 0.2 becomes 51 (0x33) and 0.8 becomes 204 (0xCC). A grey of 200 under [1
  // 0] becomes 55 (0x37). For RGB the samples 1, 2, 4 become 254, 2, 2, stored as 02 02 fe. A mask
  // gets pure black and white even when its Decode starts at 0.4.
  struct Case {
    const char* what;
    PDFStream s;
    std::int32_t bits;
    std::vector<std::string> cs;
    std::vector<std::pair<std::size_t, std::uint32_t>> palette;  // (index, BGR0 entry)
    std::string pixels;                                          // first stored row, from the data offset
  } cases[] = {
      {"1-bit negative",
       stream({{"Decode", arr({1, 0})}}, "\xa0"),
       1,
       {"DeviceGray"},
       {{0, 0x00FFFFFF}, {1, 0}},
       std::string("\xa0\0\0\0", 4)},
      {"1-bit two greys",
       stream({{"Decode", arr({0.2, 0.8})}}, "\xa0"),
       1,
       {"DeviceGray"},
       {{0, 0x00333333}, {1, 0x00CCCCCC}},
       std::string("\xa0\0\0\0", 4)},
      {"mask painting 0",
       stream({{"ImageMask", PDFObject(true)}}, "\xa0"),
       1,
       {},
       {{0, 0}, {1, 0x00FFFFFF}},
       std::string("\xa0\0\0\0", 4)},
      {"mask painting 1",
       stream({{"ImageMask", PDFObject(true)}, {"Decode", arr({1, 0})}}, "\xa0"),
       1,
       {},
       {{0, 0x00FFFFFF}, {1, 0}},
       std::string("\xa0\0\0\0", 4)},
      {"mask that names a grey space, painting 0 at 0.4",
       stream({{"ImageMask", PDFObject(true)}, {"Decode", arr({0.4, 1})}}, "\xa0"),
       1,
       {"DeviceGray"},
       {{0, 0}, {1, 0x00FFFFFF}},
       std::string("\xa0\0\0\0", 4)},
      {"inline abbreviation",
       stream({{"IM", PDFObject(true)}, {"D", arr({1, 0})}}, "\xa0"),
       1,
       {},
       {{0, 0x00FFFFFF}, {1, 0}},
       std::string("\xa0\0\0\0", 4)},
      {"grey negative",
       stream({{"Decode", arr({1, 0})}}, "abc"),
       8,
       {"DeviceGray"},
       {{0, 0x00FFFFFF}, {200, 0x00373737}, {255, 0}},
       std::string("abc\0", 4)},
      {"grey, Decode too long",
       stream({{"Decode", arr({1, 0, 1, 0})}}, "abc"),
       8,
       {"DeviceGray"},
       {{0, 0}, {200, 0x00C8C8C8}},
       std::string("abc\0", 4)},
      {"grey, Decode not numbers",
       stream({{"Decode", PDFObject(PdfArray{nm("a"), nm("b")})}}, "abc"),
       8,
       {"DeviceGray"},
       {{200, 0x00C8C8C8}},
       std::string("abc\0", 4)},
      {"RGB per component",
       stream({{"Decode", arr({1, 0, 0, 1, 0, 0.5})}}, "\x01\x02\x04"),
       8,
       {"DeviceRGB"},
       {},
       std::string("\x02\x02\xfe\0", 4)},
      {"RGB default", stream({}, "\x01\x02\x03"), 8, {"DeviceRGB"}, {}, std::string("\x03\x02\x01\0", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The depth is tested first because some 1-bit cases give no colour names, and cs[0] would
    // then read past an empty list. A new 8-bit case must name at least one space. RGB is one
    // pixel wide to match its three bytes of data, and the others are three pixels wide.
    auto f = run(c.s, c.bits == 1 ? 3 : (c.cs[0] == "DeviceRGB" ? 1 : 3), 1, c.bits, c.cs);
    ASSERT_TRUE(f.has_value());
    const std::string b = slurp(dir_ / *f);
    // The palette follows the 54-byte header with 4 bytes an entry. The RGB cases list no entries,
    // since a 24-bit file has no palette and this offset would land in its pixels.
    for (const auto& [index, entry] : c.palette) EXPECT_EQ(le32(b, 54 + 4 * index), entry) << index;
    // The image is one row high, so everything from the data offset to the end must be that row.
    // Comparing the whole rest also catches extra bytes after it.
    EXPECT_EQ(b.substr(le32(b, 10)), c.pixels);
  }
}

TEST_F(ImageExport, FileKindByFiltersAndColourFamily) {
  // Twelve bytes are exactly what a 2 x 2 RGB image of 8 bits needs, so the BMP cases are neither
  // cut nor padded.
  const std::string rgb12(12, '\x10');
  const std::string z = zlib_compress(rgb12);
  // All cases run as 2 x 2 images. For raw results the content is sized to match: 16 bytes for
  // four CMYK components, 4 for one component of 8 bits, and 2 for 1-bit rows of one byte each.
  struct Case {
    const char* what;
    PDFStream s;
    std::int32_t bits;
    std::vector<std::string> cs;
    std::string ext;
    std::string content;  // expected file content, when given
  } cases[] = {
      {"DCT alone keeps its bytes",
       stream({{"Filter", nm("DCTDecode")}}, "\xff\xd8jpeg"),
       8,
       {"DeviceRGB"},
       ".jpg",
       "\xff\xd8jpeg"},
      {"Flate then DCT writes the Flate output",
       stream({{"Filter", PDFObject(PdfArray{nm("FlateDecode"), nm("DCTDecode")})}}, zlib_compress("\xff\xd8x")),
       8,
       {"DeviceRGB"},
       ".jpg",
       "\xff\xd8x"},
      {"JPX abbreviation", stream({{"Filter", nm("jpx")}}, "jp2data"), 8, {}, ".jp2", "jp2data"},
      {"CMYK is raw, its size counted with four components",
       stream({{"Filter", nm("Fl")}}, zlib_compress(std::string(16, 'c'))),
       8,
       {"DeviceCMYK"},
       ".bin",
       std::string(16, 'c')},
      {"Indexed over RGB is raw index bytes",
       stream({}, std::string("\x00\x01\x02\x03", 4)),
       8,
       {"Indexed", "DeviceRGB"},
       ".bin",
       std::string("\x00\x01\x02\x03", 4)},
      {"Separation is raw, not an inverted grey", stream({}, "abcd"), 8, {"Separation", "DeviceGray"}, ".bin", "abcd"},
      {"1-bit Indexed is raw", stream({}, "\x80\x80"), 1, {"Indexed", "DeviceRGB"}, ".bin", "\x80\x80"},
      {"abbreviations in any case decode",
       stream({{"Filter", PdfArray{nm("ahx"), nm("fL")}}},
              [&] {
                std::string h;
                // Writes each byte as two hex digits, high half first. The loop variable is
                // unsigned so that the shift cannot give a negative index for bytes of 0x80 and
                // above. The closing > marks the end of the hex data.
                for (unsigned char c : z) h += "0123456789abcdef"[c >> 4], h += "0123456789abcdef"[c & 15];
                return h + ">";
              }()),
       8,
       {"rgb"},
       ".bmp",
       ""},
      {"JBIG2 alone is no filter name", stream({{"Filter", nm("JBIG2")}}, "raw"), 8, {"Lab"}, ".bin", "raw"},
      {"CCITT-coded bilevel stays encoded: raw, not a BMP",
       stream({{"Filter", nm("CCITTFaxDecode")}}, "fax"),
       1,
       {"DeviceGray"},
       ".bin",
       "fax"},
      {"family from the stream when no names are given",
       stream({{"ColorSpace", nm("DeviceRGB")}}, rgb12),
       8,
       {},
       ".bmp",
       ""},
      {"unknown filter passes its data on",
       stream({{"Filter", nm("CCITTFaxDecode")}}, "fax"),
       2,
       {"DeviceGray"},
       ".bin",
       "fax"},
  };
  for (Case& c : cases) {
    auto f = run(c.s, 2, 2, c.bits, c.cs);
    ASSERT_TRUE(f.has_value()) << c.what << ": " << f.error().message();
    EXPECT_EQ(fs::path(*f).extension().string(), c.ext) << c.what;
    // Empty content means that only the extension is checked, as in the BMP cases, whose layout
    // other tests cover.
    if (!c.content.empty()) {
      EXPECT_EQ(slurp(dir_ / *f), c.content) << c.what;
    }
  }
}

TEST_F(ImageExport, CalibratedAndIccSpacesAsTheirDeviceSpaces) {
  // Calibrated grey and RGB and ICC profiles of one or three components
  // (by N, else by the profile's Alternate) are written as the BMP of the
  // device space they stand for; other profiles and other depths stay raw.
  const auto icc = [](std::vector<std::pair<std::string, PDFObject>> entries) {
    // The profile stream has no data, so the number of components can only come from the entries
    // of its dictionary.
    return PDFObject(PdfArray{nm("ICCBased"), PDFObject(PDFStream(dict(std::move(entries)), Bytes{}))});
  };
  // What a case tells through names and what it tells through the stream's ColorSpace are kept
  // apart, because export takes both. CalGray, CalRGB and Lab are given by name alone, one ICC
  // case by the stream alone.
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::optional<PDFObject> cs;  // the stream's own ColorSpace
    std::int32_t bits;
    int bmp_bits;          // 0: raw
    std::size_t raw_size;  // a raw file's bytes: what the 2 x 2 image needs, all 64 when unknown
  } cases[] = {
      {"CalGray", {"CalGray"}, std::nullopt, 8, 8, 0},
      {"CalRGB", {"CalRGB"}, std::nullopt, 8, 24, 0},
      {"ICC grey", {"ICCBased"}, icc({{"N", PDFObject(1)}}), 8, 8, 0},
      {"ICC RGB", {"ICCBased"}, icc({{"N", PDFObject(3)}}), 8, 24, 0},
      {"ICC RGB named only by the stream", {}, icc({{"N", PDFObject(3)}}), 8, 24, 0},
      {"ICC bilevel grey", {"ICCBased"}, icc({{"N", PDFObject(1)}}), 1, 1, 0},
      {"ICC without N, Alternate RGB", {"ICCBased"}, icc({{"Alternate", nm("DeviceRGB")}}), 8, 24, 0},
      {"ICC with a bad N, Alternate CalGray array",
       {"ICCBased"},
       icc({{"N", PDFObject(0)}, {"Alternate", PDFObject(PdfArray{nm("CalGray"), PDFObject(PdfDict{})})}}),
       8,
       8,
       0},
      {"ICC CMYK", {"ICCBased"}, icc({{"N", PDFObject(4)}}), 8, 0, 16},
      {"ICC without N or Alternate", {"ICCBased"}, icc({}), 8, 0, 64},
      {"ICC profile by reference, no document",
       {"ICCBased"},
       PDFObject(PdfArray{nm("ICCBased"), PDFObject(PDFObjRef{7, 0})}),
       8,
       0,
       64},
      {"ICC RGB of 16 bits", {"ICCBased"}, icc({{"N", PDFObject(3)}}), 16, 0, 24},
      {"CalRGB of 4 bits", {"CalRGB"}, std::nullopt, 4, 0, 6},
      {"Lab", {"Lab"}, std::nullopt, 8, 0, 12},
  };
  for (Case& c : cases) {
    std::vector<std::pair<std::string, PDFObject>> entries;
    if (c.cs) entries.emplace_back("ColorSpace", *c.cs);
    // 64 bytes are more than any case with a known component count needs; the largest, 16-bit RGB,
    // takes 2 * 2 * 6 = 24. A raw file of 64 bytes therefore shows that no size was worked out.
    // For 4-bit CalRGB a row is 24 bits, or 3 bytes, so 6 bytes are kept.
    const std::string samples(64, '\x5a');
    auto f = run(stream(std::move(entries), samples), 2, 2, c.bits, c.names);
    ASSERT_TRUE(f.has_value()) << c.what << ": " << f.error().message();
    if (c.bmp_bits == 0) {
      EXPECT_EQ(fs::path(*f).extension(), ".bin") << c.what;
      EXPECT_EQ(slurp(dir_ / *f), samples.substr(0, c.raw_size)) << c.what;
      continue;
    }
    EXPECT_EQ(fs::path(*f).extension(), ".bmp") << c.what;
    const std::string b = slurp(dir_ / *f);
    // Stops before the header fields are read, because a shorter file would put the offsets below
    // outside the string.
    ASSERT_GE(b.size(), 54u) << c.what;
    EXPECT_EQ(b.substr(0, 2), "BM") << c.what;
    EXPECT_EQ(static_cast<int>(b[28]), c.bmp_bits) << c.what;
    EXPECT_EQ(le32(b, 18), 2u) << c.what;  // width
  }
}

// Samples past the image's size are dropped: decoding stops at the size
// (plus a byte per predictor row), so a tail is neither written nor
// decoded, and damage in it goes unseen. What is not samples (the data a
// codec or a filter passed on still has to decode, a layer below the last)
// is bounded as any stream is, not by the samples' size.
TEST_F(ImageExport, SamplesCutAtTheSizeCompressedLayersNot) {
  const std::string rgb12 = "abcdefghijkl";  // 2 x 2 RGB
  // At 202 bytes this is far longer than the samples of any 2 x 2 image below, so a layer wrongly
  // cut to the sample size would lose part of it.
  const std::string jpeg = "\xff\xd8" + std::string(200, 'j');
  // The samples and a tail in one block, then a block of a type that does
  // not exist.
  const std::string damaged_tail = [&] {
    z_stream zs{};
    deflateInit(&zs, 6);
    std::string in = rgb12 + std::string(100, '!');
    char buf[512];
    zs.next_in = reinterpret_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    // A full flush ends the block on a byte boundary, so the bytes appended below are read as the
    // header of the next block. The stream is never finished and has no checksum, so only a
    // decoder that stops at the sample size gets through it without an error.
    deflate(&zs, Z_FULL_FLUSH);
    deflateEnd(&zs);
    return std::string(buf, sizeof buf - zs.avail_out) + "\xff\xff";
  }();
  // Six columns of the default one 8-bit component make rows of 6 bytes, which is one row of the
  // 2-pixel RGB image. Each row in the data has a type byte before it, so the decoder must read 14
  // bytes to yield 12 samples.
  const PdfDict png = dict({{"Predictor", PDFObject(12)}, {"Columns", PDFObject(6)}});
  const std::string png_rows = std::string("\x00", 1) + "abcdef" + std::string("\x00", 1) + "ghijkl";
  const std::string rgb_bmp("ihglkj\0\0cbafed\0\0", 16);  // BGR rows, bottom-up, padded to 8
  const std::string lzw_samples = [] {
    const std::string text = "abcdefgh-tail";
    const Bytes enc = testing::lzw_encode(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 1);
    return std::string(enc.begin(), enc.end());
  }();
  // The height is 2 in every case. 4-bit grey of width 3 takes 12 bits, so 2 bytes a row and 4 of
  // the 5 bytes given. 16-bit RGB of width 1 takes 6 bytes a row, so 12 of 19. In the RunLength
  // case 0x05 copies 6 bytes and 0xf9 repeats z 257 - 249 = 8 times, and the limit of 8 falls
  // inside that run.
  struct Case {
    const char* what;
    PDFStream s;
    std::int32_t width, bits;
    std::vector<std::string> cs;
    std::string ext;
    std::string content;  // the file, or for a BMP its pixel rows (bottom-up)
  } cases[] = {
      {"one trailing byte after Flate samples",
       stream({{"Filter", nm("FlateDecode")}}, zlib_compress(rgb12 + "\n")),
       2,
       8,
       {"Lab"},
       ".bin",
       rgb12},
      {"a long tail after Flate samples",
       stream({{"Filter", nm("FlateDecode")}}, zlib_compress(rgb12 + std::string(100000, 'x'))),
       1,
       8,
       {"DeviceCMYK"},
       ".bin",
       rgb12.substr(0, 8)},
      {"damage past the samples is not reached",
       stream({{"Filter", nm("FlateDecode")}}, damaged_tail),
       2,
       8,
       {"DeviceRGB"},
       ".bmp",
       rgb_bmp},
      {"unfiltered samples with a tail", stream({}, rgb12 + "tail"), 2, 8, {"Lab"}, ".bin", rgb12},
      {"4-bit grey counts its own width",
       stream({{"Filter", nm("Fl")}}, zlib_compress("ABCDE")),
       3,
       4,
       {"G"},
       ".bin",
       "ABCD"},
      {"16-bit RGB counts its own width",
       stream({{"Filter", nm("Fl")}}, zlib_compress(std::string(18, 's') + "t")),
       1,
       16,
       {"DeviceRGB"},
       ".bin",
       std::string(12, 's')},
      {"PNG rows with a trailing row",
       stream({{"Filter", nm("FlateDecode")}, {"DecodeParms", PDFObject(png)}},
              zlib_compress(png_rows + std::string("\x00", 1) + "mnopqr")),
       2,
       8,
       {"Lab"},
       ".bin",
       rgb12},
      {"LZW samples with a tail",
       stream({{"Filter", nm("LZWDecode")}}, lzw_samples),
       1,
       8,
       {"DeviceCMYK"},
       ".bin",
       "abcdefgh"},
      {"RunLength samples with a tail",
       stream({{"Filter", nm("RL")}}, std::string("\x05"
                                                  "abcdef\xf9"
                                                  "z\x80",
                                                  10)),
       1,
       8,
       {"DeviceCMYK"},
       ".bin",
       "abcdefzz"},
      {"Flate over a JPEG longer than the samples",
       stream({{"Filter", PdfArray{nm("FlateDecode"), nm("DCTDecode")}}}, zlib_compress(jpeg)),
       2,
       8,
       {"DeviceGray"},
       ".jpg",
       jpeg},
      {"Flate over a JPEG 2000 longer than the samples",
       stream({{"Filter", PdfArray{nm("FlateDecode"), nm("JPXDecode")}}}, zlib_compress("jp2" + jpeg)),
       2,
       8,
       {"DeviceRGB"},
       ".jp2",
       "jp2" + jpeg},
      {"Flate over fax data longer than the samples",
       stream({{"Filter", PdfArray{nm("FlateDecode"), nm("CCITTFaxDecode")}}}, zlib_compress(jpeg)),
       2,
       1,
       {"DeviceGray"},
       ".bin",
       jpeg},
      {"a hex layer longer than the samples it holds",
       stream({{"Filter", PdfArray{nm("ASCIIHexDecode"), nm("FlateDecode")}}},
              testing::ahx_encode(zlib_compress(rgb12))),
       2,
       8,
       {"DeviceRGB"},
       ".bmp",
       rgb_bmp},
  };
  for (Case& c : cases) {
    // Starts with values other than zero, so the check that need is 0 shows that the export resets
    // the report itself when nothing is missing.
    ShortSamples short_samples{1, 2};
    auto f = writer_->export_image("Im1", c.s, c.width, 2, c.bits, c.cs, &short_samples);
    ASSERT_TRUE(f.has_value()) << c.what << ": " << f.error().message();
    EXPECT_EQ(fs::path(*f).extension(), c.ext) << c.what;
    EXPECT_EQ(short_samples.need, 0u) << c.what;
    std::string got = slurp(dir_ / *f);
    // Only the pixel rows are compared for a BMP, so the header is dropped by the data offset
    // stored in the file.
    if (c.ext == ".bmp") got = got.substr(le32(got, 10));
    EXPECT_EQ(got, c.content) << c.what;
  }
  // Damage within the samples still fails, and nothing is written.
  const std::size_t written = files();
  // The data begins with a valid zlib header, but its first block already has the type that does
  // not exist, so decoding fails before the 12 samples are there.
  auto f = run(stream({{"Filter", nm("FlateDecode")}}, "\x78\x9c\xff\xff\xff\xff"), 2, 2, 8, {"DeviceRGB"});
  ASSERT_FALSE(f.has_value());
  // Searching backwards from position 0 can only match at the very start, which makes this a test
  // for a prefix. The rest of the message is left open.
  EXPECT_EQ(f.error().text().rfind("FlateDecode error: ", 0), 0u) << f.error().message();
  // A layer that no image size bounds stops at the decode limit of any stream.
  f = run(stream({{"Filter", PdfArray{nm("FlateDecode"), nm("DCTDecode")}}},
                 testing::zlib_zeros(kMaxDecodedStreamBytes + 1)),
          2, 2, 8, {"DeviceGray"});
  // The Flate layer lies below DCT, so its output is not samples and the 2 x 2 size does not limit
  // it. One byte more than kMaxDecodedStreamBytes is enough to make the export fail.
  ASSERT_FALSE(f.has_value());
  EXPECT_NE(f.error().text().find(" > " + std::to_string(kMaxDecodedStreamBytes) + ")"), std::string::npos)
      << f.error().message();
  // Covers both failures above: neither the damaged stream nor the oversized one left a file
  // behind.
  EXPECT_EQ(files(), written);

  // 20000 x 20000 RGB (1.2e9 bytes expected) with Flate is written raw;
  // with DCT it is passed through, its decoding capped.
  const std::string z = zlib_compress("not really an image");
  f = run(stream({{"Filter", nm("FlateDecode")}}, z), 20000, 20000, 8, {"DeviceRGB"});
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(fs::path(*f).extension(), ".bin");
  // The file equals z itself, so the Flate layer was not undone. In the DCT chain below, the same
  // bytes do come out decompressed.
  EXPECT_EQ(slurp(dir_ / *f), z);
  f = run(stream({{"Filter", PdfArray{nm("FlateDecode"), nm("DCTDecode")}}}, z), 20000, 20000, 8, {"DeviceRGB"});
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(slurp(dir_ / *f), "not really an image");
  EXPECT_EQ(files(), written + 2);
}

TEST_F(ImageExport, ComponentCountFromFamily) {
  // 8-bit images in spaces whose count the family or its parameters give;
  // the cap follows, so exactly the expected samples pass.
  PdfDict icc_dict = dict({{"N", PDFObject(4)}});
  PDFStream icc(icc_dict, Bytes{});
  struct Case {
    const char* what;
    PDFObject cs;
    std::vector<std::string> names;
    std::size_t components;
  } cases[] = {
      {"ICCBased with N 4", PDFObject(PdfArray{nm("ICCBased"), PDFObject(icc)}), {"ICCBased"}, 4},
      {"Lab", PDFObject(PdfArray{nm("Lab"), PDFObject(PdfDict{})}), {"Lab"}, 3},
      {"DeviceN of two",
       PDFObject(PdfArray{nm("DeviceN"), PdfArray{nm("a"), nm("b")}, nm("DeviceGray")}),
       {"DeviceN", "DeviceGray"},
       2},
      {"Separation",
       PDFObject(PdfArray{nm("Separation"), nm("Spot"), nm("DeviceCMYK")}),
       {"Separation", "DeviceCMYK"},
       1},
  };
  for (Case& c : cases) {
    // One byte per component for 4 x 3 pixels: 48 bytes for the ICC profile, 36 for Lab, 24 for
    // the DeviceN of two names and 12 for Separation. A count taken too low would cut this file
    // short, while one too high or unknown would let the extra byte of the second run through.
    const std::string samples(4 * 3 * c.components, 's');
    auto ok =
        run(stream({{"Filter", nm("FlateDecode")}, {"ColorSpace", c.cs}}, zlib_compress(samples)), 4, 3, 8, c.names);
    ASSERT_TRUE(ok.has_value()) << c.what << ": " << ok.error().message();
    EXPECT_EQ(slurp(dir_ / *ok), samples) << c.what;
    // A byte more is dropped: exactly the expected samples are written.
    auto over = run(stream({{"Filter", nm("FlateDecode")}, {"ColorSpace", c.cs}}, zlib_compress(samples + "!")), 4, 3,
                    8, c.names);
    ASSERT_TRUE(over.has_value()) << c.what << ": " << over.error().message();
    EXPECT_EQ(slurp(dir_ / *over), samples) << c.what;
  }
}

TEST_F(ImageExport, ChainErrorsAndPredictors) {
  // PNG row types run from 0 to 4, so 5 is refused. With 10 columns of 1 bit a row is 2 bytes
  // after its type byte. Row 01 01 of type 1 adds the byte to the left and gives 01 02; row 01 01
  // of type 2 adds the row above and gives 02 03. The last two bytes are no full row and are
  // dropped.
  struct Case {
    const char* what;
    PDFStream s;
    std::string message;  // prefix of the error, or empty for success
    // The TIFF predictor adds the same colour of the pixel to the left: 0a 14 1e followed by 01 02
    // 03 gives 0b 16 21 for the second pixel.
    std::string content;
  } cases[] = {
      {"corrupt Flate", stream({{"Filter", nm("FlateDecode")}}, "\x78\x9c\xff\xff\xff\xff"), "FlateDecode error: ", ""},
      {"PNG row type 5",
       stream({{"Filter", nm("FlateDecode")},
               {"DecodeParms", dict({{"Predictor", PDFObject(10)}, {"Columns", PDFObject(2)}})}},
              zlib_compress(std::string("\x05"
                                        "ab",
                                        3))),
       "invalid PNG predictor", ""},
      {"PNG rows wider than the data",
       stream({{"Filter", nm("FlateDecode")},
               {"DecodeParms", dict({{"Predictor", PDFObject(12)}, {"Columns", PDFObject(std::int64_t{1} << 40)}})}},
              zlib_compress(std::string("\x02"
                                        "abcdef",
                                        7))),
       "PNG predictor rows longer than the data", ""},
      {"PNG trailing partial row dropped; BitsPerComponent 1 rows of 2 bytes",
       stream({{"Filter", nm("FlateDecode")},
               {"DecodeParms",
                dict({{"Predictor", PDFObject(15)}, {"Columns", PDFObject(10)}, {"BitsPerComponent", PDFObject(1)}})}},
              zlib_compress(std::string("\x01\x01\x01"
                                        "\x02\x01\x01"
                                        "\x02\x01",
                                        8))),
       "", std::string("\x01\x02\x02\x03", 4)},
      {"TIFF predictor, 3 colours",
       stream(
           {{"Filter", nm("FlateDecode")},
            {"DecodeParms", dict({{"Predictor", PDFObject(2)}, {"Colors", PDFObject(3)}, {"Columns", PDFObject(2)}})}},
           zlib_compress(std::string("\x0a\x14\x1e\x01\x02\x03", 6))),
       "", std::string("\x0a\x14\x1e\x0b\x16\x21", 6)},
      {"one DecodeParms for two filters: the predictor after each",
       stream({{"Filter", PdfArray{nm("ASCIIHexDecode"), nm("ASCIIHexDecode")}},
               {"DecodeParms", dict({{"Predictor", PDFObject(2)}, {"Columns", PDFObject(2)}})}},
              // 31 01 32 02 -> TIFF "1224" -> 12 24 -> TIFF 12 36
              "31013202>"),
       "", "\x12\x36"},
  };
  for (Case& c : cases) {
    // No width or height is given, so no sample size limits the chain and the file holds
    // everything the filters and predictors put out.
    auto f = run(c.s, std::nullopt, std::nullopt, 8, {});
    if (c.message.empty()) {
      ASSERT_TRUE(f.has_value()) << c.what << ": " << f.error().message();
      if (!c.content.empty()) {
        EXPECT_EQ(slurp(dir_ / *f), c.content) << c.what;
      }
    } else {
      ASSERT_FALSE(f.has_value()) << c.what;
      EXPECT_EQ(f.error().text().rfind(c.message, 0), 0u) << c.what << ": " << f.error().message();
    }
  }
}

TEST_F(ImageExport, NamesAndNumbering) {
  // Each character outside the plain set becomes one underscore: the two bytes of the accented
  // letter give a single one, while the six dots and slashes of ../../ give six, so runs are not
  // merged. A zero byte is replaced too and does not end the name. An empty name becomes image,
  // and a long one is cut to kMaxImageFileStem.
  struct Case {
    std::string name;
    std::string stem;
  } cases[] = {
      {"Im 1/\xc3\xa9", "Im_1__"},
      {"", "image"},
      {"../../etc/passwd", "______etc_passwd"},
      {std::string("a\0b", 3), "a_b"},
      {std::string(1000, 'n'), std::string(kMaxImageFileStem, 'n')},
  };
  // seq() is the last number taken, so the next file gets one more. The count belongs to the
  // writer and not to the name, which is why it rises by one here although every stem differs.
  std::uint32_t seq = writer_->seq();
  for (const Case& c : cases) {
    auto f = writer_->write_and_return_filename(c.name, ".bin", as_bytes("x"));
    ASSERT_TRUE(f.has_value()) << f.error().message();
    EXPECT_EQ(*f, c.stem + "_" + std::to_string(++seq) + ".bin");
    EXPECT_TRUE(fs::exists(dir_ / *f));
  }
  EXPECT_EQ(files(), std::size(cases));  // nothing landed outside
}

// Names already taken in the folder, by a user's file, a symbolic link and
// a FIFO (whose open for writing would wait for a reader), are stepped
// over untouched; the numbers go on from there.
TEST_F(ImageExport, TakenNamesAreSteppedOver) {
  const fs::path target = dir_ / "target.txt";
  { std::ofstream(target) << "keep"; }
  { std::ofstream(dir_ / "Im1_1.bin") << "mine"; }
  // Opening this name for writing in the usual way would follow the link and overwrite target.txt,
  // so the content of the target is compared further down.
  fs::create_symlink(target, dir_ / "Im1_2.bin");
  ASSERT_EQ(::mkfifo((dir_ / "Im1_3.bin").c_str(), 0600), 0);
  auto f = run(stream({}, "data"), std::nullopt, std::nullopt, 8, {});
  ASSERT_TRUE(f.has_value()) << f.error().message();
  // Numbers 1 to 3 are taken by the file, the link and the FIFO, which leaves 4 as the first free
  // one.
  EXPECT_EQ(*f, "Im1_4.bin");
  EXPECT_EQ(slurp(dir_ / *f), "data");
  EXPECT_EQ(slurp(dir_ / "Im1_1.bin"), "mine");
  EXPECT_EQ(slurp(target), "keep");
  EXPECT_TRUE(fs::is_symlink(dir_ / "Im1_2.bin"));
  EXPECT_TRUE(fs::is_fifo(dir_ / "Im1_3.bin"));
  // BMP files take the same way; a free name is used at once.
  { std::ofstream(dir_ / "Im1_5.bmp") << "mine"; }
  f = run(stream({}, "abc"), 3, 1, 8, {"G"});
  ASSERT_TRUE(f.has_value()) << f.error().message();
  EXPECT_EQ(*f, "Im1_6.bmp");
  EXPECT_EQ(slurp(dir_ / "Im1_5.bmp"), "mine");
  // Im1_5.bin and Im1_6.bin are both free, yet the name gets 7: the number runs on across
  // extensions and does not go back to fill gaps.
  EXPECT_EQ(*run(stream({}, "x"), std::nullopt, std::nullopt, 8, {}), "Im1_7.bin");
  // The target, the file, link and FIFO made here, the two .bin exports, the user's BMP and the
  // exported BMP.
  EXPECT_EQ(files(), 8u);
}

// Samples short of the declared size are padded to at most twice the bytes
// there plus one row: the BMP keeps its width and is cut in height. The
// export tells the bytes there and the bytes needed.
TEST_F(ImageExport, ShortSamplesArePaddedBoundedly) {
  // The height in the file is the smaller of the declared height and 2 * data / row + 1, rounded
  // down, where row is the unpadded source row. For 7 bytes of 2-pixel RGB that is 14 / 6 + 1 = 3
  // rows. The bytes needed are also counted in source rows, so 10 of them make 60 and not 80.
  struct Case {
    std::int32_t width, height, bits;
    std::string family;
    std::size_t data;
    std::uint32_t rows;     // height in the file
    std::size_t row_bytes;  // stride
    std::uint64_t need;     // told as short of this size (0: whole)
  } cases[] = {
      {16384, 16384, 8, "DeviceGray", 10, 1, 16384, 268435456},  // 10 bytes declared as 256 MiB
      {16384, 16384, 8, "DeviceGray", 0, 1, 16384, 268435456},
      {4, 100, 8, "DeviceGray", 10, 6, 4, 400},  // 20 bytes padded: 5 rows, plus one
      {2, 10, 8, "DeviceRGB", 7, 3, 8, 60},      // rows of 6 bytes
      {10, 50, 1, "DeviceGray", 2, 3, 4, 100},   // rows of 2 bytes
      {4, 3, 8, "DeviceGray", 12, 3, 4, 0},      // complete: as declared
      {4, 3, 8, "DeviceGray", 5, 3, 4, 12},      // 2 * 5 / 4 + 1 = 3 rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " with " + std::to_string(c.data));
    ShortSamples short_samples;
    const std::vector<std::string> cs = {c.family};
    auto f = writer_->export_image("Im1", stream({}, std::string(c.data, '\x7f')), c.width, c.height, c.bits, cs,
                                   &short_samples);
    ASSERT_TRUE(f.has_value()) << f.error().message();
    EXPECT_EQ(short_samples.need, c.need);
    // For complete samples both values are 0; have does not then tell the length of the data.
    EXPECT_EQ(short_samples.have, c.need == 0 ? 0 : c.data);
    const std::string b = slurp(dir_ / *f);
    ASSERT_GE(b.size(), 54u);
    EXPECT_EQ(le32(b, 18), static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(le32(b, 22), c.rows);
    // Everything after the data offset must be exactly the rows that the header declares, so the
    // header and the pixels are cut to the same height.
    EXPECT_EQ(b.size() - le32(b, 10), c.rows * c.row_bytes);
  }
}

// A row wider than the writer's pieces is written in pieces of whole
// pixels, each turned to B, G, R.
TEST_F(ImageExport, WideRowsInPieces) {
  // A row is 2100003 bytes, one short of a multiple of four, so each row also ends with one byte
  // of padding.
  const std::int32_t width = 700001;  // 2.1 MB a row
  std::string data(static_cast<std::size_t>(width) * 3 * 2, '\0');
  // The pattern repeats every 251 bytes, which is no multiple of the 3-byte pixel, so a piece that
  // is lost, shifted or split inside a pixel changes the result.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  auto f = run(stream({}, data), width, 2, 8, {"DeviceRGB"});
  ASSERT_TRUE(f.has_value()) << f.error().message();
  const std::string b = slurp(dir_ / *f);
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  const std::size_t stride = (row + 3) / 4 * 4;
  ASSERT_EQ(b.size(), 54 + 2 * stride);
  std::string expected;
  for (std::size_t y : {std::size_t{1}, std::size_t{0}}) {  // bottom-up
    for (std::size_t x = 0; x < row; x += 3) {
      expected += data[y * row + x + 2];
      expected += data[y * row + x + 1];
      expected += data[y * row + x];
    }
    expected.append(stride - row, '\0');
  }
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of over 4 MB.
  EXPECT_TRUE(b.substr(54) == expected);
}

// Past its budget a writer writes no further file, small ones included,
// and takes no number for them.
TEST_F(ImageExport, OutputBudget) {
  // The first file takes 1082 bytes and leaves 918. A second of the same size would reach 2164 and
  // is refused.
  writer_->set_output_budget(2000);
  auto f = run(stream({}, "abc"), 3, 1, 8, {"G"});  // 1082 bytes
  ASSERT_TRUE(f.has_value());
  EXPECT_FALSE(writer_->budget_spent());
  f = run(stream({}, "abc"), 3, 1, 8, {"G"});
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().kind(), ErrorKind::Io);
  // It is the refusal that marks the budget as spent. From then on even the one-byte file below is
  // refused, although it would fit in the 918 bytes left.
  EXPECT_TRUE(writer_->budget_spent());
  EXPECT_FALSE(run(stream({}, "x"), std::nullopt, std::nullopt, 8, {}).has_value());
  // The refused files add neither bytes nor numbers, so both counters still stand where the first
  // file left them.
  EXPECT_EQ(writer_->bytes_written(), 1082u);
  EXPECT_EQ(writer_->seq(), 1u);
  EXPECT_EQ(files(), 1u);
}

TEST(ImageWriterCreate, NestedEmptyAndBelowAFile) {
  const fs::path base = fs::temp_directory_path() / ("marlven-create-" + std::to_string(::getpid()));
  fs::remove_all(base);
  EXPECT_TRUE(ImageWriter::create(base / "a" / "b" / "c").has_value());
  EXPECT_TRUE(fs::is_directory(base / "a" / "b" / "c"));
  // A folder that already exists is accepted, and the folders inside it do not matter.
  EXPECT_TRUE(ImageWriter::create(base / "a").has_value());
  EXPECT_TRUE(ImageWriter::create("").has_value());
  { std::ofstream(base / "file") << "x"; }
  // A regular file stands where a parent folder is needed, so the path cannot be made and the
  // error is of the kind Io.
  auto bad = ImageWriter::create(base / "file" / "sub");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), ErrorKind::Io);
  fs::remove_all(base);
}

// A JBIG2 image: its segments and those of its globals make one file with
// the globals first, closed by end of page and end of file.
TEST_F(ImageExport, Jbig2FileJoinsGlobals) {
  Bytes globals_seg;
  Jbig2Segment sym;
  sym.number = 0;
  sym.flags.seg_type = 0;  // symbol dictionary
  // The length field is set by hand and has to match the number of bytes in raw_data, here and in
  // the page segment.
  sym.data_length = 2;
  sym.raw_data = {0x11, 0x22};
  globals_seg = Jbig2StreamWriter::encode_segment(sym);
  Jbig2Segment page;
  page.number = 1;
  page.flags.seg_type = 48;
  page.page_assoc = 1;
  page.data_length = 1;
  page.raw_data = {0x33};
  const Bytes image_seg = Jbig2StreamWriter::encode_segment(page);

  PDFStream globals(PdfDict{}, Bytes(globals_seg.begin(), globals_seg.end()));
  globals.attrs.set("Filter", nm("FlateDecode"));
  // The two newlines after the segment stand for stray bytes at the end of a globals stream. The
  // segment counts below show that they do not turn into a segment of their own.
  std::string g = std::string(globals_seg.begin(), globals_seg.end()) + "\n\n";
  // The data is replaced by its compressed form to agree with the Filter entry set above. A joined
  // file that holds the plain segment thus proves that the globals were decoded.
  globals.rawdata = SharedBytes::copy_of(as_bytes(zlib_compress(g)));

  const auto parse = [&](const std::string& file) {
    // The 13 bytes are the 8-byte file signature, one byte of flags and a page count of 1 with its
    // high byte first. EXPECT is used because the lambda returns a value, and the fatal ASSERT
    // forms only work in functions that return void.
    EXPECT_EQ(file.substr(0, 13), std::string("\x97JB2\r\n\x1a\n\x01\0\0\0\x01", 13));
    Bytes rest(file.begin() + 13, file.end());
    Jbig2StreamReader r(rest);
    return *r.get_segments();
  };
  // Given directly.
  PDFStream img = stream({{"Filter", nm("JBIG2Decode")}, {"DecodeParms", dict({{"JBIG2Globals", PDFObject(globals)}})}},
                         std::string(image_seg.begin(), image_seg.end()));
  auto f = run(img, 8, 8, 1, {"DeviceGray"});
  ASSERT_TRUE(f.has_value()) << f.error().message();
  EXPECT_EQ(fs::path(*f).extension(), ".jb2");
  auto segs = parse(slurp(dir_ / *f));
  // One segment from the globals, one from the image and the two closing ones that the export
  // adds.
  ASSERT_EQ(segs.size(), 4u);
  EXPECT_EQ(segs[0].raw_data, (Bytes{0x11, 0x22}));
  EXPECT_EQ(segs[1].raw_data, Bytes{0x33});
  EXPECT_EQ(segs[2].flags.seg_type, kJbig2EndOfPage);
  EXPECT_EQ(segs[3].flags.seg_type, kJbig2EndOfFile);

  // By reference and no document: no globals.
  PDFStream by_ref =
      stream({{"Filter", nm("JBIG2Decode")}, {"DecodeParms", dict({{"JBIG2Globals", PDFObject(PDFObjRef{7, 0})}})}},
             std::string(image_seg.begin(), image_seg.end()));
  f = run(by_ref, 8, 8, 1, {"DeviceGray"});
  ASSERT_TRUE(f.has_value());
  // The reference cannot be followed while the writer has no document. The export still succeeds,
  // with the image segment and the two closing ones.
  EXPECT_EQ(parse(slurp(dir_ / *f)).size(), 3u);

  // By reference with the document: the globals are followed.
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  // Object 7 is the one that by_ref names, and it holds the same compressed globals as the direct
  // case.
  b.obj(7, testing::stream_body("/Filter /FlateDecode", zlib_compress(g)));
  const std::string pdf = b.finish();
  auto doc = testing::open_text(pdf);
  ASSERT_TRUE(doc.has_value());
  writer_->set_document(doc->get());
  f = run(by_ref, 8, 8, 1, {"DeviceGray"});
  // The writer outlives doc, which is local to this test, so the pointer is taken back. This comes
  // before the assertion, because a failed ASSERT leaves the function at once and would skip it.
  writer_->set_document(nullptr);
  ASSERT_TRUE(f.has_value());
  segs = parse(slurp(dir_ / *f));
  ASSERT_EQ(segs.size(), 4u);
  EXPECT_EQ(segs[0].raw_data, (Bytes{0x11, 0x22}));

  // Two globals streams are refused.
  PDFStream two = stream({{"Filter", PdfArray{nm("JBIG2Decode"), nm("JBIG2Decode")}},
                          {"DecodeParms", PdfArray{PDFObject(dict({{"JBIG2Globals", PDFObject(globals)}})),
                                                   PDFObject(dict({{"JBIG2Globals", PDFObject(globals)}}))}}},
                         "x");
  // Both filters carry the same globals stream, and that still counts as two: the chain is refused
  // as an invalid argument.
  f = run(two, 8, 8, 1, {});
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().kind(), ErrorKind::InvalidArgument);
}

}  // namespace
}  // namespace marlven
