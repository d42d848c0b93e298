#include "document/object_cache.hpp"

#include <algorithm>
#include <bit>
#include <mutex>

namespace marlven {

namespace {

// Buckets and entries made up front; larger caches grow as they fill.
constexpr std::size_t kReservedEntries = std::size_t{1} << 16;

}  // namespace

ObjectCache::ObjectCache(std::size_t capacity) : capacity_(capacity), limit_(std::min(capacity, kMaxEntries)) {
  if (limit_ == 0) return;
  const std::size_t reserved = std::min(limit_, kReservedEntries);
  slots_.reserve(reserved);
  buckets_.assign(std::bit_ceil(2 * reserved), Bucket{0, kNone});
}

std::size_t ObjectCache::home(std::uint32_t objid) const noexcept {
  // A full avalanche of the bits, so that runs and strides of numbers
  // spread over the table.
  std::uint32_t h = objid;
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h & (buckets_.size() - 1);
}

std::uint32_t ObjectCache::find_bucket(std::uint32_t objid) const noexcept {
  if (buckets_.empty()) return kNone;
  const std::size_t mask = buckets_.size() - 1;
  for (std::size_t i = home(objid);; i = (i + 1) & mask) {
    const Bucket& b = buckets_[i];
    if (b.slot == kNone) return kNone;
    if (b.objid == objid) return static_cast<std::uint32_t>(i);
  }
}

std::uint32_t ObjectCache::find(std::uint32_t objid) const noexcept {
  const std::uint32_t b = find_bucket(objid);
  return b == kNone ? kNone : buckets_[b].slot;
}

void ObjectCache::place(std::uint32_t objid, std::uint32_t slot) {
  if (2 * slots_.size() > buckets_.size()) grow_table();
  const std::size_t mask = buckets_.size() - 1;
  std::size_t i = home(objid);
  while (buckets_[i].slot != kNone) i = (i + 1) & mask;
  buckets_[i] = Bucket{objid, slot};
}

void ObjectCache::erase_bucket(std::uint32_t bucket) noexcept {
  // Backward-shift deletion: later members of the probe run move up so
  // that no lookup stops early at the hole.
  const std::size_t mask = buckets_.size() - 1;
  std::size_t hole = bucket;
  std::size_t j = bucket;
  while (true) {
    j = (j + 1) & mask;
    if (buckets_[j].slot == kNone) break;
    const std::size_t k = home(buckets_[j].objid);
    // The entry at j may fill the hole unless its home lies cyclically in
    // (hole, j].
    const bool stays = hole <= j ? (hole < k && k <= j) : (hole < k || k <= j);
    if (stays) continue;
    buckets_[hole] = buckets_[j];
    hole = j;
  }
  buckets_[hole] = Bucket{0, kNone};
}

void ObjectCache::grow_table() {
  std::vector<Bucket> old = std::move(buckets_);
  buckets_.assign(std::max<std::size_t>(old.size() * 2, 2), Bucket{0, kNone});
  const std::size_t mask = buckets_.size() - 1;
  for (const Bucket& b : old) {
    if (b.slot == kNone) continue;
    std::size_t i = home(b.objid);
    while (buckets_[i].slot != kNone) i = (i + 1) & mask;
    buckets_[i] = b;
  }
}

void ObjectCache::unlink(std::uint32_t slot) noexcept {
  Slot& s = slots_[slot];
  if (s.prev != kNone) {
    slots_[s.prev].next = s.next;
  } else {
    oldest_ = s.next;
  }
  if (s.next != kNone) {
    slots_[s.next].prev = s.prev;
  } else {
    newest_ = s.prev;
  }
  s.prev = s.next = kNone;
}

void ObjectCache::link_newest(std::uint32_t slot) noexcept {
  Slot& s = slots_[slot];
  s.prev = newest_;
  s.next = kNone;
  if (newest_ != kNone) {
    slots_[newest_].next = slot;
  } else {
    oldest_ = slot;
  }
  newest_ = slot;
}

SharedObject ObjectCache::get(std::uint32_t objid) {
  const std::uint32_t slot = find(objid);
  if (slot == kNone) return nullptr;
  if (slot != newest_) {
    unlink(slot);
    link_newest(slot);
  }
  return slots_[slot].obj;
}

SharedObject ObjectCache::insert(std::uint32_t objid, SharedObject obj) {
  if (limit_ == 0) return obj;
  if (const std::uint32_t slot = find(objid); slot != kNone) {
    std::swap(slots_[slot].obj, obj);
    if (slot != newest_) {
      unlink(slot);
      link_newest(slot);
    }
    return obj;  // the replaced value
  }
  SharedObject dropped;
  std::uint32_t slot = kNone;
  if (slots_.size() >= limit_) {
    // Full: the least recently used entry is reused for the new object.
    slot = oldest_;
    erase_bucket(find_bucket(slots_[slot].objid));
    unlink(slot);
    dropped = std::move(slots_[slot].obj);
    slots_[slot].objid = objid;
    slots_[slot].obj = std::move(obj);
  } else {
    slot = static_cast<std::uint32_t>(slots_.size());
    slots_.push_back(Slot{objid, kNone, kNone, std::move(obj)});
  }
  link_newest(slot);
  place(objid, slot);
  return dropped;
}

void ObjectCache::clear() {
  slots_.clear();
  std::fill(buckets_.begin(), buckets_.end(), Bucket{0, kNone});
  oldest_ = newest_ = kNone;
}

// ---- Sharded object cache ----------------------------------------------------

ShardedObjectCache::ShardedObjectCache(std::size_t capacity) : capacity_(capacity) {
  const std::size_t wanted = std::clamp<std::size_t>(capacity / kMinShardCapacity, 1, kMaxShards);
  const std::size_t count = std::bit_floor(wanted);
  shard_bits_ = static_cast<unsigned>(std::countr_zero(count));
  shards_ = std::make_unique<Shard[]>(count);
  for (std::size_t i = 0; i < count; ++i) {
    shards_[i].cache = ObjectCache(capacity / count + (i < capacity % count ? 1 : 0));
  }
}

SharedObject ShardedObjectCache::get(std::uint32_t objid) {
  if (capacity_ == 0) return nullptr;
  Shard& shard = shards_[shard_of(objid)];
  std::lock_guard lock(shard.mutex);
  return shard.cache.get(objid);
}

void ShardedObjectCache::insert(std::uint32_t objid, SharedObject obj) {
  if (capacity_ == 0) return;
  Shard& shard = shards_[shard_of(objid)];
  SharedObject dropped;  // released after the lock
  std::lock_guard lock(shard.mutex);
  dropped = shard.cache.insert(objid, std::move(obj));
}

void ShardedObjectCache::clear() {
  for (std::size_t i = 0; i < shard_count(); ++i) {
    // Swapped in under the lock, the old entries released after it.
    ObjectCache emptied(shards_[i].cache.capacity());
    std::lock_guard lock(shards_[i].mutex);
    std::swap(emptied, shards_[i].cache);
  }
}

std::size_t ShardedObjectCache::size() const {
  std::size_t total = 0;
  for (std::size_t i = 0; i < shard_count(); ++i) {
    std::lock_guard lock(shards_[i].mutex);
    total += shards_[i].cache.size();
  }
  return total;
}

bool ShardedObjectCache::contains(std::uint32_t objid) const {
  const Shard& shard = shards_[shard_of(objid)];
  std::lock_guard lock(shard.mutex);
  return shard.cache.contains(objid);
}

}  // namespace marlven
