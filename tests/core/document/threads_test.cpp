// Many threads on one fresh document at once: every lazily filled part
// (object cache shards, decoded object streams, the object-stream index,
// the page index, the page cache, the font-encoding cache) is first filled
// by racing threads, and every thread must see what one thread alone sees.
// Run under ThreadSanitizer this is also the race check of the document.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "document/document.hpp"
#include "pdf_builder.hpp"

namespace marlven {
namespace {

using testing::PdfBuilder;
using testing::stream_body;
using testing::zlib_compress;

constexpr int kPages = 12;
constexpr std::uint32_t kObjStm = 50;
constexpr std::uint32_t kEncoding = 60;
constexpr std::uint32_t kPacked = 200;    // 200.. listed as packed in the object stream
constexpr std::uint32_t kUnlisted = 400;  // 400.. packed but listed nowhere
constexpr int kPackedCount = 60;
constexpr int kUnlistedCount = 10;

// Catalog 1, page tree 2, pages 100.., Flate content streams 300.., a
// Flate object stream 50 and an encoding 60, all behind one
// cross-reference stream.
std::string threaded_pdf() {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < kPages; ++i) kids += std::to_string(100 + i) + " 0 R ";
  b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " /MediaBox [0 0 612 792] >>");
  for (int i = 0; i < kPages; ++i) {
    b.obj(100 + i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(300 + i) + " 0 R /Rotate " +
                       std::to_string(90 * (i % 4)) + " >>");
    const std::string content = "BT /F1 12 Tf (page " + std::to_string(i) + std::string(i * 10, '.') + ") Tj ET";
    b.obj(300 + i, stream_body("/Filter /FlateDecode", zlib_compress(content)));
  }
  std::string header;
  std::string body;
  for (int k = 0; k < kPackedCount + kUnlistedCount; ++k) {
    const std::uint32_t id = k < kPackedCount ? kPacked + k : kUnlisted + (k - kPackedCount);
    header += std::to_string(id) + " " + std::to_string(body.size()) + " ";
    body += k % 2 == 0 ? "(packed " + std::to_string(id) + ") " : "<< /N " + std::to_string(id) + " /R 2 0 R >> ";
  }
  b.obj(kObjStm, stream_body("/Type /ObjStm /N " + std::to_string(kPackedCount + kUnlistedCount) + " /First " +
                                 std::to_string(header.size()) + " /Filter /FlateDecode",
                             zlib_compress(header + body)));
  b.obj(kEncoding, "<< /Type /Encoding /Differences [65 /B /C] >>");

  const std::size_t xref_at = b.size();
  const std::uint32_t size = 300 + kPages;
  std::string entries;
  for (std::uint32_t id = 0; id < size; ++id) {
    const bool direct = id == 1 || id == 2 || id == kObjStm || id == kEncoding || (id >= 100 && id < 100 + kPages) ||
                        (id >= 300 && id < 300 + kPages);
    if (direct) {
      entries += testing::xref_entry(1, b.offset_of(id), 4, 0, 2);
    } else if (id >= kPacked && id < kPacked + kPackedCount) {
      entries += testing::xref_entry(2, kObjStm, 4, id - kPacked, 2);
    } else {
      entries += testing::xref_entry(0, 0, 4, 0, 2);
    }
  }
  b.obj(999, stream_body("/Type /XRef /W [1 4 2] /Size " + std::to_string(size) + " /Root 1 0 R", entries));
  return b.finish_at(xref_at);
}

std::vector<std::uint32_t> all_ids() {
  std::vector<std::uint32_t> ids = {1, 2, kObjStm, kEncoding, 999, 5000};
  for (int i = 0; i < kPages; ++i) {
    ids.push_back(100 + i);
    ids.push_back(300 + i);
  }
  for (int k = 0; k < kPackedCount; ++k) ids.push_back(kPacked + k);
  for (int k = 0; k < kUnlistedCount; ++k) ids.push_back(kUnlisted + k);
  return ids;
}

// Everything one thread can observe, starting at a thread-specific point
// so that threads meet each part in different orders.
std::string observe(const PDFDocument& doc, const std::vector<std::uint32_t>& ids, std::size_t start) {
  std::string out;
  for (std::size_t n = 0; n < ids.size(); ++n) {
    const std::uint32_t id = ids[(start + n) % ids.size()];
    auto obj = doc.getobj_shared(id);
    out += std::to_string(id) + ":";
    if (!obj) {
      out += "E" + obj.error().message();
    } else if (const PDFStream* s = (*obj)->if_stream()) {
      auto data = doc.decode_stream(*s);
      out += data ? testing::as_string(*data) : "decode-error";
    } else if (const Bytes* str = (*obj)->if_string()) {
      out += testing::as_string(*str);
    } else if (const PdfDict* d = (*obj)->if_dict()) {
      out += "dict" + std::to_string(d->size());
    }
    out += "\n";
  }
  const std::size_t pages = doc.page_index().len();
  for (std::size_t n = 0; n < pages; ++n) {
    const std::size_t p = (start + n) % pages;
    auto page = doc.get_page_cached(p);
    out += "page" + std::to_string(p) + ":";
    if (!page) {
      out += "E" + page.error().message();
    } else {
      out += std::to_string((*page)->rotate) + ";";
      for (const Bytes& c : PDFPage::decode_contents((*page)->attrs, doc).streams) out += testing::as_string(c);
    }
    out += "\n";
  }
  auto encoding_obj = doc.getobj(kEncoding);
  if (encoding_obj) {
    SharedEncoding enc = doc.get_or_build_font_encoding(kEncoding, *encoding_obj);
    out += enc ? "encoding\n" : "no encoding\n";
  }
  return out;
}

TEST(DocumentThreads, LazyPartsFilledByRacingThreadsAgreeWithOneThread) {
  const std::string text = threaded_pdf();
  const std::vector<std::uint32_t> ids = all_ids();
  auto ref = testing::open_text(text);
  ASSERT_TRUE(ref.has_value());
  const std::string want = observe(**ref, ids, 0);
  // The fixture exercises what it is meant to.
  ASSERT_NE(want.find("packed 200"), std::string::npos);
  ASSERT_NE(want.find("packed 400"), std::string::npos);
  ASSERT_NE(want.find("page 11"), std::string::npos);
  ASSERT_NE(want.find("page" + std::to_string(kPages - 1) + ":"), std::string::npos);

  constexpr std::size_t kThreads = 8;
  for (std::size_t capacity : {std::size_t{0}, std::size_t{16}, std::size_t{128}, kDefaultObjectCacheCapacity}) {
    SCOPED_TRACE(capacity);
    for (int round = 0; round < 4; ++round) {
      auto doc = testing::open_text(text, capacity);
      ASSERT_TRUE(doc.has_value());
      std::vector<std::string> seen(kThreads);
      std::vector<std::thread> threads;
      for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          // Each thread observes from its own start; the result is
          // compared in one order.
          (void)observe(**doc, ids, t * 7);
          seen[t] = observe(**doc, ids, 0);
        });
      }
      for (auto& th : threads) th.join();
      for (std::size_t t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], want) << "thread " << t;
      EXPECT_LE((*doc)->object_cache_size(), capacity);
      EXPECT_LE((*doc)->page_cache_size(), kPageCacheCapacity);
    }
  }
}

// Twenty object streams of 100 objects read by eight threads dealt the
// objects in turn, so that all of them reach each stream at once and the
// ones that would wait decode the next streams ahead. Each stream after
// the first names its filter by reference to an object in the stream
// before it, so decoding ahead also waits for streams other threads hold.
// Every thread sees what one thread sees, and each stream is inflated once.
TEST(DocumentThreads, ObjectStreamsDecodedAheadAgreeWithOneThread) {
  constexpr std::uint32_t kStreams = 20;
  constexpr std::uint32_t kPerStream = 100;
  constexpr std::uint32_t kFirstStream = 10;
  constexpr std::uint32_t kFirstPacked = 100;
  // Padding that makes each stream's inflation long enough for the
  // threads to meet at it.
  constexpr std::size_t kPad = 256 * 1024;
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog >>");
  for (std::uint32_t s = 0; s < kStreams; ++s) {
    std::string header;
    std::string body;
    for (std::uint32_t j = 0; j < kPerStream; ++j) {
      const std::uint32_t id = kFirstPacked + s * kPerStream + j;
      header += std::to_string(id) + " " + std::to_string(body.size()) + " ";
      body += j == 0       ? "/FlateDecode "
              : j % 2 == 0 ? "(" + std::to_string(id) + ") "
                           : "<< /N " + std::to_string(id) + " >> ";
    }
    const std::string filter = s == 0 ? "/FlateDecode" : std::to_string(kFirstPacked + (s - 1) * kPerStream) + " 0 R";
    b.obj(kFirstStream + s, stream_body("/Type /ObjStm /N " + std::to_string(kPerStream) + " /First " +
                                            std::to_string(header.size()) + " /Filter " + filter,
                                        zlib_compress(header + body + std::string(kPad, ' '))));
  }
  const std::uint32_t size = kFirstPacked + kStreams * kPerStream + 1;
  const std::size_t at = b.size();
  std::string rows;
  for (std::uint32_t id = 0; id < size; ++id) {
    if (id == 1 || (id >= kFirstStream && id < kFirstStream + kStreams)) {
      rows += testing::xref_entry(1, b.offset_of(id), 4, 0, 2);
    } else if (id >= kFirstPacked && id < size - 1) {
      const std::uint32_t k = id - kFirstPacked;
      rows += testing::xref_entry(2, kFirstStream + k / kPerStream, 4, k % kPerStream, 2);
    } else if (id == size - 1) {
      rows += testing::xref_entry(1, at, 4, 0, 2);
    } else {
      rows += testing::xref_entry(0, 0, 4, 0, 2);
    }
  }
  b.obj(size - 1, stream_body("/Type /XRef /W [1 4 2] /Size " + std::to_string(size) + " /Root 1 0 R", rows));
  const std::string text = b.finish_at(at);

  auto describe = [](const Result<SharedObject>& obj) -> std::string {
    if (!obj) return "E" + obj.error().message();
    if (const Bytes* str = (*obj)->if_string()) return "string " + testing::as_string(*str);
    if (const std::string* name = (*obj)->if_name()) return "name " + *name;
    if (const PdfDict* d = (*obj)->if_dict()) {
      const PDFObject* n = d->get("N");
      return "dict " + (n != nullptr && n->if_int() ? std::to_string(*n->if_int()) : std::string("?"));
    }
    return std::string((*obj)->type_name());
  };
  constexpr std::size_t kThreads = 8;
  for (std::size_t capacity : {std::size_t{0}, kDefaultObjectCacheCapacity}) {
    SCOPED_TRACE(capacity);
    auto ref = testing::open_text(text, capacity);
    ASSERT_TRUE(ref.has_value());
    const std::vector<std::uint32_t> ids = (*ref)->get_objids();
    std::vector<std::string> want(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) want[i] = describe((*ref)->getobj_shared(ids[i]));
    // The fixture exercises what it is meant to: the last stream decodes
    // through the chain of filters given by reference.
    auto want_of = [&](std::uint32_t id) {
      const auto it = std::find(ids.begin(), ids.end(), id);
      return it == ids.end() ? std::string("unlisted") : want[static_cast<std::size_t>(it - ids.begin())];
    };
    ASSERT_EQ(want_of(kFirstPacked + kPerStream), "name FlateDecode");
    ASSERT_EQ(want_of(size - 3), "string " + std::to_string(size - 3));
    ASSERT_EQ(want_of(size - 2), "dict " + std::to_string(size - 2));
    EXPECT_EQ((*ref)->inflate_passes(), kStreams);
    for (int round = 0; round < 8; ++round) {
      auto doc = testing::open_text(text, capacity);
      ASSERT_TRUE(doc.has_value());
      std::vector<std::vector<std::string>> seen(kThreads, std::vector<std::string>(ids.size()));
      std::latch start(kThreads);
      std::vector<std::thread> threads;
      for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          start.arrive_and_wait();
          for (std::size_t i = t; i < ids.size(); i += kThreads) seen[t][i] = describe((*doc)->getobj_shared(ids[i]));
        });
      }
      for (auto& th : threads) th.join();
      for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(seen[i % kThreads][i], want[i]) << "object " << ids[i];
      EXPECT_EQ((*doc)->inflate_passes(), kStreams);
    }
  }
}

// Two documents with the same object stream number but different
// contents, read alternately on one thread, and reopened again and again
// (a new document often lands where the last one was): each read sees its
// own document's stream.
TEST(DocumentThreads, DecodedObjectStreamsNeverMixAcrossDocuments) {
  auto make = [](const std::string& text) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog >>");
    b.obj(10, stream_body("/Type /ObjStm /N 1 /First 5 /Filter /FlateDecode", zlib_compress("12 0 (" + text + ")")));
    const std::size_t x = b.size();
    std::string entries;
    entries += testing::xref_entry(1, b.offset_of(1), 2, 0, 1);
    entries += testing::xref_entry(1, b.offset_of(10), 2, 0, 1);
    entries += testing::xref_entry(2, 10, 2, 0, 1);
    b.obj(30, stream_body("/Type /XRef /W [1 2 1] /Size 31 /Root 1 0 R /Index [1 1 10 1 12 1]", entries));
    return b.finish_at(x);
  };
  const std::string first = make("first");
  const std::string second = make("second");
  for (std::size_t capacity : {std::size_t{0}, kDefaultObjectCacheCapacity}) {
    auto a = testing::open_text(first, capacity);
    auto b = testing::open_text(second, capacity);
    ASSERT_TRUE(a && b);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(*(*a)->getobj(12), PDFObject::string("first"));
      EXPECT_EQ(*(*b)->getobj(12), PDFObject::string("second"));
    }
    for (int round = 0; round < 50; ++round) {
      auto doc = testing::open_text(round % 2 == 0 ? first : second, capacity);
      ASSERT_TRUE(doc.has_value());
      EXPECT_EQ(*(*doc)->getobj(12), PDFObject::string(round % 2 == 0 ? "first" : "second")) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace marlven
