// The cache of resolved objects: a least-recently-used map, and the
// document's object cache built from several of them, each behind its own
// lock, bounded by a count of objects and by the bytes they hold.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "document/short_mutex.hpp"
#include "model/limits.hpp"
#include "model/objects.hpp"

namespace marlven {

using SharedObject = std::shared_ptr<const PDFObject>;

// The bytes a resolved object holds, as the object cache weighs it: the
// object and its shared holder, the storage of its arrays, dictionaries,
// names and strings, nested ones included, and a stream's bytes unless
// they are a view of `file` (the document's own buffer, held anyway).
// Walks the object once, without recursion.
std::size_t object_weight(const PDFObject& obj, const std::shared_ptr<const void>& file);

// Least recently used cache of resolved objects. Not locked itself: its
// owner holds a lock around each get or insert.
//
// The entries live in one array, linked into a recency list by index, and
// are found through an open-addressing table of (object number, entry)
// pairs, so that a lookup reads one or two cache lines and an insertion
// into a full cache reuses the evicted entry: once the cache has filled,
// nothing is allocated or freed inside, and what an insertion displaces
// comes back to the caller to be released after the lock.
class ObjectCache {
 public:
  explicit ObjectCache(std::size_t capacity);
  // The cached object (now the most recently used), or null.
  SharedObject get(std::uint32_t objid);
  // Stores the object, of `weight` bytes, as the most recently used one,
  // replacing an entry for the same number. Returns what it displaced: the
  // replaced value, the evicted least recently used object, or the object
  // itself when caching is off.
  SharedObject insert(std::uint32_t objid, SharedObject obj, std::size_t weight = 0);
  // Removes the least recently used entry and returns it; null when the
  // cache is empty, or when `keep_newest` and one entry is left.
  SharedObject evict_oldest(bool keep_newest);
  void clear();
  std::size_t size() const noexcept { return slots_.size(); }
  // The weights of the entries, summed.
  std::size_t weight() const noexcept { return weight_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool contains(std::uint32_t objid) const { return find(objid) != kNone; }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  // At most this many entries, whatever the capacity asked for (indices
  // are 32 bits wide, kNone excluded).
  static constexpr std::size_t kMaxEntries = 0xFFFFFFFEu;
  struct Slot {
    std::uint32_t objid;
    std::uint32_t prev;  // towards the least recently used end
    std::uint32_t next;  // towards the most recently used end
    SharedObject obj;
    std::size_t weight;
  };
  struct Bucket {
    std::uint32_t objid;
    std::uint32_t slot;  // kNone when empty
  };

  std::size_t home(std::uint32_t objid) const noexcept;
  // The bucket holding `objid`, or kNone.
  std::uint32_t find_bucket(std::uint32_t objid) const noexcept;
  std::uint32_t find(std::uint32_t objid) const noexcept;
  void place(std::uint32_t objid, std::uint32_t slot);
  void erase_bucket(std::uint32_t bucket) noexcept;
  void grow_table();
  void unlink(std::uint32_t slot) noexcept;
  void link_newest(std::uint32_t slot) noexcept;
  // Moves the last entry of slots_ into the hole at `slot` and drops the
  // last one, so that the entries stay dense.
  void remove_slot(std::uint32_t slot) noexcept;

  std::size_t capacity_;
  std::size_t limit_;            // capacity_ bounded by kMaxEntries
  std::vector<Slot> slots_;      // every entry, in no particular order
  std::vector<Bucket> buckets_;  // a power of two, at most half full
  std::uint32_t oldest_ = kNone;
  std::uint32_t newest_ = kNone;
  std::size_t weight_ = 0;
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
//
// The objects kept weigh at most `max_weight` bytes together (see
// object_weight), whatever their number: a few kilobytes of file can hold
// objects of a hundred megabytes, and a count alone would keep a thousand
// of them. The weight is one counter for the whole cache. An insertion
// that takes it over the bound drops least recently used objects, first
// from its own shard (never the object it inserted), then from the others
// in turn, one shard lock at a time; so the bound may be passed only by
// the objects being inserted at that moment on other threads, which their
// callers hold anyway. An object heavier than the bound is returned to its
// caller and not kept; inside an extraction call, heavy objects are held by
// the call as well (object_hold.hpp).
class ShardedObjectCache {
 public:
  static constexpr std::size_t kMaxShards = 16;
  static constexpr std::size_t kMinShardCapacity = 64;

  explicit ShardedObjectCache(std::size_t capacity, std::size_t max_weight = kObjectCacheBytes);
  // Moves are for a cache nobody else uses yet (a document being opened).
  ShardedObjectCache(ShardedObjectCache&& other) noexcept;
  ShardedObjectCache& operator=(ShardedObjectCache&& other) noexcept;

  // The cached object (now the most recently used of its shard), or null.
  SharedObject get(std::uint32_t objid);
  // Stores the object, of `weight` bytes, as the most recently used of its
  // shard, replacing an entry for the same number, unless it weighs more
  // than the bound; what it displaces is released after the lock.
  void insert(std::uint32_t objid, SharedObject obj, std::size_t weight = 0);
  void clear();

  std::size_t size() const;
  // The weight of the objects kept, and its bound.
  std::size_t weight() const noexcept { return weight_.load(std::memory_order_relaxed); }
  std::size_t max_weight() const noexcept { return max_weight_; }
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

  // Drops least recently used objects, from `first` on, until the weight
  // is back within the bound or every shard is down to its newest object.
  void shed(std::size_t first);

  std::size_t capacity_;
  std::size_t max_weight_;
  unsigned shard_bits_ = 0;
  std::unique_ptr<Shard[]> shards_;
  std::atomic<std::size_t> weight_{0};
};

}  // namespace marlven
