#include "document/object_cache.hpp"

#include <algorithm>
#include <bit>
#include <mutex>

namespace marlven {

ObjectCache::ObjectCache(std::size_t capacity) : capacity_(capacity) {
  // Buckets for a full cache up front, so that insertions do not rehash
  // under the lock (very large capacities grow as they fill).
  map_.reserve(std::min<std::size_t>(capacity, 1u << 16));
}

ObjectCache::Entry ObjectCache::prepare(std::uint32_t objid, SharedObject obj) {
  Entry e;
  e.order.emplace_back(objid, std::move(obj));
  Map scratch;
  scratch.emplace(objid, e.order.begin());
  e.node = scratch.extract(objid);
  return e;
}

SharedObject ObjectCache::get(std::uint32_t objid) {
  if (capacity_ == 0) return nullptr;
  auto it = map_.find(objid);
  if (it == map_.end()) return nullptr;
  if (std::next(it->second) != order_.end()) order_.splice(order_.end(), order_, it->second);
  return it->second->second;
}

ObjectCache::Entry ObjectCache::insert(Entry entry) {
  if (capacity_ == 0 || entry.order.empty() || entry.node.empty()) return entry;
  const std::uint32_t objid = entry.order.front().first;
  if (auto it = map_.find(objid); it != map_.end()) {
    // Replace the value in place; the new entry's nodes go back unused.
    std::swap(it->second->second, entry.order.front().second);
    if (std::next(it->second) != order_.end()) order_.splice(order_.end(), order_, it->second);
    return entry;
  }
  Entry dropped;
  if (map_.size() >= capacity_) {
    dropped.order.splice(dropped.order.end(), order_, order_.begin());
    dropped.node = map_.extract(dropped.order.front().first);
  }
  // Splicing keeps the list iterator stored in the map node valid.
  order_.splice(order_.end(), entry.order);
  map_.insert(std::move(entry.node));
  return dropped;
}

void ObjectCache::clear() {
  map_.clear();
  order_.clear();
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
  // The entry is built before the lock and what it displaces is released
  // after it, so the lock covers only the linking.
  ObjectCache::Entry entry = ObjectCache::prepare(objid, std::move(obj));
  ObjectCache::Entry dropped;
  Shard& shard = shards_[shard_of(objid)];
  {
    std::lock_guard lock(shard.mutex);
    dropped = shard.cache.insert(std::move(entry));
  }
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
