// The document's sharded object cache: how capacity is split, recency and
// eviction within a shard, caching off, and use from many threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "document/document.hpp"
#include "document/object_cache.hpp"
#include "pdf_builder.hpp"

namespace marlven {
namespace {

SharedObject int_obj(std::int64_t v) { return std::make_shared<const PDFObject>(v); }

// The first `count` object numbers (from 1) that fall in `shard`.
std::vector<std::uint32_t> ids_in_shard(const ShardedObjectCache& cache, std::size_t shard, std::size_t count) {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id = 1; ids.size() < count; ++id) {
    if (cache.shard_of(id) == shard) ids.push_back(id);
  }
  return ids;
}

// A plain list kept in recency order, oldest first, with an index.
class ReferenceLru {
 public:
  explicit ReferenceLru(std::size_t capacity) : capacity_(capacity) {}
  SharedObject get(std::uint32_t id) {
    auto it = index_.find(id);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.end(), order_, it->second);
    return order_.back().obj;
  }
  SharedObject insert(std::uint32_t id, SharedObject obj, std::size_t weight = 0) {
    if (capacity_ == 0) return obj;
    if (auto it = index_.find(id); it != index_.end()) {
      std::swap(it->second->obj, obj);
      weight_ = weight_ - it->second->weight + weight;
      it->second->weight = weight;
      order_.splice(order_.end(), order_, it->second);
      return obj;
    }
    SharedObject dropped;
    if (order_.size() >= capacity_) dropped = pop_front();
    order_.push_back({id, std::move(obj), weight});
    weight_ += weight;
    index_[id] = std::prev(order_.end());
    return dropped;
  }
  SharedObject evict_oldest(bool keep_newest) {
    if (order_.empty() || (keep_newest && order_.size() == 1)) return nullptr;
    return pop_front();
  }
  std::size_t size() const { return order_.size(); }
  std::size_t weight() const { return weight_; }

 private:
  struct Entry {
    std::uint32_t id;
    SharedObject obj;
    std::size_t weight;
  };
  SharedObject pop_front() {
    SharedObject dropped = order_.front().obj;
    weight_ -= order_.front().weight;
    index_.erase(order_.front().id);
    order_.pop_front();
    return dropped;
  }
  std::size_t capacity_;
  std::size_t weight_ = 0;
  std::list<Entry> order_;
  std::unordered_map<std::uint32_t, std::list<Entry>::iterator> index_;
};

TEST(ObjectCache, BehavesLikeAPlainRecencyList) {
  // Numbers from a narrow range (many hits and replacements) and strided
  // ones (long probe runs in the table); the large capacity grows its
  // table while filling.
  for (std::size_t capacity : {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{70000}}) {
    SCOPED_TRACE(capacity);
    ObjectCache cache(capacity);
    ReferenceLru ref(capacity);
    std::uint32_t state = 12345;
    auto next = [&] {
      state = state * 1664525u + 1013904223u;
      return state >> 8;
    };
    const std::uint32_t range = capacity > 1000 ? 90000 : static_cast<std::uint32_t>(capacity * 3 + 2);
    for (int step = 0; step < 100000; ++step) {
      const std::uint32_t r = next();
      const std::uint32_t id = (r % 2 == 0) ? r % range : (r % range) * 1024u;
      const std::uint32_t op = next() % 12;
      if (op < 4) {
        ASSERT_EQ(cache.get(id), ref.get(id)) << "step " << step;
      } else if (op < 11) {
        auto obj = int_obj(step);
        const std::size_t weight = next() % 1000;
        ASSERT_EQ(cache.insert(id, obj, weight), ref.insert(id, obj, weight)) << "step " << step;
      } else {
        // Eviction by weight: the entries stay dense and linked.
        const bool keep_newest = next() % 2 == 0;
        ASSERT_EQ(cache.evict_oldest(keep_newest), ref.evict_oldest(keep_newest)) << "step " << step;
      }
      ASSERT_EQ(cache.size(), ref.size());
      ASSERT_EQ(cache.weight(), ref.weight());
    }
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_FALSE(cache.contains(0));
    cache.insert(5, int_obj(5));
    EXPECT_TRUE(cache.contains(5));
  }
}

TEST(ShardedObjectCache, CapacityIsSplitExactly) {
  struct Case {
    std::size_t capacity;
    std::size_t shards;
  };
  const Case cases[] = {
      {0, 1},   {1, 1},    {2, 1},     {63, 1},    {127, 1},   {128, 2},
      {300, 4}, {1000, 8}, {1024, 16}, {1030, 16}, {4096, 16}, {1u << 20, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    ShardedObjectCache cache(c.capacity);
    ASSERT_EQ(cache.shard_count(), c.shards);
    EXPECT_EQ(cache.capacity(), c.capacity);
    std::size_t total = 0;
    std::size_t smallest = SIZE_MAX;
    std::size_t largest = 0;
    for (std::size_t s = 0; s < cache.shard_count(); ++s) {
      total += cache.shard_capacity(s);
      smallest = std::min(smallest, cache.shard_capacity(s));
      largest = std::max(largest, cache.shard_capacity(s));
    }
    EXPECT_EQ(total, c.capacity);
    EXPECT_LE(largest - smallest, 1u);
    for (std::uint32_t id : {0u, 1u, 2u, 17u, 1000u, 0xFFFFFFFFu}) EXPECT_LT(cache.shard_of(id), cache.shard_count());
  }
  // Runs of consecutive numbers and strided numbers both reach every shard.
  ShardedObjectCache cache(kDefaultObjectCacheCapacity);
  for (std::uint32_t stride : {1u, 2u, 16u, 64u}) {
    std::vector<int> hits(cache.shard_count());
    for (std::uint32_t i = 1; i <= 256; ++i) ++hits[cache.shard_of(i * stride)];
    for (int h : hits) EXPECT_GT(h, 0) << "stride " << stride;
  }
}

TEST(ShardedObjectCache, LeastRecentlyUsedGoesFirstWithinItsShard) {
  ShardedObjectCache cache(kDefaultObjectCacheCapacity);
  const std::size_t shard = 3;
  const std::size_t cap = cache.shard_capacity(shard);
  const std::vector<std::uint32_t> ids = ids_in_shard(cache, shard, cap + 2);
  // An object of another shard, stored first: the oldest of the cache.
  const std::uint32_t other = ids_in_shard(cache, shard + 1, 1)[0];
  cache.insert(other, int_obj(-1));
  for (std::size_t i = 0; i < cap; ++i) cache.insert(ids[i], int_obj(static_cast<std::int64_t>(i)));
  EXPECT_EQ(cache.size(), cap + 1);
  // Reading the oldest of the shard makes the second one the oldest.
  ASSERT_NE(cache.get(ids[0]), nullptr);
  cache.insert(ids[cap], int_obj(100));
  EXPECT_TRUE(cache.contains(ids[0]));
  EXPECT_FALSE(cache.contains(ids[1]));
  EXPECT_TRUE(cache.contains(ids[cap]));
  // Re-inserting a present number replaces its value and evicts nothing.
  cache.insert(ids[2], int_obj(200));
  EXPECT_EQ(*cache.get(ids[2]), PDFObject(std::int64_t{200}));
  EXPECT_EQ(cache.size(), cap + 1);
  // A full shard evicts its own oldest entry even though another shard
  // holds an older one.
  cache.insert(ids[cap + 1], int_obj(101));
  EXPECT_FALSE(cache.contains(ids[3]));
  EXPECT_TRUE(cache.contains(other));
  EXPECT_EQ(cache.size(), cap + 1);

  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.get(ids[0]), nullptr);
}

TEST(ShardedObjectCache, NeverHoldsMoreThanItsCapacity) {
  for (std::size_t capacity : {std::size_t{2}, std::size_t{200}, kDefaultObjectCacheCapacity}) {
    SCOPED_TRACE(capacity);
    ShardedObjectCache cache(capacity);
    for (std::uint32_t id = 1; id <= 5000; ++id) cache.insert(id, int_obj(id));
    EXPECT_EQ(cache.size(), capacity);
    // The newest object is always kept.
    EXPECT_TRUE(cache.contains(5000));
  }
}

TEST(ShardedObjectCache, KeepsWithinItsWeightAcrossShards) {
  ShardedObjectCache cache(kDefaultObjectCacheCapacity, 1000);
  ASSERT_EQ(cache.shard_count(), 16u);
  // Light objects spread over every shard, then heavier ones: the weight
  // never passes the bound, and each object inserted is kept.
  for (std::uint32_t id = 1; id <= 400; ++id) {
    const std::size_t weight = id <= 300 ? 10 : 95;
    cache.insert(id, int_obj(id), weight);
    ASSERT_LE(cache.weight(), 1000u) << id;
    ASSERT_TRUE(cache.contains(id)) << id;
  }
  // The one inserted last stays even when it takes almost the whole bound,
  // and the weight counts what is kept.
  cache.insert(1000, int_obj(1000), 990);
  EXPECT_TRUE(cache.contains(1000));
  EXPECT_LE(cache.weight(), 1000u);
  EXPECT_LE(cache.size(), 2u);
  // Heavier than the bound: returned to the caller, never kept.
  SharedObject heavy = int_obj(7);
  cache.insert(2000, heavy, 1001);
  EXPECT_FALSE(cache.contains(2000));
  EXPECT_EQ(heavy.use_count(), 1);
  cache.clear();
  EXPECT_EQ(cache.weight(), 0u);
  EXPECT_EQ(cache.size(), 0u);
}

TEST(ShardedObjectCache, WeightCountsWhatTheObjectHolds) {
  const Bytes file(4096, 'x');
  auto owner = std::make_shared<const Bytes>(file);
  const SharedBytes file_bytes = SharedBytes::view(owner, owner->data(), owner->size());
  const std::size_t base = object_weight(PDFObject(std::int64_t{1}), owner);
  struct Case {
    const char* what;
    PDFObject obj;
    std::size_t at_least;
    std::size_t at_most;
  };
  PdfArray big(100000, PDFObject(std::int64_t{1}));
  PdfArray nested{PDFObject(PdfArray(1000, PDFObject(std::int64_t{1}))), PDFObject::string(std::string(5000, 'k'))};
  const Case cases[] = {
      {"an integer", PDFObject(std::int64_t{1}), base, base},
      {"a long name", PDFObject::name(std::string(1000, 'n')), base + 1000, base + 1100},
      {"an array", PDFObject(big), base + 100000 * sizeof(PDFObject), base + 100000 * sizeof(PDFObject) + 64},
      {"nested values", PDFObject(nested), base + 1002 * sizeof(PDFObject) + 5000,
       base + 1002 * sizeof(PDFObject) + 5100},
      {"a stream of the file's bytes", PDFObject(PDFStream(PdfDict{}, file_bytes.slice(0, 4000))), base,
       base + sizeof(PDFStream)},
      {"a stream of its own bytes", PDFObject(PDFStream(PdfDict{}, Bytes(4000, 'y'))), base + 4000,
       base + 4000 + sizeof(PDFStream)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t w = object_weight(c.obj, owner);
    EXPECT_GE(w, c.at_least);
    EXPECT_LE(w, c.at_most);
  }
}

// A document keeps the objects it reads within the cache's weight: a large
// object read once is returned but not kept, small ones still are.
TEST(ShardedObjectCache, DocumentKeepsNoObjectHeavierThanTheBound) {
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog >>");
  // About 2.1 million values: some 80 MiB once parsed.
  std::string big = "[";
  for (std::size_t i = 0; i < (std::size_t{1} << 21); ++i) big += "1 ";
  b.obj(2, big + "]");
  b.obj(3, "(small)");
  auto doc = testing::open_text(b.finish());
  ASSERT_TRUE(doc.has_value());
  auto large = (*doc)->getobj_shared(2);
  ASSERT_TRUE(large.has_value());
  EXPECT_EQ((*large)->if_array()->size(), std::size_t{1} << 21);
  EXPECT_FALSE((*doc)->object_cached(2));
  ASSERT_TRUE((*doc)->getobj_shared(3).has_value());
  EXPECT_TRUE((*doc)->object_cached(3));
}

TEST(ShardedObjectCache, OffStoresNothing) {
  ShardedObjectCache cache(0);
  SharedObject obj = int_obj(7);
  cache.insert(7, obj);
  EXPECT_EQ(obj.use_count(), 1);  // released at once
  EXPECT_EQ(cache.get(7), nullptr);
  EXPECT_FALSE(cache.contains(7));
  EXPECT_EQ(cache.size(), 0u);
}

TEST(ShardedObjectCache, ManyThreadsAgreeOnValues) {
  ShardedObjectCache cache(256);
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint32_t i = 0; i < 20000; ++i) {
        const std::uint32_t id = 1 + (i * 7919u + static_cast<std::uint32_t>(t) * 104729u) % 1500u;
        if (SharedObject hit = cache.get(id)) {
          if (*hit != PDFObject(std::int64_t{id})) ++wrong[t];
        } else {
          cache.insert(id, int_obj(id));
        }
        if (i % 1000 == 0 && cache.size() > 256) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  EXPECT_LE(cache.size(), 256u);
}

TEST(ShardedObjectCache, DocumentCacheKeepsItsCapacity) {
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog >>");
  for (std::uint32_t id = 2; id <= 2000; ++id) b.obj(id, "(" + std::to_string(id) + ")");
  const std::string text = b.finish();
  for (std::size_t capacity : {std::size_t{0}, std::size_t{2}, kDefaultObjectCacheCapacity}) {
    SCOPED_TRACE(capacity);
    auto doc = testing::open_text(text, capacity);
    ASSERT_TRUE(doc.has_value());
    for (std::uint32_t id = 1; id <= 2000; ++id) ASSERT_TRUE((*doc)->getobj_shared(id).has_value());
    EXPECT_EQ((*doc)->object_cache_size(), capacity);
    if (capacity != 0) {
      EXPECT_TRUE((*doc)->object_cached(2000));
      // A hit hands out the cached object itself; without a cache every
      // lookup parses anew.
      EXPECT_EQ(*(*doc)->getobj_shared(2000), *(*doc)->getobj_shared(2000));
    } else {
      EXPECT_NE(*(*doc)->getobj_shared(2000), *(*doc)->getobj_shared(2000));
    }
  }
}

}  // namespace
}  // namespace marlven
