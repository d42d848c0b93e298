// Visits the items of a layout container in order, each figure's items right
// after the figure itself, without recursion (forms nest as deep as a file
// makes them).
#pragma once

#include <cstddef>
#include <variant>
#include <vector>

#include "layout/layout.hpp"

namespace marlven::testing {

template <class F>
void for_each_item(const std::vector<LTItem>& items, F&& visit) {
  std::vector<const std::vector<LTItem>*> stack{&items};
  std::vector<std::size_t> index{0};
  while (!stack.empty()) {
    const std::vector<LTItem>& list = *stack.back();
    std::size_t& i = index.back();
    if (i >= list.size()) {
      stack.pop_back();
      index.pop_back();
      continue;
    }
    const LTItem& item = list[i++];
    visit(item);
    if (const auto* fig = std::get_if<OwnedPtr<LTFigure>>(&item)) {
      stack.push_back(&(*fig)->container.items);
      index.push_back(0);
    }
  }
}

}  // namespace marlven::testing
