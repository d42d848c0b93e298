// Object resolution: the object cache, the cycle guard, stream extents,
// object streams and their index, and what opening leaves cached.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "document/document.hpp"
#include "pdf_builder.hpp"
#include "support/corpus.hpp"

namespace marlven {
namespace {

using testing::as_string;
using testing::object_stream_pages;
using testing::open_text;
using testing::PdfBuilder;
using testing::stream_body;

TEST(ObjectCache, LeastRecentlyUsedGoesFirst) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog >>");
  b.obj(2, "(two)");
  b.obj(3, "(three)");
  const std::string text = b.finish();

  auto doc = open_text(text, 2);
  ASSERT_TRUE(doc.has_value());
  for (std::uint32_t id : {1u, 2u, 1u, 3u}) ASSERT_TRUE((*doc)->getobj_shared(id).has_value());
  EXPECT_TRUE((*doc)->object_cached(1));
  EXPECT_FALSE((*doc)->object_cached(2));
  EXPECT_TRUE((*doc)->object_cached(3));
  EXPECT_EQ((*doc)->object_cache_size(), 2u);
  // A hit hands out the very same shared object.
  EXPECT_EQ(*(*doc)->getobj_shared(3), *(*doc)->getobj_shared(3));

  auto uncached = open_text(text, 0);
  ASSERT_TRUE(uncached.has_value());
  auto a = (*uncached)->getobj_shared(2);
  auto c = (*uncached)->getobj_shared(2);
  ASSERT_TRUE(a && c);
  EXPECT_NE(a->get(), c->get());
  EXPECT_EQ(**a, **c);
  EXPECT_EQ((*uncached)->object_cache_size(), 0u);
}

TEST(Resolve, ReferenceChainsAndCycles) {
  PdfBuilder b;
  b.obj(1, "2 0 R");
  b.obj(2, "1 0 R");
  b.obj(3, "4 0 R");
  b.obj(4, "5 0 R");
  b.obj(5, "(end)");
  b.obj(6, "<< /Type /Catalog >>");
  auto doc = open_text(b.finish("/Root 6 0 R"));
  ASSERT_TRUE(doc.has_value());
  const PDFDocument& d = **doc;

  EXPECT_EQ(d.resolve(PDFObject(PDFObjRef{1, 0})).error(), PdfError::syntax("circular reference detected for obj 1"));
  EXPECT_EQ(d.resolve(PDFObject(PDFObjRef{2, 0})).error(), PdfError::syntax("circular reference detected for obj 2"));
  EXPECT_EQ(*d.resolve(PDFObject(PDFObjRef{3, 7})), PDFObject::string("end"));
  // A lookup by number returns the stored reference itself.
  EXPECT_EQ(*d.getobj(1), PDFObject(PDFObjRef{2, 0}));
  // Anything but a reference comes back as it is.
  EXPECT_EQ(*d.resolve(PDFObject(std::int64_t{4})), PDFObject(std::int64_t{4}));
  EXPECT_EQ(d.getobj(0).error(), PdfError::object_not_found(0));
  EXPECT_EQ(d.getobj(77).error(), PdfError::object_not_found(77));
}

// A stream's data is /Length bytes when "endstream" follows them after
// white space only; otherwise it runs up to the first "endstream" that
// begins a token, less one end of line, and the document says so.
TEST(Resolve, StreamExtents) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog >>");
  b.obj(2, "<< /Length 2 0 R >>\nstream\nself\nendstream");  // Length refers to the stream itself
  b.obj(3, "<< /Length 99 0 R >>\nstream\nmissing\r\nendstream");
  b.obj(4, "<< /Length 3 >>\nstream\r\nabcdef\nendstream");
  b.obj(5, "<< /Length 100000 >>\nstream\npast the end\nendstream");
  b.obj(6, "<< /Length 0 >>\nstream\nzero\nendstream");
  b.obj(7, "<< /Length 8 0 R >>\nstream\nvia ref\nendstream");
  b.obj(8, "4");
  b.obj(9, "<< /Type /ObjStm /Length 2 >>\nstream\nlength ignored\nendstream");
  // Too short, with a word inside the data that only ends in "endstream".
  b.obj(10, "<< /Length 12 >>\nstream\nfirst eendstream\nsecond\nendstream");
  // Right, with the keyword itself inside the data.
  b.obj(11, "<< /Length 12 >>\nstream\n% endstream\n\nendstream");
  // Right, binary data that ends in white space keeps it.
  b.obj(12, "<< /Length 5 >>\nstream\nab \r\n\nendstream");
  b.obj(13, "<< /Length 0 >>\nstream\n\r\n endstream");
  b.obj(14, "<< >>\nstream\nno length\r\nendstream");
  b.obj(15, "<< /Length 16 0 R >>\nstream\nvia ref\nendstream");
  b.obj(16, "7");
  const char with_nul[] = "<< /Length 3 >>\nstream\nabc\t\f\0endstream";
  b.obj(17, std::string(with_nul, sizeof with_nul - 1));
  // Right, however much white space follows, with the keyword in a string.
  b.obj(18, "<< /Length 18 >>\nstream\n(see endstream) Tj" + std::string(200, '\n') + "endstream");
  // Ten bytes short, nearer to an "endstream" inside a string than to its own.
  b.obj(19, "<< /Length 4 >>\nstream\n(endstream) Tj\nendstream");
  const std::string text = b.finish();
  auto doc = open_text(text);
  ASSERT_TRUE(doc.has_value());
  struct Case {
    std::uint32_t id;
    std::string data;
    bool length_used;
  };
  const Case cases[] = {{2, "self", false},
                        {3, "missing", false},
                        {4, "abcdef", false},
                        {5, "past the end", false},
                        {6, "zero", false},
                        {7, "via ref", false},
                        {9, "length ignored", false},
                        {10, "first eendstream\nsecond", false},
                        {11, "% endstream\n", true},
                        {12, "ab \r\n", true},
                        {13, "", true},
                        {14, "no length", false},
                        {15, "via ref", true},
                        {17, "abc", true},
                        {18, "(see endstream) Tj", true},
                        {19, "(endstream) Tj", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto obj = (*doc)->getobj_shared(c.id);
    ASSERT_TRUE(obj.has_value()) << obj.error().message();
    const PDFStream* s = (*obj)->if_stream();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(as_chars(s->get_rawdata())), c.data);
    EXPECT_EQ(s->file_objid, c.id);
    // Stream data is a view of the file bytes, not a copy.
    EXPECT_GE(s->get_rawdata().data(), (*doc)->data().data());
    EXPECT_LE(s->get_rawdata().data(), (*doc)->data().data() + (*doc)->data().size());
  }
  // One line for every stream whose /Length was not used.
  EXPECT_EQ((*doc)->stream_notices(),
            std::vector<std::string>{"streams 2, 3, 4, 5, 6, ...: /Length does not match 'endstream'; read up to "
                                     "'endstream'"});
  EXPECT_EQ((*doc)->recovery_notices(), (*doc)->stream_notices());

  // A stream without "endstream" runs to the end of the file.
  auto open_ended = open_text("1 0 obj << /Length 999 >>\nstream\nunterminated data");
  ASSERT_TRUE(open_ended.has_value());
  auto s = (*open_ended)->getobj(1);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(std::string(as_chars(s->if_stream()->get_rawdata())), "unterminated data");
  EXPECT_EQ((*open_ended)->stream_notices(),
            std::vector<std::string>{"stream 1: /Length does not match 'endstream'; read up to 'endstream'"});
}

// Where a stream's data ends: /Length bytes when only white space lies
// between them and the next "endstream", however much; otherwise the
// "endstream" near the declared end (one that ends an object first, then
// the nearest), else the first from the data's start. "endstream" inside a
// string, hex string, name or comment is no end. The reader uses this rule
// for every stream, and so does the file scan.
TEST(Resolve, StreamExtentNearTheDeclaredEnd) {
  using By = StreamExtent::By;
  const std::string in_string = "BT (x\nendstream) Tj ET";
  const std::string see = "(see endstream here) Tj ET";
  const std::string inner = "(endstream is text per the Length) Tj\nET";
  struct Case {
    const char* what;
    std::string file;  // the data starts at 0
    std::optional<std::size_t> declared;
    std::size_t length;
    By by;
    std::size_t next_object;
  };
  const std::size_t none = PDFDocument::kNoWindow;
  const Case cases[] = {
      {"exact", "abc\nendstream", 3, 3, By::Length, none},
      {"two bytes too long, endstream in a string", in_string + "\nendstream", in_string.size() + 2, in_string.size(),
       By::NearEnd, none},
      {"five bytes short", "abcdefgh\nendstream", 3, 8, By::NearEnd, none},
      {"nearest of two within reach", "ab\nendstream cd\nendstream", 14, 15, By::NearEnd, none},
      {"far from any endstream", std::string(100, 'x') + "\nendstream", 10, 100, By::Searched, none},
      {"no /Length", "abc\r\nendstream", std::nullopt, 3, By::Searched, none},
      {"after a delimiter", "<00>endstream (tail)\nendstream", std::nullopt, 4, By::Searched, none},
      {"after a bracket, /Length past the file", "[(a)] TJ ET]endstream", 30, 12, By::Searched, none},
      {"after a regular byte it is data", "abxendstream\nendstream", std::nullopt, 12, By::Searched, none},
      {"white space within reach", "abc" + std::string(20, ' ') + "endstream", 3, 3, By::Length, none},
      {"white space past reach", "abc" + std::string(40, ' ') + "endstream", 3, 3, By::Length, none},
      {"white space past reach, endstream in the data before the end",
       "a endstream b" + std::string(200, '\n') + "endstream", 13, 13, By::Length, none},
      {"white space past reach, then other bytes", "abc" + std::string(40, ' ') + "x endstream", 3, 45, By::Searched,
       none},
      {"at the data's start", "endstream", 5, 0, By::NearEnd, none},
      {"no endstream at all", "abcdef", 2, 6, By::Searched, none},
      // After "(", "<", "/" or "%" it is inside a string, a hex string, a
      // name or a comment.
      {"after (", inner + "\nendstream\nendobj", 13, inner.size(), By::NearEnd, none},
      {"after <", "<endstream> x\nendstream", 12, 13, By::NearEnd, none},
      {"after /", "/endstream x\nendstream", 11, 12, By::NearEnd, none},
      {"after %", "%endstream x\nendstream", 11, 12, By::NearEnd, none},
      {"after ( from the data's start", "(endstream) x\nendstream", std::nullopt, 13, By::Searched, none},
      // One that "endobj" follows ends the object before a nearer one.
      {"the one endobj follows first", see + "\nendstream\nendobj", 10, see.size(), By::NearEnd, none},
      {"the one endobj follows, after other white space", see + "\nendstream\r\n\t endobj", 10, see.size(), By::NearEnd,
       none},
      {"a lone one other bytes follow", "abcdef\nendstream garbage", 4, 6, By::NearEnd, none},
      // A bare "endstream" line far before the declared end is data: the
      // one near the end ends the stream.
      {"a bare line far before the end", "first\nendstream\n" + std::string(40, 'x') + "\nendstream\nendobj", 60, 56,
       By::NearEnd, none},
      // The next object's "endstream" is no near one.
      {"near one past the next object", "ab\nendstream\nendobj 2 0 obj\nendstream", 30, 2, By::NearEnd, 20},
      {"no next object known", "ab\nendstream\nendobj 2 0 obj\nendstream", 30, 2, By::NearEnd, none},
      {"no next object known, no endobj", "ab\nendstream\n 2 0 obj\nendstream", 28, 21, By::NearEnd, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ByteView file = as_bytes(c.file);
    EndstreamIndex index(file);
    const StreamExtent got = index.extent(0, c.declared, c.next_object);
    EXPECT_EQ(got.length, c.length);
    EXPECT_EQ(got.by, c.by);
    // Asked again, the index answers alike from what it found.
    EXPECT_EQ(index.extent(0, c.declared, c.next_object), got);
  }

  // In a document: the page's data is read whole, and the notice says
  // /Length was not used.
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog >>");
  const std::string data = in_string + " (Beta) Tj";
  b.obj(4, "<< /Length " + std::to_string(data.size() + 2) + " >>\nstream\n" + data + "\nendstream");
  auto doc = open_text(b.finish());
  ASSERT_TRUE(doc.has_value());
  auto obj = (*doc)->getobj(4);
  ASSERT_TRUE(obj.has_value());
  EXPECT_EQ(std::string(as_chars(obj->if_stream()->get_rawdata())), data);
  EXPECT_EQ((*doc)->stream_notices(),
            std::vector<std::string>{"stream 4: /Length does not match 'endstream'; read up to 'endstream'"});
}

// The same rule holds whether the chain or the scan of the file found the
// stream: a right /Length is used under the scan too, so "endstream" in the
// data ends nothing.
TEST(Resolve, StreamExtentUnderEveryDamage) {
  const std::string contents[] = {"BT (a stream ends with the endstream keyword) Tj ET",
                                  "% this comment mentions endstream\nBT (first line) Tj ET"};
  for (const std::string& content : contents) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.obj(4, stream_body("", content));
    const std::string sound = b.finish();
    std::string startxref0 = sound;
    const std::size_t at = startxref0.rfind("startxref\n") + 10;
    startxref0.replace(at, startxref0.find('\n', at) - at, "0");
    struct Damage {
      const char* what;
      std::string text;
      bool scanned;
    };
    const Damage damages[] = {{"none", sound, false},
                              {"text before the header", "junk\n" + sound, false},
                              {"two bytes after the header", sound.substr(0, 9) + "%\n" + sound.substr(9), true},
                              {"startxref 0", startxref0, true}};
    for (const Damage& d : damages) {
      SCOPED_TRACE(std::string(d.what) + " / " + content);
      auto doc = open_text(d.text);
      ASSERT_TRUE(doc.has_value());
      EXPECT_EQ((*doc)->xrefs().back().is_fallback, d.scanned);
      auto obj = (*doc)->getobj(4);
      ASSERT_TRUE(obj.has_value());
      ASSERT_NE(obj->if_stream(), nullptr);
      EXPECT_EQ(std::string(as_chars(obj->if_stream()->get_rawdata())), content);
      EXPECT_TRUE((*doc)->stream_notices().empty());
    }
  }
}

// A sound file's streams end where their /Length says, read from the
// bytes after it alone: reading them searches none of the file. A /Length
// that misses has the file searched as far as that stream needs.
TEST(Resolve, EndstreamsSearchedOnlyAsFarAsNeeded) {
  auto objs = testing::text_page_objects();
  const std::string content = "BT /F1 24 Tf 72 720 Td (Potato) Tj ET";
  objs[6] = stream_body("", std::string(std::size_t{4} << 20, ' ') + "(endstream)");
  const std::string sound = testing::classic_pdf(objs);
  objs[4] = "<< /Length " + std::to_string(content.size() + 3) + " >>\nstream\n" + content + "\nendstream";
  const std::string missed = testing::classic_pdf(objs);
  for (const std::string* text : {&sound, &missed}) {
    SCOPED_TRACE(text == &sound ? "sound" : "/Length 3 long");
    auto doc = open_text(*text);
    ASSERT_TRUE(doc.has_value());
    std::vector<std::string> data;
    for (const std::uint32_t id : {4u, 6u}) {
      auto obj = (*doc)->getobj(id);
      ASSERT_TRUE(obj.has_value());
      ASSERT_NE(obj->if_stream(), nullptr);
      data.emplace_back(as_chars(obj->if_stream()->get_rawdata()));
    }
    EXPECT_EQ(data[0], content);
    EXPECT_EQ(data[1].size(), (std::size_t{4} << 20) + 11);
    const std::size_t searched = (*doc)->endstreams().searched();
    if (text == &sound) {
      EXPECT_EQ(searched, 0u);
    } else {
      EXPECT_GT(searched, text->find("4 0 obj"));
      EXPECT_LT(searched, text->find("6 0 obj") + (std::size_t{1} << 20));
    }
  }
}

// The cross-reference stream is read by the same rule as any stream: an
// exact /Length stands however many blank lines follow it.
TEST(Resolve, CrossReferenceStreamExtent) {
  const std::string packed = testing::packed_pdf(testing::text_page_objects());
  const std::size_t end = packed.rfind("\nendstream");
  for (const std::size_t blank : {0, 1, 31, 32, 33, 500}) {
    SCOPED_TRACE(blank);
    auto doc = open_text(std::string(packed).insert(end, std::string(blank, '\n')));
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    EXPECT_FALSE((*doc)->xrefs().back().is_fallback);
    EXPECT_TRUE((*doc)->getobj(3).has_value());
    EXPECT_TRUE((*doc)->recovery_notices().empty()) << (*doc)->recovery_notices().front();
  }
}

TEST(Resolve, FindEndstreamAndObjectHeaders) {
  struct Case {
    std::string bytes;
    std::optional<std::size_t> want;
  };
  // clang-format off
  const Case cases[] = {
      {"endstrea", std::nullopt},      // 8 bytes or fewer: none
      {"endstream", 0},                // at the start it begins a token
      {"abc \r\nendstream", 4},        // one end of line goes, the space stays
      {"\n\nendstream", 1},
      {"abc\rendstream", 3},
      {"abc\r\rendstream", 4},
      {"abc\tendstream", 4},           // other white space stays
      {"abceendstream x\nendstream", 15},  // "eendstream" is no end
      {"xendstream", std::nullopt},
      {"no end here at all", std::nullopt},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(PDFDocument::find_endstream(as_bytes(c.bytes)), c.want) << c.bytes;
  }

  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog >>");
  const std::string text = b.finish() + "garbage";
  auto doc = open_text(text);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)->parse_object_at(text.size()).error(),
            PdfError::syntax("object offset " + std::to_string(text.size()) + " exceeds file size " +
                             std::to_string(text.size())));
  const std::size_t at = text.find("xref");
  EXPECT_EQ((*doc)->parse_object_at(at).error(), PdfError::syntax("expected number"));
  const std::string bad = "1 0 xbj\"\n\xff";
  auto bad_doc = open_text(bad + " 2 0 obj 5");
  ASSERT_TRUE(bad_doc.has_value());
  EXPECT_EQ((*bad_doc)->parse_object_at(0).error(),
            PdfError::syntax("expected 'obj' at offset 0, got \"xbj\\\"\\n\xEF\xBF\xBD 2 0\""));
  // White space at the offset is skipped before the header; the header
  // must still name the object asked for.
  const std::size_t header = text.find("1 0 obj");
  ASSERT_GT(header, 0u);
  EXPECT_TRUE((*doc)->parse_object_at(header - 1).has_value());
  EXPECT_FALSE((*doc)->parse_object_at(header - 1, PDFDocument::kNoWindow, 2).has_value());
}

TEST(Resolve, FreeInNewestSectionFoundInOlder) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog >>");
  b.obj(4, "(old four)");
  const std::string first = b.finish();
  const std::size_t first_xref = first.find("xref\n0 ");
  // The update appended to the file as it is, so that its Prev and the
  // older section's offsets hold.
  const std::string text = first +
                           "xref\n0 1\n0000000000 65535 f \n4 1\n0000000000 00001 f \ntrailer\n<< /Root 1 0 R /Prev " +
                           std::to_string(first_xref) + " >>\nstartxref\n" + std::to_string(first.size()) + "\n%%EOF\n";
  auto doc = open_text(text);
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ((*doc)->xrefs().size(), 2u);
  EXPECT_FALSE((*doc)->xrefs().back().is_fallback);
  EXPECT_EQ(*(*doc)->getobj(4), PDFObject::string("old four"));
  EXPECT_FALSE((*doc)->xref_recovered());
}

// Object streams: objects 20.. in stream 10 with the given dictionary
// and data; objects 1 (catalog) and 10 in the table.
std::string objstm_pdf(const std::string& dict, const std::string& data, const std::string& table_extra = "") {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog >>");
  b.obj(10, stream_body("/Type /ObjStm " + dict, data));
  std::string text = b.finish();
  (void)table_extra;
  return text;
}

TEST(ObjectStreams, ReadAndChecked) {
  struct Case {
    const char* dict;
    std::string data;
    std::size_t index;
    std::optional<PdfError> error;
    PDFObject want;
  };
  const std::string good = "20 0 21 4 (a) (b)";
  const Case cases[] = {
      {"/N 2 /First 10", good, 0, std::nullopt, PDFObject::string("a")},
      {"/N 2 /First 10", good, 1, std::nullopt, PDFObject::string("b")},
      {"/First 10", good, 0, PdfError::syntax("missing N in ObjStm"), {}},
      {"/N /Two /First 10", good, 0, PdfError::type("int", "name"), {}},
      {"/N -1 /First 10", good, 0, PdfError::syntax("invalid N in ObjStm: -1"), {}},
      {"/N 2", good, 0, PdfError::syntax("missing First in ObjStm"), {}},
      {"/N 2 /First -3", good, 0, PdfError::syntax("invalid First in ObjStm: -3"), {}},
      {"/N 2 /First 99", good, 0, PdfError::syntax("First 99 exceeds ObjStm data length 17"), {}},
      {"/N 99 /First 10", good, 0, PdfError::syntax("N 99 exceeds ObjStm data length 17"), {}},
      {"/N 2 /First 10", good, 2, PdfError::syntax("index 2 >= N 2"), {}},
      {"/N 2 /First 10", "20 0 21 -4 (a) (b)", 1, PdfError::syntax("negative ObjStm object offset: -4"), {}},
      // The pairs before a broken one still serve their objects; an /N that
      // overstates the pairs loses only the pairs that are not there.
      {"/N 2 /First 10", "20 0 21 -4 (a) (b)", 0, std::nullopt, PDFObject::string("a")},
      {"/N 3 /First 10", good, 0, std::nullopt, PDFObject::string("a")},
      {"/N 3 /First 10", good, 1, std::nullopt, PDFObject::string("b")},
      {"/N 3 /First 10", good, 2, PdfError::unexpected_eof(), {}},
      {"/N 2 /First 10",
       "20 0 21 99 (a) (b)",
       1,
       PdfError::syntax("ObjStm object offset 109 exceeds data length 18"),
       {}},
      {"/N 2 /First 10", "20 0 /x 4 (a) (b)", 1, PdfError::type("int", "name"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dict) + " index " + std::to_string(c.index));
    auto doc = open_text(objstm_pdf(c.dict, c.data));
    ASSERT_TRUE(doc.has_value());
    auto obj = (*doc)->parse_object_from_stream(10, c.index);
    if (c.error) {
      ASSERT_FALSE(obj.has_value());
      EXPECT_EQ(obj.error(), *c.error);
    } else {
      ASSERT_TRUE(obj.has_value()) << obj.error().message();
      EXPECT_EQ(*obj, c.want);
    }
  }
  auto doc = open_text(objstm_pdf("/N 2 /First 10", good));
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)->parse_object_from_stream(1, 0).error(), PdfError::type("stream", "dict"));
}

TEST(ObjectStreams, EachStreamInflatesOnce) {
  // Every object resolved, in number order (which alternates between the
  // streams), with the object cache on and off: each stream is inflated
  // once. The second shape has more streams than a few dozen.
  struct Case {
    std::size_t objects;
    std::size_t streams;
    std::size_t cache;
  };
  const Case cases[] = {{2000, 20, kDefaultObjectCacheCapacity}, {2000, 20, 0}, {3200, 64, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.streams) + " streams, cache " + std::to_string(c.cache));
    auto doc = open_text(object_stream_pages(c.objects, c.streams, 0), c.cache);
    ASSERT_TRUE(doc.has_value());
    for (int round = 0; round < 2; ++round) {
      for (std::uint32_t id : (*doc)->get_objids()) ASSERT_TRUE((*doc)->getobj_shared(id).has_value()) << id;
    }
    EXPECT_EQ((*doc)->inflate_passes(), c.streams);
  }
}

TEST(ObjectStreams, StreamEndingBeforeItsChecksumDecodesInOnePass) {
  // The stored data stops one byte before the end of the zlib checksum.
  auto doc = open_text(object_stream_pages(200, 2, 0, 1));
  ASSERT_TRUE(doc.has_value());
  for (std::uint32_t id = 100; id < 300; ++id) {
    auto obj = (*doc)->getobj_shared(id);
    ASSERT_TRUE(obj.has_value()) << id;
    const PdfDict* page = (*obj)->if_dict();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(*page->get("Type"), PDFObject::name("Page"));
  }
  EXPECT_EQ((*doc)->inflate_passes(), 2u);
}

TEST(ObjectCache, DefaultCapacityFollowsTheDocument) {
  // 6,000 pages: the default cache grows to half the listed objects, and
  // a capacity asked for below the default stays as given.
  const std::string text = object_stream_pages(6000, 20, 0);
  for (std::size_t asked : {kDefaultObjectCacheCapacity, std::size_t{100}}) {
    auto doc = open_text(text, asked);
    ASSERT_TRUE(doc.has_value());
    const std::vector<std::uint32_t> ids = (*doc)->get_objids();
    for (std::uint32_t id : ids) ASSERT_TRUE((*doc)->getobj_shared(id).has_value()) << id;
    const std::size_t expected = asked < kDefaultObjectCacheCapacity ? asked : ids.size() / kObjectCacheObjectsPerEntry;
    EXPECT_LE((*doc)->object_cache_size(), std::max(expected, asked));
    EXPECT_GE((*doc)->object_cache_size(), std::max(expected, asked) * 9 / 10);
  }
}

TEST(Resolve, WhichLookupsMayBeCostly) {
  // Pages 100.. in two object streams; object 3 a plain string of 20,000
  // bytes, object 1 a small dictionary.
  std::string text = object_stream_pages(10, 2, 0);
  auto doc = open_text(text);
  ASSERT_TRUE(doc.has_value());
  const PDFDocument& d = **doc;
  EXPECT_TRUE(d.lookup_may_be_costly(100, 4096));  // its stream not decoded yet
  ASSERT_TRUE(d.getobj_shared(100).has_value());
  EXPECT_FALSE(d.lookup_may_be_costly(100, 4096));   // cached
  EXPECT_FALSE(d.lookup_may_be_costly(102, 4096));   // same stream, decoded
  EXPECT_TRUE(d.lookup_may_be_costly(101, 4096));    // the other stream
  EXPECT_TRUE(d.lookup_may_be_costly(99999, 4096));  // unlisted: the index may be built

  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog >>");
  b.obj(2, "(" + std::string(20000, 'x') + ")");
  b.obj(3, "42");
  auto plain = open_text(b.finish());
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE((*plain)->lookup_may_be_costly(2, 4096));
  EXPECT_FALSE((*plain)->lookup_may_be_costly(2, 65536));
  EXPECT_FALSE((*plain)->lookup_may_be_costly(1, 4096));
}

TEST(ObjectStreams, IndexFindsUnlistedObjects) {
  // Object 12 is listed by two object streams and by no section: the
  // stream later in the file wins, as a later plain object does. Entry 30
  // points at an index that equals its stream's N, so the object is then
  // sought elsewhere.
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog >>");
  b.obj(10, stream_body("/Type /ObjStm /N 1 /First 5", "12 0 (early)"));
  b.obj(11, stream_body("/Type /ObjStm /N 2 /First 10", "12 0 13 7 (late) (thirteen)"));
  b.obj(30, "(thirty in the file)");
  const std::size_t table_at = b.size();
  char table[300];
  std::snprintf(table, sizeof table,
                "xref\n0 2\n0000000000 65535 f \n%010zu 00000 n \n10 2\n%010zu 00000 n \n%010zu 00000 n \n"
                "trailer\n<< /Root 1 0 R >>\n",
                b.offset_of(1), b.offset_of(10), b.offset_of(11));
  b.raw(table);
  // A newer cross-reference stream claims object 30 at index 1 of stream 10.
  const std::size_t stm_at = b.size();
  b.obj(40, stream_body("/Type /XRef /W [1 2 1] /Size 41 /Index [30 1] /Prev " + std::to_string(table_at),
                        testing::xref_entry(2, 10, 2, 1, 1)));
  const std::string text = b.finish_at(stm_at);
  auto doc = open_text(text);
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ((*doc)->xrefs().size(), 2u);
  EXPECT_EQ(*(*doc)->getobj(12), PDFObject::string("late"));
  EXPECT_EQ(*(*doc)->getobj(13), PDFObject::string("thirteen"));
  EXPECT_EQ((*doc)->parse_object_from_stream(10, 1).error(), PdfError::syntax("index 1 >= N 1"));
  EXPECT_FALSE((*doc)->xref_recovered());
  // Neither in any section nor in the index: the object's header in the
  // file answers, and the document says it recovered.
  EXPECT_EQ(*(*doc)->getobj(30), PDFObject::string("thirty in the file"));
  EXPECT_TRUE((*doc)->xref_recovered());
  EXPECT_EQ((*doc)->getobj(14).error(), PdfError::object_not_found(14));

  // An all-fallback document reads object streams too, the later stream
  // winning as the later definition of a plain object does.
  auto scanned = open_text(text.substr(0, table_at));
  ASSERT_TRUE(scanned.has_value());
  EXPECT_TRUE((*scanned)->xrefs().back().is_fallback);
  EXPECT_EQ(*(*scanned)->getobj(12), PDFObject::string("late"));
  EXPECT_EQ(*(*scanned)->getobj(13), PDFObject::string("thirteen"));
  EXPECT_EQ(*(*scanned)->getobj(30), PDFObject::string("thirty in the file"));
}

TEST(ObjectStreams, MembersFoundByNumber) {
  // Stream 10 lists 20, 21 and 22. The cross-reference stream gives 21 the
  // index of 20 (an index field too narrow for the stream wraps so), 23
  // and 24 indices of members listed under other numbers (24 also has a
  // plain header later in the file), and 25 an index past N.
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog >>");
  b.obj(10, stream_body("/Type /ObjStm /N 3 /First 15", "20 0 21 4 22 8 (a) (b) (c)"));
  b.obj(24, "(plain twenty-four)");
  const std::size_t at = b.size();
  std::string rows;
  auto row = [&](std::uint32_t id, std::uint8_t type, std::uint64_t f2, std::uint64_t f3) {
    rows += std::to_string(id) + " 1 ";
    return testing::xref_entry(type, f2, 2, f3, 1);
  };
  std::string data;
  data += row(1, 1, b.offset_of(1), 0);
  data += row(10, 1, b.offset_of(10), 0);
  data += row(21, 2, 10, 0);
  data += row(23, 2, 10, 1);
  data += row(24, 2, 10, 2);
  data += row(25, 2, 10, 5);
  data += row(40, 1, at, 0);
  b.obj(40, stream_body("/Type /XRef /W [1 2 1] /Size 41 /Root 1 0 R /Index [" + rows + "]", data));
  auto doc = open_text(b.finish_at(at));
  ASSERT_TRUE(doc.has_value());
  const PDFDocument& d = **doc;

  struct Case {
    std::uint32_t objid;
    std::size_t index;
    Result<PDFObject> want;
  };
  const Case members[] = {
      {20, 0, PDFObject::string("a")},
      {21, 0, PDFObject::string("b")},
      {22, 2, PDFObject::string("c")},
      {23, 1, fail(PDFDocument::objstm_member_error(10, 1, 23))},
      // An index past N fails as it always did, whatever the number.
      {21, 5, fail(PdfError::syntax("index 5 >= N 3"))},
  };
  for (const Case& c : members) {
    SCOPED_TRACE("obj " + std::to_string(c.objid) + " at index " + std::to_string(c.index));
    EXPECT_EQ(d.parse_object_from_stream(10, c.index, c.objid), c.want);
  }
  // Without a number the index alone answers.
  EXPECT_EQ(*d.parse_object_from_stream(10, 1), PDFObject::string("b"));

  // Through the lookup: a member the header does not list is read at its
  // index only when nothing else has the object.
  const Case lookups[] = {
      {21, 0, PDFObject::string("b")},
      {23, 1, PDFObject::string("b")},
      {25, 5, fail(PdfError::object_not_found(25))},
  };
  for (const Case& c : lookups) {
    SCOPED_TRACE("lookup of obj " + std::to_string(c.objid));
    EXPECT_EQ(d.getobj(c.objid), c.want);
  }
  EXPECT_FALSE(d.xref_recovered());
  EXPECT_EQ(*d.getobj(24), PDFObject::string("plain twenty-four"));
  EXPECT_TRUE(d.xref_recovered());
}

TEST(Resolve, DeepLengthChainsAreBounded) {
  // Each stream's Length is held by the next stream object; lookups nest
  // one level per object and stop at the bound, where the length counts
  // as absent.
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog >>");
  constexpr std::uint32_t kCount = 400;
  for (std::uint32_t id = 2; id < 2 + kCount; ++id) {
    b.obj(id, "<< /Length " + std::to_string(id + 1) + " 0 R >>\nstream\ndata\nendstream");
  }
  auto doc = open_text(b.finish(), 0);
  ASSERT_TRUE(doc.has_value());
  auto first = (*doc)->getobj(2);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(std::string(as_chars(first->if_stream()->get_rawdata())), "data");
}

TEST(Resolve, OpeningForgetsObjectsReadBeforeDecryption) {
  const std::filesystem::path path = testing::corpus_dir() / "encrypted/aes256-r6-indirect-encrypt-entries.pdf";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus not available";
  auto doc = PDFDocument::open_file(path.string(), "", kDefaultObjectCacheCapacity);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  ASSERT_NE((*doc)->security_handler(), nullptr);
  // The /Encrypt dictionary (object 6) was read before the handler existed.
  EXPECT_FALSE((*doc)->object_cached(6));
  EXPECT_TRUE((*doc)->object_cached(1));
  EXPECT_FALSE((*doc)->catalog().empty());
  auto page = (*doc)->get_page_cached(0);
  ASSERT_TRUE(page.has_value());
  auto contents = PDFPage::decode_contents((*page)->attrs, **doc).streams;
  ASSERT_FALSE(contents.empty());
  EXPECT_NE(as_string(contents[0]).find("Tj"), std::string::npos);
}

}  // namespace
}  // namespace marlven

namespace marlven {
namespace {

TEST(ObjectCache, DirectOperations) {
  ObjectCache cache(3);
  auto obj = [](int v) { return std::make_shared<const PDFObject>(std::int64_t{v}); };
  EXPECT_EQ(cache.insert(1, obj(1)), nullptr);
  cache.insert(2, obj(2));
  cache.insert(3, obj(3));
  // Replacing 1 makes it the newest and hands back the old value.
  auto old = cache.insert(1, obj(10));
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(*old, PDFObject(std::int64_t{1}));
  // Full: 2 is the oldest and goes first, then 3.
  EXPECT_EQ(*cache.insert(4, obj(4)), PDFObject(std::int64_t{2}));
  EXPECT_NE(cache.get(3), nullptr);  // 3 becomes the newest
  EXPECT_EQ(*cache.insert(5, obj(5)), PDFObject(std::int64_t{10}));
  EXPECT_EQ(cache.get(1), nullptr);
  EXPECT_EQ(*cache.get(4), PDFObject(std::int64_t{4}));
  EXPECT_EQ(cache.size(), 3u);
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  ObjectCache off(0);
  auto kept = obj(7);
  EXPECT_EQ(off.insert(7, kept), kept);
  EXPECT_EQ(off.get(7), nullptr);
}

TEST(ObjectStreams, FiltersLeadingIntoEachOtherOnTwoThreads) {
  // Stream 10's /Filter is object 21, packed in stream 11, whose /Filter
  // is object 20, packed in stream 10. Two threads start from opposite
  // ends; both must finish.
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog >>");
  b.obj(10, stream_body("/Type /ObjStm /N 1 /First 5 /Filter 21 0 R", "20 0 /FlateDecode"));
  b.obj(11, stream_body("/Type /ObjStm /N 1 /First 5 /Filter 20 0 R", "21 0 /FlateDecode"));
  const std::size_t x = b.size();
  std::string entries;
  entries += testing::xref_entry(1, b.offset_of(1), 2, 0, 1);
  entries += testing::xref_entry(1, b.offset_of(10), 2, 0, 1);
  entries += testing::xref_entry(1, b.offset_of(11), 2, 0, 1);
  entries += testing::xref_entry(2, 10, 2, 0, 1);
  entries += testing::xref_entry(2, 11, 2, 0, 1);
  b.obj(30, stream_body("/Type /XRef /W [1 2 1] /Size 31 /Root 1 0 R /Index [1 1 10 2 20 2]", entries));
  const std::string text = b.finish_at(x);
  for (int round = 0; round < 50; ++round) {
    auto doc = open_text(text, round % 2 == 0 ? kDefaultObjectCacheCapacity : 0);
    ASSERT_TRUE(doc.has_value());
    std::thread a([&] { (void)(*doc)->getobj(20); });
    std::thread c([&] { (void)(*doc)->getobj(21); });
    a.join();
    c.join();
  }
  auto doc = open_text(text);
  ASSERT_TRUE(doc.has_value());
  // Looking 20 up meets the loop at 20 itself: stream 11 keeps its data as
  // stored, so 21 reads as a name, which makes stream 10 Flate data that
  // does not inflate, and 20 is not found.
  EXPECT_EQ((*doc)->getobj(20).error(), PdfError::object_not_found(20));
  EXPECT_EQ(*(*doc)->getobj(21), PDFObject::name("FlateDecode"));
}

}  // namespace
}  // namespace marlven
