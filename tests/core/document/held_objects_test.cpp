// Heavy objects inside an extraction call: each is parsed once per call,
// whatever the object cache keeps, within the call's memory budget.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "arena/memory_budget.hpp"
#include "document/document.hpp"
#include "pdf_builder.hpp"

namespace marlven {
namespace {

using testing::open_text;
using testing::PdfBuilder;
using testing::stream_body;
using testing::xref_entry;

// A piece of text repeated `times` times.
struct Piece {
  std::string text;
  std::size_t times = 1;
};

// The pieces, in order, compressed as one zlib stream without ever being
// laid out whole (run-length matching: fast on repeated bytes).
std::string deflate_pieces(const std::vector<Piece>& pieces) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_RLE), Z_OK);
  std::string out;
  char buf[1 << 16];
  auto pump = [&](const std::string& in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0 || z.avail_in > 0);
  };
  for (const Piece& p : pieces) {
    for (std::size_t i = 0; i < p.times; ++i) pump(p.text, Z_NO_FLUSH);
  }
  pump("", Z_FINISH);
  deflateEnd(&z);
  return out;
}

// An array of `values` zeros (about 40 bytes each once parsed), or a
// string of `values` bytes.
struct Member {
  bool string;
  std::size_t values;
  std::vector<Piece> pieces() const {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    if (string) return {{"("}, {std::string(kMiB, 'a'), values / kMiB}, {")\n"}};
    std::string zeros;
    for (int i = 0; i < 512; ++i) zeros += "0 ";
    return {{"["}, {zeros, values / 512}, {"0 ", values % 512}, {"]\n"}};
  }
};

// Catalog 1, then `members` as objects 7, 8, ... of Flate object stream 6
// (a few kilobytes of file for hundreds of megabytes parsed), listed by
// cross-reference stream 5.
std::string packed_members_pdf(const std::vector<Member>& members) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog >>");
  std::string head;
  std::vector<Piece> body;
  std::size_t at_member = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    head += std::to_string(7 + i) + " " + std::to_string(at_member) + " ";
    for (const Piece& p : members[i].pieces()) {
      at_member += p.text.size() * p.times;
      body.push_back(p);
    }
  }
  head += "\n";
  body.insert(body.begin(), Piece{head});
  b.obj(6, stream_body("/Type /ObjStm /N " + std::to_string(members.size()) + " /First " + std::to_string(head.size()) +
                           " /Filter /FlateDecode",
                       deflate_pieces(body)));
  const std::size_t at = b.size();
  const auto size = static_cast<std::uint32_t>(7 + members.size());
  std::string rows;
  for (std::uint32_t id = 0; id < size; ++id) {
    if (id == 1 || id == 6) {
      rows += xref_entry(1, b.offset_of(id), 4, 0, 2);
    } else if (id == 5) {
      rows += xref_entry(1, at, 4, 0, 2);
    } else if (id >= 7) {
      rows += xref_entry(2, 6, 4, id - 7, 2);
    } else {
      rows += xref_entry(0, 0, 4, 0, 2);
    }
  }
  b.obj(5, stream_body("/Type /XRef /W [1 4 2] /Size " + std::to_string(size) + " /Root 1 0 R", rows));
  return b.finish_at(at);
}

TEST(HeldObjects, ACallParsesEachHeavyObjectOnce) {
  const Member past_bound{false, std::size_t{21} << 17};  // some 100 MiB
  const Member forty{false, std::size_t{1} << 20};        // some 42 MiB
  const Member string_200{true, std::size_t{200} << 20};
  struct Case {
    const char* what;
    std::vector<Member> members;
    std::vector<std::uint32_t> uses;  // object numbers, in turn
    std::size_t cache;
    std::size_t budget;
    bool held;  // whether the objects are parsed once in the call
  };
  const Case cases[] = {
      {"past the cache's bound", {past_bound}, {7, 7, 7}, kDefaultObjectCacheCapacity, kCallMemoryBudgetBytes, true},
      {"two of 40 MiB in turn",
       {forty, forty},
       {7, 8, 7, 8},
       kDefaultObjectCacheCapacity,
       kCallMemoryBudgetBytes,
       true},
      {"two of 40 MiB, caching off", {forty, forty}, {7, 8, 7, 8}, 0, kCallMemoryBudgetBytes, true},
      {"a shared 200 MiB string", {string_200}, {7, 7}, kDefaultObjectCacheCapacity, kCallMemoryBudgetBytes, true},
      // A budget without room for the object leaves it to the cache.
      {"no room in the budget", {forty, forty}, {7, 8, 7}, kDefaultObjectCacheCapacity, std::size_t{32} << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = open_text(packed_members_pdf(c.members), c.cache);
    ASSERT_TRUE(doc.has_value());
    auto budget = std::make_shared<MemoryBudget>(c.budget);
    const std::uint64_t before = (*doc)->objects_parsed();
    std::uint64_t after_first_round = 0;
    {
      const ScopedMemoryBudget call(budget);
      for (std::size_t i = 0; i < c.uses.size(); ++i) {
        if (i == c.members.size()) after_first_round = (*doc)->objects_parsed();
        auto obj = (*doc)->getobj_shared(c.uses[i]);
        ASSERT_TRUE(obj.has_value()) << obj.error().message();
      }
      if (c.held) {
        // Each member once, with its object stream (once when the cache
        // keeps it); nothing after.
        const std::size_t containers = c.cache == 0 ? c.members.size() : 1;
        EXPECT_EQ(after_first_round - before, containers + c.members.size());
        EXPECT_EQ((*doc)->objects_parsed(), after_first_round);
        EXPECT_EQ(budget->held_objects().size(), c.members.size());
        EXPECT_GE(budget->charged(), budget->held_objects().weight());
        EXPECT_LE(budget->charged(), c.budget);
      } else {
        EXPECT_GT((*doc)->objects_parsed(), after_first_round);
        EXPECT_EQ(budget->held_objects().size(), 0u);
        EXPECT_EQ(budget->charged(), 0u);
      }
      // The cache keeps within its own bound all the same.
      if (c.members[0].values > (std::size_t{2} << 20)) {
        EXPECT_FALSE((*doc)->object_cached(7));
      }
    }
  }
}

}  // namespace
}  // namespace marlven
