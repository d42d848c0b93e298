// Built fonts kept for reuse: a bounded, least-recently-used map from
// (font object number, resource name) to the shared font.
//
// A font is immutable once built and its constructor is deterministic, so a
// font taken from the cache gives the same results as one built again. The
// resource name is part of the key because it names a font whose
// dictionary has no name of its own; the object number alone would mix two
// such fonts filed under different names. A font with a name of its own is
// filed by its callers under one name that stands for any (see
// Resources::font), so that it is built once however many names it has.
//
// Thread safety: every operation locks around one lookup or one insertion;
// building happens outside the lock, so two threads may build the same font
// and the later insertion replaces the earlier (both are equal). What an
// insertion evicts is released after the lock.
//
// The tables a font shares with other fonts (widths from one array, a map
// from one ToUnicode stream) are built once per document by a
// FontTableRegistry, below.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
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
  // while the cache is over either bound. The weight of the fonts kept is
  // the memory they hold: each font's `weight` (what it holds alone,
  // PDFCIDFont::own_bytes) and each table they share
  // (PDFCIDFont::shared_tables) once, however many of them hold it. A font
  // heavier than the whole bound is not kept.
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
  // Adds the entry's weight (its own, and its font's shared tables not
  // held by another font kept) or takes it away again.
  void add_weight(const Entry& e);
  void remove_weight(const Entry& e);

  const std::size_t capacity_;
  const std::size_t max_weight_;
  mutable std::mutex mutex_;
  // Most recently used first.
  mutable std::list<Entry> order_;
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
  // The fonts kept that hold each shared table, by table.
  std::unordered_map<const void*, std::size_t> table_holders_;
  std::size_t weight_ = 0;
  std::size_t insertions_ = 0;
};

// Tables built from one object of a document for the fonts that read it,
// by a key naming the object and every value of the font the build reads
// (see FontTableKey). The first font to ask builds the table, a font
// asking while it is built waits for that build, and every later one takes
// the same table, so fonts built from one object share one table however
// many there are and however many threads build them.
//
// The registry keeps no table alive: a table lives as long as a font holds
// it (the fonts of the font cache, of the pages running) and is built
// again when asked for after the last one let go.
//
// Thread safety: locked inside; builds run outside the lock.
enum class FontTableKind : std::uint8_t {
  W,          // a /W array; no other value read
  Widths,     // a /Widths array; `extra` is the font's FirstChar
  ToUnicode,  // a ToUnicode stream; `extra` is the highest code read
  // An embedded encoding CMap stream, with the CMaps it uses; no other
  // value read.
  EncodingCMap,
  // Width arrays written in a font dictionary rather than given by
  // reference, keyed by the object that holds them: the font dictionary's
  // object (Inline), or the object inside which the first descendant of a
  // Type0 font is written (Descendant: the Type0 font, or its
  // DescendantFonts array). `extra` as for W and Widths.
  InlineW,
  InlineWidths,
  DescendantW,
  DescendantWidths,
  // A /W2 array, by reference or (Inline, Descendant) by the object that
  // holds it as for the widths; no other value read.
  W2,
  InlineW2,
  DescendantW2,
  // The dictionary of a descendant font given by reference, without its
  // width arrays, with their widths (kept by the fonts built from it);
  // `extra` is 1 for the bare fonts' copy, which has no widths.
  DescendantDict,
};

struct FontTableKey {
  FontTableKind kind = FontTableKind::W;
  std::uint32_t objid = 0;
  std::uint32_t extra = 0;
  friend bool operator==(const FontTableKey&, const FontTableKey&) = default;
};

class FontTableRegistry {
 public:
  FontTableRegistry() = default;
  FontTableRegistry(const FontTableRegistry&) = delete;
  FontTableRegistry& operator=(const FontTableRegistry&) = delete;

  // The table of the key: the one alive, or the one `build` gives (built
  // once while another build of the key runs: the caller waits for it).
  // `build` must give a table (never null); what it throws is passed on
  // and the next caller builds.
  template <class T>
  std::shared_ptr<const T> get(const FontTableKey& key, const std::function<std::shared_ptr<const T>()>& build) {
    return std::static_pointer_cast<const T>(get_erased(key, [&]() -> std::shared_ptr<const void> { return build(); }));
  }

  // Builds run so far.
  std::size_t builds() const;
  // Keys remembered (tables alive, being built, or let go and not swept).
  std::size_t size() const;

 private:
  struct KeyHash {
    std::size_t operator()(const FontTableKey& k) const noexcept {
      const std::uint64_t a = (std::uint64_t{k.objid} << 8) | static_cast<std::uint8_t>(k.kind);
      return std::hash<std::uint64_t>{}(a * 0x9E3779B97F4A7C15ull ^ k.extra);
    }
  };
  struct Slot {
    std::weak_ptr<const void> table;
    bool building = false;
  };
  std::shared_ptr<const void> get_erased(const FontTableKey& key,
                                         const std::function<std::shared_ptr<const void>()>& build);
  // Forgets the keys whose tables were let go, when the map has doubled
  // since the last sweep (so sweeping costs O(1) per key).
  void sweep_locked();

  mutable std::mutex mutex_;
  std::condition_variable built_;
  std::unordered_map<FontTableKey, Slot, KeyHash> slots_;
  std::size_t swept_size_ = 0;
  std::size_t builds_ = 0;
};

}  // namespace marlven
