// Layout objects: the owned, thread-movable result of recording and
// analysing a page. Characters, painted lines, rectangles and curves,
// images, figures (form XObjects), text lines, text boxes, hierarchical box
// groups and the page itself; every type owns its data outright.
//
// Trees built of these objects may be as deep as a hostile page makes them
// (figures inside figures, box groups over box groups). Copies, destruction
// and every walk here (group ordering, numbering, collecting boxes) use
// explicit work lists, so depth costs heap, never stack.
//
// Coordinates are 64-bit floats in page space, y upwards. The empty box is
// (MAX, MAX, -MAX, -MAX) with MAX the largest finite double: its union with
// any real box is that box.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "layout/color_components.hpp"
#include "layout/params.hpp"
#include "layout/text_order.hpp"
#include "model/graphics_state.hpp"
#include "model/notice.hpp"
#include "model/objects.hpp"
#include "model/shared_string.hpp"
#include "utils/inline_vector.hpp"
#include "utils/matrix.hpp"

namespace marlven {

inline constexpr double kLayoutMax = std::numeric_limits<double>::max();
inline constexpr Rect EMPTY_BBOX{kLayoutMax, kLayoutMax, -kLayoutMax, -kLayoutMax};

// The box every layout object carries, with the overlap and distance tests
// of line and box grouping. Touching boxes overlap; a NaN coordinate makes
// the overlap tests false.
struct LTComponent {
  double x0 = kLayoutMax;
  double y0 = kLayoutMax;
  double x1 = -kLayoutMax;
  double y1 = -kLayoutMax;

  LTComponent() = default;
  LTComponent(double x0_, double y0_, double x1_, double y1_) : x0(x0_), y0(y0_), x1(x1_), y1(y1_) {}
  explicit LTComponent(const Rect& r) : x0(r.x0), y0(r.y0), x1(r.x1), y1(r.y1) {}

  double width() const noexcept { return x1 - x0; }
  double height() const noexcept { return y1 - y0; }
  Rect bbox() const noexcept { return {x0, y0, x1, y1}; }
  bool is_hoverlap(const LTComponent& o) const noexcept { return o.x0 <= x1 && x0 <= o.x1; }
  double hdistance(const LTComponent& o) const noexcept { return is_hoverlap(o) ? 0 : hgap(o); }
  double hoverlap(const LTComponent& o) const noexcept { return is_hoverlap(o) ? hgap(o) : 0; }
  bool is_voverlap(const LTComponent& o) const noexcept { return o.y0 <= y1 && y0 <= o.y1; }
  double vdistance(const LTComponent& o) const noexcept { return is_voverlap(o) ? 0 : vgap(o); }
  double voverlap(const LTComponent& o) const noexcept { return is_voverlap(o) ? vgap(o) : 0; }
  // Grows to the union with `o` (smallest x0, y0, largest x1, y1; a NaN
  // operand takes no part), as std::fmin and std::fmax give it.
  void extend(const LTComponent& o) noexcept {
    x0 = nan_min(x0, o.x0);
    y0 = nan_min(y0, o.y0);
    x1 = nan_max(x1, o.x1);
    y1 = nan_max(y1, o.y1);
  }

  friend bool operator==(const LTComponent&, const LTComponent&) = default;

 private:
  // The smaller distance between facing edges: the gap of boxes apart, the
  // overlap of boxes that meet.
  double hgap(const LTComponent& o) const noexcept { return std::min(std::fabs(x0 - o.x1), std::fabs(x1 - o.x0)); }
  double vgap(const LTComponent& o) const noexcept { return std::min(std::fabs(y0 - o.y1), std::fabs(y1 - o.y0)); }
};

// The box accessors shared by every boxed layout type; `Self::box()` gives
// the component that answers.
template <class Self>
struct HasBBoxMixin {
  Rect bbox() const noexcept { return self().box().bbox(); }
  double x0() const noexcept { return self().box().x0; }
  double y0() const noexcept { return self().box().y0; }
  double x1() const noexcept { return self().box().x1; }
  double y1() const noexcept { return self().box().y1; }
  double width() const noexcept { return self().box().width(); }
  double height() const noexcept { return self().box().height(); }
  friend bool operator==(const HasBBoxMixin&, const HasBBoxMixin&) = default;

 private:
  const Self& self() const noexcept { return static_cast<const Self&>(*this); }
};

// Virtual text inserted by line building: a space between words or the
// newline that ends a line. It has no box.
struct LTAnno {
  std::string text;
  static LTAnno new_(std::string_view text) { return LTAnno{std::string(text)}; }
  const std::string& get_text() const noexcept { return text; }
  friend bool operator==(const LTAnno&, const LTAnno&) = default;
};

// One placed glyph.
struct LTChar : HasBBoxMixin<LTChar> {
  LTComponent component;
  std::string text;       // may hold several characters
  SharedString fontname;  // shared by the characters of a page that use the font
  double size = 0;
  bool upright = true;
  // A later glyph of an /ActualText span: its text is empty, the span's
  // first glyph carrying the span's text. A line of nothing else adds no
  // text of its own (analysis/grouping.hpp). Not a Python attribute.
  bool continues_span = false;
  double adv = 0;
  Matrix matrix = MATRIX_IDENTITY;
  std::optional<std::int32_t> mcid;
  // Marked-content tag and colour-space names: few per page, shared like
  // the font name.
  std::optional<SharedString> tag;
  std::optional<SharedString> ncs;
  std::optional<SharedString> scs;
  std::optional<ColorComponents> non_stroking_color;
  std::optional<ColorComponents> stroking_color;

  // Provided, so that a value-initialised character (a list's
  // emplace_back()) is built from the initialisers above alone, not zeroed
  // whole first: a page materialises thousands of them.
  LTChar() noexcept {}

  static LTChar with_colors_matrix(const Rect& bbox, std::string text, std::string_view fontname, double size,
                                   bool upright, double adv, const Matrix& matrix, std::optional<std::int32_t> mcid,
                                   std::optional<std::string> tag, std::optional<ColorComponents> non_stroking_color,
                                   std::optional<ColorComponents> stroking_color);
  void set_ncs(std::optional<std::string_view> name) { ncs = shared_or_none(name); }
  void set_scs(std::optional<std::string_view> name) { scs = shared_or_none(name); }
  static std::optional<SharedString> shared_or_none(std::optional<std::string_view> s) {
    if (!s) return std::nullopt;
    return SharedString(*s);
  }
  const std::string& get_text() const noexcept { return text; }
  const LTComponent& box() const noexcept { return component; }
  friend bool operator==(const LTChar&, const LTChar&) = default;
};

// Assembles an LTChar field by field.
struct LTCharBuilder {
  Rect bbox;
  std::string text;
  SharedString fontname;
  double size = 0;
  bool upright = true;
  double adv = 0;
  Matrix matrix = MATRIX_IDENTITY;
  std::optional<std::int32_t> mcid;
  std::optional<SharedString> tag;
  std::optional<SharedString> ncs;
  std::optional<SharedString> scs;
  std::optional<ColorComponents> non_stroking_color;
  std::optional<ColorComponents> stroking_color;
  bool continues_span = false;

  static LTCharBuilder new_(const Rect& bbox, std::string text, std::string_view fontname, double size);
  LTChar build() &&;
};

// One segment of a path as the page device recorded it: the operator
// character ('m', 'l', 'c', 'h', ...) and its points.
struct OriginalPathSegment {
  char op = 0;
  InlineVector<Point, 3> points;  // a Bezier segment has the most: 3
  friend bool operator==(const OriginalPathSegment&, const OriginalPathSegment&) = default;
};
using OriginalPath = std::vector<OriginalPathSegment>;

// A painted path.
struct LTCurve : HasBBoxMixin<LTCurve> {
  LTComponent component;  // box of the points
  std::vector<Point> pts;
  double linewidth = 0;
  bool stroke = false;
  bool fill = false;
  bool evenodd = false;
  std::optional<ColorComponents> stroking_color;
  std::optional<ColorComponents> non_stroking_color;
  std::optional<OriginalPath> original_path;
  std::optional<DashPattern> dashing_style;
  std::optional<std::int32_t> mcid;
  std::optional<std::string> tag;

  // The box is one pass of fmin/fmax over the points from the empty box: a
  // NaN coordinate takes no part, no points keep the empty box.
  static LTCurve new_(double linewidth, std::vector<Point> pts, bool stroke, bool fill, bool evenodd,
                      std::optional<ColorComponents> stroking_color, std::optional<ColorComponents> non_stroking_color);
  static LTCurve new_with_dashing(double linewidth, std::vector<Point> pts, bool stroke, bool fill, bool evenodd,
                                  std::optional<ColorComponents> stroking_color,
                                  std::optional<ColorComponents> non_stroking_color,
                                  std::optional<OriginalPath> original_path, std::optional<DashPattern> dashing_style);
  void set_marked_content(std::optional<std::int32_t> mcid_, std::optional<std::string> tag_) {
    mcid = mcid_;
    tag = std::move(tag_);
  }
  // "x,y,x,y,..." with three decimals per number; empty without points.
  std::string get_pts() const;
  void append_pts(std::string& out) const;
  const LTComponent& box() const noexcept { return component; }
  friend bool operator==(const LTCurve&, const LTCurve&) = default;
};

// A straight line: a curve of the two points p0, p1.
struct LTLine : HasBBoxMixin<LTLine> {
  LTCurve curve;

  static LTLine new_(double linewidth, Point p0, Point p1, bool stroke, bool fill, bool evenodd,
                     std::optional<ColorComponents> stroking_color, std::optional<ColorComponents> non_stroking_color);
  static LTLine new_with_dashing(double linewidth, Point p0, Point p1, bool stroke, bool fill, bool evenodd,
                                 std::optional<ColorComponents> stroking_color,
                                 std::optional<ColorComponents> non_stroking_color,
                                 std::optional<OriginalPath> original_path, std::optional<DashPattern> dashing_style);
  Point p0() const noexcept { return curve.pts.empty() ? Point{} : curve.pts[0]; }
  Point p1() const noexcept { return curve.pts.size() < 2 ? p0() : curve.pts[1]; }
  void set_marked_content(std::optional<std::int32_t> mcid, std::optional<std::string> tag) {
    curve.set_marked_content(mcid, std::move(tag));
  }
  const LTComponent& box() const noexcept { return curve.component; }
  friend bool operator==(const LTLine&, const LTLine&) = default;
};

// A rectangle: a curve of the points (x0, y0), (x1, y0), (x1, y1), (x0, y1)
// of the box as given (reversed corners keep that point order; the box is
// normalised).
struct LTRect : HasBBoxMixin<LTRect> {
  LTCurve curve;

  static LTRect new_(double linewidth, const Rect& bbox, bool stroke, bool fill, bool evenodd,
                     std::optional<ColorComponents> stroking_color, std::optional<ColorComponents> non_stroking_color);
  static LTRect new_with_dashing(double linewidth, const Rect& bbox, bool stroke, bool fill, bool evenodd,
                                 std::optional<ColorComponents> stroking_color,
                                 std::optional<ColorComponents> non_stroking_color,
                                 std::optional<OriginalPath> original_path, std::optional<DashPattern> dashing_style);
  void set_marked_content(std::optional<std::int32_t> mcid, std::optional<std::string> tag) {
    curve.set_marked_content(mcid, std::move(tag));
  }
  const LTComponent& box() const noexcept { return curve.component; }
  friend bool operator==(const LTRect&, const LTRect&) = default;
};

// An image placement.
struct LTImage : HasBBoxMixin<LTImage> {
  LTComponent component;
  std::string name;
  std::pair<std::optional<std::int32_t>, std::optional<std::int32_t>> srcsize;  // width, height in samples
  bool imagemask = false;
  std::int32_t bits = 0;
  std::vector<std::string> colorspace;

  static LTImage new_(std::string name, const Rect& bbox,
                      std::pair<std::optional<std::int32_t>, std::optional<std::int32_t>> srcsize, bool imagemask,
                      std::int32_t bits, std::vector<std::string> colorspace);
  const LTComponent& box() const noexcept { return component; }
  friend bool operator==(const LTImage&, const LTImage&) = default;
};

// ---------------------------------------------------------------- text lines and boxes

// A character, held in the element itself (no allocation of its own), or
// an annotation.
using TextLineElement = std::variant<LTChar, LTAnno>;

// The text of one element.
const std::string& element_text(const TextLineElement& e) noexcept;
// Where a character was drawn, for judging which way right-to-left runs
// were drawn (text_order.hpp).
inline DrawnAt char_drawn_at(const LTChar& c) noexcept {
  return drawn_at(c.component.x0, c.component.x1, c.upright, c.matrix.a);
}
// The same for a line element; DrawnAt{} for an annotation.
DrawnAt element_drawn_at(const TextLineElement& e) noexcept;
// DrawnAt{} for every element: the elements of a vertical line.
inline DrawnAt no_drawn_at(const TextLineElement&) noexcept { return {}; }
// The elements' texts concatenated, then put into display order and
// normalised (reordered_text_of): the right-to-left runs of a horizontal
// line drawn leftwards keep the order drawn.
std::string collect_reordered_text(std::span<const TextLineElement> elements, bool horizontal);
// Appends collect_reordered_text(elements, horizontal) to `out`: straight
// from the elements when no character needs reordering or normalising.
void append_reordered_text(std::string& out, std::span<const TextLineElement> elements, bool horizontal);

struct LTTextLineHorizontal;
// True for a horizontal line, false for a vertical one.
template <class Line>
constexpr bool is_horizontal_line(const Line&) noexcept {
  return std::is_same_v<Line, LTTextLineHorizontal>;
}

template <class Self>
struct LTTextLineBase : HasBBoxMixin<Self> {
  LTComponent component;
  double word_margin = 0;
  std::vector<TextLineElement> elements;

  void add_element(TextLineElement e) { elements.push_back(std::move(e)); }
  // Replaces the box; adding elements never changes it.
  void set_bbox(const Rect& r) noexcept { component = LTComponent(r); }
  std::string get_text() const {
    return collect_reordered_text(elements, is_horizontal_line(static_cast<const Self&>(*this)));
  }
  const LTComponent& box() const noexcept { return component; }
};

struct LTTextLineHorizontal : LTTextLineBase<LTTextLineHorizontal> {
  // Right edge of the last character added; +MAX until the first.
  double x1_tracker = kLayoutMax;
  static LTTextLineHorizontal new_(double word_margin) {
    LTTextLineHorizontal l;
    l.word_margin = word_margin;
    return l;
  }
};

struct LTTextLineVertical : LTTextLineBase<LTTextLineVertical> {
  // Bottom edge of the last character added; -MAX until the first.
  double y0_tracker = -kLayoutMax;
  static LTTextLineVertical new_(double word_margin) {
    LTTextLineVertical l;
    l.word_margin = word_margin;
    return l;
  }
};

using TextLineType = std::variant<LTTextLineHorizontal, LTTextLineVertical>;

template <class Self, class Line>
struct LTTextBoxBase : HasBBoxMixin<Self> {
  using LineType = Line;
  LTComponent component;  // starts empty, grows with every line
  std::vector<Line> lines;
  std::int32_t index = -1;  // reading-order number; -1 until numbered

  void add(Line line) {
    component.extend(line.component);
    lines.push_back(std::move(line));
  }
  // The lines' texts concatenated in line order, nothing between them
  // (each analysed line already ends with its newline annotation, but for
  // a line of a span's later glyphs alone, which adds no text).
  std::string get_text() const {
    std::string out;
    for (const auto& l : lines) out += l.get_text();
    return out;
  }
  const LTComponent& box() const noexcept { return component; }
};

struct LTTextBoxHorizontal : LTTextBoxBase<LTTextBoxHorizontal, LTTextLineHorizontal> {
  static LTTextBoxHorizontal new_() { return {}; }
};
struct LTTextBoxVertical : LTTextBoxBase<LTTextBoxVertical, LTTextLineVertical> {
  static LTTextBoxVertical new_() { return {}; }
};

using TextBoxType = std::variant<LTTextBoxHorizontal, LTTextBoxVertical>;

const LTComponent& box_of(const TextLineType& line) noexcept;
const LTComponent& box_of(const TextBoxType& box) noexcept;
std::string get_text(const TextLineType& line);
std::string get_text(const TextBoxType& box);
// The same texts appended to `out`.
void append_text(std::string& out, const TextLineType& line);
void append_text(std::string& out, const TextBoxType& box);

// ---------------------------------------------------------------- box groups

class LTTextGroup;

// A text box, or a sub-group held by owning pointer (copied deeply).
class TextGroupElement {
 public:
  // Defined where LTTextGroup is complete.
  TextGroupElement(TextBoxType box);
  TextGroupElement(LTTextBoxHorizontal box);
  TextGroupElement(LTTextBoxVertical box);
  TextGroupElement(LTTextGroup group);
  TextGroupElement(std::unique_ptr<LTTextGroup> group);
  TextGroupElement(const TextGroupElement& other);
  TextGroupElement(TextGroupElement&& other) noexcept;
  TextGroupElement& operator=(const TextGroupElement& other);
  TextGroupElement& operator=(TextGroupElement&&) noexcept;
  ~TextGroupElement();

  TextBoxType* if_box() noexcept { return std::get_if<TextBoxType>(&v_); }
  const TextBoxType* if_box() const noexcept { return std::get_if<TextBoxType>(&v_); }
  LTTextGroup* if_group() noexcept;
  const LTTextGroup* if_group() const noexcept;
  // A vertical box: true; a horizontal box: false; a group: its flag.
  bool is_vertical() const noexcept;
  const LTComponent& box() const noexcept;

 private:
  friend class LTTextGroup;
  std::variant<TextBoxType, std::unique_ptr<LTTextGroup>> v_;
};

// A node of the hierarchical grouping. `vertical` groups order their
// contents top to bottom, right to left; the others left to right, top to
// bottom. The box is taken once, at creation.
class LTTextGroup : public HasBBoxMixin<LTTextGroup> {
 public:
  LTComponent component;
  std::vector<TextGroupElement> elements;
  bool vertical = false;

  // The union of the elements' boxes, from the empty box.
  LTTextGroup(std::vector<TextGroupElement> objs, bool vertical);
  static LTTextGroup new_(std::vector<TextGroupElement> objs, bool vertical) {
    return LTTextGroup(std::move(objs), vertical);
  }
  LTTextGroup(const LTTextGroup& other);
  LTTextGroup(LTTextGroup&&) noexcept = default;
  LTTextGroup& operator=(const LTTextGroup& other);
  LTTextGroup& operator=(LTTextGroup&& other) noexcept;
  ~LTTextGroup();

  bool is_vertical() const noexcept { return vertical; }
  const LTComponent& box() const noexcept { return component; }

  // Orders, in every group of the tree: each text box's lines (horizontal
  // by y1, vertical by x1, largest first), then the group's elements by
  // ascending key (see layout.cpp), with boxes_flow 0.5 when absent. All
  // sorts are stable and NaN-safe (order.hpp). Boxes, flags and nesting do
  // not change.
  void analyze(const LAParams& laparams);
  // Copies of every text box in the tree, depth first in element order.
  std::vector<TextBoxType> collect_textboxes() const;
  // Moves every text box of the tree onto `out` in the same order. Each
  // box left in the tree keeps its bbox and index and has no lines.
  void take_textboxes(std::vector<TextBoxType>& out);

 private:
  LTTextGroup() = default;
  // Moves the sub-groups of the tree into a flat list and frees them there.
  void release_children() noexcept;
};

// Numbers the text boxes of a group tree in element order, depth first.
// The counter carries over between runs: the caller decides where
// numbering starts and may number several groups in one sequence.
struct IndexAssigner {
  std::int32_t index = 0;
  void run(LTTextGroup& group);
};

// ---------------------------------------------------------------- figures and pages

struct LTFigure;
struct LTPage;

// An owning pointer whose copy is deep (figures and pages inside an item).
template <class T>
class OwnedPtr {
 public:
  // Members that may destroy a T are defined below, where T is complete.
  explicit OwnedPtr(std::unique_ptr<T> p) noexcept : p_(std::move(p)) {}
  OwnedPtr(const OwnedPtr& other);
  OwnedPtr(OwnedPtr&& other) noexcept : p_(std::move(other.p_)) {}
  OwnedPtr& operator=(const OwnedPtr& other);
  OwnedPtr& operator=(OwnedPtr&& other) noexcept;
  ~OwnedPtr();
  T& operator*() const noexcept { return *p_; }
  T* operator->() const noexcept { return p_.get(); }
  T* get() const noexcept { return p_.get(); }
  std::unique_ptr<T> release() noexcept { return std::move(p_); }

 private:
  std::unique_ptr<T> p_;
};

// Variants in order: Char, Anno, Curve, Line, Rect, Image, TextLine,
// TextBox, Figure, Page.
using LTItem = std::variant<LTChar, LTAnno, LTCurve, LTLine, LTRect, LTImage, TextLineType, TextBoxType,
                            OwnedPtr<LTFigure>, OwnedPtr<LTPage>>;

// The box of an item; none for an annotation.
std::optional<LTComponent> item_box(const LTItem& item) noexcept;

// The part shared by figures and pages. Copies are deep and destruction
// frees nested figures and pages from a flat list, without recursion.
struct LTLayoutContainer {
  LTComponent component;
  std::vector<LTItem> items;  // order of appearance until analysis reorders them
  // After analysis with boxes_flow: the hierarchy the reading order came
  // from, for the converters' layout sections. Its text boxes keep their
  // box and index only; their lines are in `items`.
  std::optional<std::vector<LTTextGroup>> groups;

  LTLayoutContainer() = default;
  explicit LTLayoutContainer(const LTComponent& c) : component(c) {}
  LTLayoutContainer(const LTLayoutContainer& other);
  LTLayoutContainer(LTLayoutContainer&&) noexcept = default;
  LTLayoutContainer& operator=(const LTLayoutContainer& other);
  LTLayoutContainer& operator=(LTLayoutContainer&& other) noexcept;
  ~LTLayoutContainer();

  // Appends; the box does not change.
  void add(LTItem item) { items.push_back(std::move(item)); }

 private:
  void release_children() noexcept;
};

// A form XObject or image placement and what was drawn in it.
struct LTFigure : HasBBoxMixin<LTFigure> {
  LTLayoutContainer container;
  std::string name;
  Matrix matrix = MATRIX_IDENTITY;

  // `bbox` is read as (x, y, w, h): the rectangle (x, y, x + w, y + h)
  // mapped through `matrix` (apply_matrix_rect) gives the box.
  static LTFigure new_(std::string name, const Rect& bbox, const Matrix& matrix);
  void add(LTItem item) { container.add(std::move(item)); }
  auto begin() const noexcept { return container.items.begin(); }
  auto end() const noexcept { return container.items.end(); }
  const LTComponent& box() const noexcept { return container.component; }
};

struct LTPage : HasBBoxMixin<LTPage> {
  LTLayoutContainer container;
  std::int32_t pageid = 0;
  double rotate = 0;
  // Limits the page ran into while recorded or laid out, in that order.
  PageNotices notices;

  static LTPage new_(std::int32_t pageid, const Rect& bbox, double rotate);
  void add(LTItem item) { container.add(std::move(item)); }
  auto begin() const noexcept { return container.items.begin(); }
  auto end() const noexcept { return container.items.end(); }
  const LTComponent& box() const noexcept { return container.component; }
};

template <class T>
OwnedPtr<T>::OwnedPtr(const OwnedPtr& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}

template <class T>
OwnedPtr<T>& OwnedPtr<T>::operator=(OwnedPtr&& other) noexcept {
  p_ = std::move(other.p_);
  return *this;
}

template <class T>
OwnedPtr<T>::~OwnedPtr() = default;

template <class T>
OwnedPtr<T>& OwnedPtr<T>::operator=(const OwnedPtr& other) {
  if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
  return *this;
}

}  // namespace marlven
