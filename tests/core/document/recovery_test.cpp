// Files whose cross-reference data does not match their bytes: entries that
// point at another object, objects no section lists, chains that are lost,
// object streams and trailers found by scanning, catalogs found without a
// usable Root, and the bounds of that scanning.
#include <gtest/gtest.h>
#include <zlib.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "document/document.hpp"
#include "pdf_builder.hpp"

namespace marlven {
namespace {

using testing::as_string;
using testing::classic_pdf;
using testing::open_text;
using testing::packed_pdf;
using testing::PdfBuilder;
using testing::stream_body;
using testing::text_page_objects;
using testing::zlib_compress;

// The first page's content, or what kept it from being read.
std::string first_page_content(const PDFDocument& doc) {
  if (doc.page_index().len() == 0) return "<no page>";
  auto page = PDFPage::get_page_by_index(doc, 0);
  if (!page) return "<" + page.error().message() + ">";
  std::string out;
  for (const Bytes& b : PDFPage::parse_contents(page->attrs, doc)) out += as_string(b);
  return out;
}

std::string replaced(std::string text, std::size_t at, std::size_t count, const std::string& with) {
  return text.replace(at, count, with);
}

// The value after the last "startxref" set to 0.
std::string startxref_zero(const std::string& text) {
  const std::size_t at = text.rfind("startxref\n") + 10;
  return replaced(text, at, text.find('\n', at) - at, "0");
}

TEST(Recovery, DamagedFilesReadTheirPage) {
  const auto objs = text_page_objects();
  const std::string good = classic_pdf(objs);
  const std::size_t off4 = good.find("4 0 obj");
  const std::string packed = packed_pdf(objs);
  // A newest table that lists nothing and whose Prev is itself; the table
  // that lists the objects is linked from nowhere.
  const std::string body = good.substr(0, good.find("xref\n"));
  const std::string old_table = good.substr(body.size(), good.find("startxref") - body.size());
  const std::string mid = body + old_table;
  const std::string t2 = std::to_string(mid.size());
  const std::string loop = mid + "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 6 /Root 1 0 R /Prev " + t2 +
                           " >>\nstartxref\n" + t2 + "\n%%EOF\n";
  const std::size_t line_end = packed.find('\n') + 1;

  struct Case {
    const char* name;
    std::string data;
    // Whether reading it takes scanning (not checked for the predictor the
    // chain may or may not read).
    std::optional<bool> recovered;
  };
  const Case cases[] = {
      {"TIFF predictor in the xref stream", packed_pdf(objs, 2), std::nullopt},
      {"PNG predictor in the xref stream", packed_pdf(objs, 12), false},
      {"table entry holding another object's offset",
       classic_pdf(objs, [&](std::uint32_t id, std::size_t off) { return id == 3 ? off4 : off; }), true},
      {"packed objects, startxref 0", startxref_zero(packed), true},
      {"200 bytes before the header", std::string(198, 'X') + "\r\n" + good, true},
      {"packed objects, every offset 2 short", replaced(packed, line_end, 0, "%\n"), true},
      {"Prev loop past the objects", loop, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = open_text(c.data);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    EXPECT_NE(first_page_content(**doc).find("(Potato) Tj"), std::string::npos) << first_page_content(**doc);
    EXPECT_EQ((*doc)->page_count(), 1u);
    if (c.recovered) {
      EXPECT_EQ((*doc)->xref_recovered(), *c.recovered);
    }
  }
}

TEST(Recovery, EntriesThatPointAtAnotherObject) {
  const auto objs = text_page_objects();
  const std::string good = classic_pdf(objs);
  const std::size_t off4 = good.find("4 0 obj");
  const std::string text = classic_pdf(objs, [&](std::uint32_t id, std::size_t off) { return id == 3 ? off4 : off; });
  auto doc = open_text(text);
  ASSERT_TRUE(doc.has_value());
  EXPECT_FALSE((*doc)->xrefs().back().is_fallback);
  EXPECT_EQ((*doc)->parse_object_at(off4, false, PDFDocument::kNoWindow, 3).error(),
            PdfError::syntax("the object header at offset " + std::to_string(off4) + " names obj 4, not 3"));
  // Object 3 comes from its own header, object 4 stays itself.
  auto page = (*doc)->getobj(3);
  ASSERT_TRUE(page.has_value());
  ASSERT_NE(page->if_dict(), nullptr);
  EXPECT_EQ(*page->if_dict()->get("Type"), PDFObject::name("Page"));
  ASSERT_TRUE((*doc)->getobj(4).has_value());
  EXPECT_NE((*doc)->getobj(4)->if_stream(), nullptr);
  EXPECT_TRUE((*doc)->xref_recovered());
  EXPECT_EQ((*doc)->recovery_notices(), std::vector<std::string>{std::string(PDFDocument::kXRefRecoveredMessage)});

  // A producer that wrote the wrong number into a header at the right
  // offset: no header of object 3 exists anywhere, so the object at the
  // offset is read as before, and nothing was recovered.
  const std::size_t off3 = good.find("3 0 obj");
  auto misnumbered = open_text(replaced(good, off3, 1, "7"));
  ASSERT_TRUE(misnumbered.has_value());
  EXPECT_NE(first_page_content(**misnumbered).find("(Potato)"), std::string::npos);
  EXPECT_FALSE((*misnumbered)->xref_recovered());

  // An entry at a place that holds no header, and no header elsewhere.
  auto nowhere = open_text(classic_pdf({{1, "<< /Type /Catalog >>"}, {2, "(two)"}},
                                       [](std::uint32_t id, std::size_t off) { return id == 2 ? off + 1 : off; }));
  ASSERT_TRUE(nowhere.has_value());
  EXPECT_EQ(*(*nowhere)->getobj(2), PDFObject::string("two"));  // " 0 obj" is no header; "2 0 obj" is found
  EXPECT_TRUE((*nowhere)->xref_recovered());
}

TEST(Recovery, FreedObjectsStayDeleted) {
  // Object 4 freed by an update (the newest section lists it free). Its
  // header is still in the file.
  auto with_update = [](const std::string& first) {
    const std::size_t first_xref = first.rfind("xref\n0 ");
    std::string out = first;
    const std::size_t x = out.size();
    out += "xref\n0 1\n0000000000 65535 f \n4 1\n0000000000 00001 f \ntrailer\n<< /Root 1 0 R /Prev " +
           std::to_string(first_xref) + " >>\nstartxref\n" + std::to_string(x) + "\n%%EOF\n";
    return out;
  };
  const std::map<std::uint32_t, std::string> objs = {{1, "<< /Type /Catalog >>"}, {4, "(old four)"}};
  // The older section still lists it at a sound offset: found there.
  auto sound = open_text(with_update(classic_pdf(objs)));
  ASSERT_TRUE(sound.has_value());
  EXPECT_EQ(*(*sound)->getobj(4), PDFObject::string("old four"));
  // ... at an offset that holds no header: not found, though its header is
  // in the file.
  const std::string first =
      classic_pdf(objs, [](std::uint32_t id, std::size_t off) { return id == 4 ? off + 1 : off; });
  auto damaged = open_text(with_update(first));
  ASSERT_TRUE(damaged.has_value());
  EXPECT_EQ((*damaged)->getobj(4).error(), PdfError::object_not_found(4));
  EXPECT_FALSE((*damaged)->xref_recovered());

  // Free in the only section, table or stream: not found; a number no
  // section lists is found by its header.
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog >>");
  b.obj(4, "(deleted)");
  std::string table = b.finish();
  char line[32];
  std::snprintf(line, sizeof line, "%010zu 00000 n ", b.offset_of(4));
  table = replaced(table, table.find(line), 18, "0000000000 00001 f");
  table += "20 0 obj\n(twenty)\nendobj\n";
  // The cross-reference stream lists 6 to 9 as free.
  const std::string stream = packed_pdf(text_page_objects()) + "7 0 obj\n(seven)\nendobj\n20 0 obj\n(twenty)\nendobj\n";
  for (const auto& [text, freed] : {std::pair{table, 4u}, std::pair{stream, 7u}}) {
    auto doc = open_text(text);
    ASSERT_TRUE(doc.has_value());
    ASSERT_FALSE((*doc)->xrefs().back().is_fallback);
    EXPECT_EQ((*doc)->getobj(freed).error(), PdfError::object_not_found(freed));
    EXPECT_FALSE((*doc)->xref_recovered());
    EXPECT_EQ(*(*doc)->getobj(20), PDFObject::string("twenty"));
    EXPECT_TRUE((*doc)->xref_recovered());
  }
}

TEST(Recovery, AllFallbackDocumentsReadObjectStreamsAndTheirXRefTrailer) {
  const auto objs = text_page_objects();
  const std::string lost = startxref_zero(packed_pdf(objs));
  auto doc = open_text(lost);
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ((*doc)->xrefs().size(), 1u);
  const XRef& section = (*doc)->xrefs()[0];
  EXPECT_TRUE(section.is_fallback);
  // The trailer is the cross-reference stream's dictionary as the stream
  // reader keeps it.
  EXPECT_EQ(*section.trailer.get("Root"), PDFObject(PDFObjRef{1, 0}));
  EXPECT_EQ(*section.trailer.get("Type"), PDFObject::name("XRef"));
  for (const char* key : {"W", "Index", "Length", "Filter", "DecodeParms"}) EXPECT_FALSE(section.trailer.contains(key));
  EXPECT_FALSE((*doc)->catalog().empty());
  EXPECT_NE((*doc)->getobj(5)->if_dict(), nullptr);
  EXPECT_TRUE((*doc)->xref_recovered());
  EXPECT_EQ((*doc)->get_objids(), (std::vector<std::uint32_t>{4, 10, 11}));

  // A trailer keyword without Root does not hide the stream's.
  auto with_keyword = open_text(lost + "trailer\n<< /Size 12 >>\n");
  ASSERT_TRUE(with_keyword.has_value());
  EXPECT_TRUE((*with_keyword)->xrefs()[0].trailer.contains("Root"));

  // A plain object wins over an object-stream entry of the same number.
  auto plain = open_text(lost + "5 0 obj\n<< /Type /Font /BaseFont /Courier >>\nendobj\n");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*(*plain)->getobj(5)->if_dict()->get("BaseFont"), PDFObject::name("Courier"));

  // Without a Root anywhere the catalog is found inside the object stream,
  // and the object numbers include those the object streams hold, so the
  // page scans see pages there; the sections' own lists stay as they are.
  auto rootless = open_text(startxref_zero(packed_pdf(objs, 0, "")));
  ASSERT_TRUE(rootless.has_value());
  EXPECT_FALSE((*rootless)->catalog().empty());
  EXPECT_EQ((*rootless)->get_objids(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 10, 11}));
  EXPECT_EQ((*rootless)->get_xref_objids(), (std::vector<std::vector<std::uint32_t>>{{4, 10, 11}}));
  EXPECT_EQ((*rootless)->page_count(), 1u);
  EXPECT_NE(first_page_content(**rootless).find("(Potato)"), std::string::npos);
  // With its catalog gone as well, the fallback page scan still finds the
  // page inside the object stream.
  std::map<std::uint32_t, std::string> without = objs;
  without[1] = "<< /Type /Outlines >>";
  without[3] = "<< /Type /Page /MediaBox [0 0 612 792] /Contents 4 0 R >>";
  auto pageless = open_text(startxref_zero(packed_pdf(without, 0, "")));
  ASSERT_TRUE(pageless.has_value());
  EXPECT_TRUE((*pageless)->catalog().empty());
  EXPECT_NE(first_page_content(**pageless).find("(Potato)"), std::string::npos);
}

TEST(Recovery, CatalogFoundWhenNoTrailerGivesOne) {
  auto objs = text_page_objects();
  PdfBuilder b;
  for (const auto& [id, body] : objs) b.obj(id, body);
  auto doc = open_text(PdfBuilder(b).finish("/Root 9 0 R"));
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ((*doc)->xrefs().size(), 2u);
  EXPECT_TRUE((*doc)->xrefs().back().is_fallback);
  EXPECT_NE(first_page_content(**doc).find("(Potato)"), std::string::npos);
  EXPECT_TRUE((*doc)->xref_recovered());

  // The last catalog in the file wins; a catalog without Pages is none.
  b.obj(20, "<< /Type /Catalog /Pages 2 0 R /Marker 20 >>");
  b.obj(21, "<< /Type /Catalog /Marker 21 >>");
  auto two = open_text(PdfBuilder(b).finish("/Root 9 0 R"));
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(*(*two)->catalog().get("Marker"), PDFObject(std::int64_t{20}));
}

// One Flate chunk of raw deflate data that inflates to 1 MiB of zeros and
// ends on a byte boundary, so that copies of it follow each other.
std::string zeros_mib_chunk() {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string in(std::size_t{1} << 20, '\0');
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FULL_FLUSH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// `count` object streams numbered from `first` whose data overlap: each
// one's Flate data holds the headers of the streams after it as stored
// blocks and runs into one shared tail of `mib` MiB of zeros, so that every
// stream inflates to the whole tail while the file holds it once.
std::string overlapping_objstms(std::uint32_t first, std::size_t count, std::size_t mib) {
  auto header = [&](std::size_t i) {
    return std::to_string(first + i) +
           " 0 obj\n<< /Type /ObjStm /N 1 /First 4 /Filter /FlateDecode >>\nstream\n\x78\x01";
  };
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += header(i);
    if (i + 1 == count) break;
    const std::size_t len = header(i + 1).size();
    out += '\0';
    out += static_cast<char>(len & 0xFF);
    out += static_cast<char>(len >> 8);
    out += static_cast<char>(~len & 0xFF);
    out += static_cast<char>((~len >> 8) & 0xFF);
  }
  const std::string chunk = zeros_mib_chunk();
  for (std::size_t i = 0; i < mib; ++i) out += chunk;
  return out + "\x03\x00\nendstream\nendobj\n";
}

TEST(Recovery, ObjectStreamSearchStopsAtItsBudget) {
  // An object stream, three streams that each inflate to the stream limit
  // and past the budget, and another object stream: the search stops in
  // the third and says so; the objects before it are found.
  std::string text = "%PDF-1.5\n";
  text += "5 0 obj\n" + stream_body("/Type /ObjStm /N 1 /First 5 /Filter /FlateDecode", zlib_compress("50 0 (found)")) +
          "\nendobj\n";
  text += overlapping_objstms(6, 3, (kMaxDecodedStreamBytes >> 20) + 4);
  text += "9 0 obj\n" + stream_body("/Type /ObjStm /N 1 /First 5 /Filter /FlateDecode", zlib_compress("90 0 (after)")) +
          "\nendobj\n";
  auto doc = open_text(text);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(*(*doc)->getobj(50), PDFObject::string("found"));
  EXPECT_EQ((*doc)->getobj(90).error(), PdfError::object_not_found(90));
  EXPECT_TRUE((*doc)->objstm_search_cut());
  const std::uint64_t budget = kObjStmRedecodeFileMultiple * text.size() + kObjStmRedecodeAllowance;
  EXPECT_EQ((*doc)->objstm_redecode_charged(), budget);
  EXPECT_EQ((*doc)->recovery_notices(), (std::vector<std::string>{std::string(PDFDocument::kXRefRecoveredMessage),
                                                                  std::string(PDFDocument::kObjStmSearchCutMessage)}));
}

TEST(Recovery, ConcurrentLookupsShareOneHeaderIndex) {
  // Every table entry one byte past its header: each names another number.
  std::map<std::uint32_t, std::string> objs = {{1, "<< /Type /Catalog >>"}};
  for (std::uint32_t id = 10; id < 110; ++id) objs[id] = "(object " + std::to_string(id) + ")";
  const std::string text = classic_pdf(objs, [](std::uint32_t, std::size_t off) { return off + 1; });
  auto doc = open_text(text, 0);
  ASSERT_TRUE(doc.has_value());
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (std::uint32_t id = 10; id < 110; ++id) {
        auto obj = (*doc)->getobj(id);
        if (!obj || *obj != PDFObject::string("object " + std::to_string(id))) ++wrong[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  EXPECT_TRUE((*doc)->xref_recovered());
}

// The value after the last "startxref" made one smaller: it then points
// at the end of line before its section.
std::string startxref_one_early(const std::string& text) {
  const std::size_t at = text.rfind("startxref\n") + 10;
  const std::size_t end = text.find('\n', at);
  return replaced(text, at, end - at, std::to_string(std::stoull(text.substr(at, end - at)) - 1));
}

// Offsets that land on the white space just before the token they name are
// how many producers write them: they read as they are, without scanning.
// One that lands before another object's header is still not taken.
TEST(Recovery, OffsetsOnWhiteSpaceBeforeTheirToken) {
  const auto objs = text_page_objects();
  const std::string good = classic_pdf(objs);
  const std::size_t off4 = good.find("4 0 obj");
  struct Case {
    const char* name;
    std::string data;
    bool recovered;
  };
  const Case cases[] = {
      {"exact offsets", good, false},
      {"entries on the end of line before their header",
       classic_pdf(objs, [](std::uint32_t id, std::size_t off) { return id >= 3 ? off - 1 : off; }), false},
      {"startxref on the end of line before xref", startxref_one_early(good), false},
      {"startxref on the end of line before an xref stream", startxref_one_early(packed_pdf(objs)), false},
      {"startxref on blanks before xref",
       replaced(startxref_one_early(good), good.find("xref\n0 ") - 1, 1, "\r\n\t \f"), false},
      {"entry on the end of line before another object's header",
       classic_pdf(objs, [&](std::uint32_t id, std::size_t off) { return id == 3 ? off4 - 1 : off; }), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = open_text(c.data);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    EXPECT_FALSE((*doc)->xrefs().back().is_fallback);
    EXPECT_NE(first_page_content(**doc).find("(Potato) Tj"), std::string::npos) << first_page_content(**doc);
    EXPECT_EQ((*doc)->xref_recovered(), c.recovered);
    EXPECT_EQ((*doc)->recovery_notices().empty(), !c.recovered);
  }
}

// A stream whose /Length lies in an object stream, in a file read by the
// scan: the search of the object streams reads the stream before the
// length can be found, which is no mismatch; the lookup reads it with it.
TEST(Recovery, LengthInAnObjectStreamUnderTheScan) {
  auto objs = text_page_objects();
  const std::string content = "BT /F1 24 Tf (endstream) Tj ET";
  objs[4] = "<< /Length 6 0 R >>\nstream\n" + content + "\nendstream";
  objs[6] = std::to_string(content.size());
  auto doc = open_text(startxref_zero(packed_pdf(objs)));
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(first_page_content(**doc), content);
  EXPECT_TRUE((*doc)->xref_recovered());
  EXPECT_TRUE((*doc)->stream_notices().empty());
}

TEST(Recovery, SoundDocumentsNeverRecover) {
  auto doc = open_text(classic_pdf(text_page_objects()));
  ASSERT_TRUE(doc.has_value());
  EXPECT_NE(first_page_content(**doc).find("(Potato)"), std::string::npos);
  for (std::uint32_t id = 1; id <= 5; ++id) EXPECT_TRUE((*doc)->getobj(id).has_value());
  EXPECT_EQ((*doc)->getobj(6).error(), PdfError::object_not_found(6));
  EXPECT_FALSE((*doc)->xref_recovered());
  EXPECT_TRUE((*doc)->recovery_notices().empty());
}

}  // namespace
}  // namespace marlven
