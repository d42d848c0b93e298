// Files built to make opening, resolution or the page walk cost more than
// their size: cross-reference streams of one-byte entries, one Info listed
// by many sections, long reference chains, shared Kids arrays and object
// streams that inflate to the stream limit. Each test counts the work done
// (entries kept, objects looked up, kids pushed, bytes inflated).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/document.hpp"
#include "pdf_builder.hpp"

namespace marlven {
namespace {

using testing::object_stream_pages;
using testing::open_text;
using testing::PdfBuilder;
using testing::stream_body;
using testing::zlib_compress;

std::uint64_t entries_kept(const PDFDocument& doc) {
  std::uint64_t n = 0;
  for (const XRef& x : doc.xrefs()) n += x.offsets.size();
  return n;
}

// Catalog 1 and an empty page tree 2, then one cross-reference stream per
// element of `counts`, each listing objects 1 and 2 and then that many
// more type-1 entries (/W [1 4 0], Flate-compressed), linked to the one
// before by /Prev.
std::string many_entry_sections(const std::vector<std::size_t>& counts) {
  using testing::xref_entry;
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  const std::string head =
      xref_entry(0, 0, 4, 0, 0) + xref_entry(1, b.offset_of(1), 4, 0, 0) + xref_entry(1, b.offset_of(2), 4, 0, 0);
  std::string filler;
  std::size_t prev = 0;
  std::uint32_t id = 3;
  for (std::size_t count : counts) {
    filler.clear();
    for (std::size_t i = 0; i < count; ++i) filler += xref_entry(1, 7, 4, 0, 0);
    const std::string data = zlib_compress(head + filler);
    const std::size_t at = b.size();
    std::string dict =
        "/Type /XRef /W [1 4 0] /Size " + std::to_string(count + 3) + " /Root 1 0 R /Filter /FlateDecode";
    if (prev != 0) dict += " /Prev " + std::to_string(prev);
    b.obj(id++, stream_body(dict, data));
    prev = at;
  }
  return b.finish_at(prev);
}

TEST(HostileOpen, CrossReferenceEntriesBoundedByFileSize) {
  // Entries past the document's budget count as the end of the data: the
  // sections keep the entries before it and their trailers.
  struct Case {
    const char* name;
    std::vector<std::size_t> counts;
    bool cut;
  };
  const Case cases[] = {
      {"within the budget", {1000}, false},
      {"one section far past it", {std::size_t{4} << 20}, true},
      {"sections that pass it together", {500000, 500000, 500000}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = many_entry_sections(c.counts);
    auto doc = open_text(text);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    ASSERT_EQ((*doc)->xrefs().size(), c.counts.size());
    EXPECT_FALSE((*doc)->xrefs().back().is_fallback);
    const std::uint64_t budget = kXRefEntriesPerFileByte * text.size() + kXRefEntriesAllowance;
    if (c.cut) {
      EXPECT_EQ(entries_kept(**doc), budget);
    } else {
      EXPECT_EQ(entries_kept(**doc), 1000u + 2u);
    }
    EXPECT_TRUE((*doc)->catalog().contains("Pages"));
    EXPECT_EQ((*doc)->page_count(), 0u);
  }
}

TEST(HostileOpen, EntriesKeepTheLastGivenPerObject) {
  // Index subsections out of order and one object listed twice: the later
  // entry wins and lookups find every object.
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.obj(3, "(three)");
  const std::size_t at = b.size();
  using testing::xref_entry;
  const std::string rows = xref_entry(1, b.offset_of(3), 4, 0, 1) + xref_entry(1, b.offset_of(1), 4, 0, 1) +
                           xref_entry(1, b.offset_of(2), 4, 0, 1) + xref_entry(1, 12345, 4, 0, 1) +
                           xref_entry(1, b.offset_of(2), 4, 0, 1);
  b.obj(4, stream_body("/Type /XRef /W [1 4 1] /Size 5 /Index [3 1 1 1 2 1 2 1 4 1] /Root 1 0 R", rows));
  auto doc = open_text(b.finish_at(at));
  ASSERT_TRUE(doc.has_value());
  const XRefEntries& entries = (*doc)->xrefs()[0].offsets;
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries.at(2).offset, 12345u);
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries.objid_at(i - 1), entries.objid_at(i));
  EXPECT_EQ(*(*doc)->getobj(3), PDFObject::string("three"));
  EXPECT_TRUE((*doc)->catalog().contains("Pages"));
  EXPECT_FALSE(entries.contains(5));
  EXPECT_THROW((void)entries.at(5), std::out_of_range);
}

TEST(HostileOpen, InfoOncePerObject) {
  // Sections that all name one Info (directly or through a reference to
  // it) list it once; an inline Info and another object still count.
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.obj(3, "<< /Title (shared) >>");
  b.obj(4, "3 0 R");
  b.obj(5, "<< /Title (older) >>");
  std::size_t prev = 0;
  auto section = [&](const std::string& info) {
    const std::size_t at = b.size();
    std::string table = "xref\n0 0\n";
    if (prev == 0) {
      table = "xref\n0 6\n0000000000 65535 f \n";
      for (std::uint32_t id = 1; id <= 5; ++id) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", b.offset_of(id));
        table += line;
      }
    }
    table += "trailer\n<< /Size 6 /Root 1 0 R " + info + (prev ? " /Prev " + std::to_string(prev) : "") + " >>\n";
    b.raw(table);
    prev = at;
  };
  section("/Info 5 0 R");
  for (int i = 0; i < 100; ++i) section("/Info 3 0 R");
  section("/Info << /Title (inline) >>");
  for (int i = 0; i < 99; ++i) section("/Info 4 0 R");
  auto doc = open_text(b.finish_at(prev));
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ((*doc)->xrefs().size(), 201u);
  const auto& info = (*doc)->info();
  ASSERT_EQ(info.size(), 3u);
  std::vector<std::string> titles;
  for (const PdfDict& d : info) titles.push_back(testing::as_string(*d.get("Title")->if_string()));
  // Newest sections first: 4 0 R (leading to 3), the inline one, then 5.
  EXPECT_EQ(titles, (std::vector<std::string>{"shared", "inline", "older"}));
}

// Objects 100.. form a chain of `links` references ending in a media box.
std::string reference_chain_pdf(std::size_t links) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox 100 0 R >>");
  for (std::size_t i = 0; i < links; ++i) {
    b.obj(static_cast<std::uint32_t>(100 + i), std::to_string(101 + i) + " 0 R");
  }
  b.obj(static_cast<std::uint32_t>(100 + links), "[0 0 612 792]");
  return b.finish();
}

TEST(HostileResolve, ReferenceChainsStopAtTheHopLimit) {
  struct Case {
    std::size_t links;
    bool resolves;
  };
  const Case cases[] = {{1, true}, {kMaxReferenceHops - 1, true}, {kMaxReferenceHops, false}, {20000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.links);
    auto doc = open_text(reference_chain_pdf(c.links));
    ASSERT_TRUE(doc.has_value());
    const std::size_t before = (*doc)->object_cache_size();
    auto box = (*doc)->resolve(PDFObject(PDFObjRef{100, 0}));
    // Every lookup enters the cache: the walk looked up no more objects
    // than the limit allows.
    EXPECT_LE((*doc)->object_cache_size() - before, kMaxReferenceHops);
    if (c.resolves) {
      ASSERT_TRUE(box.has_value()) << box.error().message();
      EXPECT_TRUE(box->if_array());
      ASSERT_TRUE((*doc)->page_mediaboxes().has_value());
    } else {
      ASSERT_FALSE(box.has_value());
      EXPECT_NE(box.error().message().find("reference chain longer than"), std::string::npos);
      // The page has no usable media box: an ordinary error.
      EXPECT_FALSE((*doc)->page_mediaboxes().has_value());
    }
  }
}

TEST(HostilePageTree, SharedKidsArraysAreReadOnce) {
  // "many parents": K Pages nodes share one Kids array listing one page M
  // times. "listing all": M Pages nodes share one Kids array listing all
  // of them and the page. "through references": K nodes reach the shared
  // array through chains of their own.
  constexpr std::uint32_t K = 2000;
  constexpr std::uint32_t M = 2000;
  struct Case {
    const char* name;
    std::string text;
  };
  std::vector<Case> cases;
  // K Pages nodes under the root, each with the array of M references to
  // the page as its Kids, directly or through a reference of its own.
  const auto parents_of_shared_array = [&](bool through_references) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::uint32_t i = 0; i < K; ++i) kids += std::to_string(10 + i) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count 1 >>");
    std::string same;
    for (std::uint32_t i = 0; i < M; ++i) same += "5 0 R ";
    b.obj(3, "[" + same + "]");
    b.obj(5, "<< /Type /Page /MediaBox [0 0 612 792] >>");
    for (std::uint32_t i = 0; i < K; ++i) {
      if (!through_references) {
        b.obj(10 + i, "<< /Type /Pages /Kids 3 0 R >>");
        continue;
      }
      b.obj(10 + i, "<< /Type /Pages /Kids " + std::to_string(10 + K + i) + " 0 R >>");
      b.obj(10 + K + i, "3 0 R");
    }
    return b.finish();
  };
  cases.push_back({"many parents", parents_of_shared_array(false)});
  {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids 3 0 R /Count 1 /MediaBox [0 0 612 792] >>");
    std::string all;
    for (std::uint32_t i = 0; i < M; ++i) all += std::to_string(4 + i) + " 0 R ";
    b.obj(3, "[" + all + std::to_string(4 + M) + " 0 R]");
    for (std::uint32_t i = 0; i < M; ++i) b.obj(4 + i, "<< /Type /Pages /Kids 3 0 R >>");
    b.obj(4 + M, "<< /Type /Page >>");
    cases.push_back({"listing all", b.finish()});
  }
  cases.push_back({"through references", parents_of_shared_array(true)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t cache : {kDefaultObjectCacheCapacity, std::size_t{0}}) {
      auto doc = open_text(c.text, cache);
      ASSERT_TRUE(doc.has_value());
      const PageIndex& index = (*doc)->page_index();
      EXPECT_EQ(index.len(), 1u);
      // Linear in the objects: every kid pushed at most once per array.
      EXPECT_LE(index.kids_pushed, std::size_t{K + M + 2});
      auto boxes = (*doc)->page_mediaboxes();
      ASSERT_TRUE(boxes.has_value()) << boxes.error().message();
      EXPECT_EQ(boxes->front(), (PageBox{0, 0, 612, 792}));
      PageIterator it = PDFPage::create_pages(**doc);
      std::size_t pages = 0;
      while (auto page = it.next()) pages += page->has_value() ? 1 : 0;
      EXPECT_EQ(pages, 1u);
    }
  }
}

TEST(HostileObjectStreams, DecodingAgainIsBudgeted) {
  // Two streams that together overflow the decoded-stream cache, read in
  // turn with the object cache off: each lookup would inflate one again.
  constexpr std::size_t kPad = std::size_t{40} << 20;
  constexpr std::size_t kPages = 40;
  const std::string text = object_stream_pages(kPages, 2, kPad);
  auto doc = open_text(text, 0);
  ASSERT_TRUE(doc.has_value());
  std::size_t found = 0;
  std::optional<PdfError> refused;
  for (std::size_t p = 0; p < kPages; ++p) {
    auto obj = (*doc)->getobj_shared(static_cast<std::uint32_t>(100 + p));
    if (obj) {
      ++found;
    } else if (!refused) {
      refused = obj.error();
    }
  }
  const std::uint64_t budget = kObjStmRedecodeFileMultiple * text.size() + kObjStmRedecodeAllowance;
  EXPECT_LE((*doc)->objstm_redecode_charged(), budget);
  // First decodes, what the budget paid for, and the free part of each.
  const std::uint64_t decodes = 2 + budget / (kPad - kObjStmFreeRedecodeBytes);
  EXPECT_LE((*doc)->objstm_inflated_bytes(), decodes * (kPad + 4096));
  EXPECT_GE(found, 3u);
  EXPECT_LT(found, kPages);
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->message().find("budget for decoding object streams again"), std::string::npos);
}

TEST(HostileObjectStreams, OrdinaryStreamsDecodeAgainFreely) {
  // More streams than the cache keeps (each inflating to just under the
  // size that is decoded again for free, together past the cache's
  // bytes), read round after round: decoding them again costs nothing
  // from the budget and every object is found.
  constexpr std::size_t kPad = kObjStmFreeRedecodeBytes - 4096;
  constexpr std::size_t kStreams = kObjStmCacheBytes / kPad + 4;
  const std::string text = object_stream_pages(kStreams * 2, kStreams, kPad);
  auto doc = open_text(text, 0);
  ASSERT_TRUE(doc.has_value());
  for (int round = 0; round < 3; ++round) {
    for (std::uint32_t p = 0; p < kStreams * 2; ++p) ASSERT_TRUE((*doc)->getobj_shared(100 + p).has_value()) << p;
  }
  EXPECT_EQ((*doc)->objstm_redecode_charged(), 0u);
  EXPECT_GT((*doc)->objstm_inflated_bytes(), kStreams * kPad);
}

// Catalog 1; objects 100 and 101 each an array of `values` ones, either
// plain objects or members of a Flate object stream 10.
std::string large_array_objects(std::size_t values, bool in_object_stream) {
  using testing::xref_entry;
  std::string array = "[";
  array.reserve(2 * values + 2);
  for (std::size_t i = 0; i < values; ++i) array += "1 ";
  array += "]";
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  if (!in_object_stream) {
    b.obj(100, array);
    b.obj(101, array);
    return b.finish();
  }
  const std::string header = "100 0 101 " + std::to_string(array.size() + 1) + "\n";
  b.obj(10, stream_body("/Type /ObjStm /N 2 /First " + std::to_string(header.size()) + " /Filter /FlateDecode",
                        zlib_compress(header + array + "\n" + array)));
  const std::size_t at = b.size();
  std::string rows;
  for (std::uint32_t id = 0; id < 103; ++id) {
    if (id == 1 || id == 2 || id == 10) {
      rows += xref_entry(1, b.offset_of(id), 4, 0, 2);
    } else if (id == 100 || id == 101) {
      rows += xref_entry(2, 10, 4, id - 100, 2);
    } else if (id == 102) {
      rows += xref_entry(1, at, 4, 0, 2);
    } else {
      rows += xref_entry(0, 0, 4, 0, 2);
    }
  }
  b.obj(102, stream_body("/Type /XRef /W [1 4 2] /Size 103 /Root 1 0 R", rows));
  return b.finish_at(at);
}

TEST(HostileObjects, AnObjectPastTheValueBoundFailsByName) {
  for (const bool in_object_stream : {false, true}) {
    SCOPED_TRACE(in_object_stream ? "in an object stream" : "a plain object");
    auto doc = open_text(large_array_objects(kMaxParsedObjectValues + 1, in_object_stream));
    ASSERT_TRUE(doc.has_value());
    EXPECT_TRUE((*doc)->recovery_notices().empty());
    // Failed by name, twice (the second time without parsing it again).
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto obj = (*doc)->getobj_shared(100);
      ASSERT_FALSE(obj.has_value());
      EXPECT_EQ(obj.error().kind(), ErrorKind::ResourceExhausted);
      EXPECT_EQ(obj.error().text(), "object 100: more than 4,194,304 values (parsed-object bound)");
    }
    EXPECT_FALSE((*doc)->xref_recovered());  // no other place was searched
    ASSERT_EQ((*doc)->recovery_notices().size(), 1u);
    EXPECT_EQ((*doc)->recovery_notices()[0], "object 100: more than 4,194,304 values (parsed-object bound)");
    ASSERT_FALSE((*doc)->getobj_shared(101).has_value());
    EXPECT_EQ((*doc)->recovery_notices()[0],
              "object 100: more than 4,194,304 values (parsed-object bound); 1 other object too");
    // The rest of the document reads as before.
    ASSERT_TRUE((*doc)->getobj_shared(2).has_value());
  }
}

}  // namespace
}  // namespace marlven
