// Hand-built pages for the markup converter tests.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "layout/layout.hpp"

namespace marlven::markup_test {

// Builds layout objects by hand for the markup converter tests, from single characters up through
// lines, boxes, groups, figures and pages. Lines, boxes and items are taken by value and moved
// into their container, so calls can be nested. The default character and page give easy sums: its
// upper edge at 712 lies 80 below the top of a page 792 high.
inline LTChar ch(std::string text, Rect box = {72, 700, 80, 712}, std::string font = "Helvetica", double size = 12) {
  return LTCharBuilder::new_(box, std::move(text), std::move(font), size).build();
}

// The box is set after the elements are added, so the given one stands whatever the elements
// cover.
inline LTTextLineHorizontal hline(std::vector<TextLineElement> elements, Rect box = {72, 700, 200, 712}) {
  LTTextLineHorizontal l = LTTextLineHorizontal::new_(0.1);
  for (auto& e : elements) l.add_element(std::move(e));
  l.set_bbox(box);
  return l;
}

// A line of one character per entry (an annotation for "\n" and " "
// entries is made when `annos` is true).
inline std::vector<TextLineElement> chars(const std::vector<std::string>& texts) {
  std::vector<TextLineElement> out;
  double x = 72;
  for (const auto& t : texts) {
    // A newline entry takes no width; other entries, a space included, become characters 8 wide,
    // so the second starts at 80.
    if (t == "\n") {
      out.emplace_back(LTAnno::new_("\n"));
    } else {
      out.emplace_back(ch(t, {x, 700, x + 8, 712}));
      x += 8;
    }
  }
  return out;
}

inline LTItem hbox(std::vector<LTTextLineHorizontal> lines, std::int32_t index = 0) {
  LTTextBoxHorizontal b = LTTextBoxHorizontal::new_();
  for (auto& l : lines) b.add(std::move(l));
  b.index = index;
  return TextBoxType(std::move(b));
}

inline LTItem figure(std::string name, std::vector<LTItem> items, Rect box = {0, 0, 100, 100}) {
  // LTFigure takes an origin with width and height, so the corners are converted: 10, 20 to 30, 50
  // becomes 10, 20, 20, 30.
  auto fig = std::make_unique<LTFigure>(
      LTFigure::new_(std::move(name), {box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0}, MATRIX_IDENTITY));
  for (auto& i : items) fig->add(std::move(i));
  return OwnedPtr<LTFigure>(std::move(fig));
}

inline LTPage page(std::vector<LTItem> items, std::int32_t pageid = 1, Rect box = {0, 0, 612, 792}, double rotate = 0) {
  LTPage p = LTPage::new_(pageid, box, rotate);
  for (auto& i : items) p.add(std::move(i));
  return p;
}

template <class... I>
std::vector<LTItem> items(I&&... i) {
  std::vector<LTItem> out;
  (out.emplace_back(std::forward<I>(i)), ...);
  return out;
}

// Figures nested `depth` deep around `inner`.
inline LTItem deep_figures(LTItem inner, int depth) {
  for (int i = 0; i < depth; ++i) inner = figure("Fm", items(std::move(inner)));
  return inner;
}

// Groups nested `depth` deep around one box.
inline LTTextGroup deep_groups(int depth) {
  // The innermost group holds the box itself, so depth 0 still gives one group and depth n gives n
  // + 1.
  LTTextBoxHorizontal b = LTTextBoxHorizontal::new_();
  b.add(hline(chars({"a", "\n"})));
  LTTextGroup g = LTTextGroup::new_({TextGroupElement(std::move(b))}, false);
  for (int i = 0; i < depth; ++i) {
    std::vector<TextGroupElement> v;
    v.emplace_back(std::move(g));
    g = LTTextGroup::new_(std::move(v), false);
  }
  return g;
}

}  // namespace marlven::markup_test
