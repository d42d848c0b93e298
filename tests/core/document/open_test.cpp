// Opening: numbers, startxref, classic tables, cross-reference streams,
// hybrid files, the Prev chain, the fallback scan and the trailers.
#include <gtest/gtest.h>

#include "document/document.hpp"
#include "pdf_builder.hpp"

namespace marlven {
namespace {

using testing::open_text;
using testing::PdfBuilder;
using testing::stream_body;
using testing::xref_entry;
using testing::zlib_compress;

// The reader takes the number at the very start of the bytes and reports how many bytes it used,
// so a caller can go on behind it. It stops at the first byte that is no digit: "42abc" gives 42
// with 2 consumed. Blanks and a plus sign in front are refused, not skipped.
TEST(ReadNumber, Cases) {
  struct Case {
    std::string input;
    std::int64_t value;
    std::size_t consumed;
    const char* error;  // null when it succeeds
  };
  // The two limits of int64_t must read exactly. INT64_MIN takes 20 bytes, the sign and 19 digits,
  // and its magnitude is one above INT64_MAX, so collecting the digits as a positive int64_t and
  // negating at the end would overflow. The same digits without the sign are an error, not a
  // wrapped or clamped value.
  const Case cases[] = {
      {"-12 ", -12, 3, nullptr},
      {"42abc", 42, 2, nullptr},
      {"007", 7, 3, nullptr},
      {"-9223372036854775808", INT64_MIN, 20, nullptr},
      {"9223372036854775807", INT64_MAX, 19, nullptr},
      {"-", 0, 0, "expected number"},
      {"", 0, 0, "expected number"},
      {" 1", 0, 0, "expected number"},
      {"+1", 0, 0, "expected number"},
      {"99999999999999999999", 0, 0, "invalid number"},
      {"9223372036854775808", 0, 0, "invalid number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = PDFDocument::read_number(as_bytes(c.input));
    // Rows with an error leave value and consumed at 0; those fields are not compared.
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), PdfError::syntax(c.error));
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->first, c.value);
      EXPECT_EQ(r->second, c.consumed);
    }
  }
}

// Adds catalog 1, Pages node 2 and page 3 to the caller's builder. The tests use that side effect
// and ignore the returned text. The object numbers matter, because the hand-written tables below
// take offset_of(1) to offset_of(3).
std::string simple_body(PdfBuilder& b) {
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 20] >>");
  return b.text();
}

TEST(Open, StartxrefAndFallbackCases) {
  PdfBuilder good;
  simple_body(good);
  const std::string valid = good.finish();
  // The "0 " of the subsection header is part of the search because "startxref\n" also contains
  // "xref\n"; this way the match is the table itself.
  const std::size_t xref_at = valid.find("xref\n0 ");

  struct Case {
    const char* name;
    std::string text;
    bool fallback;
  };
  // Everything up to the last startxref, so table and trailer stay intact and each row can add its
  // own ending.
  const std::string no_tail = valid.substr(0, valid.rfind("startxref"));
  // The row with two startxref lines points the first at byte 5, where no table starts, so it
  // passes only if the last one is used. The tab row has the right offset and still falls back,
  // purely because of the separator. In the 1024-byte row, 1100 percent signs and a newline push a
  // correct startxref out of the searched tail.
  const Case cases[] = {
      {"valid table", valid, false},
      {"later startxref wins", no_tail + "startxref\n5\n" + "startxref\n" + std::to_string(xref_at) + "\n%%EOF\n",
       false},
      {"tab before digits", no_tail + "startxref\t" + std::to_string(xref_at) + "\n%%EOF\n", true},
      {"startxref outside the last 1024 bytes", valid + std::string(1100, '%') + "\n", true},
      {"offset beyond the file", no_tail + "startxref\n999999\n%%EOF\n", true},
      {"no digits", no_tail + "startxref\n%%EOF\n", true},
      {"offset that does not fit", no_tail + "startxref\n99999999999999999999999\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = open_text(c.text);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    const auto& xrefs = (*doc)->xrefs();
    ASSERT_FALSE(xrefs.empty());
    EXPECT_EQ(xrefs.back().is_fallback, c.fallback);
    // A scan after a failed first section gives the only section; no half-read one stays beside
    // it.
    EXPECT_EQ(xrefs.size(), 1u);
    EXPECT_EQ((*doc)->page_index().len(), 1u);
    // The trailer comes with both ways of reading the file.
    EXPECT_TRUE(xrefs.back().trailer.contains("Root"));
  }
}

TEST(Open, TinyAndEmptyFiles) {
  auto empty = open_text("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind(), ErrorKind::NoValidXRef);
  EXPECT_EQ(empty.error().message(), "no valid xref table found");

  // A PDF header alone is not enough: the scan has no object header to record, so the result is
  // the same error as for an empty file.
  auto garbage = open_text("%PDF-1.4\nnothing to see here\n");
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error().kind(), ErrorKind::NoValidXRef);

  // A single object header, even without a body or endobj, is enough for the scan to produce a
  // section. With no trailer there is no Root, so the document opens with an empty catalog.
  auto tiny = open_text("1 0 obj");
  ASSERT_TRUE(tiny.has_value());
  ASSERT_EQ((*tiny)->xrefs().size(), 1u);
  EXPECT_TRUE((*tiny)->xrefs()[0].is_fallback);
  EXPECT_EQ((*tiny)->get_objids(), std::vector<std::uint32_t>{1});
  EXPECT_TRUE((*tiny)->catalog().empty());
}

TEST(Open, FallbackScanMatchesHeaders) {
  // The last definition of an object wins; "objx" is no header; headers
  // glued to other text still count from their first digit.
  const std::string text =
      "%PDF\n1 0 obj\n(first)\nendobj\n7 0 objx\n2 0 obj 5 endobj\nx12 3 obj\n<< >>\nendobj\n"
      "1 0 obj\n(second)\nendobj\n45 67 89 obj null endobj\n99999999999 0 obj 1 endobj\n";
  auto doc = open_text(text);
  ASSERT_TRUE(doc.has_value());
  const XRef& x = (*doc)->xrefs().back();
  EXPECT_TRUE(x.is_fallback);
  // Object 7 is absent because of "objx", and 99999999999 because it exceeds 4294967295, the
  // largest uint32_t. In "45 67 89 obj" the two numbers next to the keyword count, giving object
  // 67 with generation 89, and 45 is ignored.
  EXPECT_EQ((*doc)->get_objids(), (std::vector<std::uint32_t>{1, 2, 12, 67}));
  EXPECT_EQ(x.offsets.at(12).genno, 3u);
  // The offset is that of the digit 1, not of the x glued in front of it.
  EXPECT_EQ(x.offsets.at(12).offset, text.find("12 3 obj"));
  EXPECT_EQ(x.offsets.at(67).genno, 89u);
  auto one = (*doc)->getobj(1);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, PDFObject::string("second"));
  // Missing objects of an all-fallback document are simply not found.
  EXPECT_EQ((*doc)->getobj(3).error(), PdfError::object_not_found(3));
}

TEST(Open, ClassicTableQuirks) {
  // Subsection numbered from 1 with a free head entry; two entries on one
  // line (the second is skipped as the rest of the first one's line).
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Marker 1 >>");
  b.obj(2, "(two)");
  b.obj(3, "(three)");
  // Taken before the table is appended, so that startxref points at its xref keyword.
  const std::size_t x = b.size();
  char table[256];
  // The header says the numbers start at 1, but the free entry with generation 65535 marks the
  // head of the list, which is object 0, so the entries are numbered from 0. The count of 4 covers
  // the free entry and the first entry of each of the three lines after it.
  std::snprintf(table, sizeof table,
                "xref\n1 4\n0000000000 65535 f \n%010zu 00000 n \n%010zu 00000 n %010zu 00000 n \n"
                "%010zu 00000 n \ntrailer\n<< /Root 1 0 R /Size 4 >>\n",
                b.offset_of(1), b.offset_of(2), b.offset_of(3), b.offset_of(3));
  b.raw(table);
  auto doc = open_text(b.finish_at(x));
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ((*doc)->xrefs().size(), 1u);
  const XRef& xref = (*doc)->xrefs()[0];
  EXPECT_FALSE(xref.is_fallback);
  // Entries: 0 free, 1 -> obj 1, 2 -> obj 2 (its line's second entry is
  // skipped), 3 -> obj 3.
  EXPECT_EQ(xref.offsets.size(), 3u);
  // Numbered from 1 as the header says, the third entry would be object 3 and carry the offset of
  // object 2. This lookup and the catalog's Marker catch such a shift by one.
  EXPECT_EQ(*(*doc)->getobj(3), PDFObject::string("three"));
  EXPECT_EQ((*doc)->catalog().get("Marker")->if_int()[0], 1);
}

TEST(Open, PrevChainLoopsAndBrokenSections) {
  PdfBuilder b;
  simple_body(b);
  // A table whose Prev points to itself: one section, no error.
  {
    // Each block appends to its own copy, so the offsets of objects 1 to 3 stay valid and no block
    // sees another's table.
    PdfBuilder c = b;
    const std::size_t x = c.size();
    char table[200];
    std::snprintf(table, sizeof table,
                  "xref\n0 4\n0000000000 65535 f \n%010zu 00000 n \n%010zu 00000 n \n%010zu 00000 n \n", c.offset_of(1),
                  c.offset_of(2), c.offset_of(3));
    c.raw(table);
    // Following Prev leads back to offset x, so the loader has to notice a section it has already
    // read or it would never finish.
    c.raw("trailer\n<< /Root 1 0 R /Prev " + std::to_string(x) + " >>\n");
    auto doc = open_text(c.finish_at(x));
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ((*doc)->xrefs().size(), 1u);
    EXPECT_FALSE((*doc)->xrefs()[0].is_fallback);
  }
  // A Prev to a broken section keeps the loaded section in front of the
  // fallback section.
  {
    PdfBuilder c = b;
    const std::size_t x = c.size();
    char table[200];
    // Only object 1 is in use here. Pages node 2 and page 3 can be reached only through the
    // fallback section, so the page count of 1 below shows that both sections are searched
    // together.
    std::snprintf(table, sizeof table, "xref\n0 2\n0000000000 65535 f \n%010zu 00000 n \n", c.offset_of(1));
    c.raw(table);
    c.raw("trailer\n<< /Root 1 0 R /Prev 3 >>\n");
    auto doc = open_text(c.finish_at(x));
    ASSERT_TRUE(doc.has_value());
    ASSERT_EQ((*doc)->xrefs().size(), 2u);
    EXPECT_FALSE((*doc)->xrefs()[0].is_fallback);
    EXPECT_TRUE((*doc)->xrefs()[1].is_fallback);
    EXPECT_EQ((*doc)->page_index().len(), 1u);
  }
  // A broken table entry ("expected number") falls back to the scan.
  {
    PdfBuilder c = b;
    const std::size_t x = c.size();
    // The first section itself fails here, so no loaded section stands in front of the fallback
    // one and the count is 1, not 2 as in the block above.
    c.raw("xref\n0 2\n0000000000 65535 f \nabc 00000 n \ntrailer\n<< /Root 1 0 R >>\n");
    auto doc = open_text(c.finish_at(x));
    ASSERT_TRUE(doc.has_value());
    ASSERT_EQ((*doc)->xrefs().size(), 1u);
    EXPECT_TRUE((*doc)->xrefs()[0].is_fallback);
  }
}

TEST(Open, RootAndInfo) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog >>");
  b.obj(2, "<< /Title (T) >>");
  b.obj(3, "[1 2]");
  // finish runs on a copy, so the same three objects can be closed again below with a different
  // trailer.
  auto with_info = open_text(PdfBuilder(b).finish("/Root 1 0 R /Info 2 0 R"));
  ASSERT_TRUE(with_info.has_value());
  EXPECT_FALSE((*with_info)->catalog().empty());
  ASSERT_EQ((*with_info)->info().size(), 1u);
  EXPECT_EQ(*(*with_info)->info()[0].get("Title"), PDFObject::string("T"));

  // Object 9 does not exist and object 3 is an array, not a dictionary. Neither stops the opening:
  // the catalog and the info list stay empty, and with no page objects in the file the page count
  // is 0.
  auto missing_root = open_text(PdfBuilder(b).finish("/Root 9 0 R /Info 3 0 R"));
  ASSERT_TRUE(missing_root.has_value());
  EXPECT_TRUE((*missing_root)->catalog().empty());
  EXPECT_TRUE((*missing_root)->info().empty());
  EXPECT_EQ((*missing_root)->page_index().len(), 0u);
  EXPECT_EQ((*missing_root)->get_page_count(), 0u);
}

// A document whose only section is a cross-reference stream (object 9)
// with the given dictionary entries and entry bytes.
std::string xref_stream_pdf(const std::string& dict, const std::string& entries, bool compress = true) {
  // These three objects must stay byte for byte the same as those of the probe builders in the
  // tests below, because the entry bytes passed in hold offsets measured there.
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /MediaBox [0 0 1 2] >>");
  // The offset of object 9's header, where startxref has to point for a cross-reference stream.
  const std::size_t x = b.size();
  const std::string data = compress ? zlib_compress(entries) : entries;
  b.obj(9, stream_body("/Type /XRef /Root 1 0 R " + std::string(compress ? "/Filter /FlateDecode " : "") + dict, data));
  return b.finish_at(x);
}

// Entry bytes for /W [1 2 1]: one byte of type, two of offset, one of generation. Objects 0 to 4
// make five entries of 4 bytes, 20 in all, with 1 to 3 in use. The two-byte field limits the
// offsets to 65535, which is enough for these small files.
std::string standard_entries(const PdfBuilder& b, std::size_t xref_at) {
  std::string e = xref_entry(0, 0, 2, 255, 1);
  for (std::uint32_t id = 1; id <= 3; ++id) e += xref_entry(1, b.offset_of(id), 2, 0, 1);
  e += std::string(4, '\0');  // object 4: free
  (void)xref_at;
  return e;
}

TEST(XRefStream, EntriesAndTrailer) {
  PdfBuilder probe;
  probe.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  probe.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  probe.obj(3, "<< /Type /Page /MediaBox [0 0 1 2] >>");
  const std::string entries = standard_entries(probe, 0);

  auto doc = open_text(xref_stream_pdf("/W [1 2 1] /Size 5 /Info 1 0 R /DecodeParms << >>", entries));
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ((*doc)->xrefs().size(), 1u);
  const XRef& x = (*doc)->xrefs()[0];
  EXPECT_FALSE(x.is_fallback);
  // Five entries are read but only objects 1 to 3 are stored; the free ones, 0 and 4, leave no
  // offset.
  EXPECT_EQ(x.offsets.size(), 3u);
  EXPECT_EQ((*doc)->page_index().len(), 1u);
  // The keys that describe how the stream is encoded are dropped from the trailer, while those
  // that describe the document stay.
  for (const char* gone : {"W", "Index", "Length", "Filter", "DecodeParms"}) EXPECT_FALSE(x.trailer.contains(gone));
  for (const char* kept : {"Size", "Root", "Type", "Info"}) EXPECT_TRUE(x.trailer.contains(kept)) << kept;

  // Type width 0: every entry is type 1 (the free head entry becomes an
  // entry at offset 0 for object 0).
  std::string no_type;
  // Drops the type byte of each 4-byte entry, turning 20 bytes into 15 to match /W [0 2 1].
  for (std::size_t i = 0; i + 4 <= entries.size(); i += 4) no_type += entries.substr(i + 1, 3);
  auto typeless = open_text(xref_stream_pdf("/W [0 2 1] /Size 5", no_type));
  ASSERT_TRUE(typeless.has_value());
  EXPECT_TRUE((*typeless)->xrefs()[0].offsets.contains(0));
  EXPECT_TRUE((*typeless)->xrefs()[0].offsets.contains(4));

  // Data shorter than Size entries: the entries that fit are kept; an
  // Index whose count is far beyond the data reads what is there.
  for (const char* dict : {"/W [1 2 1] /Size 500", "/W [1 2 1] /Size 5 /Index [0 1000000000000]"}) {
    SCOPED_TRACE(dict);
    auto short_data = open_text(xref_stream_pdf(dict, entries));
    ASSERT_TRUE(short_data.has_value());
    EXPECT_FALSE((*short_data)->xrefs()[0].is_fallback);
    // The 20 bytes hold five entries whatever the dictionary claims, of which three are in use.
    // Work and memory must follow the data: 1000000000000 entries of 4 bytes would be about 4
    // terabytes.
    EXPECT_EQ((*short_data)->xrefs()[0].offsets.size(), 3u);
  }

  // Index with a subsection start: entries are numbered from it.
  auto indexed =
      open_text(xref_stream_pdf("/W [1 2 1] /Size 5 /Index [10 1 1 3]", entries.substr(4, 4) + entries.substr(4)));
  ASSERT_TRUE(indexed.has_value());
  const auto& ofs = (*indexed)->xrefs()[0].offsets;
  // The data is entry 1 again, followed by entries 1 to 4. Index [10 1 1 3] gives the first to
  // object 10 and the next three to objects 1 to 3; the last, free one is left unread. That makes
  // four offsets, with 10 and 1 built from the same bytes.
  EXPECT_EQ(ofs.size(), 4u);
  EXPECT_EQ(ofs.at(10), ofs.at(1));
  EXPECT_TRUE(ofs.contains(1) && ofs.contains(2));
}

TEST(XRefStream, BrokenSectionsFallBack) {
  PdfBuilder probe;
  probe.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  probe.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  probe.obj(3, "<< /Type /Page /MediaBox [0 0 1 2] >>");
  const std::string entries = standard_entries(probe, 0);
  struct Case {
    const char* dict;
    PdfError error;
  };
  // Each row breaks one rule for the dictionary. Among the widths, nine bytes do not fit a 64-bit
  // field, and entries of zero bytes would never use up the data.
  const Case cases[] = {
      {"/Size 5", PdfError::syntax("missing W in xref stream")},
      {"/W 3 /Size 5", PdfError::type("array", "int")},
      {"/W [1 2] /Size 5", PdfError::syntax("W must have 3 elements")},
      {"/W [1 2.0 1] /Size 5", PdfError::type("int", "real")},
      {"/W [1 2 1]", PdfError::syntax("missing Size in xref stream")},
      {"/W [1 2 1] /Size 5 /Index 7", PdfError::type("array", "int")},
      {"/W [-1 2 1] /Size 5", PdfError::syntax("invalid W in xref stream")},
      {"/W [1 9 1] /Size 5", PdfError::syntax("invalid W in xref stream")},
      {"/W [0 0 0] /Size 5", PdfError::syntax("invalid W in xref stream")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    const std::string text = xref_stream_pdf(c.dict, entries);
    auto doc = open_text(text);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    EXPECT_TRUE((*doc)->xrefs().back().is_fallback);
    EXPECT_EQ((*doc)->page_index().len(), 1u);
    const std::size_t at = text.find("9 0 obj");
    // Opening hides the reason, since it recovers by scanning, so the section is loaded again
    // directly to see its error. The search above finds the right header because objects 1 to 3 do
    // not contain that text.
    auto direct = (*doc)->load_xref_stream(at);
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(direct.error(), c.error);
  }
}

TEST(XRefStream, HybridFileFindsCompressedObjects) {
  // Object 5 is free in the table but lives in object stream 6, which the
  // XRefStm section lists.
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Extra 5 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /MediaBox [0 0 1 2] >>");
  // The pair "5 0" says that object 5 starts at offset 0 after First. First is 4, the length of "5
  // 0 ", so the object begins at the parenthesis.
  const std::string objstm_data = "5 0 (packed)";
  b.obj(6, stream_body("/Type /ObjStm /N 1 /First 4", objstm_data));
  const std::size_t stm_at = b.size();
  std::string entries = xref_entry(2, 6, 2, 0, 1);  // object 5 in stream 6, index 0
  b.obj(7, stream_body("/Type /XRef /W [1 2 1] /Size 8 /Index [5 1]", entries));
  const std::size_t table_at = b.size();
  char table[400];
  // Eight entries, objects 0 to 7, with 4 and 5 free. The in-use entries for 6 and 7 let the
  // object stream be found through the table.
  std::snprintf(table, sizeof table,
                "xref\n0 8\n0000000000 65535 f \n%010zu 00000 n \n%010zu 00000 n \n%010zu 00000 n \n"
                "0000000000 65535 f \n0000000000 65535 f \n%010zu 00000 n \n%010zu 00000 n \n"
                "trailer\n<< /Root 1 0 R /Size 8 /XRefStm %zu >>\n",
                b.offset_of(1), b.offset_of(2), b.offset_of(3), b.offset_of(6), b.offset_of(7), stm_at);
  b.raw(table);
  const std::string file = b.finish_at(table_at);
  // Also with lines before the header that its offsets do not count: the
  // XRefStm offset counts from the header too, and is kept as a file
  // offset.
  for (const std::string head : {"", "% printer job header line\n"}) {
    SCOPED_TRACE(head);
    auto doc = open_text(head + file);
    ASSERT_TRUE(doc.has_value());
    // The table comes first and the XRefStm section after it, so an object that is free in the
    // table is looked up in the second one.
    ASSERT_EQ((*doc)->xrefs().size(), 2u);
    EXPECT_TRUE((*doc)->xrefs()[1].offsets.at(5).in_stream);
    auto five = (*doc)->getobj(5);
    ASSERT_TRUE(five.has_value()) << five.error().message();
    EXPECT_EQ(*five, PDFObject::string("packed"));
    // Object 5 was found through the listed sections, not by a recovery scan that would hide a
    // wrong XRefStm offset.
    EXPECT_FALSE((*doc)->xref_recovered());
    const auto per_section = (*doc)->get_xref_objids();
    EXPECT_EQ(per_section[0], (std::vector<std::uint32_t>{1, 2, 3, 6, 7}));
    EXPECT_EQ(per_section[1], (std::vector<std::uint32_t>{5}));
    const auto trailers = (*doc)->get_trailers();
    ASSERT_EQ(trailers.size(), 2u);
    const PDFObject* xrefstm = trailers[0].first.get("XRefStm");
    ASSERT_NE(xrefstm, nullptr);
    // The second round has 26 bytes in front of the header, so the stored value is 26 more than
    // the number written in the file.
    EXPECT_EQ(*xrefstm, PDFObject(static_cast<std::int64_t>(head.size() + stm_at)));
  }
}

TEST(Open, SharedAndMappedInputsAreNotCopied) {
  const std::string text = testing::one_page_pdf();
  auto owner = std::make_shared<const std::string>(text);
  SharedBytes view = SharedBytes::view(owner, reinterpret_cast<const std::uint8_t*>(owner->data()), owner->size());
  auto doc = PDFDocument::new_from_bytes_with_cache(view, "", 0);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)->data().kind(), PdfBytes::Kind::Shared);
  // Comparing the addresses proves that the document reads the owner's bytes in place; equal
  // contents alone would also hold for a copy.
  EXPECT_EQ((*doc)->data().data(), reinterpret_cast<const std::uint8_t*>(owner->data()));

  auto copied = testing::open_text(text);
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ((*copied)->data().kind(), PdfBytes::Kind::Owned);

  // A path that cannot be opened is reported as an Io error, distinct from the NoValidXRef error
  // of a file that was read but holds no objects.
  auto missing = PDFDocument::open_file("/nonexistent/file.pdf", "", 0);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace marlven
