// Binding area: layout records back to core layout objects, for the
// converter classes. A page made from core results is read in place through
// its shared core page; only a page assembled from records is rebuilt. The
// conversion reads native records only (no Python code runs) and never
// fails.
#include <memory>
#include <string>
#include <utility>

#include "layout.hpp"

namespace marlven::py {

namespace {

// The core keeps a path command as one byte. Commands come from the page
// device (ASCII operators) or from Python, which may name any character;
// one outside ASCII has no core counterpart and becomes '?'.
std::optional<OriginalPath> path_to_core(const std::optional<PyOriginalPath>& path) {
  // Absent and empty stay different: no path gives nullopt, while a path without segments gives a
  // present, empty one.
  if (!path) return std::nullopt;
  OriginalPath out;
  out.reserve(path->size());
  for (const auto& seg : *path) {
    // For example 'm' (0x6D) is below 0x80 and is kept, while U+00E9 is not and becomes '?'. The
    // test comes before the cast, so the cast loses no bits.
    const char op = seg.command < 0x80 ? static_cast<char>(seg.command) : '?';
    out.push_back({op, seg.points});
  }
  return out;
}

// Tests presence, not content: an original path without segments still counts and selects the
// new_with_dashing form.
bool has_extras(const PyShapeRecord& r) noexcept { return r.original_path || r.dashing_style; }

// Builds a core line of either direction from a record. A record without a list gives a line with
// no elements that still gets the record's box.
template <class Line>
Line textline_to_core(const PyContainerRecord& record) {
  Line line = Line::new_(0.1);
  if (record.items) {
    line.elements.reserve(record.items->size());
    for (const auto& item : *record.items) {
      // Records that are neither character nor annotation yield nullopt and are left out, so the
      // size reserved above is an upper bound.
      if (auto e = py_textline_element_from_item(item)) line.add_element(std::move(*e));
    }
  }
  // Set after the elements, so that the record's box is the one that stands whatever adding them
  // did to it.
  line.set_bbox(record.bbox);
  return line;
}

// The three template arguments must name the same direction. A line record of the other direction
// does not match LineRecord and is left out.
template <class Box, class LineRecord, class Line>
Box textbox_to_core(const PyContainerRecord& record) {
  Box box = Box::new_();
  if (!record.items) return box;
  for (const auto& item : *record.items) {
    if (const auto* line = std::get_if<LineRecord>(&item.v)) box.add(textline_to_core<Line>(*line));
  }
  return box;
}

}  // namespace

// build() runs on a temporary copy, so the record, which may be shared by several holders, is left
// unchanged.
LTChar py_ltchar_to_core(const PyLTChar& c) { return PyLTChar(c).build(); }

std::optional<TextLineElement> py_textline_element_from_item(const PyLTItem& item) {
  if (const auto* c = std::get_if<PyLTChar>(&item.v)) return TextLineElement{Boxed<LTChar>(py_ltchar_to_core(*c))};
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
  // One overload per record kind; std::visit does not compile if a kind in the variant has none,
  // so a new kind must be added here too.
  struct Visitor {
    LTItem operator()(const PyLTChar& c) const { return py_ltchar_to_core(c); }
    LTItem operator()(const PyLTAnno& a) const { return LTAnno::new_(a.text); }
    LTItem operator()(const PyLTRect& r) const {
      // The literal false stands where the curve below passes r.evenodd; rectangle and line
      // records hold no such flag. The longer form is used only when a path or dash pattern is
      // there to pass on.
      LTRect out = has_extras(r) ? LTRect::new_with_dashing(r.linewidth, r.bbox, r.stroke, r.fill, false,
                                                            r.stroking_color, r.non_stroking_color,
                                                            path_to_core(r.original_path), r.dashing_style)
                                 : LTRect::new_(r.linewidth, r.bbox, r.stroke, r.fill, false, r.stroking_color,
                                                r.non_stroking_color);
      // Neither factory call takes the marked-content id and tag, so they are set on the finished
      // shape.
      out.set_marked_content(r.mcid, r.tag);
      return out;
    }
    LTItem operator()(const PyLTLine& r) const {
      // A line is rebuilt from its two end points, and the curve below from its point list, where
      // the rectangle passes its box.
      LTLine out = has_extras(r) ? LTLine::new_with_dashing(r.linewidth, r.p0, r.p1, r.stroke, r.fill, false,
                                                            r.stroking_color, r.non_stroking_color,
                                                            path_to_core(r.original_path), r.dashing_style)
                                 : LTLine::new_(r.linewidth, r.p0, r.p1, r.stroke, r.fill, false, r.stroking_color,
                                                r.non_stroking_color);
      out.set_marked_content(r.mcid, r.tag);
      return out;
    }
    LTItem operator()(const PyLTCurve& r) const {
      LTCurve out = has_extras(r) ? LTCurve::new_with_dashing(r.linewidth, r.pts, r.stroke, r.fill, r.evenodd,
                                                              r.stroking_color, r.non_stroking_color,
                                                              path_to_core(r.original_path), r.dashing_style)
                                  : LTCurve::new_(r.linewidth, r.pts, r.stroke, r.fill, r.evenodd, r.stroking_color,
                                                  r.non_stroking_color);
      out.set_marked_content(r.mcid, r.tag);
      return out;
    }
    // Lines of both directions are wrapped in TextLineType first, as boxes are in TextBoxType
    // below.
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
      // The figure takes its box as origin and size, not as two corners: a box of (10, 20, 110,
      // 70) is passed as {10, 20, 100, 50}.
      auto fig = std::make_unique<LTFigure>(LTFigure::new_(f.name, {b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0}, f.matrix));
      if (f.items) {
        fig->container.items.reserve(f.items->size());
        // The recursion goes one call deeper for each figure nested in another.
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
  // The caller gets a share of the same page, so it stays valid even if the Python page object
  // goes away meanwhile.
  if (page.core) return page.core;
  auto out = std::make_shared<LTPage>(LTPage::new_(page.pageid, page.bbox, page.rotate));
  // Uses stored_items() because a page without a core page has nothing to convert from; with no
  // list stored, the result is an empty page. The local pointer keeps the list alive during the
  // loop.
  if (ItemList items = page.stored_items()) {
    out->container.items.reserve(items->size());
    for (const auto& item : *items) out->add(py_ltitem_to_core(item));
  }
  return out;
}

}  // namespace marlven::py
