// Heavy objects inside an extraction call: each is parsed at most twice per
// call, whatever the object cache keeps, within its share of the call's
// memory budget; an object that cannot be read is read once per call.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "arena/memory_budget.hpp"
#include "document/document.hpp"
#include "document/object_hold.hpp"
#include "model/limits.hpp"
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

// A holder as a call installs it: metered by `budget`, within the share of
// it every call gives its held objects.
struct Call {
  explicit Call(std::size_t limit)
      : budget(std::make_shared<MemoryBudget>(limit)),
        held(budget.get(), limit / kHeldObjectsShareDivisor),
        scope_budget(budget),
        scope_held(&held) {}
  std::shared_ptr<MemoryBudget> budget;
  HeldObjects held;
  ScopedMemoryBudget scope_budget;
  ScopedHeldObjects scope_held;
};

TEST(HeldObjects, ACallParsesEachHeavyObjectAtMostTwice) {
  const Member past_bound{false, std::size_t{21} << 17};  // some 100 MiB
  const Member forty{false, std::size_t{1} << 20};        // some 42 MiB
  const Member string_200{true, std::size_t{200} << 20};
  struct Case {
    const char* what;
    std::vector<Member> members;
    std::vector<std::uint32_t> round;  // object numbers, in turn; used three times over
    std::size_t cache;
    std::size_t budget;
    bool held;  // whether the objects are held from their second parse on
  };
  const Case cases[] = {
      {"past the cache's bound", {past_bound}, {7}, kDefaultObjectCacheCapacity, kCallMemoryBudgetBytes, true},
      {"two of 40 MiB in turn", {forty, forty}, {7, 8}, kDefaultObjectCacheCapacity, kCallMemoryBudgetBytes, true},
      {"two of 40 MiB, caching off", {forty, forty}, {7, 8}, 0, kCallMemoryBudgetBytes, true},
      {"a shared 200 MiB string", {string_200}, {7}, kDefaultObjectCacheCapacity, kCallMemoryBudgetBytes, true},
      // A budget without room for the object leaves it to the cache.
      {"no room in the budget", {forty, forty}, {7, 8}, kDefaultObjectCacheCapacity, std::size_t{32} << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = open_text(packed_members_pdf(c.members), c.cache);
    ASSERT_TRUE(doc.has_value());
    const Call call(c.budget);
    std::vector<std::uint64_t> parsed{(*doc)->objects_parsed()};
    for (int round = 0; round < 3; ++round) {
      for (const std::uint32_t objid : c.round) {
        auto obj = (*doc)->getobj_shared(objid);
        ASSERT_TRUE(obj.has_value()) << obj.error().message();
      }
      parsed.push_back((*doc)->objects_parsed());
    }
    // Each member once in the first round, with its object stream (once
    // when the cache keeps it).
    const std::size_t containers = c.cache == 0 ? c.members.size() : 1;
    EXPECT_EQ(parsed[1] - parsed[0], containers + c.members.size());
    if (c.held) {
      // Parsed again at most once, then held: nothing in the last round.
      EXPECT_LE(parsed[2] - parsed[1], containers + c.members.size());
      EXPECT_EQ(parsed[3], parsed[2]);
      EXPECT_EQ(call.held.size(), c.members.size());
      EXPECT_GE(call.budget->charged(), call.held.weight());
      EXPECT_LE(call.held.weight(), c.budget / kHeldObjectsShareDivisor);
    } else {
      EXPECT_GT(parsed[3], parsed[2]);
      EXPECT_EQ(call.held.size(), 0u);
      EXPECT_EQ(call.budget->charged(), 0u);
    }
    // The cache keeps within its own bound all the same.
    if (c.members[0].values > (std::size_t{2} << 20)) {
      EXPECT_FALSE((*doc)->object_cached(7));
    }
  }
}

// Objects used once are never held; what is held stays within the share,
// the least recently used let go first, and a later use parses it again.
TEST(HeldObjects, UsedOnceNotHeldAndTheShareLetsGoTheLeastRecentlyUsed) {
  constexpr std::size_t kShare = 100;
  auto budget = std::make_shared<MemoryBudget>(1000);
  HeldObjects held(budget.get(), kShare);
  const auto obj = std::make_shared<const PDFObject>();
  struct Step {
    char op;  // 'h': hold (a parse), 'f': find (a use that hits)
    std::uint32_t objid;
    std::size_t weight;
    bool answer;  // hold: held now; find: found
    std::size_t weight_after;
  };
  const Step steps[] = {
      {'h', 1, 40, false, 0},                            // first parse: remembered only
      {'f', 1, 0, false, 0},                             // nothing held
      {'h', 1, 40, true, 40},                            // second parse: held
      {'h', 1, 40, false, 40},                           // held already
      {'h', 2, 40, false, 40},                           // another, used once
      {'h', 2, 40, true, 80},                            // and again
      {'f', 1, 0, true, 80},                             // 1 used last: 2 is the least recently used
      {'h', 3, 40, false, 80},                           // 3 once
      {'h', 3, 40, true, 80},                            // 3 again: 2 makes room
      {'f', 2, 0, false, 80},                            // 2 let go
      {'f', 1, 0, true, 80},                             // 1 stays
      {'h', 4, 101, false, 80},                          // heavier than the share: never held
      {'h', 4, 101, false, 80}, {'h', 2, 40, true, 80},  // 2 parsed again: held at once (used before), 3 goes
      {'f', 3, 0, false, 80},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(1, s.op) + std::to_string(s.objid));
    if (s.op == 'h') {
      EXPECT_EQ(held.hold(9, s.objid, obj, s.weight), s.answer);
    } else {
      EXPECT_EQ(held.find(9, s.objid) != nullptr, s.answer);
    }
    EXPECT_EQ(held.weight(), s.weight_after);
    EXPECT_EQ(budget->charged(), s.weight_after);
  }
}

// An object stream member whose parse fails after a million values: a call
// reads it once, its workers that wait on that read take its error, and a
// call that was cancelled (or no call at all) remembers nothing.
TEST(HeldObjects, AFailedReadCostsTheCallOneRead) {
  std::string zeros;
  for (int i = 0; i < 512; ++i) zeros += "0 ";
  const std::size_t rounds = (std::size_t{1} << 20) / 512;
  struct Case {
    const char* what;
    std::vector<Piece> tail;
  };
  const Case cases[] = {
      {"an array that never closes", {}},
      {"over-deep nesting after it", {{"] /D "}, {"[", 600}, {"]", 600}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Object 7: a dictionary whose /Junk holds the values, then the tail.
    const std::string head = "7 0\n";
    std::vector<Piece> body{{head}, {"<< /Junk ["}, {zeros, rounds}};
    body.insert(body.end(), c.tail.begin(), c.tail.end());
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog >>");
    b.obj(6, stream_body("/Type /ObjStm /N 1 /First " + std::to_string(head.size()) + " /Filter /FlateDecode",
                         deflate_pieces(body)));
    const std::size_t at = b.size();
    std::string rows;
    for (std::uint32_t id = 0; id < 8; ++id) {
      if (id == 1 || id == 6) {
        rows += xref_entry(1, b.offset_of(id), 4, 0, 2);
      } else if (id == 5) {
        rows += xref_entry(1, at, 4, 0, 2);
      } else if (id == 7) {
        rows += xref_entry(2, 6, 4, 0, 2);
      } else {
        rows += xref_entry(0, 0, 4, 0, 2);
      }
    }
    b.obj(5, stream_body("/Type /XRef /W [1 4 2] /Size 8 /Root 1 0 R", rows));
    auto doc = open_text(b.finish_at(at), kDefaultObjectCacheCapacity);
    ASSERT_TRUE(doc.has_value());
    const std::uint64_t before = (*doc)->object_reads_failed();
    std::optional<PdfError> first;
    {
      Call call(kCallMemoryBudgetBytes);
      // Four workers at once, then more lookups: one read in all.
      std::vector<std::optional<PdfError>> seen(4);
      std::vector<std::thread> workers;
      for (std::size_t w = 0; w < seen.size(); ++w) {
        workers.emplace_back([&, w] {
          const ScopedHeldObjects installed(&call.held);
          auto obj = (*doc)->getobj_shared(7);
          if (!obj) seen[w] = obj.error();
        });
      }
      for (std::thread& t : workers) t.join();
      for (int i = 0; i < 3; ++i) {
        auto obj = (*doc)->getobj_shared(7);
        ASSERT_FALSE(obj.has_value());
        if (!first) first = obj.error();
        EXPECT_EQ(obj.error(), *first);
      }
      for (const auto& e : seen) EXPECT_EQ(e, first);
      EXPECT_EQ((*doc)->object_reads_failed() - before, 1u);
      EXPECT_EQ(call.held.failures(), 1u);
    }
    // Nothing of it stays with the document: the next call reads it again.
    {
      const Call call(kCallMemoryBudgetBytes);
      EXPECT_FALSE((*doc)->getobj_shared(7).has_value());
      EXPECT_EQ((*doc)->object_reads_failed() - before, 2u);
    }
    // A cancelled call does not remember what failed meanwhile.
    {
      Call call(kCallMemoryBudgetBytes);
      call.held.cancel();
      EXPECT_FALSE((*doc)->getobj_shared(7).has_value());
      EXPECT_FALSE((*doc)->getobj_shared(7).has_value());
      EXPECT_EQ((*doc)->object_reads_failed() - before, 4u);
      EXPECT_EQ(call.held.failures(), 0u);
    }
  }
}

}  // namespace
}  // namespace marlven
