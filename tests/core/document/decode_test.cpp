// Stream decoding (filter chains, salvage of damaged data, PNG predictors,
// the output bound) and the font-encoding cache.
#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>
#include <map>

#include "codec/arcfour.hpp"
#include "codec/hash.hpp"
#include "document/document.hpp"
#include "document/security_constants.hpp"
#include "parser/pdf_parser.hpp"
#include "pdf_builder.hpp"
#include "rc4_fixture.hpp"
#include "support/lzw_encoder.hpp"

namespace marlven {
namespace {

using testing::a85_encode;
using testing::ahx_encode;
using testing::as_string;
using testing::PdfBuilder;
using testing::rl_encode;
using testing::stream_body;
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

// Streams under a filter nobody decodes give no data to the readers of
// decoded bytes, and the document names the filter; so do chains holding
// an image filter, whose data is image export's to decode. A caller that
// hands the bytes on gets them as stored, and hears only of filters
// nobody knows. /Crypt steps are passed over; no filter at all
// (/Filter [] or null) is data as stored. An array element that is not a
// name is a filter nobody knows.
TEST(Decode, WhichFiltersApply) {
  auto doc = minimal_doc();
  const std::string text = "hello, stream";
  const std::string z = zlib_compress(text);
  enum Outcome { Decoded, Stored, LeftOut };
  struct Case {
    const char* dict;
    Outcome outcome;
  };
  const Case cases[] = {
      {"<< >>", Stored},                                                                   // 101
      {"<< /DecodeParms << /Predictor 12 >> >>", Stored},                                  // 102
      {"<< /Filter /FlateDecode >>", Decoded},                                             // 103
      {"<< /Filter [/FlateDecode] >>", Decoded},                                           // 104
      {"<< /Filter 2 0 R >>", Decoded},                                                    // 105
      {"<< /Filter [2 0 R] >>", Decoded},                                                  // 106
      {"<< /Filter [/FlateDecode /DCTDecode] >>", LeftOut},                                // 107
      {"<< /Filter [/FlateDecode /NoSuchDecode] >>", LeftOut},                             // 108
      {"<< /Filter [/FlateDecode 7] >>", LeftOut},                                         // 109
      {"<< /Filter /Fl >>", Decoded},                                                      // 110
      {"<< /Filter [] >>", Stored},                                                        // 111
      {"<< /Filter 9 0 R >>", Stored},                                                     // 112
      {"<< /Filter /FlateDecode /DecodeParms << /Predictor 1 /Columns 5 >> >>", Decoded},  // 113
      {"<< /Filter /FlateDecode /DecodeParms [/Null] >>", Decoded},                        // 114
      {"<< /Filter /BrotliDecode >>", LeftOut},                                            // 115
      {"<< /Filter [/BrotliDecode /FlateDecode] >>", LeftOut},                             // 116
      {"<< /Filter [/Crypt] >>", Stored},                                                  // 117
      {"<< /Filter /JBIG2Decode >>", LeftOut},                                             // 118
      {"<< /Filter [/Crypt /FlateDecode] /DecodeParms [null null] >>", Decoded},           // 119
      {"<< /Filter [/DCTDecode /BrotliDecode] >>", LeftOut},                               // 120
  };
  std::uint32_t objid = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    PDFStream stream = make_stream(c.dict, z);
    stream.file_objid = ++objid;
    auto out = doc->decode_stream(stream);
    if (c.outcome == LeftOut) {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error().reason(), ErrorReason::FilterNotDecoded);
    } else {
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(as_string(*out), c.outcome == Decoded ? text : z);
    }
  }
  EXPECT_EQ(
      doc->stream_notices(),
      (std::vector<std::string>{"streams 107, 120: filter /DCTDecode is not supported; their data is left out",
                                "stream 108: filter /NoSuchDecode is not supported; its data is left out",
                                "streams 115, 116: filter /BrotliDecode is not supported; their data is left "
                                "out",
                                "stream 118: filter /JBIG2Decode is not supported; its data is left out",
                                "stream 109: a filter that is not a name is not supported; its data is left out"}));

  // Handed on whole, the data is as stored where it is not decoded.
  auto kept = minimal_doc();
  objid = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    PDFStream stream = make_stream(c.dict, z);
    stream.file_objid = ++objid;
    auto out = kept->stream_data_whole(stream);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(as_string(*out), c.outcome == Decoded ? text : z);
  }
  EXPECT_EQ(
      kept->stream_notices(),
      (std::vector<std::string>{"stream 108: filter /NoSuchDecode is not supported; its data is left out",
                                "streams 115, 116, 120: filter /BrotliDecode is not supported; their data is "
                                "left out",
                                "stream 109: a filter that is not a name is not supported; its data is left out"}));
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

  // A wrong checksum, or data that stops before the checksum's last byte:
  // the whole content, in one pass.
  std::string bad_sum = z;
  bad_sum.back() = static_cast<char>(bad_sum.back() ^ 0x55);
  for (const std::string& damaged : {bad_sum, z.substr(0, z.size() - 1), z.substr(0, z.size() - 4)}) {
    const std::uint64_t passes = doc->inflate_passes();
    auto whole = doc->apply_filters(Bytes(damaged.begin(), damaged.end()), flate);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(as_string(*whole), text);
    EXPECT_EQ(doc->inflate_passes(), passes + 1);
  }

  // Damage inside the data: the salvage pass keeps what comes before it.
  std::string broken = z;
  broken[z.size() / 2] = static_cast<char>(broken[z.size() / 2] ^ 0xFF);
  broken[z.size() / 2 + 1] = static_cast<char>(broken[z.size() / 2 + 1] ^ 0xFF);
  auto salvaged = doc->apply_filters(Bytes(broken.begin(), broken.end()), flate);
  ASSERT_TRUE(salvaged.has_value());
  EXPECT_LT(salvaged->size(), text.size());
  EXPECT_EQ(as_string(*salvaged), text.substr(0, salvaged->size()));

  // Not zlib data at all: empty.
  auto junk = doc->apply_filters(Bytes{'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'}, flate);
  ASSERT_TRUE(junk.has_value());
  EXPECT_TRUE(junk->empty());
}

TEST(Decode, InflatedSizeIsBounded) {
  // Zeros compress about a thousandfold: a few hundred kilobytes expand
  // past the bound, and the output stops there.
  const std::string compressed = testing::zlib_zeros(kMaxDecodedStreamBytes + (std::size_t{8} << 20));
  auto doc = minimal_doc();
  auto out =
      doc->apply_filters(Bytes(compressed.begin(), compressed.end()), make_stream("<< /Filter /FlateDecode >>", ""));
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
  EXPECT_EQ(
      decode("<< /Predictor 15 /BitsPerComponent 1 /Colors 1 /Columns 10 >>", Bytes{0, 0xAA, 0xC0, 2, 0x01, 0x01}),
      (Bytes{0xAA, 0xC0, 0xAB, 0xC1}));
  // Two bytes per pixel: the left neighbour is one pixel back.
  EXPECT_EQ(decode("<< /Predictor 11 /Colors 2 /Columns 2 >>", Bytes{1, 1, 2, 3, 4}), (Bytes{1, 2, 4, 6}));

  // Predictors below 10 other than 2 and unusable parameters leave the
  // inflated bytes.
  const Bytes plain = {1, 2, 3, 4, 5, 6};
  for (const char* parms : {"<< /Predictor 1 /Columns 2 >>", "<< /Predictor 3 /Columns 2 >>", "<< /Predictor 12.0 >>",
                            "<< /Predictor 2.0 /Columns 2 >>", "<< /Predictor 2 /Columns 2 /BitsPerComponent 16 >>",
                            "<< /Predictor 12 /Columns 0 >>", "<< /Predictor 12 /Colors -3 >>",
                            "<< /Predictor 12 /Colors 4294967296 /BitsPerComponent 4294967296 >>"}) {
    EXPECT_EQ(decode(parms, plain), plain) << parms;
  }
  // Rows longer than the data: no whole row, nothing left.
  EXPECT_TRUE(decode("<< /Predictor 12 /Columns 1000000000000 >>", plain).empty());
  // The TIFF predictor: each byte adds the one a pixel before it in its row.
  EXPECT_EQ(decode("<< /Predictor 2 /Columns 3 >>", plain), (Bytes{1, 3, 6, 4, 9, 15}));
  EXPECT_EQ(decode("[<< /Predictor 2 /Colors 2 /Columns 3 >>]", plain), (Bytes{1, 2, 4, 6, 9, 12}));
}

std::string lzw_encode_text(const std::string& in, int early) {
  const Bytes enc = testing::lzw_encode(as_bytes(in), early);
  return std::string(enc.begin(), enc.end());
}

// TIFF predictor rows of `colors` * `columns` bytes: each byte less the one
// a pixel before it in its row.
std::string tiff_encode(const std::string& in, std::size_t colors, std::size_t columns) {
  std::string out = in;
  const std::size_t row = colors * columns;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (i % row >= colors) out[i] = static_cast<char>(in[i] - in[i - colors]);
  }
  return out;
}

// PNG "Up" rows of `columns` bytes; the input is a whole number of rows.
std::string png_up_encode(const std::string& in, std::size_t columns) {
  std::string out;
  for (std::size_t r = 0; r * columns < in.size(); ++r) {
    out += '\x02';
    for (std::size_t i = 0; i < columns; ++i) {
      const auto cur = static_cast<unsigned char>(in[r * columns + i]);
      const unsigned up = r == 0 ? 0u : static_cast<unsigned char>(in[(r - 1) * columns + i]);
      out += static_cast<char>((cur - up) & 0xFF);
    }
  }
  return out;
}

TEST(FilterChains, PageContentUnderEachChain) {
  // Page content of 128 * 40 bytes: whole rows for the predictor cases.
  std::string content;
  for (int i = 0; i < 40; ++i) {
    std::string line =
        "BT /F1 12 Tf 72 " + std::to_string(700 - i * 14) + " Td (Line " + std::to_string(i) + " of the page) Tj ET";
    line.resize(127, ' ');
    content += line + "\n";
  }
  using Encode = std::string (*)(const std::string&);
  struct Case {
    const char* filter;
    const char* parms;             // empty: no DecodeParms
    std::vector<Encode> encoders;  // applied in order, last filter first
  };
  const Encode flate = [](const std::string& s) { return zlib_compress(s); };
  const Encode lzw1 = [](const std::string& s) { return lzw_encode_text(s, 1); };
  const Encode lzw0 = [](const std::string& s) { return lzw_encode_text(s, 0); };
  const Encode up128 = [](const std::string& s) { return png_up_encode(s, 128); };
  const Encode tiff3x10 = [](const std::string& s) { return tiff_encode(s, 3, 10); };
  const Case cases[] = {
      {"/ASCIIHexDecode", "", {ahx_encode}},
      {"/AHx", "", {ahx_encode}},
      {"/ASCII85Decode", "", {a85_encode}},
      {"/A85", "", {a85_encode}},
      {"/RunLengthDecode", "", {rl_encode}},
      {"/RL", "", {rl_encode}},
      {"/LZWDecode", "", {lzw1}},
      {"[/LZW]", "[<< /EarlyChange 0 >>]", {lzw0}},
      {"/LZWDecode", "<< /Predictor 12 /Columns 128 >>", {up128, lzw1}},
      {"[/ASCII85Decode /FlateDecode]", "", {flate, a85_encode}},
      {"[/A85 /Fl]", "[null << /Predictor 12 /Columns 128 >>]", {up128, flate, a85_encode}},
      {"/FlateDecode", "<< /Predictor 2 /Colors 3 /Columns 10 >>", {tiff3x10, flate}},
      {"/LZWDecode", "<< /Predictor 2 /Colors 3 /Columns 10 >>", {tiff3x10, lzw1}},
      {"[/AHx /LZWDecode /RunLengthDecode]", "[null << /EarlyChange 0 >> null]", {rl_encode, lzw0, ahx_encode}},
      {"[/FlateDecode /FlateDecode]", "", {flate, flate}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter + std::string(" ") + c.parms);
    std::string stored = content;
    for (Encode e : c.encoders) stored = e(stored);
    const std::string parms = *c.parms ? std::string(" /DecodeParms ") + c.parms : "";
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [4 0 R] >>");
    b.obj(4, stream_body("/Filter " + std::string(c.filter) + parms, stored));
    auto doc = testing::open_text(b.finish());
    ASSERT_TRUE(doc.has_value());
    auto page = (*doc)->getobj(3);
    ASSERT_TRUE(page.has_value());
    const std::vector<Bytes> contents = PDFPage::decode_contents(*page->if_dict(), **doc).streams;
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_EQ(as_string(contents[0]), content);
  }
}

// A Contents array naming one stream many times is decoded one stream at a
// time within the page's content bound: whatever the filter, the stream
// that crosses the bound is kept up to it, no later one is decoded, and
// the cut is told; contents that end at the bound or before are whole.
TEST(PageContents, DecodedWithinThePageBound) {
  std::string content;
  for (int i = 0; content.size() < 400; ++i) content += "(" + std::to_string(i) + ") Tj ";
  content.resize(400);
  using Encode = std::string (*)(const std::string&);
  struct Filter {
    const char* name;
    Encode encode;
  };
  const Filter filters[] = {
      {"", [](const std::string& s) { return s; }},
      {"/FlateDecode", [](const std::string& s) { return zlib_compress(s); }},
      {"/ASCIIHexDecode", ahx_encode},
      {"/LZWDecode", [](const std::string& s) { return lzw_encode_text(s, 1); }},
      {"/ASCII85Decode", a85_encode},
      {"/RunLengthDecode", rl_encode},
  };
  struct Case {
    const char* contents;
    std::uint64_t bound;
    std::vector<std::size_t> sizes;
    bool reached;
  };
  const Case cases[] = {
      {"[4 0 R 4 0 R 4 0 R 4 0 R 4 0 R]", 1000, {400, 400, 200}, true},
      {"[4 0 R 4 0 R]", 800, {400, 400}, false},
      // Spent exactly, and a later stream holds data: it is left out.
      {"[4 0 R 4 0 R 4 0 R]", 800, {400, 400}, true},
      // Spent exactly, and later only an empty stream and no stream.
      {"[4 0 R 4 0 R 5 0 R 1 0 R]", 800, {400, 400}, false},
      {"4 0 R", 150, {150}, true},
      {"[4 0 R 4 0 R]", 400, {400}, true},
  };
  for (const Filter& f : filters) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.name) + " " + c.contents + " " + std::to_string(c.bound));
      PdfBuilder b;
      b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
      b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
      b.obj(3, std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ") + c.contents + " >>");
      b.obj(4, stream_body(*f.name ? std::string("/Filter ") + f.name : "", f.encode(content)));
      b.obj(5, stream_body("", ""));
      auto doc = testing::open_text(b.finish());
      ASSERT_TRUE(doc.has_value());
      auto page = (*doc)->getobj(3);
      ASSERT_TRUE(page.has_value());
      const PageContents got = PDFPage::decode_contents(*page->if_dict(), **doc, nullptr, c.bound);
      std::vector<std::size_t> sizes;
      for (const Bytes& s : got.streams) {
        if (s.empty()) continue;
        sizes.push_back(s.size());
        EXPECT_EQ(as_string(s), content.substr(0, s.size()));
      }
      EXPECT_EQ(sizes, c.sizes);
      EXPECT_EQ(got.cuts.bound_reached, c.reached);
      EXPECT_FALSE(got.cuts.stream_cut);
    }
  }
}

// A file of `objects` encrypted with the standard handler (RC4, 40 bits,
// empty user password); their streams' data is encrypted as written, and
// they hold no strings.
std::string rc4_encrypted(const std::map<std::uint32_t, std::pair<std::string, std::string>>& objects) {
  const testing::Rc4Fixture rc4;
  PdfBuilder b;
  std::uint32_t last = 0;
  for (const auto& [id, obj] : objects) {
    const auto& [dict, data] = obj;
    last = id;
    b.obj(id, data.empty() ? dict : stream_body(dict, as_string(rc4.encrypt(id, data))));
  }
  const std::uint32_t encrypt = last + 1;
  b.obj(encrypt, rc4.encrypt_dict());
  return b.finish("/Root 1 0 R /Encrypt " + std::to_string(encrypt) + " 0 R " + rc4.id_entry());
}

// A stream whose decoding fails (a filter not decoded) costs the page what
// it produced, the bytes decrypted in an encrypted file, once: named again
// by the Contents array it is not read again. What is left of the bound
// goes to the next stream (ASCIIHex data here).
TEST(PageContents, FailedDecodingChargedOncePerPage) {
  const std::string failing(3000, 'x');
  std::string content;
  for (int i = 0; content.size() < 1000; ++i) content += "(" + std::to_string(i) + ") Tj ";
  content.resize(1000);
  // Charged on every naming, nothing would be left for the next stream;
  // charged nothing, it would be whole.
  struct Case {
    int names;  // times the Contents array names the failing stream
    std::uint64_t bound;
    std::size_t kept;  // bytes of the next stream decoded
    bool reached;
  };
  const Case cases[] = {
      {1, 3000 + 400, 400, true},
      {3, 3000 + 600, 600, true},
      {8, 3000 + 700, 700, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    std::string contents = "[";
    for (int i = 0; i < c.names; ++i) contents += "4 0 R ";
    contents += "5 0 R]";
    auto doc = testing::open_text(rc4_encrypted({
        {1, {"<< /Type /Catalog /Pages 2 0 R >>", ""}},
        {2, {"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", ""}},
        {3, {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + contents + " >>", ""}},
        {4, {"/Filter /BrotliDecode", failing}},
        {5, {"/Filter /ASCIIHexDecode", ahx_encode(content)}},
    }));
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    ASSERT_NE((*doc)->security_handler(), nullptr);
    auto page = (*doc)->getobj(3);
    ASSERT_TRUE(page.has_value());
    const PageContents got = PDFPage::decode_contents(*page->if_dict(), **doc, nullptr, c.bound);
    ASSERT_EQ(got.streams.size(), 1u);
    EXPECT_EQ(as_string(got.streams[0]), content.substr(0, c.kept));
    EXPECT_EQ(got.cuts.bound_reached, c.reached);
    EXPECT_FALSE(got.cuts.stream_cut);
  }
}

// A document whose cross-reference stream and page content are Flate data
// under the TIFF predictor reads whole: the entries, the page, its text.
TEST(FilterChains, TiffPredictorInTheCrossReferenceStream) {
  const std::string content = "BT /F1 12 Tf 72 700 Td (Potato) Tj ET";
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
  b.obj(4, stream_body("/Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 8 >>",
                       zlib_compress(tiff_encode(content, 1, 8))));
  const std::size_t at = b.size();
  std::string rows = testing::xref_entry(0, 0, 4, 0xFFFF, 2);
  for (std::uint32_t id = 1; id <= 4; ++id) rows += testing::xref_entry(1, b.offset_of(id), 4, 0, 2);
  rows += testing::xref_entry(1, at, 4, 0, 2);
  b.obj(5, stream_body("/Type /XRef /W [1 4 2] /Size 6 /Root 1 0 R /Filter /FlateDecode "
                       "/DecodeParms << /Predictor 2 /Columns 7 >>",
                       zlib_compress(tiff_encode(rows, 1, 7))));
  auto doc = testing::open_text(b.finish_at(at));
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  // Read from the stream's entries, not found by the fallback scan.
  for (const XRef& xref : (*doc)->xrefs()) EXPECT_FALSE(xref.is_fallback);
  auto page = (*doc)->get_page_cached(0);
  ASSERT_TRUE(page.has_value()) << page.error().message();
  const std::vector<Bytes> contents = PDFPage::decode_contents((*page)->attrs, **doc).streams;
  ASSERT_EQ(contents.size(), 1u);
  EXPECT_EQ(as_string(contents[0]), content);
}

// zlib data of `head` followed by `spaces` spaces, compressed piece by
// piece so that the plain text is never held whole.
std::string zlib_spaces(const std::string& head, std::size_t spaces) {
  z_stream z{};
  deflateInit(&z, 1);
  const std::string chunk(std::size_t{1} << 20, ' ');
  std::string out;
  Bytes buf(std::size_t{1} << 16);
  auto feed = [&](const char* data, std::size_t n, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  feed(head.data(), head.size(), Z_NO_FLUSH);
  for (; spaces > chunk.size(); spaces -= chunk.size()) feed(chunk.data(), chunk.size(), Z_NO_FLUSH);
  feed(chunk.data(), spaces, Z_FINISH);
  deflateEnd(&z);
  return out;
}

// A stream whose decoding passes the stream limit is cut there whatever
// its last filter: readers of decoded bytes keep what came before the
// limit and hear of the cut, and a caller handing the data on whole is
// told it would pass the limit. (Each filter's cut is the codec's; this is
// the document's side of it, at the stream limit itself.)
TEST(FilterChains, StepPastTheLimitIsCut) {
  const std::string head = "BT (visible) Tj ET\n";
  const std::size_t repeats = kMaxDecodedStreamBytes / 128 + 1;
  struct Case {
    const char* filter;
    std::function<std::string()> stored;
  };
  const Case cases[] = {
      {"[/FlateDecode /RunLengthDecode]",
       [&] {
         std::string rl = std::string(1, static_cast<char>(head.size() - 1)) + head;
         for (std::size_t n = 0; n < repeats; ++n) rl += "\x81 ";
         return zlib_compress(rl);
       }},
      {"/FlateDecode", [&] { return zlib_spaces(head, repeats * 128); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    auto doc = minimal_doc();
    const PDFStream stream = make_stream(std::string("<< /Filter ") + c.filter + " >>", c.stored());
    auto out = doc->decode_stream_bounded(stream, kMaxDecodedStreamBytes);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_TRUE(out->cut);
    ASSERT_EQ(out->bytes.size(), kMaxDecodedStreamBytes);
    EXPECT_EQ(as_string(Bytes(out->bytes.begin(), out->bytes.begin() + static_cast<std::ptrdiff_t>(head.size()))),
              head);
    out = {};
    auto whole = doc->stream_data_whole(stream);
    ASSERT_FALSE(whole.has_value());
    EXPECT_EQ(whole.error().reason(), ErrorReason::OutputLimit);
    EXPECT_NE(whole.error().message().find("exceeds the limit"), std::string::npos);
  }
}

TEST(FilterChains, CorpusContentUnderAscii85AndFlate) {
  const std::string path = std::string(MARLVEN_CORPUS_DIR) + "/images/inline-image-reportlab.pdf";
  auto doc = PDFDocument::open_file(path, "", kDefaultObjectCacheCapacity);
  if (!doc) GTEST_SKIP() << "corpus file missing";
  auto page = (*doc)->get_page_cached(0);
  ASSERT_TRUE(page.has_value());
  const std::vector<Bytes> contents = PDFPage::decode_contents((*page)->attrs, **doc).streams;
  ASSERT_FALSE(contents.empty());
  std::string all;
  for (const Bytes& c : contents) all += as_string(c);
  // Operators of text and of the inline image, not ASCII85 text.
  EXPECT_NE(all.find("BT"), std::string::npos);
  EXPECT_NE(all.find(" Tf"), std::string::npos);
  EXPECT_NE(all.find("BI"), std::string::npos);
  EXPECT_EQ(all.rfind("Gaq3", 0), std::string::npos);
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
