// Binding area: the layout records behind the Python layout objects (see
// layout.hpp) and their conversion from and to core layout objects. Core
// results become records when Python first iterates a page. Records go
// back to core objects for the converter classes: a page made from core
// results is read in place through its shared core page; only a page
// assembled from records is rebuilt. Neither direction runs Python code,
// and neither fails.
#include <memory>
#include <string>
#include <utility>

#include "layout.hpp"

namespace marlven::py {

// ---------------------------------------------------------------- core to records

namespace {

Rect rect_of(const LTComponent& c) noexcept { return {c.x0, c.y0, c.x1, c.y1}; }

// Fills the part common to curves, lines and rectangles. LTLine and LTRect each hold an LTCurve,
// so their visitors pass that curve in and then add what is specific to them.
PyShapeRecord shape_fields(const LTCurve& c) {
  PyShapeRecord r;
  r.bbox = rect_of(c.component);
  r.linewidth = c.linewidth;
  r.stroke = c.stroke;
  r.fill = c.fill;
  r.non_stroking_color = c.non_stroking_color;
  r.stroking_color = c.stroking_color;
  // An absent path stays absent, while a path with no segments becomes a present, empty one.
  // has_extras tells the two apart on the way back.
  if (c.original_path) {
    PyOriginalPath path;
    path.reserve(c.original_path->size());
    // The command byte goes through unsigned char first. Where char is signed, byte 0xE9 would
    // otherwise be sign-extended to 0xFFFFFFE9 instead of becoming 0xE9.
    for (const auto& seg : *c.original_path)
      path.push_back({static_cast<char32_t>(static_cast<unsigned char>(seg.op)),
                      std::vector<Point>(seg.points.begin(), seg.points.end())});
    r.original_path = std::move(path);
  }
  r.dashing_style = c.dashing_style;
  r.mcid = c.mcid;
  r.tag = c.tag;
  return r;
}

// Serves both orientations: Record is named by the caller and Line is deduced. A line with no
// elements yields an empty list, not a null one.
template <class Record, class Line>
Record textline_to_py(const Line& line) {
  auto items = std::make_shared<std::vector<PyLTItem>>();
  items->reserve(line.elements.size());
  for (const auto& e : line.elements) {
    if (const auto* c = std::get_if<LTChar>(&e)) {
      items->push_back(PyLTItem{ltchar_to_py(*c)});
    } else {
      // An element is either an LTChar or an LTAnno, so std::get cannot throw once the test above
      // has failed. Only the text of an LTAnno is carried over.
      items->push_back(PyLTItem{PyLTAnno{std::get<LTAnno>(e).text}});
    }
  }
  Record r;
  r.items = std::move(items);
  r.bbox = rect_of(line.component);
  return r;
}

// LineRecord has to be named along with Record, since neither can be deduced from box. The box's
// own bbox is copied as it stands and is not recomputed from the lines.
template <class Record, class LineRecord, class Box>
Record textbox_to_py(const Box& box) {
  auto items = std::make_shared<std::vector<PyLTItem>>();
  items->reserve(box.lines.size());
  for (const auto& line : box.lines) items->push_back(PyLTItem{textline_to_py<LineRecord>(line)});
  Record r;
  r.items = std::move(items);
  r.bbox = rect_of(box.component);
  return r;
}

}  // namespace

PyLTChar ltchar_to_py(const LTChar& c) {
  // Values are matched by position, so this order must follow PyLTChar's. Note that ncs comes
  // before scs and non_stroking_color before stroking_color; a swap between values of the same
  // type would still compile.
  return PyLTChar{rect_of(c.component),
                  c.text,
                  c.fontname,
                  c.size,
                  c.upright,
                  c.adv,
                  c.matrix,
                  c.mcid,
                  c.tag,
                  c.ncs,
                  c.scs,
                  c.non_stroking_color,
                  c.stroking_color,
                  c.continues_span};
}

// Recurses through figures only, as deep as the interpreter let forms nest.
PyLTItem ltitem_to_py(const LTItem& item) {
  // One overload for each kind of item. std::visit needs a match for every alternative, so a new
  // kind that fits none of these stops the build instead of being dropped at run time.
  struct Visitor {
    PyLTItem operator()(const LTChar& c) const { return {ltchar_to_py(c)}; }
    PyLTItem operator()(const LTAnno& a) const { return {PyLTAnno{a.text}}; }
    PyLTItem operator()(const LTCurve& c) const {
      PyLTCurve r;
      // Assigning through the base reference sets only the shared fields of r. The curve's own
      // points and fill rule follow separately.
      static_cast<PyShapeRecord&>(r) = shape_fields(c);
      r.pts = c.pts;
      r.evenodd = c.evenodd;
      return {std::move(r)};
    }
    PyLTItem operator()(const LTLine& l) const {
      PyLTLine r;
      static_cast<PyShapeRecord&>(r) = shape_fields(l.curve);
      // A line record keeps just its two end points, not the curve's point list; py_ltitem_to_core
      // rebuilds the line from p0 and p1.
      r.p0 = l.p0();
      r.p1 = l.p1();
      return {std::move(r)};
    }
    PyLTItem operator()(const LTRect& rect) const {
      PyLTRect r;
      static_cast<PyShapeRecord&>(r) = shape_fields(rect.curve);
      return {std::move(r)};
    }
    PyLTItem operator()(const LTImage& i) const {
      return {PyLTImage{rect_of(i.component), i.name, i.srcsize, i.imagemask, i.bits, i.colorspace}};
    }
    PyLTItem operator()(const TextLineType& line) const {
      // Lines are a variant inside the item variant, so the orientation is picked in a second
      // step. Boxes work the same way.
      if (const auto* h = std::get_if<LTTextLineHorizontal>(&line)) return {textline_to_py<PyLTTextLineHorizontal>(*h)};
      return {textline_to_py<PyLTTextLineVertical>(std::get<LTTextLineVertical>(line))};
    }
    PyLTItem operator()(const TextBoxType& box) const {
      if (const auto* h = std::get_if<LTTextBoxHorizontal>(&box))
        return {textbox_to_py<PyLTTextBoxHorizontal, PyLTTextLineHorizontal>(*h)};
      return {textbox_to_py<PyLTTextBoxVertical, PyLTTextLineVertical>(std::get<LTTextBoxVertical>(box))};
    }
    PyLTItem operator()(const OwnedPtr<LTFigure>& f) const {
      auto items = std::make_shared<std::vector<PyLTItem>>();
      items->reserve(f->container.items.size());
      for (const auto& child : f->container.items) items->push_back(ltitem_to_py(child));
      return {PyLTFigure{f->name, std::move(items), rect_of(f->box()), f->matrix}};
    }
    // The core copy of a page is iterative; its items are converted only
    // when the nested LTPage is iterated.
    PyLTItem operator()(const OwnedPtr<LTPage>& p) const { return {ltpage_to_native(LTPage(*p))}; }
  };
  return std::visit(Visitor{}, item);
}

// Takes the page by value so the caller decides the cost: moving a finished page in avoids a copy,
// while a nested page is copied because its owner keeps it. No item is converted here.
PyLTPage ltpage_to_native(LTPage page) {
  PyLTPage out;
  // These fields must be read before page is moved into the shared core page below.
  out.bbox = rect_of(page.box());
  out.rotate = page.rotate;
  out.pageid = page.pageid;
  out.core = std::make_shared<const LTPage>(std::move(page));
  return out;
}

// ---------------------------------------------------------------- PyLTPage

PyLTPage::PyLTPage(const PyLTPage& other)
    : bbox(other.bbox), rotate(other.rotate), pageid(other.pageid), core(other.core) {
  // Goes through stored_items() so the other page's lock is held while its pointer is read;
  // another thread may be materializing it. Both pages then share one list, but each has its own
  // mutex.
  items_ = other.stored_items();
  items_len_.store(other.items_len_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

PyLTPage::PyLTPage(PyLTPage&& other) noexcept
    : bbox(other.bbox), rotate(other.rotate), pageid(other.pageid), core(std::move(other.core)) {
  // Only the source needs locking, as no other thread can see the page under construction yet.
  std::lock_guard lock(other.mu_);
  items_ = std::move(other.items_);
  items_len_.store(other.items_len_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

// Returns a shared reference taken under the lock. The caller can then read the list without the
// lock, and it stays alive even if set_items replaces it meanwhile. Null means that no list has
// been stored.
ItemList PyLTPage::stored_items() const {
  std::lock_guard lock(mu_);
  return items_;
}

void PyLTPage::set_items(ItemList items) {
  // The size has to be taken before items is moved from; a null list counts as 0.
  const std::size_t n = items ? items->size() : 0;
  std::lock_guard lock(mu_);
  items_ = std::move(items);
  items_len_.store(n, std::memory_order_relaxed);
}

ItemList PyLTPage::materialize_items() const {
  if (ItemList stored = stored_items()) return stored;
  // Converted without the lock: a second caller may convert too, and the
  // first list stored is the one every caller gets.
  auto fresh = std::make_shared<std::vector<PyLTItem>>();
  // Used only to reserve space, so a stale count costs at most a reallocation or some spare room.
  const std::size_t known = items_len_.load(std::memory_order_relaxed);
  if (known != kUnknown) fresh->reserve(known);
  // A page with neither a core page nor a stored list gets an empty list.
  if (core) {
    if (known == kUnknown) fresh->reserve(core->container.items.size());
    for (const auto& item : core->container.items) fresh->push_back(ltitem_to_py(item));
  }
  items_len_.store(fresh->size(), std::memory_order_relaxed);
  std::lock_guard lock(mu_);
  // Checked again because another thread may have stored a list since the first look. The losing
  // list is freed after the lock is released, since fresh was declared before lock.
  if (!items_) items_ = std::move(fresh);
  return items_;
}

// Gives the item count without converting anything: a page whose core holds 500 items answers 500
// with no record built. A stored list takes precedence, then the cached count, then the core page.
std::size_t PyLTPage::len() const {
  if (ItemList stored = stored_items()) {
    items_len_.store(stored->size(), std::memory_order_relaxed);
    return stored->size();
  }
  // Relaxed order is enough because the count guards no other data; the list itself is published
  // under the mutex.
  const std::size_t known = items_len_.load(std::memory_order_relaxed);
  if (known != kUnknown) return known;
  const std::size_t n = core ? core->container.items.size() : 0;
  items_len_.store(n, std::memory_order_relaxed);
  return n;
}

// ---------------------------------------------------------------- records to core

namespace {

// The core keeps a path command as one byte. Commands come from the page
// device (ASCII operators) or from Python, which may name any character;
// one outside ASCII has no core counterpart and becomes '?'.
std::optional<OriginalPath> path_to_core(const std::optional<PyOriginalPath>& path) {
  if (!path) return std::nullopt;
  OriginalPath out;
  out.reserve(path->size());
  for (const auto& seg : *path) {
    // 0x7F is the last value kept. For example, 'm' (0x6D) passes unchanged, while 0xE9 becomes
    // '?'.
    const char op = seg.command < 0x80 ? static_cast<char>(seg.command) : '?';
    out.push_back({op, InlineVector<Point, 3>(seg.points.begin(), seg.points.end())});
  }
  return out;
}

// Chooses between the two core constructors, as plain new_ takes neither a path nor a dashing
// style. A present but empty path counts as an extra.
bool has_extras(const PyShapeRecord& r) noexcept { return r.original_path || r.dashing_style; }

template <class Line>
Line textline_to_core(const PyContainerRecord& record) {
  Line line = Line::new_(0.1);
  if (record.items) {
    line.elements.reserve(record.items->size());
    for (const auto& item : *record.items) {
      // Python can put any item in a line's list. Those that are neither PyLTChar nor PyLTAnno are
      // skipped without an error.
      if (auto e = py_textline_element_from_item(item)) line.add_element(std::move(*e));
    }
  }
  // Set after the elements so that the record's box is the final one, whatever add_element did to
  // it.
  line.set_bbox(record.bbox);
  return line;
}

template <class Box, class LineRecord, class Line>
Box textbox_to_core(const PyContainerRecord& record) {
  Box box = Box::new_();
  // A null list gives an empty box. Otherwise the box is built through add() alone; record.bbox is
  // not read.
  if (!record.items) return box;
  for (const auto& item : *record.items) {
    // Only lines of the box's own orientation are taken. A vertical line record inside a
    // horizontal box, or a bare character, is skipped.
    if (const auto* line = std::get_if<LineRecord>(&item.v)) box.add(textline_to_core<Line>(*line));
  }
  return box;
}

}  // namespace

// build() runs on a copy, so the caller's const record is left alone.
LTChar py_ltchar_to_core(const PyLTChar& c) { return PyLTChar(c).build(); }

// Returns nullopt for an item that cannot be part of a text line, which lets the caller skip it.
std::optional<TextLineElement> py_textline_element_from_item(const PyLTItem& item) {
  if (const auto* c = std::get_if<PyLTChar>(&item.v)) return TextLineElement{py_ltchar_to_core(*c)};
  if (const auto* a = std::get_if<PyLTAnno>(&item.v)) return TextLineElement{LTAnno::new_(a->text)};
  return std::nullopt;
}

LTTextLineHorizontal py_textline_h_to_core(const PyContainerRecord& line) {
  return textline_to_core<LTTextLineHorizontal>(line);
}

LTTextLineVertical py_textline_v_to_core(const PyContainerRecord& line) {
  return textline_to_core<LTTextLineVertical>(line);
}

// Recurses through figures and nested pages only.
LTItem py_ltitem_to_core(const PyLTItem& item) {
  struct Visitor {
    LTItem operator()(const PyLTChar& c) const { return py_ltchar_to_core(c); }
    LTItem operator()(const PyLTAnno& a) const { return LTAnno::new_(a.text); }
    LTItem operator()(const PyLTRect& r) const {
      // The fixed false sits where the curve overload passes r.evenodd, since rectangle and line
      // records carry no fill rule to the core.
      LTRect out =
          has_extras(r)
              ? LTRect::new_with_dashing(r.linewidth, r.bbox, r.stroke, r.fill, false, r.stroking_color,
                                         r.non_stroking_color, path_to_core(r.original_path), r.dashing_style)
              : LTRect::new_(r.linewidth, r.bbox, r.stroke, r.fill, false, r.stroking_color, r.non_stroking_color);
      // Neither constructor receives mcid or tag, so they are attached afterwards; lines and
      // curves do the same.
      out.set_marked_content(r.mcid, r.tag);
      return out;
    }
    LTItem operator()(const PyLTLine& r) const {
      LTLine out =
          has_extras(r)
              ? LTLine::new_with_dashing(r.linewidth, r.p0, r.p1, r.stroke, r.fill, false, r.stroking_color,
                                         r.non_stroking_color, path_to_core(r.original_path), r.dashing_style)
              : LTLine::new_(r.linewidth, r.p0, r.p1, r.stroke, r.fill, false, r.stroking_color, r.non_stroking_color);
      out.set_marked_content(r.mcid, r.tag);
      return out;
    }
    LTItem operator()(const PyLTCurve& r) const {
      LTCurve out =
          has_extras(r)
              ? LTCurve::new_with_dashing(r.linewidth, r.pts, r.stroke, r.fill, r.evenodd, r.stroking_color,
                                          r.non_stroking_color, path_to_core(r.original_path), r.dashing_style)
              : LTCurve::new_(r.linewidth, r.pts, r.stroke, r.fill, r.evenodd, r.stroking_color, r.non_stroking_color);
      out.set_marked_content(r.mcid, r.tag);
      return out;
    }
    LTItem operator()(const PyLTTextLineHorizontal& l) const { return TextLineType{py_textline_h_to_core(l)}; }
    LTItem operator()(const PyLTTextLineVertical& l) const { return TextLineType{py_textline_v_to_core(l)}; }
    LTItem operator()(const PyLTTextBoxHorizontal& b) const {
      return TextBoxType{textbox_to_core<LTTextBoxHorizontal, PyLTTextLineHorizontal, LTTextLineHorizontal>(b)};
    }
    LTItem operator()(const PyLTTextBoxVertical& b) const {
      return TextBoxType{textbox_to_core<LTTextBoxVertical, PyLTTextLineVertical, LTTextLineVertical>(b)};
    }
    LTItem operator()(const PyLTImage& i) const {
      return LTImage::new_(i.name, i.bbox, i.srcsize, i.imagemask, i.bits, i.colorspace);
    }
    LTItem operator()(const PyLTFigure& f) const {
      const Rect& b = f.bbox;
      // LTFigure takes an origin with width and height, while the record stores two corners: a
      // bbox of (10, 20, 110, 70) is passed as {10, 20, 100, 50}.
      auto fig = std::make_unique<LTFigure>(LTFigure::new_(f.name, {b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0}, f.matrix));
      if (f.items) {
        fig->container.items.reserve(f.items->size());
        for (const auto& child : *f.items) fig->add(py_ltitem_to_core(child));
      }
      return OwnedPtr<LTFigure>(std::move(fig));
    }
    LTItem operator()(const PyLTPage& p) const {
      // The core page is copied here (an item owns its page); the copy is
      // iterative.
      return OwnedPtr<LTPage>(std::make_unique<LTPage>(*py_ltpage_to_core(p)));
    }
  };
  return std::visit(Visitor{}, item.v);
}

std::shared_ptr<const LTPage> py_ltpage_to_core(const PyLTPage& page) {
  // The core page takes precedence: stored records are read only when there is none. The caller
  // shares this page, hence the const.
  if (page.core) return page.core;
  auto out = std::make_shared<LTPage>(LTPage::new_(page.pageid, page.bbox, page.rotate));
  // stored_items() is enough here, because without a core page there is nothing to materialize. A
  // null list gives an empty page. The result is not kept in page, so each call builds a new one.
  if (ItemList items = page.stored_items()) {
    out->container.items.reserve(items->size());
    for (const auto& item : *items) out->add(py_ltitem_to_core(item));
  }
  return out;
}

}  // namespace marlven::py
