// Materialisation: a recorded page (or item) becomes owned layout objects.
//
// Nothing is reordered, merged or dropped: every recorded item becomes the
// matching layout object, in recording order, figures with their children.
// Figures nest as deep as the recording made them; they are walked with an
// explicit stack, so depth costs heap, never stack.
//
// `Lookup` is the concrete arena type (PageArena or ArenaContext): the
// string and colour lookups bind at build time.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "arena/page_arena.hpp"
#include "layout/layout.hpp"

namespace marlven {

namespace materialize_detail {

template <class Lookup>
std::optional<std::string> opt_text(const Lookup& lookup, StrKey key) {
  if (key == kNoKey) return std::nullopt;
  return std::string(lookup.resolve(key));
}

// The names of one materialisation as shared strings: one block per
// distinct key, handed to every character that names it. Consecutive
// characters mostly share their font, so the last key answers first.
template <class Lookup>
class SharedNames {
 public:
  explicit SharedNames(const Lookup& lookup) noexcept : lookup_(lookup) {}
  SharedNames(const SharedNames&) = delete;
  SharedNames& operator=(const SharedNames&) = delete;

  const SharedString& get(StrKey key) {
    if (key == last_key_) return *last_;
    auto [it, fresh] = names_.try_emplace(key);
    if (fresh) it->second = SharedString(lookup_.resolve(key));
    last_key_ = key;
    last_ = &it->second;  // map nodes never move
    return *last_;
  }

 private:
  const Lookup& lookup_;
  std::unordered_map<StrKey, SharedString> names_;
  SharedString none_;
  StrKey last_key_ = kNoKey;  // kNoKey reads as "", as resolve gives it
  const SharedString* last_ = &none_;
};

template <class Lookup>
ColorComponents color_of(const Lookup& lookup, ColorId id) {
  const std::span<const double> c = lookup.color(id);
  return ColorComponents(c.begin(), c.end());
}

template <class Lookup>
std::optional<OriginalPath> original_path_of(const ArenaShape& s) {
  if (!s.original_path) return std::nullopt;
  OriginalPath out;
  out.reserve(s.original_path->size());
  for (const ArenaPathOp& op : *s.original_path)
    out.push_back(OriginalPathSegment{op.op, InlineVector<Point, 3>(op.pts, op.pts + op.npts)});
  return out;
}

inline std::optional<DashPattern> dash_of(const ArenaShape& s) {
  if (!s.dashing_style) return std::nullopt;
  return DashPattern{std::vector<double>(s.dashing_style->pattern.begin(), s.dashing_style->pattern.end()),
                     s.dashing_style->phase};
}

// Lines, rectangles and curves: the plain constructor without original path
// and dashing style, the dashing one otherwise (equal results either way).
template <class LT, class Geometry, class Lookup>
LT shape_of(const ArenaShape& s, Geometry&& geometry, const Lookup& lookup) {
  auto op = original_path_of<Lookup>(s);
  auto dash = dash_of(s);
  LT out = (op || dash) ? LT::new_with_dashing(s.linewidth, std::forward<Geometry>(geometry), s.stroke, s.fill,
                                               s.evenodd, color_of(lookup, s.stroking_color),
                                               color_of(lookup, s.non_stroking_color), std::move(op), std::move(dash))
                        : LT::new_(s.linewidth, std::forward<Geometry>(geometry), s.stroke, s.fill, s.evenodd,
                                   color_of(lookup, s.stroking_color), color_of(lookup, s.non_stroking_color));
  out.set_marked_content(s.mcid, opt_text(lookup, s.tag));
  return out;
}

template <class LT, class Lookup>
LT line_like(const ArenaShape& s, Point p0, Point p1, const Lookup& lookup) {
  auto op = original_path_of<Lookup>(s);
  auto dash = dash_of(s);
  LT out = (op || dash) ? LT::new_with_dashing(s.linewidth, p0, p1, s.stroke, s.fill, s.evenodd,
                                               color_of(lookup, s.stroking_color),
                                               color_of(lookup, s.non_stroking_color), std::move(op), std::move(dash))
                        : LT::new_(s.linewidth, p0, p1, s.stroke, s.fill, s.evenodd, color_of(lookup, s.stroking_color),
                                   color_of(lookup, s.non_stroking_color));
  out.set_marked_content(s.mcid, opt_text(lookup, s.tag));
  return out;
}

// Every kind but Figure.
template <class Lookup>
LTItem leaf_item(const ArenaItem& item, const Lookup& lookup) {
  if (const auto* c = std::get_if<ArenaChar>(&item)) {
    LTChar ch = LTChar::with_colors_matrix(c->bbox, std::string(lookup.resolve(c->text)), lookup.resolve(c->fontname),
                                           c->size, c->upright, c->adv, c->matrix, c->mcid, opt_text(lookup, c->tag),
                                           color_of(lookup, c->ncolor), color_of(lookup, c->scolor));
    if (c->ncs_name != kNoKey) ch.set_ncs(lookup.resolve(c->ncs_name));
    if (c->scs_name != kNoKey) ch.set_scs(lookup.resolve(c->scs_name));
    ch.continues_span = c->continues_span;
    return ch;
  }
  if (const auto* l = std::get_if<ArenaLine>(&item)) return line_like<LTLine>(l->shape, l->p0, l->p1, lookup);
  if (const auto* r = std::get_if<ArenaRect>(&item)) return shape_of<LTRect>(r->shape, r->bbox, lookup);
  if (const auto* cv = std::get_if<ArenaCurve>(&item))
    return shape_of<LTCurve>(cv->shape, std::vector<Point>(cv->pts.begin(), cv->pts.end()), lookup);
  const auto& im = std::get<ArenaImage>(item);
  std::vector<std::string> cs;
  cs.reserve(im.colorspace.size());
  for (StrKey k : im.colorspace) cs.emplace_back(lookup.resolve(k));
  return LTImage::new_(std::string(lookup.resolve(im.name)), im.bbox, {im.width, im.height}, im.imagemask, im.bits,
                       std::move(cs));
}

// Fills a default-constructed character with what text layout and the text
// writer read: its box, text, size, uprightness, span mark, advance and
// matrix.
inline void fill_char_text(LTChar& ch, const ArenaChar& c, std::string_view text) {
  ch.component = LTComponent(c.bbox);
  ch.text.assign(text);
  ch.size = c.size;
  ch.upright = c.upright;
  ch.continues_span = c.continues_span;
  ch.adv = c.adv;
  ch.matrix = c.matrix;
}

// Fills a default-constructed character with the fields
// LTChar::with_colors_matrix and the colour-space setters give, in place.
template <class Lookup>
void fill_char(LTChar& ch, const ArenaChar& c, const Lookup& lookup, SharedNames<Lookup>& names) {
  fill_char_text(ch, c, lookup.resolve(c.text));
  ch.fontname = names.get(c.fontname);
  ch.mcid = c.mcid;
  if (c.tag != kNoKey) ch.tag = names.get(c.tag);
  ch.non_stroking_color.emplace(color_of(lookup, c.ncolor));
  ch.stroking_color.emplace(color_of(lookup, c.scolor));
  if (c.ncs_name != kNoKey) ch.ncs = names.get(c.ncs_name);
  if (c.scs_name != kNoKey) ch.scs = names.get(c.scs_name);
}

// Heap bytes of a string beyond the object for a capacity of `capacity`
// characters (short strings live inside it; a longer one holds its
// characters and a terminator). A string made from a view is built at the
// view's size.
inline std::size_t string_heap_for(std::size_t capacity) noexcept { return capacity > 15 ? capacity + 1 : 0; }
inline std::size_t string_heap(const std::string& s) noexcept { return string_heap_for(s.capacity()); }
inline std::size_t string_heap(const std::optional<std::string>& s) noexcept { return s ? string_heap(*s) : 0; }
template <class T>
constexpr std::size_t vector_heap_for(std::size_t capacity) noexcept {
  return capacity * sizeof(T);
}
template <class V>
std::size_t vector_heap(const V& v) noexcept {
  return vector_heap_for<typename V::value_type>(v.capacity());
}

// The bytes a character holds as a list entry, wherever it is kept: the
// entry, its text's heap block and its colours' (of `ncolor` and `scolor`
// components). The name blocks are shared by the page's characters: not
// theirs to count.
inline std::size_t char_bytes_for(const std::string& text, std::size_t ncolor, std::size_t scolor) noexcept {
  return sizeof(LTItem) + string_heap(text) + ColorComponents::heap_bytes_for(ncolor) +
         ColorComponents::heap_bytes_for(scolor);
}

// The bytes a materialised character holds as a list entry.
inline std::size_t char_bytes(const LTChar& c) noexcept {
  return char_bytes_for(c.text, c.non_stroking_color ? c.non_stroking_color->size() : 0,
                        c.stroking_color ? c.stroking_color->size() : 0);
}

// What char_bytes gives for the character fill_char builds from `c`, once
// fill_char_text has built `ch` (the text is the one part built alike).
template <class Lookup>
std::size_t unbuilt_char_bytes(const LTChar& ch, const ArenaChar& c, const Lookup& lookup) noexcept {
  return char_bytes_for(ch.text, lookup.color(c.ncolor).size(), lookup.color(c.scolor).size());
}

// The bytes a materialised item holds: the list entry and what its fields
// own on the heap (a figure's children are counted as they are made).
inline std::size_t leaf_bytes(const LTItem& item) noexcept {
  if (const auto* c = std::get_if<LTChar>(&item)) return char_bytes(*c);
  std::size_t n = sizeof(LTItem);
  if (const auto* cv = std::get_if<LTCurve>(&item)) {
    n += vector_heap(cv->pts);
    if (cv->original_path) n += cv->original_path->capacity() * (sizeof(OriginalPathSegment) + 3 * sizeof(Point));
  } else if (const auto* im = std::get_if<LTImage>(&item)) {
    n += vector_heap(im->colorspace) + string_heap(im->name);
  } else if (std::holds_alternative<OwnedPtr<LTFigure>>(item)) {
    n += sizeof(LTFigure);
  }
  return n;
}

// What leaf_bytes gives for the line, rectangle, curve or image that
// leaf_item would build from `item`, without building it: each list is
// built at its exact size (a curve's points and original path, an image's
// colour-space names) and a name longer than the string's inline room
// holds its length and a terminator on the heap.
template <class Lookup>
std::size_t unbuilt_leaf_bytes(const ArenaItem& item, const Lookup& lookup) noexcept {
  std::size_t n = sizeof(LTItem);
  if (const auto* cv = std::get_if<ArenaCurve>(&item)) {
    n += vector_heap_for<Point>(cv->pts.size());
    if (cv->shape.original_path)
      n += cv->shape.original_path->size() * (sizeof(OriginalPathSegment) + 3 * sizeof(Point));
  } else if (const auto* im = std::get_if<ArenaImage>(&item)) {
    n += vector_heap_for<std::string>(im->colorspace.size()) + string_heap_for(lookup.resolve(im->name).size());
  }
  return n;
}

// Appends the items of `top` (and of every figure among them, depth first)
// to `out`. After each item, `charge(bytes it holds)`; once that answers
// false nothing more is appended. With `top_chars`, the characters of
// `top` itself are built at the end of that list instead of `out` (whose
// capacity the caller reserved: none of them moves); charged the same.
// With `text_only`, lines, rectangles, curves and images are not built
// and characters are built with only what text layout reads
// (fill_char_text), each charged the bytes it would hold when built
// (unbuilt_leaf_bytes, unbuilt_char_bytes), so the cut falls where it falls
// with them.
template <class Lookup, class Charge>
void append_items(LTLayoutContainer& out, std::span<const ArenaItem> top, const Lookup& lookup, Charge&& charge,
                  std::vector<LTChar>* top_chars = nullptr, bool text_only = false) {
  struct Frame {
    std::span<const ArenaItem> items;
    std::size_t next;
    LTLayoutContainer* target;
  };
  std::vector<Frame> stack{Frame{top, 0, &out}};
  SharedNames<Lookup> names(lookup);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.items.size()) {
      stack.pop_back();
      continue;
    }
    const ArenaItem& item = f.items[f.next++];
    LTLayoutContainer* target = f.target;
    if (const auto* fig = std::get_if<ArenaFigure>(&item)) {
      auto owned =
          std::make_unique<LTFigure>(LTFigure::new_(std::string(lookup.resolve(fig->name)), fig->bbox, fig->matrix));
      LTLayoutContainer* child = &owned->container;  // heap-stable while the parent's list grows
      child->items.reserve(fig->items.size());
      target->add(OwnedPtr<LTFigure>(std::move(owned)));
      stack.push_back(Frame{fig->items, 0, child});  // `f` may dangle from here on
    } else if (const auto* c = std::get_if<ArenaChar>(&item)) {
      LTChar& ch = top_chars != nullptr && target == &out
                       ? top_chars->emplace_back()
                       : std::get<LTChar>(target->items.emplace_back(std::in_place_type<LTChar>));
      if (text_only) {
        fill_char_text(ch, *c, lookup.resolve(c->text));
        if (!charge(unbuilt_char_bytes(ch, *c, lookup))) return;
      } else {
        fill_char(ch, *c, lookup, names);
        if (!charge(char_bytes(ch))) return;
      }
      continue;
    } else if (text_only) {
      if (!charge(unbuilt_leaf_bytes(item, lookup))) return;
      continue;
    } else {
      target->add(leaf_item(item, lookup));
    }
    if (!charge(leaf_bytes(target->items.back()))) return;
  }
}

// A charge that never stops materialisation.
inline bool charge_nothing(std::size_t) noexcept { return true; }

}  // namespace materialize_detail

// One recorded item as a layout object (a figure with all it holds).
template <class Lookup>
LTItem materialize_item(const ArenaItem& item, const Lookup& lookup) {
  if (!std::holds_alternative<ArenaFigure>(item)) return materialize_detail::leaf_item(item, lookup);
  LTLayoutContainer holder;
  materialize_detail::append_items(holder, std::span<const ArenaItem>(&item, 1), lookup,
                                   materialize_detail::charge_nothing);
  return std::move(holder.items.front());
}

// The page as an LTPage: LTPage::new_ from pageid, bbox and rotate, then
// every top-level item in recording order. `charge(bytes)` is called with
// what each item made holds; once it answers false the rest of the page is
// left out.
template <class Lookup, class Charge>
LTPage materialize(const ArenaPage& page, const Lookup& lookup, Charge&& charge) {
  LTPage out = LTPage::new_(page.pageid, page.bbox, page.rotate);
  out.container.items.reserve(page.items.size());
  materialize_detail::append_items(out.container, page.items, lookup, charge);
  out.notices = page.notices;
  return out;
}

// materialize() for a reader that analyses the page's characters in
// `chars` (the character list of a layout arena, cleared here): the page's
// top-level characters are built there, in recording order, reserved up
// front so that none moves; the page keeps every other item, figures with
// all they hold. Charged and cut as materialize() is. With `text_only` the
// page and its figures keep only characters and figures: no line,
// rectangle, curve or image is built, each charged as if it were.
template <class Lookup, class Charge>
LTPage materialize_split(const ArenaPage& page, const Lookup& lookup, std::vector<LTChar>& chars, Charge&& charge,
                         bool text_only = false) {
  std::size_t nchars = 0;
  std::size_t nfigures = 0;
  for (const ArenaItem& item : page.items) {
    nchars += std::holds_alternative<ArenaChar>(item) ? 1 : 0;
    nfigures += std::holds_alternative<ArenaFigure>(item) ? 1 : 0;
  }
  chars.clear();
  chars.reserve(nchars);
  LTPage out = LTPage::new_(page.pageid, page.bbox, page.rotate);
  out.container.items.reserve(text_only ? nfigures : page.items.size() - nchars);
  materialize_detail::append_items(out.container, page.items, lookup, charge, &chars, text_only);
  out.notices = page.notices;
  return out;
}

template <class Lookup>
LTPage materialize(const ArenaPage& page, const Lookup& lookup) {
  return materialize(page, lookup, materialize_detail::charge_nothing);
}

}  // namespace marlven
