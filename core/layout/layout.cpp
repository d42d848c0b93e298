/*
 * Creates the layout objects of a page, from characters and curves to figures and pages, reads
 * text out of lines and boxes, and orders and walks trees of text groups. Groups and containers
 * can own others of their kind, so copying, freeing and walking them uses explicit work lists, and
 * deep nesting costs heap rather than call stack. On a group tree, analyze settles the element
 * order, IndexAssigner numbers the boxes in the order it finds, and collect_textboxes or
 * take_textboxes delivers them copied or moved.
 */
#include "layout/layout.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "layout/order.hpp"
#include "layout/text_order.hpp"
#include "utils/text.hpp"

namespace marlven {

// ---------------------------------------------------------------- boxes

// ---------------------------------------------------------------- characters

LTChar LTChar::with_colors_matrix(const Rect& bbox, std::string text, std::string_view fontname, double size,
                                  bool upright, double adv, const Matrix& matrix, std::optional<std::int32_t> mcid,
                                  std::optional<std::string> tag, std::optional<ColorComponents> non_stroking_color,
                                  std::optional<ColorComponents> stroking_color) {
  LTChar c;
  c.component = LTComponent(bbox);
  c.text = std::move(text);
  c.fontname = SharedString(fontname);
  c.size = size;
  c.upright = upright;
  c.adv = adv;
  c.matrix = matrix;
  c.mcid = mcid;
  c.tag = LTChar::shared_or_none(tag);
  c.non_stroking_color = std::move(non_stroking_color);
  c.stroking_color = std::move(stroking_color);
  return c;
}

LTCharBuilder LTCharBuilder::new_(const Rect& bbox, std::string text, std::string_view fontname, double size) {
  LTCharBuilder b;
  b.bbox = bbox;
  b.text = std::move(text);
  b.fontname = SharedString(fontname);
  b.size = size;
  return b;
}

// Moves the strings and colours out, so the builder is spent afterwards. Unlike with_colors_matrix
// it also hands over ncs, scs and continues_span, which that function leaves at their defaults.
LTChar LTCharBuilder::build() && {
  LTChar c;
  c.component = LTComponent(bbox);
  c.text = std::move(text);
  c.fontname = std::move(fontname);
  c.size = size;
  c.upright = upright;
  c.adv = adv;
  c.matrix = matrix;
  c.mcid = mcid;
  c.tag = std::move(tag);
  c.non_stroking_color = std::move(non_stroking_color);
  c.stroking_color = std::move(stroking_color);
  c.ncs = std::move(ncs);
  c.scs = std::move(scs);
  c.continues_span = continues_span;
  return c;
}

// ---------------------------------------------------------------- curves

LTCurve LTCurve::new_(double linewidth, std::vector<Point> pts, bool stroke, bool fill, bool evenodd,
                      std::optional<ColorComponents> stroking_color,
                      std::optional<ColorComponents> non_stroking_color) {
  LTCurve c;
  // From the empty layout box; a NaN coordinate takes no part.
  c.component = LTComponent(bound_from(pts, LTComponent{}.bbox()));
  // Moved only now, since the box above is computed from the points.
  c.pts = std::move(pts);
  c.linewidth = linewidth;
  c.stroke = stroke;
  c.fill = fill;
  c.evenodd = evenodd;
  c.stroking_color = std::move(stroking_color);
  c.non_stroking_color = std::move(non_stroking_color);
  return c;
}

LTCurve LTCurve::new_with_dashing(double linewidth, std::vector<Point> pts, bool stroke, bool fill, bool evenodd,
                                  std::optional<ColorComponents> stroking_color,
                                  std::optional<ColorComponents> non_stroking_color,
                                  std::optional<OriginalPath> original_path, std::optional<DashPattern> dashing_style) {
  LTCurve c =
      new_(linewidth, std::move(pts), stroke, fill, evenodd, std::move(stroking_color), std::move(non_stroking_color));
  c.original_path = std::move(original_path);
  c.dashing_style = std::move(dashing_style);
  return c;
}

// Writes one flat list in which commas separate coordinates and points alike: two points become
// x,y,x,y. An empty curve appends nothing.
void LTCurve::append_pts(std::string& out) const {
  bool first = true;
  for (const Point& p : pts) {
    if (!first) out.push_back(',');
    first = false;
    append_fixed3(out, p.x);
    out.push_back(',');
    append_fixed3(out, p.y);
  }
}

std::string LTCurve::get_pts() const {
  std::string out;
  out.reserve(pts.size() * 20);
  append_pts(out);
  return out;
}

LTLine LTLine::new_(double linewidth, Point p0, Point p1, bool stroke, bool fill, bool evenodd,
                    std::optional<ColorComponents> stroking_color, std::optional<ColorComponents> non_stroking_color) {
  return LTLine{{},
                LTCurve::new_(linewidth, {p0, p1}, stroke, fill, evenodd, std::move(stroking_color),
                              std::move(non_stroking_color))};
}

LTLine LTLine::new_with_dashing(double linewidth, Point p0, Point p1, bool stroke, bool fill, bool evenodd,
                                std::optional<ColorComponents> stroking_color,
                                std::optional<ColorComponents> non_stroking_color,
                                std::optional<OriginalPath> original_path, std::optional<DashPattern> dashing_style) {
  return LTLine{
      {},
      LTCurve::new_with_dashing(linewidth, {p0, p1}, stroke, fill, evenodd, std::move(stroking_color),
                                std::move(non_stroking_color), std::move(original_path), std::move(dashing_style))};
}

namespace {

// Walks round the outline and leaves the first corner unrepeated: (0, 0, 4, 2) gives (0, 0), (4,
// 0), (4, 2), (0, 2).
std::vector<Point> rect_points(const Rect& r) { return {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}}; }

}  // namespace

// The component is derived again from the four corners in LTCurve::new_, not copied from `bbox`.
LTRect LTRect::new_(double linewidth, const Rect& bbox, bool stroke, bool fill, bool evenodd,
                    std::optional<ColorComponents> stroking_color, std::optional<ColorComponents> non_stroking_color) {
  return LTRect{{},
                LTCurve::new_(linewidth, rect_points(bbox), stroke, fill, evenodd, std::move(stroking_color),
                              std::move(non_stroking_color))};
}

LTRect LTRect::new_with_dashing(double linewidth, const Rect& bbox, bool stroke, bool fill, bool evenodd,
                                std::optional<ColorComponents> stroking_color,
                                std::optional<ColorComponents> non_stroking_color,
                                std::optional<OriginalPath> original_path, std::optional<DashPattern> dashing_style) {
  return LTRect{
      {},
      LTCurve::new_with_dashing(linewidth, rect_points(bbox), stroke, fill, evenodd, std::move(stroking_color),
                                std::move(non_stroking_color), std::move(original_path), std::move(dashing_style))};
}

LTImage LTImage::new_(std::string name, const Rect& bbox,
                      std::pair<std::optional<std::int32_t>, std::optional<std::int32_t>> srcsize, bool imagemask,
                      std::int32_t bits, std::vector<std::string> colorspace) {
  LTImage im;
  im.component = LTComponent(bbox);
  im.name = std::move(name);
  im.srcsize = srcsize;
  im.imagemask = imagemask;
  im.bits = bits;
  im.colorspace = std::move(colorspace);
  return im;
}

// ---------------------------------------------------------------- text

const std::string& element_text(const TextLineElement& e) noexcept {
  if (const auto* c = std::get_if<LTChar>(&e)) return c->text;
  return std::get<LTAnno>(e).text;
}

// An annotation has no place on the page, so it reports the default DrawnAt.
DrawnAt element_drawn_at(const TextLineElement& e) noexcept {
  const auto* c = std::get_if<LTChar>(&e);
  return c == nullptr ? DrawnAt{} : char_drawn_at(*c);
}

std::string collect_reordered_text(std::span<const TextLineElement> elements, bool horizontal) {
  // Only horizontal text hands drawing positions to the reordering; vertical text passes
  // no_drawn_at instead.
  return reordered_text_of(elements, element_text, horizontal ? element_drawn_at : no_drawn_at);
}

void append_reordered_text(std::string& out, std::span<const TextLineElement> elements, bool horizontal) {
  append_reordered_text_of(out, elements, element_text, horizontal ? element_drawn_at : no_drawn_at);
}

const LTComponent& box_of(const TextLineType& line) noexcept {
  return std::visit([](const auto& l) -> const LTComponent& { return l.component; }, line);
}

const LTComponent& box_of(const TextBoxType& box) noexcept {
  return std::visit([](const auto& b) -> const LTComponent& { return b.component; }, box);
}

std::string get_text(const TextLineType& line) {
  return std::visit([](const auto& l) { return l.get_text(); }, line);
}

std::string get_text(const TextBoxType& box) {
  return std::visit([](const auto& b) { return b.get_text(); }, box);
}

void append_text(std::string& out, const TextLineType& line) {
  std::visit([&out](const auto& l) { append_reordered_text(out, l.elements, is_horizontal_line(l)); }, line);
}

void append_text(std::string& out, const TextBoxType& box) {
  std::visit(
      [&out](const auto& b) {
        // Nothing is put between the lines: a break has to come from a line's own elements.
        for (const auto& l : b.lines) append_reordered_text(out, l.elements, is_horizontal_line(l));
      },
      box);
}

// ---------------------------------------------------------------- groups

TextGroupElement::TextGroupElement(TextBoxType box) : v_(std::move(box)) {}
TextGroupElement::TextGroupElement(LTTextBoxHorizontal box) : v_(TextBoxType(std::move(box))) {}
TextGroupElement::TextGroupElement(LTTextBoxVertical box) : v_(TextBoxType(std::move(box))) {}
// A group contains elements and an element may contain a group, so the group has to sit behind a
// pointer.
TextGroupElement::TextGroupElement(LTTextGroup group) : v_(std::make_unique<LTTextGroup>(std::move(group))) {}
TextGroupElement::TextGroupElement(std::unique_ptr<LTTextGroup> group) : v_(std::move(group)) {}
// Leaves a null pointer behind if `other` held a group; its if_group() then returns null and its
// box() an empty component.
TextGroupElement::TextGroupElement(TextGroupElement&& other) noexcept : v_(std::move(other.v_)) {}

// Starts as an empty box and stays one when `other` holds a null group pointer, as it does after
// its group was moved out.
TextGroupElement::TextGroupElement(const TextGroupElement& other) : v_(TextBoxType{}) {
  if (const auto* b = other.if_box()) {
    v_ = *b;
  } else if (const auto* g = other.if_group()) {
    v_ = std::make_unique<LTTextGroup>(*g);  // LTTextGroup's copy walks the subtree iteratively
  }
}

TextGroupElement& TextGroupElement::operator=(const TextGroupElement& other) {
  // The copy is complete before the old value is touched, so a failed allocation leaves this
  // element as it was.
  if (this != &other) *this = TextGroupElement(other);
  return *this;
}

TextGroupElement& TextGroupElement::operator=(TextGroupElement&& other) noexcept {
  if (this != &other) {
    // `other` may lie inside the subtree being replaced. Holding that subtree in `old` keeps
    // `other` alive until its value has been moved out.
    TextGroupElement old(std::move(*this));  // frees the old subtree through ~LTTextGroup
    v_ = std::move(other.v_);
  }
  return *this;
}

// Deleting through the unique_ptr needs LTTextGroup as a complete type.
TextGroupElement::~TextGroupElement() = default;

LTTextGroup* TextGroupElement::if_group() noexcept {
  auto* p = std::get_if<std::unique_ptr<LTTextGroup>>(&v_);
  return p ? p->get() : nullptr;
}

const LTTextGroup* TextGroupElement::if_group() const noexcept {
  const auto* p = std::get_if<std::unique_ptr<LTTextGroup>>(&v_);
  return p ? p->get() : nullptr;
}

// A box tells its direction by its type, a group by its flag; a null group counts as not vertical.
bool TextGroupElement::is_vertical() const noexcept {
  if (const auto* b = if_box()) return std::holds_alternative<LTTextBoxVertical>(*b);
  const LTTextGroup* g = if_group();
  return g != nullptr && g->vertical;
}

const LTComponent& TextGroupElement::box() const noexcept {
  // Static because the function returns a reference, which must outlive the call.
  static const LTComponent kEmpty;
  if (const auto* b = if_box()) return box_of(*b);
  const LTTextGroup* g = if_group();
  return g != nullptr ? g->component : kEmpty;
}

LTTextGroup::LTTextGroup(std::vector<TextGroupElement> objs, bool vertical_)
    : elements(std::move(objs)), vertical(vertical_) {
  // Reads the member, as `objs` has been moved from. The box starts as the default component and
  // is extended by each element in turn.
  for (const auto& e : elements) component.extend(e.box());
}

// Copies top-down: each sub-group is first created as a shell (box, flag,
// boxes copied; sub-groups as empty shells), then filled in a later round.
LTTextGroup::LTTextGroup(const LTTextGroup& other) : component(other.component), vertical(other.vertical) {
  // Each entry pairs a source group with the shell to fill. The order in which entries are taken
  // has no effect on the result, because each shell already stands in its place.
  std::vector<std::pair<const LTTextGroup*, LTTextGroup*>> work{{&other, this}};
  while (!work.empty()) {
    auto [src, dst] = work.back();
    work.pop_back();
    dst->elements.reserve(src->elements.size());
    for (const auto& e : src->elements) {
      if (const auto* b = e.if_box()) {
        dst->elements.emplace_back(*b);
      } else if (const auto* g = e.if_group()) {
        auto shell = std::unique_ptr<LTTextGroup>(new LTTextGroup());
        // Anything a group holds besides its elements has to be copied here, or nested groups
        // would lose it while the top one keeps it.
        shell->component = g->component;
        shell->vertical = g->vertical;
        // The raw pointer stays good after the move below: the vector may relocate the unique_ptr
        // but not the group it owns.
        work.emplace_back(g, shell.get());
        dst->elements.emplace_back(std::move(shell));
      }
    }
  }
}

LTTextGroup& LTTextGroup::operator=(const LTTextGroup& other) {
  if (this != &other) *this = LTTextGroup(other);
  return *this;
}

LTTextGroup& LTTextGroup::operator=(LTTextGroup&& other) noexcept {
  if (this != &other) {
    release_children();
    component = other.component;
    elements = std::move(other.elements);
    vertical = other.vertical;
  }
  return *this;
}

LTTextGroup::~LTTextGroup() { release_children(); }

// Moves sub-groups out of their parents into one list, so that a group has none left when it dies.
// With A holding B and B holding C: draining A lists B, draining B lists C and B dies, then C
// dies.
void LTTextGroup::release_children() noexcept {
  std::vector<std::unique_ptr<LTTextGroup>> pending;
  auto drain = [&pending](std::vector<TextGroupElement>& elems) {
    for (auto& e : elems) {
      if (auto* p = std::get_if<std::unique_ptr<LTTextGroup>>(&e.v_); p && *p) pending.push_back(std::move(*p));
    }
    // Only boxes and emptied pointers are left to destroy here.
    elems.clear();
  };
  // push_back may throw, and an exception leaving a noexcept function would end the program.
  try {
    drain(elements);
    while (!pending.empty()) {
      std::unique_ptr<LTTextGroup> g = std::move(pending.back());
      pending.pop_back();
      drain(g->elements);  // `g` dies with no sub-groups left
    }
  } catch (...) {
    // Out of memory for the work list: the rest goes the recursive way.
  }
}

namespace {

// Every group of the tree, parents before children, without recursion.
template <class Group>
std::vector<Group*> all_groups(Group& root) {
  // The list is also the queue: it grows while it is read, so it is indexed rather than iterated.
  // A root with A and B, where A holds C, gives root, A, B, C.
  std::vector<Group*> out{&root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (auto& e : out[i]->elements) {
      if (auto* g = e.if_group()) out.push_back(g);
    }
  }
  return out;
}

template <class Box>
void sort_lines(Box& box) {
  auto& lines = box.lines;
  // Horizontal lines by y1, vertical lines by x1, largest first.
  if constexpr (std::is_same_v<Box, LTTextBoxHorizontal>) {
    // With y growing upwards this puts the top line first: y1 values of 680, 700 and 690 are
    // ordered 700, 690, 680. Equal values keep their order.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return greater_nan_last(a.component.y1, b.component.y1); });
  } else {
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return greater_nan_last(a.component.x1, b.component.x1); });
  }
}

}  // namespace

// Ordering keys, ascending:
//   horizontal groups: (1 - bf)*x0 - (1 + bf)*(y0 + y1)
//   vertical groups:   -(1 + bf)*(x0 + x1) - (1 - bf)*y1
// each one fused multiply-add as written below. Sub-groups are ordered as
// well; since ordering never changes a box, the order in which the groups
// of the tree are visited does not matter.
void LTTextGroup::analyze(const LAParams& laparams) {
  // At 1 the x0 term of horizontal groups vanishes and only the vertical position counts; at -1
  // the y terms vanish and only x0 counts.
  const double bf = laparams.boxes_flow.value_or(0.5);
  // Keys with positions are sorted, then each element is moved once into
  // its place: far fewer element moves than sorting the elements directly.
  std::vector<std::pair<double, std::size_t>> order;
  std::vector<TextGroupElement> sorted;
  // The pointers are gathered before anything moves and hold throughout: reordering moves the
  // unique_ptr of a group, not the group.
  for (LTTextGroup* g : all_groups(*this)) {
    for (auto& e : g->elements) {
      if (auto* b = e.if_box()) std::visit([](auto& box) { sort_lines(box); }, *b);
    }
    order.clear();
    order.reserve(g->elements.size());
    for (std::size_t i = 0; i < g->elements.size(); ++i) {
      const LTComponent& c = g->elements[i].box();
      // With bf = 0.5, a box at x0 = 50 and y 700 to 720 gets 25 - 2130 = -2105, one beside it at
      // x0 = 300 gets -1980, and one below the first at y 600 to 620 gets -1805: left, right, then
      // below. A fused operation rounds once, so regrouping the terms can change the last bit and
      // with it a near tie.
      const double key = g->vertical ? std::fma(-(1 + bf), c.x0 + c.x1, (1 - bf) * -c.y1)
                                     : std::fma(1 - bf, c.x0, -(1 + bf) * (c.y0 + c.y1));
      order.emplace_back(key, i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return less_nan_last(a.first, b.first); });
    sorted.clear();
    sorted.reserve(order.size());
    // Each position occurs once in `order`, so no element is moved from twice.
    for (const auto& [key, i] : order) sorted.push_back(std::move(g->elements[i]));
    g->elements.swap(sorted);
  }
}

namespace {

// Visits the boxes of a group tree depth first in element order.
template <class Group, class F>
void for_each_box(Group& root, F&& f) {
  using Iter = decltype(root.elements.begin());
  // Each entry is the rest of one group still to visit; the iterators hold only while `f` leaves
  // the element vectors alone.
  std::vector<std::pair<Iter, Iter>> stack{{root.elements.begin(), root.elements.end()}};
  while (!stack.empty()) {
    auto& [it, end] = stack.back();
    if (it == end) {
      stack.pop_back();
      continue;
    }
    auto& e = *it;
    ++it;  // before the push below, which may move `stack`
    if (auto* b = e.if_box()) {
      f(*b);
    } else if (auto* g = e.if_group()) {
      // Goes on top, so the sub-group is finished before the next element of its parent.
      stack.emplace_back(g->elements.begin(), g->elements.end());
    }
  }
}

}  // namespace

std::vector<TextBoxType> LTTextGroup::collect_textboxes() const {
  std::vector<TextBoxType> out;
  for_each_box(*this, [&out](const TextBoxType& b) { out.push_back(b); });
  return out;
}

// Appends to what `out` already holds. The tree keeps its shape, but its boxes are moved-from
// afterwards.
void LTTextGroup::take_textboxes(std::vector<TextBoxType>& out) {
  for_each_box(*this, [&out](TextBoxType& b) { out.push_back(std::move(b)); });
}

// Numbers boxes in their present element order, so analyze has to come first if the numbers are to
// follow its ordering. The counter lives in the assigner: after three boxes numbered 0 to 2, the
// next group starts at 3.
void IndexAssigner::run(LTTextGroup& group) {
  for_each_box(group, [this](TextBoxType& b) {
    std::visit([this](auto& box) { box.index = index; }, b);
    // Wraps instead of overflowing; no page has 2^31 boxes.
    index = static_cast<std::int32_t>(static_cast<std::uint32_t>(index) + 1u);
  });
}

// ---------------------------------------------------------------- figures and pages

std::optional<LTComponent> item_box(const LTItem& item) noexcept {
  return std::visit(
      [](const auto& v) -> std::optional<LTComponent> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, LTAnno>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, TextLineType> || std::is_same_v<T, TextBoxType>) {
          return box_of(v);
        } else if constexpr (std::is_same_v<T, OwnedPtr<LTFigure>> || std::is_same_v<T, OwnedPtr<LTPage>>) {
          // Reads through the pointer, so the item must own a figure or page here.
          return v->container.component;
        } else {
          return v.box();
        }
      },
      item);
}

namespace {

// Null for an item of another kind and for one whose pointer has been moved out, so callers test a
// single result.
LTLayoutContainer* nested_container(LTItem& item) noexcept {
  if (auto* f = std::get_if<OwnedPtr<LTFigure>>(&item)) return f->get() ? &(*f)->container : nullptr;
  if (auto* p = std::get_if<OwnedPtr<LTPage>>(&item)) return p->get() ? &(*p)->container : nullptr;
  return nullptr;
}

}  // namespace

// Copies top-down: a nested figure or page is first created without items,
// then filled in a later round, so no copy constructor recurses.
LTLayoutContainer::LTLayoutContainer(const LTLayoutContainer& other)
    : component(other.component), groups(other.groups) {
  std::vector<std::pair<const LTLayoutContainer*, LTLayoutContainer*>> work{{&other, this}};
  while (!work.empty()) {
    auto [src, dst] = work.back();
    work.pop_back();
    dst->items.reserve(src->items.size());
    for (const LTItem& item : src->items) {
      if (const auto* f = std::get_if<OwnedPtr<LTFigure>>(&item); f && f->get()) {
        auto shell = std::make_unique<LTFigure>();
        // The shell takes the figure's fields but not its items. A field added to LTFigure or to
        // the container has to be copied here too, since no copy constructor runs for nested
        // figures.
        shell->container.component = (*f)->container.component;
        shell->container.groups = (*f)->container.groups;
        shell->name = (*f)->name;
        shell->matrix = (*f)->matrix;
        // Queued by address before the move; the figure itself stays where it was allocated.
        work.emplace_back(&(*f)->container, &shell->container);
        dst->items.emplace_back(std::in_place_type<OwnedPtr<LTFigure>>, std::move(shell));
      } else if (const auto* p = std::get_if<OwnedPtr<LTPage>>(&item); p && p->get()) {
        auto shell = std::make_unique<LTPage>();
        shell->container.component = (*p)->container.component;
        shell->container.groups = (*p)->container.groups;
        shell->pageid = (*p)->pageid;
        shell->rotate = (*p)->rotate;
        work.emplace_back(&(*p)->container, &shell->container);
        dst->items.emplace_back(std::in_place_type<OwnedPtr<LTPage>>, std::move(shell));
      } else {
        dst->items.push_back(item);  // no nested container (or a null pointer)
      }
    }
  }
}

LTLayoutContainer& LTLayoutContainer::operator=(const LTLayoutContainer& other) {
  if (this != &other) *this = LTLayoutContainer(other);
  return *this;
}

LTLayoutContainer& LTLayoutContainer::operator=(LTLayoutContainer&& other) noexcept {
  if (this != &other) {
    release_children();
    component = other.component;
    items = std::move(other.items);
    groups = std::move(other.groups);
  }
  return *this;
}

LTLayoutContainer::~LTLayoutContainer() { release_children(); }

void LTLayoutContainer::release_children() noexcept {
  // Nested figures and pages are moved out of their items into one list:
  // every container dies with no nested container left in it.
  std::vector<LTItem> pending;
  auto drain = [&pending](std::vector<LTItem>& items) {
    for (auto& item : items) {
      // Containers without items go with clear() below, as they bring no further nesting; the
      // others wait in the list.
      if (LTLayoutContainer* c = nested_container(item); c != nullptr && !c->items.empty()) {
        pending.push_back(std::move(item));
      }
    }
    items.clear();
  };
  try {
    drain(items);
    while (!pending.empty()) {
      // Taken off the list first, because draining it may grow the list. `item` dies at the end of
      // the round with its nested items already gone.
      LTItem item = std::move(pending.back());
      pending.pop_back();
      if (LTLayoutContainer* c = nested_container(item)) drain(c->items);
    }
  } catch (...) {
    // Out of memory for the work list: the rest goes the recursive way.
  }
}

LTFigure LTFigure::new_(std::string name, const Rect& bbox, const Matrix& matrix) {
  LTFigure f;
  // (x, y, w, h): the far corner is (x + w, y + h).
  const Rect r{bbox.x0, bbox.y0, bbox.x0 + bbox.x1, bbox.y0 + bbox.y1};
  // A `bbox` of (10, 20, 30, 40) has become the corners (10, 20) and (40, 60) before the matrix is
  // applied.
  f.container.component = LTComponent(apply_matrix_rect(matrix, r));
  f.name = std::move(name);
  f.matrix = matrix;
  return f;
}

// Unlike LTFigure::new_, takes `bbox` as it stands, without adding a width or height. The rotation
// is only stored; it does not turn the box.
LTPage LTPage::new_(std::int32_t pageid, const Rect& bbox, double rotate) {
  LTPage p;
  p.container.component = LTComponent(bbox);
  p.pageid = pageid;
  p.rotate = rotate;
  return p;
}

}  // namespace marlven
