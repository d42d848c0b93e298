#include "font/font_cache.hpp"

#include <vector>

namespace marlven {

FontCache::FontCache(std::size_t capacity, std::size_t max_weight) : capacity_(capacity), max_weight_(max_weight) {}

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
  order_.splice(order_.begin(), order_, it->second);
  return it->second->font;
}

void FontCache::insert(std::uint32_t objid, std::string_view name, SharedFont font, std::size_t weight) {
  if (!font || capacity_ == 0 || weight > max_weight_) return;
  std::string key = make_key(objid, name);
  // Fonts leave the cache here and are released after the lock.
  std::vector<SharedFont> released;
  std::lock_guard lock(mutex_);
  ++insertions_;
  if (auto it = index_.find(key); it != index_.end()) {
    weight_ -= it->second->weight;
    released.push_back(std::move(it->second->font));
    it->second->font = std::move(font);
    it->second->weight = weight;
    weight_ += weight;
    order_.splice(order_.begin(), order_, it->second);
  } else {
    order_.push_front(Entry{std::move(key), std::move(font), weight});
    index_.emplace(order_.front().key, order_.begin());
    weight_ += weight;
  }
  while (order_.size() > capacity_ || weight_ > max_weight_) {
    Entry& oldest = order_.back();
    index_.erase(oldest.key);
    weight_ -= oldest.weight;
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

}  // namespace marlven
