// The per-worker page arena: where a page device records one page
// (characters, lines, rectangles, curves, images, figures) before the
// recording becomes layout objects (layout/materialize.hpp) or table
// input.
//
// Recorded items are compact, trivially destructible values in bump
// regions: the item lists in one, and what items point to (texts, path
// points, dash patterns, colour-space names) in another, so that the list
// being recorded is the last allocation of its region and grows in place
// instead of being copied at each doubling. Every string items mention is
// interned to a 32-bit key (never 0, so 0 stands for "absent") and every
// colour is stored once in the colour table and referenced by a ColorId.
// `reset` readies the arena for the next page in time independent of what
// the page held.
//
// An arena, its contexts and everything recorded in it belong to one worker
// thread; nothing here is locked. An ArenaPage and its keys and colour ids
// are valid only until the arena is reset, and only in the arena that made
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "arena/bump.hpp"
#include "arena/memory_budget.hpp"
#include "model/notice.hpp"
#include "utils/matrix.hpp"

namespace marlven {

// An interned string; 0 is never issued and marks an absent optional key.
using StrKey = std::uint32_t;
inline constexpr StrKey kNoKey = 0;
// An index into the colour table.
using ColorId = std::uint32_t;

// Text to key and key to text. The texts live in a bump region of the
// owning arena; the interner holds only their views and an open-addressed
// index of keys.
class StringInterner {
 public:
  // The key of `text`, adding it when new. Past 2^32 - 1 strings the
  // internal fault std::logic_error "Failed to get or intern string".
  StrKey intern(BumpRegion& region, std::string_view text);
  // The text of a key this interner issued; kNoKey reads as "".
  std::string_view resolve(StrKey key) const noexcept { return key == kNoKey ? std::string_view() : texts_[key - 1]; }
  std::size_t size() const noexcept { return texts_.size(); }
  // Bytes of the index and the key tables (the texts are in the region).
  std::size_t held_bytes() const noexcept {
    return texts_.capacity() * sizeof(std::string_view) + (hashes_.capacity() + slots_.capacity()) * 8;
  }
  // Forgets every string; keeps the index capacity up to a bound.
  void clear() noexcept;

 private:
  void rehash(std::size_t slots);
  std::vector<std::string_view> texts_;  // key - 1 -> text
  std::vector<std::uint64_t> hashes_;    // key - 1 -> hash of the text
  // Open addressing: generation << 32 | key; a slot of an older generation
  // is empty, so clearing is one increment.
  std::vector<std::uint64_t> slots_;
  std::uint32_t generation_ = 1;
};

// The colour table and its index: colours with the same number of
// components and bit-identical components share an id (0.0 and -0.0 are
// different colours; a NaN matches only the same NaN bits).
class ColorTable {
 public:
  ColorId intern(std::span<const double> components);
  std::span<const double> get(ColorId id) const noexcept {
    const Entry& e = entries_[id];
    return {components_.data() + e.offset, e.size};
  }
  std::size_t size() const noexcept { return entries_.size(); }
  std::size_t held_bytes() const noexcept {
    return components_.capacity() * sizeof(double) + entries_.capacity() * sizeof(Entry) + slots_.capacity() * 8;
  }
  // Empties the table; keeps the index capacity up to a bound.
  void clear() noexcept;

 private:
  struct Entry {
    std::uint32_t offset;
    std::uint32_t size;
    std::uint64_t hash;
  };
  bool same(const Entry& e, std::span<const double> c) const noexcept;
  void rehash(std::size_t slots);
  std::vector<double> components_;
  std::vector<Entry> entries_;
  std::vector<std::uint64_t> slots_;  // generation << 32 | id, as in StringInterner
  std::uint32_t generation_ = 1;
};

// Read access to an arena's strings and colours: what materialisation and
// table extraction need. Table extraction holds it as this run-time
// interface; materialisation is a template over the concrete type, whose
// final overrides then bind at build time.
class ArenaLookup {
 public:
  virtual std::string_view resolve(StrKey key) const = 0;
  virtual std::span<const double> color(ColorId id) const = 0;

 protected:
  ~ArenaLookup() = default;
};

class ArenaContext;

// The arena also measures what its page holds: its own chunks and indexes
// (sync_bytes), the layout objects made from the recording (charge_layout)
// and the storage of the paths being built (charge_path). All count
// against kMaxPageBytes and are charged to the memory budget of the call
// whose worker made the arena (layout and path bytes in steps of
// kBudgetChargeStep; none when made outside a call's workers) until they
// are given back, the next reset or the arena's end; it holds a share of
// that budget until then. Every charge may wait
// for the call's budget (arena/memory_budget.hpp), so a device calls them
// only while it holds no lock and builds nothing another page may wait
// for.
class PageArena final : public ArenaLookup {
 public:
  PageArena() noexcept : budget_(current_memory_budget()) {}
  explicit PageArena(std::shared_ptr<MemoryBudget> budget) noexcept : budget_(std::move(budget)) {}
  PageArena(const PageArena&) = delete;
  PageArena& operator=(const PageArena&) = delete;
  ~PageArena() { release_page_bytes(); }
  static PageArena new_() { return PageArena(); }

  // Readies the arena for the next page: frees the bump regions' older
  // chunks, forgets every string and colour (earlier keys and ids become
  // invalid, ids start again at 0) and releases the page's bytes. Resetting
  // while a context is alive is an internal fault (std::logic_error): a
  // device is still recording.
  void reset();

  // Bytes held by the regions and the indexes now.
  std::size_t arena_bytes() const noexcept { return bump_capacity() + interner_.held_bytes() + colors_.held_bytes(); }
  // Charges the growth of arena_bytes() since the last look; false when the
  // page is now over `page_limit` bytes or the call's budget was cancelled
  // (nobody reads the page: it should stop growing).
  bool sync_bytes(std::size_t page_limit = kMaxPageBytes) noexcept;
  // Charges `bytes` of layout objects made from this page; false as for
  // sync_bytes.
  bool charge_layout(std::size_t bytes, std::size_t page_limit = kMaxPageBytes) noexcept;
  // Counts `bytes` of path storage the page is about to take (the
  // interpreter's segments and the copies painting them makes), before it
  // takes them: false, with nothing counted, when the page would then hold
  // more than `page_limit` bytes or the call's budget was cancelled. May
  // wait as the other charges do.
  bool charge_path(std::size_t bytes, std::size_t page_limit = kMaxPageBytes) noexcept;
  // Gives back path storage counted by charge_path (at most what is
  // counted).
  void release_path(std::size_t bytes) noexcept;
  // The measured bytes of the current (or last) page.
  std::size_t page_bytes() const noexcept { return arena_charged_ + layout_charged_ + path_charged_; }
  std::size_t layout_bytes() const noexcept { return layout_charged_; }
  std::size_t path_bytes() const noexcept { return path_charged_; }
  MemoryBudget* budget() const noexcept { return budget_.get(); }
  // The bound the page's devices measure against (kMaxPageBytes unless a
  // test narrows or widens it to reach another limit first).
  std::size_t page_limit() const noexcept { return page_limit_; }
  void set_page_limit(std::size_t bytes) noexcept { page_limit_ = bytes; }

  StrKey intern(std::string_view text) { return interner_.intern(store_, text); }
  std::string_view resolve(StrKey key) const final { return interner_.resolve(key); }
  ColorId intern_color(std::span<const double> components) { return colors_.intern(components); }
  std::span<const double> color(ColorId id) const final { return colors_.get(id); }

  // The recording view a device keeps for its life.
  ArenaContext context();

  // Bytes held by the two bump regions.
  std::size_t bump_capacity() const noexcept { return bump_.capacity() + store_.capacity(); }
  std::size_t string_count() const noexcept { return interner_.size(); }
  std::size_t color_count() const noexcept { return colors_.size(); }

 private:
  friend class ArenaContext;
  void release_page_bytes() noexcept;

  BumpRegion bump_;   // item lists
  BumpRegion store_;  // interned texts and what items point to
  StringInterner interner_;
  ColorTable colors_;
  std::size_t live_contexts_ = 0;
  std::shared_ptr<MemoryBudget> budget_;
  std::size_t arena_charged_ = 0;
  std::size_t layout_charged_ = 0;
  std::size_t layout_unsent_ = 0;  // layout bytes not yet charged to the budget
  std::size_t path_charged_ = 0;
  std::size_t path_sent_ = 0;  // path bytes the budget holds (within a step of path_charged_)
  std::size_t page_limit_ = kMaxPageBytes;
};

// A device's view of the arena it records into; while one exists the arena
// refuses to reset. Movable, not copyable.
class ArenaContext final : public ArenaLookup {
 public:
  explicit ArenaContext(PageArena& arena) noexcept : arena_(&arena) { ++arena.live_contexts_; }
  ArenaContext(const ArenaContext&) = delete;
  ArenaContext& operator=(const ArenaContext&) = delete;
  ArenaContext(ArenaContext&& o) noexcept : arena_(o.arena_) { o.arena_ = nullptr; }
  ArenaContext& operator=(ArenaContext&&) = delete;
  ~ArenaContext() {
    if (arena_) --arena_->live_contexts_;
  }

  StrKey intern(std::string_view text) { return arena_->intern(text); }
  std::string_view resolve(StrKey key) const final { return arena_->resolve(key); }
  ColorId intern_color(std::span<const double> components) { return arena_->intern_color(components); }
  std::span<const double> color(ColorId id) const final { return arena_->color(id); }
  // The region of item lists (ArenaContainer::items): nothing else goes
  // there, so that the list being recorded grows in place.
  BumpRegion& bump() noexcept { return arena_->bump_; }
  // The region of what items point to: path points, original paths, dash
  // patterns, colour-space names (and the interned texts).
  BumpRegion& store() noexcept { return arena_->store_; }
  PageArena& arena() noexcept { return *arena_; }

 private:
  PageArena* arena_;
};

inline ArenaContext PageArena::context() { return ArenaContext(*this); }

// ---------------------------------------------------------------- recorded items

// One element of a path as painted: its operator ('m', 'l', 'c', 'h') and
// its points mapped to device space ('c' has three, 'h' none).
struct ArenaPathOp {
  char op = 0;
  std::uint8_t npts = 0;
  Point pts[3];
};

struct ArenaDash {
  std::span<const double> pattern;
  double phase = 0;
};

// Recorded characters, shapes and images: see the field lists in the layout
// types they become (layout/layout.hpp). Optional keys are kNoKey when
// absent.
struct ArenaChar {
  Rect bbox;
  StrKey text = kNoKey;
  StrKey fontname = kNoKey;
  double size = 0;
  bool upright = false;
  // A later glyph of an /ActualText span: its text is empty because the
  // span's first glyph carries the span's text.
  bool continues_span = false;
  double adv = 0;
  Matrix matrix;
  std::optional<std::int32_t> mcid;
  StrKey tag = kNoKey;
  StrKey ncs_name = kNoKey;
  StrKey scs_name = kNoKey;
  ColorId ncolor = 0;
  ColorId scolor = 0;
};

// What lines, rectangles and curves share.
struct ArenaShape {
  double linewidth = 0;
  bool stroke = false;
  bool fill = false;
  bool evenodd = false;
  ColorId stroking_color = 0;
  ColorId non_stroking_color = 0;
  std::optional<std::span<const ArenaPathOp>> original_path;
  std::optional<ArenaDash> dashing_style;
  std::optional<std::int32_t> mcid;
  StrKey tag = kNoKey;
};

struct ArenaLine {
  ArenaShape shape;
  Point p0;
  Point p1;
};
// `bbox` holds two opposite corners in drawing order (not sorted).
struct ArenaRect {
  ArenaShape shape;
  Rect bbox;
};
struct ArenaCurve {
  ArenaShape shape;
  std::span<const Point> pts;
};

struct ArenaImage {
  StrKey name = kNoKey;
  Rect bbox;
  std::optional<std::int32_t> width;
  std::optional<std::int32_t> height;
  bool imagemask = false;
  std::int32_t bits = 0;
  std::span<const StrKey> colorspace;
};

struct ArenaFigure;
using ArenaItem = std::variant<ArenaChar, ArenaLine, ArenaRect, ArenaCurve, ArenaImage, ArenaFigure>;

// A closed figure: `bbox` exactly as given to begin_figure (read as x, y,
// w, h), `matrix` its matrix combined with the ctm of that moment.
struct ArenaFigure {
  StrKey name = kNoKey;
  Rect bbox;
  Matrix matrix;
  std::span<const ArenaItem> items;
};

static_assert(std::is_trivially_destructible_v<ArenaItem> && std::is_trivially_copyable_v<ArenaItem>,
              "recorded items are freed with their bump region, never one by one");

// A page (or an open figure) being recorded: its items in recording order.
struct ArenaContainer {
  ArenaList<ArenaItem> items;
  Rect bbox;

  static ArenaContainer new_in(const Rect& bbox) { return ArenaContainer{{}, bbox}; }
  void add(BumpRegion& region, const ArenaItem& item) { items.push_back(region, item); }
};

// One recorded, unanalysed page. A plain view into the arena: valid until
// the arena is reset.
struct ArenaPage {
  std::int32_t pageid = 0;
  Rect bbox;
  double rotate = 0;
  std::span<const ArenaItem> items;
  // Limits the recording ran into (the item limit).
  PageNotices notices;
};

}  // namespace marlven
