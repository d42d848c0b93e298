// Files whose cross-reference data does not match their bytes: entries that
// point at another object, objects no section lists, chains that are lost,
// object streams and trailers found by scanning, catalogs found without a
// usable Root, and the bounds of that scanning (the scan itself, and what it
// passes over: file_scan_test.cpp).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "codec/arcfour.hpp"
#include "codec/hash.hpp"
#include "document/document.hpp"
#include "document/security_constants.hpp"
#include "pdf_builder.hpp"
#include "rc4_fixture.hpp"
#include "recovery_fixtures.hpp"

namespace marlven {
namespace {

using testing::as_string;
using testing::classic_pdf;
using testing::first_page_content;
using testing::open_text;
using testing::packed_pdf;
using testing::PdfBuilder;
using testing::replaced;
using testing::startxref_zero;
using testing::stream_body;
using testing::table_line;
using testing::text_page_objects;
using testing::zlib_compress;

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
      {"200 bytes before the header", std::string(198, 'X') + "\r\n" + good, false},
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
  EXPECT_EQ((*doc)->parse_object_at(off4, PDFDocument::kNoWindow, 3).error(),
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
  auto with_update = [](const std::string& first, std::size_t prev_off_by = 0) {
    const std::size_t first_xref = first.rfind("xref\n0 ");
    std::string out = first;
    const std::size_t x = out.size();
    out += "xref\n0 1\n0000000000 65535 f \n4 1\n0000000000 00001 f \ntrailer\n<< /Root 1 0 R /Prev " +
           std::to_string(first_xref + prev_off_by) + " >>\nstartxref\n" + std::to_string(x) + "\n%%EOF\n";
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
  // ... or when the update's Prev misses: the newest section read still
  // frees it, and the header the scan finds does not bring it back.
  auto lost = open_text(with_update(classic_pdf(objs), 5));
  ASSERT_TRUE(lost.has_value());
  ASSERT_TRUE((*lost)->xrefs().back().is_fallback);
  EXPECT_EQ((*lost)->getobj(4).error(), PdfError::object_not_found(4));
  EXPECT_EQ(*(*lost)->getobj(1)->if_dict()->get("Type"), PDFObject::name("Catalog"));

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

// An object stream holding `objs`, in that order.
std::string objstm_holding(const std::vector<std::pair<std::uint32_t, std::string>>& objs) {
  std::string head;
  std::string body;
  for (const auto& [id, obj] : objs) {
    head += std::to_string(id) + " " + std::to_string(body.size()) + " ";
    body += obj + "\n";
  }
  return stream_body("/Type /ObjStm /N " + std::to_string(objs.size()) + " /First " + std::to_string(head.size()),
                     head + body);
}

// Cross-reference stream `id` at the end of `out` with W [1 4 2], listing
// `rows` (object number to type, field 2, field 3), then startxref.
void add_xref_stream(std::string& out, std::uint32_t id,
                     const std::map<std::uint32_t, std::tuple<std::uint8_t, std::uint64_t, std::uint64_t>>& rows,
                     const std::string& extra) {
  std::string index;
  std::string data;
  for (const auto& [n, row] : rows) {
    index += std::to_string(n) + " 1 ";
    data += testing::xref_entry(std::get<0>(row), std::get<1>(row), 4, std::get<2>(row), 2);
  }
  const std::size_t at = out.size();
  out += std::to_string(id) + " 0 obj\n" + stream_body("/Type /XRef /W [1 4 2] /Index [" + index + "] " + extra, data) +
         "\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
}

// A document saved twice: the second save adds page 8 and rewrites the
// page tree (object 2) to list both pages. Packed, each save puts its
// objects in an object stream of its own; plain, in plain objects and a
// table. `last` is where the second save's section starts.
struct TwoSaves {
  std::string text;
  std::size_t last = 0;
};
TwoSaves two_saves(bool packed) {
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  auto page = [](std::uint32_t contents) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " + std::to_string(contents) +
           " 0 R /Resources << /Font << /F1 5 0 R >> >> >>";
  };
  auto content = [](const std::string& words) {
    return stream_body("", "BT /F1 12 Tf 20 100 Td (" + words + ") Tj ET");
  };
  TwoSaves out;
  std::string& t = out.text;
  t = "%PDF-1.5\n%\xe2\xe3\xcf\xd3\n";
  std::map<std::uint32_t, std::size_t> at;
  auto put = [&](std::uint32_t id, const std::string& body) {
    at[id] = t.size();
    t += std::to_string(id) + " 0 obj\n" + body + "\nendobj\n";
  };
  if (packed) {
    put(4, content("first page"));
    put(6, objstm_holding({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                           {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                           {3, page(4)},
                           {5, font}}));
    const std::size_t x1 = t.size();
    add_xref_stream(t, 7,
                    {{1, {2, 6, 0}},
                     {2, {2, 6, 1}},
                     {3, {2, 6, 2}},
                     {4, {1, at[4], 0}},
                     {5, {2, 6, 3}},
                     {6, {1, at[6], 0}},
                     {7, {1, x1, 0}}},
                    "/Size 8 /Root 1 0 R");
    put(9, content("second page"));
    put(10, objstm_holding({{2, "<< /Type /Pages /Kids [3 0 R 8 0 R] /Count 2 >>"}, {8, page(9)}}));
    out.last = t.size();
    add_xref_stream(
        t, 11, {{2, {2, 10, 0}}, {8, {2, 10, 1}}, {9, {1, at[9], 0}}, {10, {1, at[10], 0}}, {11, {1, out.last, 0}}},
        "/Size 12 /Root 1 0 R /Prev " + std::to_string(x1));
    return out;
  }
  put(1, "<< /Type /Catalog /Pages 2 0 R >>");
  put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  put(3, page(4));
  put(4, content("first page"));
  put(5, font);
  const std::size_t x1 = t.size();
  t += "xref\n0 6\n0000000000 65535 f \n";
  for (std::uint32_t id = 1; id <= 5; ++id) t += table_line(at[id]);
  t += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(x1) + "\n%%EOF\n";
  put(2, "<< /Type /Pages /Kids [3 0 R 8 0 R] /Count 2 >>");
  put(8, page(9));
  put(9, content("second page"));
  out.last = t.size();
  t += "xref\n0 1\n0000000000 65535 f \n2 1\n" + table_line(at[2]) + "8 2\n" + table_line(at[8]) + table_line(at[9]) +
       "trailer\n<< /Size 10 /Root 1 0 R /Prev " + std::to_string(x1) + " >>\nstartxref\n" + std::to_string(out.last) +
       "\n%%EOF\n";
  return out;
}

// `saves` with a third save appended that adds only an Info dictionary:
// its section names `prev` as Prev (none: no Prev), as a table or a stream.
std::string info_update(const TwoSaves& saves, std::optional<std::size_t> prev, bool as_stream) {
  std::string t = saves.text;
  const std::size_t info = t.size();
  t += "20 0 obj\n<< /Producer (edited) >>\nendobj\n";
  const std::string prev_entry = prev ? " /Prev " + std::to_string(*prev) : "";
  if (as_stream) {
    add_xref_stream(t, 21, {{20, {1, info, 0}}, {21, {1, t.size(), 0}}},
                    "/Size 22 /Root 1 0 R /Info 20 0 R" + prev_entry);
    return t;
  }
  const std::size_t x = t.size();
  t += "xref\n0 1\n0000000000 65535 f \n20 1\n" + table_line(info) + "trailer\n<< /Size 21 /Root 1 0 R /Info 20 0 R" +
       prev_entry + " >>\nstartxref\n" + std::to_string(x) + "\n%%EOF\n";
  return t;
}

// Two bytes inserted after the first line: every stored offset 2 short.
std::string shifted(const std::string& text) { return replaced(text, text.find('\n') + 1, 0, "%\n"); }

// The second save's entry for the page tree (object 2) broken, while the
// first save's entry still lands on the old tree: in a table, 3 bytes
// before the header (inside the line before it); in a stream, naming an
// object stream that does not exist.
std::string newest_entry_broken(const TwoSaves& saves, bool packed) {
  if (packed) {
    const std::string entry = testing::xref_entry(2, 10, 4, 0, 2);
    const std::size_t at = saves.text.find(entry, saves.last);
    return replaced(saves.text, at, entry.size(), testing::xref_entry(2, 99, 4, 0, 2));
  }
  const std::size_t line = saves.text.find("2 1\n", saves.last) + 4;
  const std::size_t offset = std::stoul(saves.text.substr(line, 10));
  return replaced(saves.text, line, 10, table_line(offset - 3).substr(0, 10));
}

TEST(Recovery, NewestVersionWins) {
  // The second save's page tree (two pages) must win over the first's
  // (one page) however the chain breaks.
  for (const bool packed : {true, false}) {
    const TwoSaves saves = two_saves(packed);
    struct Case {
      const char* name;
      std::string data;
      bool recovered;
    };
    const Case cases[] = {
        {"as saved", saves.text, false},
        {"update, right Prev", info_update(saves, saves.last, false), false},
        {"update, Prev 5 bytes off", info_update(saves, saves.last + 5, false), true},
        {"update as a stream, Prev 5 bytes off", info_update(saves, saves.last + 5, true), true},
        {"update without Prev", info_update(saves, std::nullopt, false), true},
        {"2 bytes after the header", shifted(saves.text), true},
        {"newest entry of the page tree broken", newest_entry_broken(saves, packed), true},
        {"bytes before the header, offsets counted from it", std::string(8, '%') + "\n" + saves.text, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(packed ? "packed, " : "plain, ") + c.name);
      auto doc = open_text(c.data);
      ASSERT_TRUE(doc.has_value()) << doc.error().message();
      ASSERT_EQ((*doc)->page_index().len(), 2u);
      EXPECT_EQ((*doc)->page_count(), 2u);
      auto second = PDFPage::get_page_by_index(**doc, 1);
      ASSERT_TRUE(second.has_value()) << second.error().message();
      std::string content;
      for (const Bytes& bytes : PDFPage::decode_contents(second->attrs, **doc).streams) content += as_string(bytes);
      EXPECT_NE(content.find("(second page)"), std::string::npos) << content;
      EXPECT_EQ((*doc)->xref_recovered(), c.recovered);
    }
  }
}

TEST(Recovery, LaterOfPlainObjectAndObjectStreamWins) {
  // Object 2 stored twice, once plain and once in object stream 10, in
  // either order; with no usable chain, and with a chain that lists only
  // the catalog. The later in the file wins; of two object streams, the
  // later too.
  const std::string plain = "2 0 obj\n(plain)\nendobj\n";
  const std::string stream = "10 0 obj\n" + objstm_holding({{2, "(in stream 10)"}}) + "\nendobj\n";
  const std::string other = "11 0 obj\n" + objstm_holding({{2, "(in stream 11)"}}) + "\nendobj\n";
  struct Case {
    std::string body;
    const char* want;
  };
  const Case cases[] = {
      {plain + stream, "in stream 10"},
      {stream + plain, "plain"},
      {stream + other, "in stream 11"},
      {other + stream, "in stream 10"},
  };
  for (const Case& c : cases) {
    for (const bool chain : {false, true}) {
      SCOPED_TRACE(c.want + std::string(chain ? ", chain lists the catalog" : ", no chain"));
      PdfBuilder b;
      b.obj(1, "<< /Type /Catalog >>");
      b.raw(c.body);
      const std::string text = chain ? b.finish() : b.text() + "trailer\n<< /Root 1 0 R >>\n";
      auto doc = open_text(text);
      ASSERT_TRUE(doc.has_value());
      EXPECT_EQ((*doc)->xrefs().back().is_fallback, !chain);
      EXPECT_EQ(*(*doc)->getobj(2), PDFObject::string(c.want));
    }
  }
}

// A one-page file encrypted with the standard handler (RC4, 40 bits, empty
// user password) laid out as a linearized file: the first section, at the
// top, holds the trailer with Root, Encrypt and ID; the last holds only
// Size and ID.
std::string linearized_encrypted() {
  const testing::Rc4Fixture rc4;
  auto objs = text_page_objects();
  objs[4] = stream_body("", as_string(rc4.encrypt(4, "BT /F1 12 Tf 20 100 Td (secret text) Tj ET")));
  objs[6] = rc4.encrypt_dict();
  const std::string ident = rc4.id_entry();
  const std::string head = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  const std::size_t first = head.size();
  constexpr std::size_t kFirstSection = 400;
  std::string body;
  std::map<std::uint32_t, std::size_t> at;
  for (const auto& [id, obj] : objs) {
    at[id] = first + kFirstSection + body.size();
    body += std::to_string(id) + " 0 obj\n" + obj + "\nendobj\n";
  }
  std::string section = "xref\n1 6\n";
  for (const auto& [id, off] : at) section += table_line(off);
  section += "trailer\n<< /Size 7 /Root 1 0 R /Encrypt 6 0 R " + ident + " /Prev " +
             std::to_string(first + kFirstSection + body.size()) + " >>\nstartxref\n0\n%%EOF\n";
  section.resize(kFirstSection, ' ');
  return head + section + body + "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 7 " + ident + " >>\nstartxref\n" +
         std::to_string(first) + "\n%%EOF\n";
}

TEST(Recovery, EncryptionOfALostChainFoundByScanning) {
  const std::string file = linearized_encrypted();
  struct Case {
    const char* name;
    std::string data;
    bool fallback;
  };
  const Case cases[] = {
      {"as written", file, false},
      {"text before the header", "leading junk\n\n" + file, false},
      {"2 bytes after the header", shifted(file), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = open_text(c.data);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    EXPECT_EQ((*doc)->xrefs().back().is_fallback, c.fallback);
    EXPECT_NE((*doc)->security_handler(), nullptr);
    EXPECT_NE(first_page_content(**doc).find("(secret text) Tj"), std::string::npos) << first_page_content(**doc);
  }
  // Its owner password opens the damaged copy too; a wrong one does not.
  EXPECT_TRUE(open_text(shifted(file), kDefaultObjectCacheCapacity, "owner").has_value());
  EXPECT_FALSE(open_text(shifted(file), kDefaultObjectCacheCapacity, "wrong").has_value());
}

// A lost chain's trailer and encryption come from one walk of the
// trailers and cross-reference streams the scan found, each by its own
// rule: the trailer is the last "trailer" dictionary when it has Root, else
// the last cross-reference stream's that has Root, else the last
// "trailer" dictionary; the encryption is the last dictionary of either
// kind that has Encrypt.
TEST(Recovery, ScannedTrailersGiveTrailerAndEncryption) {
  const auto objs = text_page_objects();
  std::string encrypted_root_last = linearized_encrypted();
  const std::size_t last_trailer = encrypted_root_last.rfind("<< /Size 7 ");
  encrypted_root_last.replace(last_trailer, 11, "<< /Size 7 /Root 1 0 R ");
  struct Case {
    const char* name;
    std::string data;
    bool root;        // the trailer has Root
    bool from_xref;   // ... and is a cross-reference stream's
    bool encryption;  // a security handler was made
    std::string content;
  };
  const Case cases[] = {
      {"the last trailer has Root", startxref_zero(classic_pdf(objs)), true, false, false, "(Potato) Tj"},
      {"the last trailer has no Root, a cross-reference stream has",
       startxref_zero(packed_pdf(objs) + "trailer\n<< /Size 12 >>\n"), true, true, false, "(Potato) Tj"},
      {"Encrypt in the first trailer, Root in the last", shifted(encrypted_root_last), true, false, true,
       "(secret text) Tj"},
      {"Encrypt and Root in the first trailer only", shifted(linearized_encrypted()), false, false, true,
       "(secret text) Tj"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = open_text(c.data);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    ASSERT_TRUE((*doc)->xrefs().back().is_fallback);
    const PdfDict& trailer = (*doc)->xrefs().back().trailer;
    EXPECT_EQ(trailer.contains("Root"), c.root);
    const PDFObject* type = trailer.get("Type");
    EXPECT_EQ(type != nullptr && type->if_name() != nullptr && *type->if_name() == "XRef", c.from_xref);
    EXPECT_FALSE(trailer.contains("W"));
    EXPECT_FALSE(trailer.contains("Encrypt"));
    EXPECT_EQ((*doc)->security_handler() != nullptr, c.encryption);
    EXPECT_NE(first_page_content(**doc).find(c.content), std::string::npos) << first_page_content(**doc);
  }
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

// `text` with `pad` spaces before its last section (at startxref), as a
// linearized file pads the section at its top: startxref, counted from the
// header, then lands on the padding when as many bytes come before the
// header.
std::string padded_before_last_section(const std::string& text, std::size_t pad) {
  const std::size_t at = text.rfind("startxref\n") + 10;
  const std::size_t end = text.find('\n', at);
  const std::size_t section = std::stoull(text.substr(at, end - at));
  std::string out = replaced(text, at, end - at, std::to_string(section + pad));
  return replaced(out, section, 0, std::string(pad, ' '));
}

TEST(Recovery, OffsetsCountedFromTheHeader) {
  // Bytes before "%PDF-" that the writer did not count: every offset the
  // file states (startxref, entries, Prev) counts from the header, and is
  // kept as a file offset. Each section decides for itself from where a
  // few of its entries land, even when its own offset lands as stated (on
  // the padding before it).
  const std::string head = "% printer job header line\n";
  const auto objs = text_page_objects();
  PdfBuilder from_first_byte(head);
  for (const auto& [id, body] : objs) from_first_byte.obj(id, body);
  struct Case {
    const char* name;
    std::string data;
    bool recovered;
  };
  const Case cases[] = {
      {"table", head + classic_pdf(objs), false},
      {"cross-reference stream", head + packed_pdf(objs), false},
      {"offsets counted from the first byte", from_first_byte.finish(), false},
      {"counted from the header, but 2 short", head + shifted(classic_pdf(objs)), true},
      {"table padded before it, startxref on the padding", head + padded_before_last_section(classic_pdf(objs), 100),
       false},
      {"cross-reference stream padded before it, startxref on the padding",
       head + padded_before_last_section(packed_pdf(objs), 100), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& data = c.data;
    auto doc = open_text(data);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    EXPECT_NE(first_page_content(**doc).find("(Potato) Tj"), std::string::npos) << first_page_content(**doc);
    EXPECT_EQ((*doc)->xref_recovered(), c.recovered);
    if (c.recovered) continue;
    const std::optional<XRefEntry> content = (*doc)->xrefs()[0].offsets.find(4);
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(content->offset, data.find("4 0 obj"));
  }

  // A chain of two sections: Prev is followed, and exposed, as a file
  // offset.
  for (const bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "plain");
    const TwoSaves saves = two_saves(packed);
    const std::string data = head + saves.text;
    auto doc = open_text(data);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ((*doc)->page_index().len(), 2u);
    EXPECT_FALSE((*doc)->xref_recovered());
    ASSERT_EQ((*doc)->xrefs().size(), 2u);
    const PDFObject* prev = (*doc)->xrefs()[0].trailer.get("Prev");
    ASSERT_NE(prev, nullptr);
    const std::size_t first = packed ? data.find("7 0 obj") : data.find("xref\n");
    EXPECT_EQ(prev->if_int() ? *prev->if_int() : -1, static_cast<std::int64_t>(first));
  }

  // An update appended by a writer that counted from the first byte, to a
  // file whose offsets count from the header: its Prev (copied from the
  // startxref before it) counts from the header, its entries do not.
  const std::string body = head + classic_pdf(objs);
  const std::string old_startxref = body.substr(body.rfind("startxref\n") + 10);
  const std::size_t o4 = body.size();
  std::string update = body + "4 0 obj\n" + stream_body("", "BT /F1 24 Tf 72 720 Td (Updated) Tj ET") + "\nendobj\n";
  const std::size_t x2 = update.size();
  update += "xref\n0 1\n0000000000 65535 f \n4 1\n" + table_line(o4) + "trailer\n<< /Size 6 /Root 1 0 R /Prev " +
            std::to_string(std::stoull(old_startxref)) + " >>\nstartxref\n" + std::to_string(x2) + "\n%%EOF\n";
  auto doc = open_text(update);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  EXPECT_EQ(first_page_content(**doc), "BT /F1 24 Tf 72 720 Td (Updated) Tj ET");
  EXPECT_TRUE((*doc)->recovery_notices().empty());
  ASSERT_EQ((*doc)->xrefs().size(), 2u);
  EXPECT_EQ((*doc)->xrefs()[0].offsets.find(4)->offset, o4);
  EXPECT_EQ((*doc)->xrefs()[1].offsets.find(3)->offset, update.find("3 0 obj"));
  const PDFObject* prev = (*doc)->xrefs()[0].trailer.get("Prev");
  ASSERT_NE(prev, nullptr);
  EXPECT_EQ(prev->if_int() ? *prev->if_int() : -1, static_cast<std::int64_t>(body.find("xref\n")));
}

TEST(Recovery, SoundDocumentsNeverRecover) {
  auto doc = open_text(classic_pdf(text_page_objects()));
  ASSERT_TRUE(doc.has_value());
  EXPECT_NE(first_page_content(**doc).find("(Potato)"), std::string::npos);
  for (std::uint32_t id = 1; id <= 5; ++id) EXPECT_TRUE((*doc)->getobj(id).has_value());
  EXPECT_EQ((*doc)->getobj(6).error(), PdfError::object_not_found(6));
  EXPECT_FALSE((*doc)->xref_recovered());
  EXPECT_TRUE((*doc)->recovery_notices().empty());

  // An exact table whose trailer names no Root, in a file that holds no
  // catalog: opening scans the file in vain, and nothing was recovered;
  // that no page is read is told.
  PdfBuilder b;
  b.obj(1, "<< /Foo 1 >>");
  auto rootless = open_text(b.finish(""));
  ASSERT_TRUE(rootless.has_value());
  EXPECT_TRUE((*rootless)->catalog().empty());
  EXPECT_EQ((*rootless)->page_index().len(), 0u);
  for (std::uint32_t id : (*rootless)->get_objids()) EXPECT_TRUE((*rootless)->getobj(id).has_value());
  EXPECT_FALSE((*rootless)->xref_recovered());
  EXPECT_EQ((*rootless)->recovery_notices(), std::vector<std::string>{std::string(PDFDocument::kNoPageTreeMessage)});
}

}  // namespace
}  // namespace marlven
