// Stream decoding (lone FlateDecode, salvage of damaged data, PNG
// predictors, the output bound) and the font-encoding cache.
#include <gtest/gtest.h>

#include <zlib.h>

#include "document/document.hpp"
#include "parser/pdf_parser.hpp"
#include "pdf_builder.hpp"

namespace marlven {
namespace {

using testing::as_string;
using testing::zlib_compress;

PDFDocument::Ptr minimal_doc() {
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog >>");
  b.obj(2, "/FlateDecode");
  b.obj(3, "<< /Predictor 12 /Columns 2 >>");
  auto doc = testing::open_text(b.finish());
  EXPECT_TRUE(doc.has_value());
  return *doc;
}

PDFStream make_stream(const std::string& dict_text, const std::string& data) {
  auto parsed = PDFParser::from_bytes(as_bytes(dict_text)).parse_object();
  EXPECT_TRUE(parsed.has_value());
  return PDFStream(*parsed->if_dict(), Bytes(data.begin(), data.end()));
}

TEST(Decode, WhichFiltersApply) {
  auto doc = minimal_doc();
  const std::string text = "hello, stream";
  const std::string z = zlib_compress(text);
  struct Case {
    const char* dict;
    bool decoded;
  };
  const Case cases[] = {
      {"<< >>", false},
      {"<< /DecodeParms << /Predictor 12 >> >>", false},
      {"<< /Filter /FlateDecode >>", true},
      {"<< /Filter [/FlateDecode] >>", true},
      {"<< /Filter 2 0 R >>", true},
      {"<< /Filter [2 0 R] >>", true},
      {"<< /Filter [/ASCII85Decode /FlateDecode] >>", false},
      {"<< /Filter /Fl >>", false},
      {"<< /Filter 9 0 R >>", false},
      {"<< /Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 5 >> >>", true},
      {"<< /Filter /FlateDecode /DecodeParms [/Null] >>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    auto out = doc->decode_stream(make_stream(c.dict, z));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(as_string(*out), c.decoded ? text : z);
  }
}

TEST(Decode, DamagedFlateIsSalvaged) {
  auto doc = minimal_doc();
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i) + "\n";
  const std::string z = zlib_compress(text);
  const PDFStream flate = make_stream("<< /Filter /FlateDecode >>", "");

  // Truncated in the middle: a prefix of the text comes back.
  auto truncated = doc->apply_filters(Bytes(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(z.size() / 2)), flate);
  ASSERT_TRUE(truncated.has_value());
  EXPECT_GT(truncated->size(), 0u);
  EXPECT_LT(truncated->size(), text.size());
  EXPECT_EQ(as_string(*truncated), text.substr(0, truncated->size()));

  // A wrong checksum: the whole content.
  std::string bad_sum = z;
  bad_sum.back() = static_cast<char>(bad_sum.back() ^ 0x55);
  auto whole = doc->apply_filters(Bytes(bad_sum.begin(), bad_sum.end()), flate);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(as_string(*whole), text);

  // Not zlib data at all: empty.
  auto junk = doc->apply_filters(Bytes{'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'}, flate);
  ASSERT_TRUE(junk.has_value());
  EXPECT_TRUE(junk->empty());
}

TEST(Decode, InflatedSizeIsBounded) {
  // Zeros compress about a thousandfold: a few hundred kilobytes expand
  // past the bound, and the output stops there.
  z_stream zs{};
  ASSERT_EQ(deflateInit(&zs, 1), Z_OK);
  const std::size_t total = kMaxDecodedStreamBytes + (std::size_t{8} << 20);
  std::string zeros(std::size_t{1} << 20, '\0');
  std::string compressed;
  char buf[1 << 16];
  for (std::size_t fed = 0; fed < total; fed += zeros.size()) {
    zs.next_in = reinterpret_cast<Bytef*>(zeros.data());
    zs.avail_in = static_cast<uInt>(zeros.size());
    const int flush = fed + zeros.size() >= total ? Z_FINISH : Z_NO_FLUSH;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      deflate(&zs, flush);
      compressed.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  auto doc = minimal_doc();
  auto out = doc->apply_filters(Bytes(compressed.begin(), compressed.end()),
                                make_stream("<< /Filter /FlateDecode >>", ""));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->size(), kMaxDecodedStreamBytes);
}

TEST(Decode, PngPredictors) {
  auto doc = minimal_doc();
  auto decode = [&](const std::string& parms, const Bytes& rows) {
    const std::string z = zlib_compress(std::string(rows.begin(), rows.end()));
    auto out = doc->decode_stream(make_stream("<< /Filter /FlateDecode /DecodeParms " + parms + " >>", z));
    EXPECT_TRUE(out.has_value());
    return *out;
  };
  // Sub, Up, Average, Paeth, an unknown type, and wrapping arithmetic.
  const Bytes rows = {1, 1, 2, 3, 2, 1, 1, 1, 3, 0, 0, 0, 4, 0, 0, 0, 7, 9, 9, 9, 1, 200, 100, 0};
  EXPECT_EQ(decode("<< /Predictor 15 /Columns 3 >>", rows),
            (Bytes{1, 3, 6, 2, 4, 7, 1, 2, 4, 1, 2, 4, 9, 9, 9, 200, 44, 44}));
  // The same through an indirect DecodeParms array.
  EXPECT_EQ(decode("[<< /Predictor 10 /Columns 3 >>]", rows).size(), 18u);

  // Columns 4 on 11 bytes: two rows, the trailing byte dropped.
  EXPECT_EQ(decode("<< /Predictor 12 /Columns 4 >>", Bytes{0, 1, 2, 3, 4, 2, 1, 1, 1, 1, 9}),
            (Bytes{1, 2, 3, 4, 2, 3, 4, 5}));
  // One bit per pixel, ten columns: rows of two data bytes.
  EXPECT_EQ(decode("<< /Predictor 15 /BitsPerComponent 1 /Colors 1 /Columns 10 >>",
                   Bytes{0, 0xAA, 0xC0, 2, 0x01, 0x01}),
            (Bytes{0xAA, 0xC0, 0xAB, 0xC1}));
  // Two bytes per pixel: the left neighbour is one pixel back.
  EXPECT_EQ(decode("<< /Predictor 11 /Colors 2 /Columns 2 >>", Bytes{1, 1, 2, 3, 4}), (Bytes{1, 2, 4, 6}));

  // Predictors below 10 and unusable parameters leave the inflated bytes.
  const Bytes plain = {1, 2, 3, 4, 5, 6};
  for (const char* parms : {"<< /Predictor 2 /Columns 2 >>", "<< /Predictor 12.0 >>", "<< /Predictor 12 /Columns 0 >>",
                            "<< /Predictor 12 /Colors -3 >>",
                            "<< /Predictor 12 /Colors 4294967296 /BitsPerComponent 4294967296 >>"}) {
    EXPECT_EQ(decode(parms, plain), plain) << parms;
  }
  // Rows longer than the data: no whole row, nothing left.
  EXPECT_TRUE(decode("<< /Predictor 12 /Columns 1000000000000 >>", plain).empty());
}

TEST(FontEncodingCache, BuildsAndShares) {
  auto doc = minimal_doc();
  auto parse = [](const char* text) { return *PDFParser::from_bytes(as_bytes(text)).parse_object(); };

  auto enc = doc->get_or_build_font_encoding(40, parse("<< /Differences [32 /space 300 /x 65 /A (str) 7 0 R] >>"));
  ASSERT_NE(enc, nullptr);
  ASSERT_NE(enc->get(32), nullptr);
  EXPECT_EQ(*enc->get(32), " ");
  EXPECT_EQ(*enc->get(33), "x");
  EXPECT_EQ(*enc->get(65), "A");
  // StandardEncoding underneath: 0x27 is quoteright there.
  ASSERT_NE(enc->get(0x27), nullptr);
  EXPECT_EQ(*enc->get(0x27), "\u2019");
  // The same number gives the same shared map, whatever object is passed.
  EXPECT_EQ(doc->get_or_build_font_encoding(40, parse("/WinAnsiEncoding")), enc);

  auto win = doc->get_or_build_font_encoding(41, parse("/WinAnsiEncoding"));
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(*win->get(0x80), "\u20ac");
  auto mac = doc->get_or_build_font_encoding(42, parse("<< /BaseEncoding /MacRomanEncoding >>"));
  EXPECT_EQ(*mac, EncodingDB::get_encoding("MacRomanEncoding"));

  EXPECT_EQ(doc->get_or_build_font_encoding(43, parse("12")), nullptr);
  // Nothing was cached for 43 by the failed build.
  auto standard = doc->get_or_build_font_encoding(43, parse("/StandardEncoding"));
  ASSERT_NE(standard, nullptr);
  EXPECT_EQ(doc->get_or_build_font_encoding(43, parse("1")), standard);
}

}  // namespace
}  // namespace marlven
