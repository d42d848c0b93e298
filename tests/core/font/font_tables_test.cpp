// Tables fonts share: built once per key under threads, weighed once in the
// font cache however many fonts hold them.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "font/font_cache.hpp"
#include "font/pdffont.hpp"

namespace marlven {
namespace {

SharedWidths widths_table(int n) {
  PdfArray arr;
  for (int i = 0; i < n; ++i) arr.push_back(PDFObject(std::int64_t{500 + i}));
  return std::make_shared<const WidthMap>(get_simple_widths(arr, 0));
}

SharedFont font_with(const FontTables& tables) {
  return PDFCIDFont::new_with_ttf_and_cid2unicode(PdfDict(), std::nullopt, std::nullopt, false, std::nullopt, nullptr,
                                                  nullptr, &tables);
}

// Eight threads ask for one key at once: one builds, the others wait for
// that build and take its table. A table let go by every holder is built
// again; another key is another table.
TEST(FontTableRegistryTest, OneBuildPerKeyWhileHeld) {
  FontTableRegistry registry;
  const FontTableKey key{FontTableKind::Widths, 5, 32};
  std::atomic<int> started{0}, builds{0};
  constexpr int kThreads = 8;
  std::vector<SharedWidths> got(kThreads);
  auto build = [&] {
    ++builds;
    // Every thread is inside (or about to enter) the registry before the
    // build ends, so none can find the table built already.
    while (started.load() < kThreads) std::this_thread::yield();
    return widths_table(3);
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++started;
      got[i] = registry.get<WidthMap>(key, build);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(builds.load(), 1);
  EXPECT_EQ(registry.builds(), 1u);
  for (const SharedWidths& w : got) EXPECT_EQ(w, got[0]);
  EXPECT_EQ(got[0]->size(), 3u);

  // Another value read by the build is another key.
  SharedWidths other = registry.get<WidthMap>(FontTableKey{FontTableKind::Widths, 5, 0}, build);
  EXPECT_NE(other, got[0]);
  EXPECT_EQ(registry.get<WidthMap>(key, build), got[0]);
  EXPECT_EQ(builds.load(), 2);
  // Once nobody holds it, the table is built again.
  got.clear();
  EXPECT_NE(registry.get<WidthMap>(key, build), nullptr);
  EXPECT_EQ(builds.load(), 3);
}

// A build that throws passes the exception on and leaves the key to the
// next caller, who builds.
TEST(FontTableRegistryTest, FailedBuildIsRetried) {
  FontTableRegistry registry;
  const FontTableKey key{FontTableKind::ToUnicode, 7, 0xFF};
  EXPECT_THROW(registry.get<WidthMap>(key, []() -> SharedWidths { throw std::runtime_error("no memory"); }),
               std::runtime_error);
  SharedWidths w = registry.get<WidthMap>(key, [] { return widths_table(1); });
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(registry.builds(), 1u);
}

// Keys whose tables were let go are forgotten as the registry grows: it
// stays of the order of the tables alive.
TEST(FontTableRegistryTest, ForgetsKeysLetGo) {
  FontTableRegistry registry;
  SharedWidths held = registry.get<WidthMap>(FontTableKey{FontTableKind::W, 1, 0}, [] { return widths_table(1); });
  for (std::uint32_t i = 2; i < 10000; ++i) {
    registry.get<WidthMap>(FontTableKey{FontTableKind::W, i, 0}, [] { return widths_table(1); });
  }
  EXPECT_LT(registry.size(), 200u);
  EXPECT_EQ(registry.get<WidthMap>(FontTableKey{FontTableKind::W, 1, 0}, [] { return widths_table(2); }), held);
}

// Fonts given one widths table hold it by reference: the font cache weighs
// it once while any font kept holds it, beside each font's own weight.
TEST(FontCacheTest, WeighsSharedTablesOnce) {
  SharedWidths table = widths_table(1000);
  FontTables tables;
  tables.widths = table;
  SharedFont a = font_with(tables), b = font_with(tables), plain = PDFCIDFont::create(PdfDict());
  EXPECT_EQ(&a->widths(), table.get());
  ASSERT_EQ(a->shared_tables().size(), 1u);
  EXPECT_EQ(a->shared_tables()[0].id, table.get());
  EXPECT_EQ(a->shared_tables()[0].bytes, table->bytes());
  EXPECT_GT(table->bytes(), 1000 * sizeof(WidthMap::Run));
  // A font's own bytes leave out what it was given.
  EXPECT_LT(a->own_bytes(), table->bytes());
  EXPECT_TRUE(plain->shared_tables().empty());

  FontCache cache(2, std::size_t{1} << 30);
  cache.insert(1, "F", a, 10);
  cache.insert(2, "F", b, 20);
  EXPECT_EQ(cache.weight(), 30 + table->bytes());
  cache.insert(3, "F", plain, 5);  // a goes; b still holds the table
  EXPECT_EQ(cache.weight(), 25 + table->bytes());
  cache.insert(4, "F", plain, 5);  // b goes, and the table with it
  EXPECT_EQ(cache.weight(), 10u);
  cache.insert(2, "F", b, 20);
  cache.insert(2, "F", plain, 1);  // replacing b lets the table go too
  EXPECT_EQ(cache.weight(), 6u);

  // A font whose tables alone pass the bound is not kept.
  FontCache small(8, table->bytes());
  small.insert(1, "F", a, 1);
  EXPECT_EQ(small.get(1, "F"), nullptr);
  EXPECT_EQ(small.weight(), 0u);
}

}  // namespace
}  // namespace marlven
