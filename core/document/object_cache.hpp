// The cache of resolved objects: a least-recently-used map, and the
// document's object cache built from several of them, each behind its own
// lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>

#include "document/short_mutex.hpp"
#include "model/objects.hpp"

namespace marlven {

using SharedObject = std::shared_ptr<const PDFObject>;

// Least recently used cache of resolved objects. Not locked itself: its
// owner holds a lock around each get or insert. Entries are built by
// `prepare` before the lock is taken, and whatever an insertion drops comes
// back to be released after it, so nothing is allocated or freed inside.
class ObjectCache {
 public:
  using Order = std::list<std::pair<std::uint32_t, SharedObject>>;
  using Map = std::unordered_map<std::uint32_t, Order::iterator>;
  // The nodes of one entry, ready to be linked in (or just dropped).
  struct Entry {
    Order order;
    Map::node_type node;
    // The object held, if any (the dropped one after an insertion).
    SharedObject object() const { return order.empty() ? nullptr : order.front().second; }
  };

  explicit ObjectCache(std::size_t capacity);
  static Entry prepare(std::uint32_t objid, SharedObject obj);
  // The cached object (now the most recently used), or null.
  SharedObject get(std::uint32_t objid);
  // Links the entry in as the most recently used one; returns what it
  // dropped (the replaced or evicted entry, or the new one itself when
  // caching is off).
  Entry insert(Entry entry);
  // prepare + insert; returns the dropped object, if any.
  SharedObject insert(std::uint32_t objid, SharedObject obj) { return insert(prepare(objid, std::move(obj))).object(); }
  void clear();
  std::size_t size() const noexcept { return map_.size(); }
  std::size_t capacity() const noexcept { return capacity_; }
  bool contains(std::uint32_t objid) const { return map_.contains(objid); }

 private:
  std::size_t capacity_;
  Order order_;  // least recently used first
  Map map_;
};

// The document's object cache, safe to use from any number of threads.
//
// Design note: one lock around one recency list made every lookup of every
// thread queue on the same lock, so resolving on many threads ran no faster
// than on one. The cache is therefore split into shards chosen by object
// number, each an ObjectCache with its own lock and its share of the total
// capacity (the shares add up to exactly the capacity). Recency is kept per
// shard: a full shard drops its own least recently used object, which need
// not be the least recently used object of the whole cache. A shard holds
// at least kMinShardCapacity objects, so small caches stay one shard with
// exact least-recently-used order. Capacity 0 takes no lock at all.
//
// Each call takes one shard's lock around one lookup or one linking only;
// no two shard locks are ever held at once.
class ShardedObjectCache {
 public:
  static constexpr std::size_t kMaxShards = 16;
  static constexpr std::size_t kMinShardCapacity = 64;

  explicit ShardedObjectCache(std::size_t capacity);

  // The cached object (now the most recently used of its shard), or null.
  SharedObject get(std::uint32_t objid);
  // Stores the object as the most recently used of its shard, replacing
  // an entry for the same number; what it displaces is released after the
  // lock.
  void insert(std::uint32_t objid, SharedObject obj);
  void clear();

  std::size_t size() const;
  bool contains(std::uint32_t objid) const;
  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t shard_count() const noexcept { return std::size_t{1} << shard_bits_; }
  std::size_t shard_of(std::uint32_t objid) const noexcept {
    // Multiplicative hashing spreads runs of numbers and strided numbers
    // alike over the shards.
    if (shard_bits_ == 0) return 0;
    return static_cast<std::uint32_t>(objid * 0x9E3779B1u) >> (32 - shard_bits_);
  }
  std::size_t shard_capacity(std::size_t shard) const { return shards_[shard].cache.capacity(); }

 private:
  // Each shard on its own cache lines, so that threads working in
  // different shards do not contend through false sharing.
  struct alignas(64) Shard {
    mutable ShortMutex mutex;
    ObjectCache cache{0};
  };

  std::size_t capacity_;
  unsigned shard_bits_ = 0;
  std::unique_ptr<Shard[]> shards_;
};

}  // namespace marlven
