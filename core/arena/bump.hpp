// A bump region: the storage of one page's recording.
//
// Allocation moves a pointer through the current chunk and opens a new,
// larger chunk when it is full; nothing is freed one by one. `reset`
// releases every chunk but the newest in one step and keeps that one for the
// next page, unless it is larger than the bound it is given (one huge page
// must not pin its memory for the life of the worker).
//
// std::pmr::monotonic_buffer_resource does not serve: its release() returns
// every chunk to the upstream resource and keeps none, so each page would
// start again from a small chunk and grow through the same allocations.
//
// What lives here must be trivially destructible: no destructor ever runs.
// ArenaList is the growable list the recording uses.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

namespace marlven {

class BumpRegion {
 public:
  BumpRegion() = default;
  BumpRegion(const BumpRegion&) = delete;
  BumpRegion& operator=(const BumpRegion&) = delete;
  BumpRegion(BumpRegion&&) noexcept = default;
  BumpRegion& operator=(BumpRegion&&) noexcept = default;

  // Uninitialised storage for `size` bytes aligned to `align` (a power of
  // two no larger than alignof(std::max_align_t)). Throws std::bad_alloc
  // only when the system is out of memory.
  void* allocate(std::size_t size, std::size_t align) {
    std::uintptr_t p = (cur_ + (align - 1)) & ~std::uintptr_t(align - 1);
    if (cur_ == 0 || p + size > end_) {
      grow(size + align);
      p = (cur_ + (align - 1)) & ~std::uintptr_t(align - 1);
    }
    cur_ = p + size;
    return reinterpret_cast<void*>(p);
  }

  template <class T>
  T* allocate_array(std::size_t n) {
    static_assert(std::is_trivially_destructible_v<T>);
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(allocate(n * sizeof(T), alignof(T)));
  }

  // Grows the most recent allocation `p` of `old_size` bytes to `new_size`
  // in place when it is the last thing allocated and the chunk has room.
  bool try_extend(const void* p, std::size_t old_size, std::size_t new_size) noexcept {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    if (at + old_size != cur_ || new_size > end_ - at) return false;
    cur_ = at + new_size;
    return true;
  }

  // Storage for `new_size` bytes holding the first `old_size` bytes of the
  // allocation `p` (aligned to `align`), which it replaces: when `p` is the
  // only allocation of the current chunk, the chunk is freed once `p` is
  // copied out of it, else `p` stays with the region until reset.
  void* move(const void* p, std::size_t old_size, std::size_t new_size, std::size_t align);

  // A copy of `src` in the region.
  template <class T>
  std::span<const T> copy(std::span<const T> src) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (src.empty()) return {};
    T* out = allocate_array<T>(src.size());
    std::memcpy(static_cast<void*>(out), src.data(), src.size_bytes());
    return {out, src.size()};
  }

  // Frees every chunk but the newest, which is kept (when not above
  // `keep_at_most` bytes) and emptied; returns the bytes kept. Does not
  // visit what was allocated.
  std::size_t reset(std::size_t keep_at_most) noexcept;

  // What allocate(size, align) would add to capacity(), without doing it:
  // nothing while the current chunk has room, else the chunk it opens (and
  // move as much, before the chunk it frees).
  std::size_t growth_for(std::size_t size, std::size_t align) const noexcept {
    const std::uintptr_t p = (cur_ + (align - 1)) & ~std::uintptr_t(align - 1);
    if (cur_ != 0 && p + size <= end_) return 0;
    return next_chunk_bytes(size + align);
  }
  // Whether try_extend(p, old_size, new_size) would succeed.
  bool can_extend(const void* p, std::size_t old_size, std::size_t new_size) const noexcept {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    return at + old_size == cur_ && new_size <= end_ - at;
  }

  // Bytes held in chunks (kept capacity included).
  std::size_t capacity() const noexcept { return held_; }
  std::size_t chunk_count() const noexcept { return chunks_.size(); }

 private:
  struct Chunk {
    std::unique_ptr<std::byte[]> mem;
    std::size_t size = 0;
  };
  void grow(std::size_t at_least);
  // The size of the chunk grow(at_least) opens.
  std::size_t next_chunk_bytes(std::size_t at_least) const noexcept;

  std::vector<Chunk> chunks_;
  std::uintptr_t cur_ = 0;
  std::uintptr_t end_ = 0;
  std::size_t held_ = 0;
};

// A list of trivially destructible values stored in a BumpRegion. It is a
// plain view: copying it copies the pointer, so only one copy may be
// appended to, and a view (a copy or span()) is read only once the list
// has stopped growing: a growth may free the storage it points to. Growth
// doubles the capacity, in place when the list is the region's last
// allocation and its chunk has room, else into new storage
// (BumpRegion::move): a list that shares its region with nothing else is
// copied only when it outgrows its chunk, and the chunk it leaves is freed.
template <class T>
class ArenaList {
  static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>);

 public:
  ArenaList() = default;

  void push_back(BumpRegion& region, const T& v) { (void)push_back_ref(region, v); }

  // What the next push_back adds to the region's capacity: nothing while
  // the list has room or can grow in place, else what the allocation of
  // the doubled list opens (the old storage stays with the region).
  std::size_t growth_bytes(const BumpRegion& region) const noexcept {
    if (size_ < cap_) return 0;
    const std::size_t cap = cap_ == 0 ? 8 : cap_ * 2;
    if (cap_ != 0 && region.can_extend(data_, cap_ * sizeof(T), cap * sizeof(T))) return 0;
    return region.growth_for(cap * sizeof(T), alignof(T));
  }

  // push_back, returning the stored copy so that the caller can finish it
  // in place: fields written there are not read back from a temporary
  // whose stores are still in flight.
  T& push_back_ref(BumpRegion& region, const T& v) {
    if (size_ == cap_) {
      const std::size_t cap = cap_ == 0 ? 8 : cap_ * 2;
      if (cap_ != 0 && region.try_extend(data_, cap_ * sizeof(T), cap * sizeof(T))) {
        cap_ = cap;
      } else {
        grow_to(region, cap);
      }
    }
    std::memcpy(static_cast<void*>(data_ + size_), &v, sizeof(T));
    return data_[size_++];
  }

 private:
  void grow_to(BumpRegion& region, std::size_t cap) {
    if (cap > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    data_ = static_cast<T*>(region.move(data_, size_ * sizeof(T), cap * sizeof(T), alignof(T)));
    cap_ = cap;
  }

 public:
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }
  const T& back() const noexcept { return data_[size_ - 1]; }
  std::span<const T> span() const noexcept { return {data_, size_}; }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

}  // namespace marlven
