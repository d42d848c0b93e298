/*
 * Keeps parsed objects by object number and drops the least recently used when entries or
 * estimated bytes run over. An open-addressed table of buckets maps a number to an index into a
 * dense slot array, and the slots are chained by index from oldest to newest, so table, array and
 * chain must change together. That inner cache takes no locks. The sharded cache spreads numbers
 * over several of them, each behind its own mutex, and adds their weights into one atomic total
 * that is compared with the budget after an insertion. Evicted objects are handed back to the
 * caller so that their destructors can run once the mutex is released.
 */
#include "document/object_cache.hpp"

#include <algorithm>
#include <bit>
#include <mutex>
#include <variant>

namespace marlven {

namespace {

// Buckets and entries made up front; larger caches grow as they fill.
constexpr std::size_t kReservedEntries = std::size_t{1} << 16;

// Heap bytes of a string's text: none while it fits in the string itself.
std::size_t string_heap(const std::string& s) { return s.capacity() > std::string().capacity() ? s.capacity() + 1 : 0; }

}  // namespace

// An estimate of the heap bytes the cache would keep alive through this object. `file` is the
// owner of the file's own bytes, which stay in memory whether or not the object is cached.
std::size_t object_weight(const PDFObject& obj, const std::shared_ptr<const void>& file) {
  // The object's shared holder (the object beside its reference counts).
  std::size_t total = sizeof(PDFObject) + 2 * sizeof(long);
  // An explicit stack instead of recursion, so deeply nested arrays and dictionaries cannot
  // exhaust the call stack.
  std::vector<const PDFObject*> pending{&obj};
  while (!pending.empty()) {
    const PDFObject& o = *pending.back();
    pending.pop_back();
    const auto& v = o.variant();
    if (const auto* name = std::get_if<PdfName>(&v)) {
      total += string_heap(name->text);
    } else if (const auto* bytes = std::get_if<Bytes>(&v)) {
      total += bytes->capacity();
    } else if (const auto* array = std::get_if<PdfArray>(&v)) {
      // This already counts the elements themselves, so visiting them below adds only what they
      // own on the heap.
      total += array->capacity() * sizeof(PDFObject);
      for (const PDFObject& e : *array) pending.push_back(&e);
    } else if (const auto* dict = std::get_if<PdfDict>(&v)) {
      total += dict->size() * sizeof(PdfDictEntry);
      for (const auto& [key, value] : *dict) {
        total += string_heap(key);
        pending.push_back(&value);
      }
    } else if (const PDFStream* stream = o.if_stream()) {
      total += sizeof(PDFStream) + stream->attrs.size() * sizeof(PdfDictEntry);
      for (const auto& [key, value] : stream->attrs) {
        total += string_heap(key);
        pending.push_back(&value);
      }
      // Decrypted bytes are the stream's own; bytes of the file are not.
      if (stream->rawdata.owner() != file) total += stream->rawdata.size();
      if (stream->data) total += stream->data->capacity();
    }
  }
  return total;
}

ObjectCache::ObjectCache(std::size_t capacity) : capacity_(capacity), limit_(std::min(capacity, kMaxEntries)) {
  if (limit_ == 0) return;
  const std::size_t reserved = std::min(limit_, kReservedEntries);
  slots_.reserve(reserved);
  // The bucket count is a power of two and at least twice the reserved entries: a capacity of 100
  // gives 200, rounded up to 256.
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
  // Masking equals a modulo only because the bucket count is a power of two.
  return h & (buckets_.size() - 1);
}

// Linear probing from the home bucket. It ends only at a match or an empty bucket, so the table
// must never be full; place() keeps it at most half full.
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

// The number must not be in the table yet, as no duplicate is looked for here.
void ObjectCache::place(std::uint32_t objid, std::uint32_t slot) {
  // slots_ already counts the new entry: 256 buckets take 128 entries, and the 129th doubles the
  // table first.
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
    // With 8 buckets, a hole at 7 and j at 0, an entry whose home is 7 moves back into the hole,
    // while one whose home is 0 stays, since at 7 it would sit before its home and never be found.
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
  // Doubling keeps the size a power of two. Each entry is placed anew because its home depends on
  // the mask; slot indices do not change.
  buckets_.assign(std::max<std::size_t>(old.size() * 2, 2), Bucket{0, kNone});
  const std::size_t mask = buckets_.size() - 1;
  for (const Bucket& b : old) {
    if (b.slot == kNone) continue;
    std::size_t i = home(b.objid);
    while (buckets_[i].slot != kNone) i = (i + 1) & mask;
    buckets_[i] = b;
  }
}

// Takes the slot out of the age chain only; its bucket and its place in slots_ are left to the
// caller.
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

// The slot must not be in the chain already, or its old neighbours would keep pointing to it.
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
  // A hit counts as a use, so the entry moves to the newest end unless it is there already.
  if (slot != newest_) {
    unlink(slot);
    link_newest(slot);
  }
  return slots_[slot].obj;
}

// Keeps slots_ dense by moving the last slot into the gap. With five slots, removing slot 1 moves
// slot 4 there, so its neighbours, the chain ends and its bucket must be pointed at 1. The removed
// slot must already be unlinked and its bucket erased.
void ObjectCache::remove_slot(std::uint32_t slot) noexcept {
  const auto last = static_cast<std::uint32_t>(slots_.size() - 1);
  if (slot != last) {
    Slot& moved = slots_[last];
    if (moved.prev != kNone) {
      slots_[moved.prev].next = slot;
    } else {
      oldest_ = slot;
    }
    if (moved.next != kNone) {
      slots_[moved.next].prev = slot;
    } else {
      newest_ = slot;
    }
    buckets_[find_bucket(moved.objid)].slot = slot;
    slots_[slot] = std::move(moved);
  }
  slots_.pop_back();
}

SharedObject ObjectCache::evict_oldest(bool keep_newest) {
  // With keep_newest a sole remaining entry is not evicted, so null can mean that nothing may be
  // dropped, not just that the cache is empty.
  if (oldest_ == kNone || (keep_newest && oldest_ == newest_)) return nullptr;
  const std::uint32_t slot = oldest_;
  erase_bucket(find_bucket(slots_[slot].objid));
  unlink(slot);
  SharedObject dropped = std::move(slots_[slot].obj);
  // Must precede remove_slot, after which this index may hold another entry or none.
  weight_ -= slots_[slot].weight;
  remove_slot(slot);
  return dropped;
}

// Returns whatever the cache does not keep: the replaced value, the evicted object, or `obj`
// itself when the capacity is zero.
SharedObject ObjectCache::insert(std::uint32_t objid, SharedObject obj, std::size_t weight) {
  if (limit_ == 0) return obj;
  if (const std::uint32_t slot = find(objid); slot != kNone) {
    std::swap(slots_[slot].obj, obj);
    weight_ = weight_ - slots_[slot].weight + weight;
    slots_[slot].weight = weight;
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
    // The bucket is found through the old number, so it has to go before objid is overwritten.
    erase_bucket(find_bucket(slots_[slot].objid));
    unlink(slot);
    dropped = std::move(slots_[slot].obj);
    weight_ -= slots_[slot].weight;
    slots_[slot].objid = objid;
    slots_[slot].obj = std::move(obj);
    slots_[slot].weight = weight;
  } else {
    slot = static_cast<std::uint32_t>(slots_.size());
    slots_.push_back(Slot{objid, kNone, kNone, std::move(obj), weight});
  }
  weight_ += weight;
  link_newest(slot);
  place(objid, slot);
  return dropped;
}

void ObjectCache::clear() {
  slots_.clear();
  weight_ = 0;
  // The table keeps its size, so refilling need not grow it again.
  std::fill(buckets_.begin(), buckets_.end(), Bucket{0, kNone});
  oldest_ = newest_ = kNone;
}

// ---- Sharded object cache ----------------------------------------------------

ShardedObjectCache::ShardedObjectCache(std::size_t capacity, std::size_t max_weight)
    : capacity_(capacity), max_weight_(max_weight) {
  const std::size_t wanted = std::clamp<std::size_t>(capacity / kMinShardCapacity, 1, kMaxShards);
  // A power of two, so that shard_bits_ can describe the count: 8 shards give 3 bits.
  const std::size_t count = std::bit_floor(wanted);
  shard_bits_ = static_cast<unsigned>(std::countr_zero(count));
  shards_ = std::make_unique<Shard[]>(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The remainder goes to the first shards, one entry each: 1003 entries over 4 shards make 251,
    // 251, 251 and 250, so the capacities add up exactly.
    shards_[i].cache = ObjectCache(capacity / count + (i < capacity % count ? 1 : 0));
  }
}

SharedObject ShardedObjectCache::get(std::uint32_t objid) {
  if (capacity_ == 0) return nullptr;
  Shard& shard = shards_[shard_of(objid)];
  std::lock_guard lock(shard.mutex);
  return shard.cache.get(objid);
}

ShardedObjectCache::ShardedObjectCache(ShardedObjectCache&& other) noexcept
    : capacity_(other.capacity_),
      max_weight_(other.max_weight_),
      shard_bits_(other.shard_bits_),
      shards_(std::move(other.shards_)),
      weight_(other.weight_.exchange(0, std::memory_order_relaxed)) {
  other.capacity_ = 0;
}

// Takes no lock, so no other thread may be using either cache. The source is left with capacity 0,
// which makes its get and insert return before they touch the shards it gave away.
ShardedObjectCache& ShardedObjectCache::operator=(ShardedObjectCache&& other) noexcept {
  if (this != &other) {
    capacity_ = std::exchange(other.capacity_, 0);
    max_weight_ = other.max_weight_;
    shard_bits_ = other.shard_bits_;
    shards_ = std::move(other.shards_);
    weight_.store(other.weight_.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
  }
  return *this;
}

void ShardedObjectCache::insert(std::uint32_t objid, SharedObject obj, std::size_t weight) {
  // An object heavier than the whole budget is not cached, since room for it could not be made
  // even by evicting everything else.
  if (capacity_ == 0 || weight > max_weight_) return;
  const std::size_t index = shard_of(objid);
  Shard& shard = shards_[index];
  SharedObject dropped;  // released after the lock
  {
    std::lock_guard lock(shard.mutex);
    const std::size_t before = shard.cache.weight();
    dropped = shard.cache.insert(objid, std::move(obj), weight);
    // Wrapping arithmetic: the shard may have lost weight.
    weight_.fetch_add(shard.cache.weight() - before, std::memory_order_relaxed);
  }
  // Checked after the shard's mutex is released, because shed() locks that same shard first.
  if (weight_.load(std::memory_order_relaxed) > max_weight_) shed(index);
}

// Evicts from one shard until the total fits, then moves on cyclically: from shard 2 of 4 the
// order is 2, 3, 0, 1. Only one mutex is held at a time, and age is compared within a shard, not
// across the cache.
void ShardedObjectCache::shed(std::size_t first) {
  const std::size_t count = shard_count();
  for (std::size_t step = 0; step < count; ++step) {
    Shard& shard = shards_[(first + step) % count];
    while (weight_.load(std::memory_order_relaxed) > max_weight_) {
      SharedObject dropped;  // released after the lock
      std::lock_guard lock(shard.mutex);
      const std::size_t before = shard.cache.weight();
      // The inserting shard keeps its newest object, the one inserted
      // (unless another thread inserted after it).
      dropped = shard.cache.evict_oldest(step == 0);
      // Nothing more can go from this shard, so the next one is tried.
      if (!dropped) break;
      weight_.fetch_sub(before - shard.cache.weight(), std::memory_order_relaxed);
    }
    if (weight_.load(std::memory_order_relaxed) <= max_weight_) return;
  }
}

void ShardedObjectCache::clear() {
  for (std::size_t i = 0; i < shard_count(); ++i) {
    // Swapped in under the lock, the old entries released after it.
    ObjectCache emptied(shards_[i].cache.capacity());
    std::lock_guard lock(shards_[i].mutex);
    std::swap(emptied, shards_[i].cache);
    // Subtracted rather than set to zero, because other threads may be adding weight to other
    // shards meanwhile.
    weight_.fetch_sub(emptied.weight(), std::memory_order_relaxed);
  }
}

// Shards are locked one after another, so under concurrent use the sum need not match any single
// moment.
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
