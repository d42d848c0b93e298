// Built fonts kept for reuse: a bounded, least-recently-used map from
// (font object number, resource name) to the shared font.
//
// A font is immutable once built and its constructor is deterministic, so a
// font taken from the cache gives the same results as one built again. The
// resource name is part of the key because it names a font whose
// dictionary has no name of its own; the object number alone would mix two
// such fonts filed under different names.
//
// Thread safety: every operation locks around one lookup or one insertion;
// building happens outside the lock, so two threads may build the same font
// and the later insertion replaces the earlier (both are equal). What an
// insertion evicts is released after the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "font/pdffont.hpp"
#include "model/limits.hpp"

namespace marlven {

using SharedFont = std::shared_ptr<const PDFCIDFont>;

class FontCache {
 public:
  // At most `capacity` fonts, whose weights (see insert) sum to at most
  // `max_weight`.
  explicit FontCache(std::size_t capacity = kFontCacheCapacity, std::size_t max_weight = kFontCacheWeight);
  FontCache(const FontCache&) = delete;
  FontCache& operator=(const FontCache&) = delete;

  // The font filed under the key (now the most recently used), or null.
  SharedFont get(std::uint32_t objid, std::string_view name) const;
  // Files the font under the key as the most recently used one, replacing
  // an entry of the same key, and evicts the least recently used fonts
  // while the cache is over either bound. `weight` is the cost of keeping
  // the font: the bytes of the program and ToUnicode data it was built
  // from, to which its tables are proportional. A font heavier than the
  // whole bound is not kept.
  void insert(std::uint32_t objid, std::string_view name, SharedFont font, std::size_t weight);

  std::size_t size() const;
  std::size_t weight() const;
  // Fonts filed since the cache was made (each build that reached it).
  std::size_t insertions() const;

 private:
  struct Entry {
    std::string key;
    SharedFont font;
    std::size_t weight;
  };
  static std::string make_key(std::uint32_t objid, std::string_view name);

  const std::size_t capacity_;
  const std::size_t max_weight_;
  mutable std::mutex mutex_;
  // Most recently used first.
  mutable std::list<Entry> order_;
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
  std::size_t weight_ = 0;
  std::size_t insertions_ = 0;
};

}  // namespace marlven
