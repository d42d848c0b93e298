#include "arena/page_arena.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "model/limits.hpp"

namespace marlven {

// ---------------------------------------------------------------- bump region

namespace {
constexpr std::size_t kFirstChunkBytes = std::size_t{64} << 10;
// Growth doubles up to this chunk size; larger pages take more chunks of it,
// so at most this much of a chunk is ever left unused.
constexpr std::size_t kLargestGrownChunkBytes = std::size_t{16} << 20;
}  // namespace

std::size_t BumpRegion::next_chunk_bytes(std::size_t at_least) const noexcept {
  const std::size_t size =
      chunks_.empty() ? kFirstChunkBytes : std::min(chunks_.back().size * 2, kLargestGrownChunkBytes);
  return std::max(size, at_least);
}

void BumpRegion::grow(std::size_t at_least) {
  const std::size_t size = next_chunk_bytes(at_least);
  Chunk c{std::unique_ptr<std::byte[]>(new std::byte[size]), size};
  cur_ = reinterpret_cast<std::uintptr_t>(c.mem.get());
  end_ = cur_ + size;
  held_ += size;
  chunks_.push_back(std::move(c));
}

void* BumpRegion::move(const void* p, std::size_t old_size, std::size_t new_size, std::size_t align) {
  const bool alone = p != nullptr && !chunks_.empty() && p == chunks_.back().mem.get() &&
                     reinterpret_cast<std::uintptr_t>(p) + old_size == cur_;
  void* next = allocate(new_size, align);
  if (old_size != 0) std::memcpy(next, p, old_size);
  // Alone in its chunk, `p` would have grown in place had the chunk had
  // room: allocate opened another, and the one `p` leaves holds nothing.
  if (alone && chunks_.size() >= 2 && chunks_[chunks_.size() - 2].mem.get() == p) {
    held_ -= chunks_[chunks_.size() - 2].size;
    chunks_.erase(chunks_.end() - 2);
  }
  return next;
}

std::size_t BumpRegion::reset(std::size_t keep_at_most) noexcept {
  if (chunks_.empty()) return 0;
  Chunk keep = std::move(chunks_.back());
  chunks_.clear();
  held_ = 0;
  cur_ = end_ = 0;
  if (keep.size > keep_at_most) return 0;
  cur_ = reinterpret_cast<std::uintptr_t>(keep.mem.get());
  end_ = cur_ + keep.size;
  held_ = keep.size;
  chunks_.push_back(std::move(keep));
  return held_;
}

// ---------------------------------------------------------------- interner

namespace {

std::uint64_t mix(std::uint64_t h) noexcept {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// Slots of an open-addressed index for `n` entries at load below 1/2.
std::size_t slots_for(std::size_t n) { return std::bit_ceil(std::max<std::size_t>(16, n * 2 + 2)); }

// A slot holds generation << 32 | value; one of another generation is empty.
std::uint64_t stamp(std::uint32_t generation, std::uint32_t value) { return std::uint64_t{generation} << 32 | value; }
bool live(std::uint64_t slot, std::uint32_t generation) { return (slot >> 32) == generation; }

// The next generation; on wrap-around every slot is stamped 0 first, so no
// slot of a past generation can read as live.
void next_generation(std::vector<std::uint64_t>& slots, std::uint32_t& generation) noexcept {
  if (++generation == 0) {
    std::fill(slots.begin(), slots.end(), 0);
    generation = 1;
  }
}

}  // namespace

StrKey StringInterner::intern(BumpRegion& region, std::string_view text) {
  const std::uint64_t h = std::hash<std::string_view>{}(text);
  if (slots_.empty()) rehash(slots_for(0));
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = h & mask;
  for (;; i = (i + 1) & mask) {
    if (!live(slots_[i], generation_)) break;
    const auto k = static_cast<StrKey>(slots_[i]);
    if (hashes_[k - 1] == h && texts_[k - 1] == text) return k;
  }
  if (texts_.size() >= std::size_t{UINT32_MAX} - 1) throw std::logic_error("Failed to get or intern string");
  std::string_view stored;
  if (!text.empty()) {
    char* p = region.allocate_array<char>(text.size());
    std::memcpy(p, text.data(), text.size());
    stored = std::string_view(p, text.size());
  }
  texts_.push_back(stored);
  hashes_.push_back(h);
  const auto key = static_cast<StrKey>(texts_.size());
  if (texts_.size() * 2 >= slots_.size()) {
    rehash(slots_for(texts_.size()));
  } else {
    slots_[i] = stamp(generation_, key);
  }
  return key;
}

void StringInterner::rehash(std::size_t slots) {
  slots_.assign(slots, 0);
  generation_ = 1;
  const std::size_t mask = slots - 1;
  for (std::size_t k = 0; k < texts_.size(); ++k) {
    std::size_t i = hashes_[k] & mask;
    while (live(slots_[i], generation_)) i = (i + 1) & mask;
    slots_[i] = stamp(generation_, static_cast<StrKey>(k + 1));
  }
}

void StringInterner::clear() noexcept {
  texts_.clear();
  hashes_.clear();
  if (slots_.size() > kArenaKeptIndexSlots) {
    std::vector<std::string_view>().swap(texts_);
    std::vector<std::uint64_t>().swap(hashes_);
    std::vector<std::uint64_t>().swap(slots_);
  } else {
    next_generation(slots_, generation_);
  }
}

// ---------------------------------------------------------------- colours

namespace {
std::uint64_t color_hash(std::span<const double> c) noexcept {
  std::uint64_t h = mix(c.size() + 0x9e3779b97f4a7c15ULL);
  for (double d : c) h = mix(h ^ std::bit_cast<std::uint64_t>(d));
  return h;
}
}  // namespace

bool ColorTable::same(const Entry& e, std::span<const double> c) const noexcept {
  return e.size == c.size() && (c.empty() || std::memcmp(components_.data() + e.offset, c.data(), c.size_bytes()) == 0);
}

ColorId ColorTable::intern(std::span<const double> c) {
  const std::uint64_t h = color_hash(c);
  if (slots_.empty()) rehash(slots_for(0));
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = h & mask;
  for (;; i = (i + 1) & mask) {
    if (!live(slots_[i], generation_)) break;
    const auto id = static_cast<ColorId>(slots_[i]);
    const Entry& e = entries_[id];
    if (e.hash == h && same(e, c)) return id;
  }
  if (entries_.size() >= UINT32_MAX - 1 || components_.size() + c.size() > UINT32_MAX)
    throw std::logic_error("colour table full");
  entries_.push_back(Entry{static_cast<std::uint32_t>(components_.size()), static_cast<std::uint32_t>(c.size()), h});
  components_.insert(components_.end(), c.begin(), c.end());
  const auto id = static_cast<ColorId>(entries_.size() - 1);
  if (entries_.size() * 2 >= slots_.size()) {
    rehash(slots_for(entries_.size()));
  } else {
    slots_[i] = stamp(generation_, id);
  }
  return id;
}

void ColorTable::rehash(std::size_t slots) {
  slots_.assign(slots, 0);
  generation_ = 1;
  const std::size_t mask = slots - 1;
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    std::size_t i = entries_[k].hash & mask;
    while (live(slots_[i], generation_)) i = (i + 1) & mask;
    slots_[i] = stamp(generation_, static_cast<ColorId>(k));
  }
}

void ColorTable::clear() noexcept {
  entries_.clear();
  components_.clear();
  if (slots_.size() > kArenaKeptIndexSlots) {
    std::vector<double>().swap(components_);
    std::vector<Entry>().swap(entries_);
    std::vector<std::uint64_t>().swap(slots_);
  } else {
    next_generation(slots_, generation_);
  }
}

// ---------------------------------------------------------------- arena

void PageArena::reset() {
  if (live_contexts_ != 0) throw std::logic_error("page arena reset while a device records into it");
  interner_.clear();
  colors_.clear();
  // The two regions keep at most kArenaKeptChunkBytes between them, the
  // item lists' chunk first: it is the larger on a page of text.
  const std::size_t kept = bump_.reset(kArenaKeptChunkBytes);
  store_.reset(kArenaKeptChunkBytes - kept);
  release_page_bytes();
}

void PageArena::release_page_bytes() noexcept {
  if (budget_) budget_->release(arena_charged_ + layout_charged_ - layout_unsent_ + path_sent_);
  arena_charged_ = 0;
  layout_charged_ = 0;
  layout_unsent_ = 0;
  path_charged_ = 0;
  path_sent_ = 0;
}

bool PageArena::sync_bytes(std::size_t page_limit) noexcept {
  const std::size_t now = arena_bytes();
  bool go_on = true;
  if (now > arena_charged_) {
    const std::size_t grown = now - arena_charged_;
    arena_charged_ = now;
    // May wait for the call's budget (arena/memory_budget.hpp).
    if (budget_) go_on = budget_->charge(grown);
  }
  return go_on && page_bytes() <= page_limit;
}

bool PageArena::charge_path(std::size_t bytes, std::size_t page_limit) noexcept {
  if (bytes > page_limit || page_bytes() > page_limit - bytes) return false;
  path_charged_ += bytes;
  // Charged in steps, as layout bytes are; the step is charged before the
  // storage is taken, so a page that must wait waits before it allocates.
  if (budget_ && path_charged_ >= path_sent_ + kBudgetChargeStep) {
    const std::size_t grown = path_charged_ - path_sent_;
    path_sent_ = path_charged_;
    if (!budget_->charge(grown)) {
      path_charged_ -= bytes;
      return false;
    }
  }
  return true;
}

void PageArena::release_path(std::size_t bytes) noexcept {
  path_charged_ -= std::min(bytes, path_charged_);
  if (budget_ && path_sent_ >= path_charged_ + kBudgetChargeStep) {
    budget_->release(path_sent_ - path_charged_);
    path_sent_ = path_charged_;
  }
}

bool PageArena::charge_layout(std::size_t bytes, std::size_t page_limit) noexcept {
  layout_charged_ += bytes;
  layout_unsent_ += bytes;
  const bool within = page_bytes() <= page_limit;
  bool go_on = true;
  // Charged in steps: the budget's lock is shared by the call's workers.
  if (layout_unsent_ >= kBudgetChargeStep || !within) {
    const std::size_t unsent = layout_unsent_;
    layout_unsent_ = 0;
    if (budget_) go_on = budget_->charge(unsent);
  }
  return within && go_on;
}

}  // namespace marlven
