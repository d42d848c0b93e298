/*
 * Keeps built fonts in a list ordered by last use, with a hash index into it, and lets fonts share
 * tables through a registry of weak references. The cache's list, index, table holder counts and
 * total weight describe the same set of fonts, so they change together under one mutex. The
 * registry has its own mutex and marks a key as building while the build runs unlocked.
 */
#include "font/font_cache.hpp"

#include <vector>

namespace marlven {

FontCache::FontCache(std::size_t capacity, std::size_t max_weight) : capacity_(capacity), max_weight_(max_weight) {}

// The number takes a fixed count of bytes, lowest first, so the name can follow without a
// separator and two different pairs never give the same key.
std::string FontCache::make_key(std::uint32_t objid, std::string_view name) {
  std::string key(sizeof objid, '\0');
  for (std::size_t i = 0; i < sizeof objid; ++i) key[i] = static_cast<char>((objid >> (8 * i)) & 0xFF);
  key += name;
  return key;
}

SharedFont FontCache::get(std::uint32_t objid, std::string_view name) const {
  const std::string key = make_key(objid, name);
  std::lock_guard lock(mutex_);
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  // splice relinks the node without moving it, so the iterators in index_ stay valid.
  order_.splice(order_.begin(), order_, it->second);
  return it->second->font;
}

void FontCache::add_weight(const Entry& e) {
  weight_ += e.weight;
  for (const PDFCIDFont::SharedTable& t : e.font->shared_tables()) {
    // Only the first holder adds the table's bytes: two fonts of weight 10 sharing a table of 100
    // weigh 120 together.
    if (table_holders_[t.id]++ == 0) weight_ += t.bytes;
  }
}

// Mirrors add_weight and reads the entry's font, so it must run before that font is moved out, and
// only for an entry that was added.
void FontCache::remove_weight(const Entry& e) {
  weight_ -= e.weight;
  for (const PDFCIDFont::SharedTable& t : e.font->shared_tables()) {
    auto it = table_holders_.find(t.id);
    if (--it->second == 0) {
      weight_ -= t.bytes;
      table_holders_.erase(it);
    }
  }
}

void FontCache::insert(std::uint32_t objid, std::string_view name, SharedFont font, std::size_t weight) {
  if (!font || capacity_ == 0) return;
  std::size_t alone = weight;
  for (const PDFCIDFont::SharedTable& t : font->shared_tables()) alone += t.bytes;
  // Returns before anything changes, so an older entry under the same key stays. It also means the
  // new font fits alone, and the eviction loop stops before reaching it.
  if (alone > max_weight_) return;
  std::string key = make_key(objid, name);
  // Fonts leave the cache here and are released after the lock.
  std::vector<SharedFont> released;
  // Declared after `released`, so it is destroyed first and the mutex is free when the fonts are
  // let go.
  std::lock_guard lock(mutex_);
  ++insertions_;
  if (auto it = index_.find(key); it != index_.end()) {
    remove_weight(*it->second);
    released.push_back(std::move(it->second->font));
    it->second->font = std::move(font);
    it->second->weight = weight;
    add_weight(*it->second);
    order_.splice(order_.begin(), order_, it->second);
  } else {
    order_.push_front(Entry{std::move(key), std::move(font), weight});
    // The index key is a view of the string inside the list node, so the node must exist first.
    index_.emplace(order_.front().key, order_.begin());
    add_weight(order_.front());
  }
  while (order_.size() > capacity_ || weight_ > max_weight_) {
    Entry& oldest = order_.back();
    // Erased before pop_back destroys the string that the index key views.
    index_.erase(oldest.key);
    remove_weight(oldest);
    released.push_back(std::move(oldest.font));
    order_.pop_back();
  }
}

std::size_t FontCache::size() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

std::size_t FontCache::weight() const {
  std::lock_guard lock(mutex_);
  return weight_;
}

std::size_t FontCache::insertions() const {
  std::lock_guard lock(mutex_);
  return insertions_;
}

// ---------------------------------------------------------------- FontTableRegistry

std::shared_ptr<const void> FontTableRegistry::get_erased(const FontTableKey& key,
                                                          const std::function<std::shared_ptr<const void>()>& build) {
  {
    std::unique_lock lock(mutex_);
    while (true) {
      auto [it, added] = slots_.try_emplace(key);
      if (!added) {
        if (std::shared_ptr<const void> table = it->second.table.lock()) return table;
        if (it->second.building) {
          // Waiting gives up the lock, and a sweep may drop the slot meanwhile, so the loop looks
          // the key up afresh.
          built_.wait(lock);
          continue;
        }
      }
      it->second.building = true;
      break;
    }
  }
  // Built outside the lock; the slot says so to every other caller.
  auto finish = [&](const std::shared_ptr<const void>& table) {
    std::lock_guard lock(mutex_);
    Slot& slot = slots_[key];
    slot.building = false;
    slot.table = table;
    if (table) ++builds_;
    built_.notify_all();
    sweep_locked();
  };
  std::shared_ptr<const void> table;
  try {
    table = build();
  } catch (...) {
    // Clears the building mark, so that a waiting caller takes over the build instead of waiting
    // forever.
    finish(nullptr);
    throw;
  }
  finish(table);
  return table;
}

void FontTableRegistry::sweep_locked() {
  // With 100 keys left by the last sweep, the next one runs at 264.
  if (slots_.size() < 2 * swept_size_ + 64) return;
  // A slot being built has no live table yet, so it is spared by its mark.
  std::erase_if(slots_, [](const auto& e) { return !e.second.building && e.second.table.expired(); });
  swept_size_ = slots_.size();
}

std::size_t FontTableRegistry::builds() const {
  std::lock_guard lock(mutex_);
  return builds_;
}

std::size_t FontTableRegistry::size() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

}  // namespace marlven
