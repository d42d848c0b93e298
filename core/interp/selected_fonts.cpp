/*
 * Keeps fonts by address and names by content, lending out plain pointers and views that clear()
 * ends.
 */
#include "interp/selected_fonts.hpp"

#include "font/pdffont.hpp"

namespace marlven {

const PDFCIDFont* SelectedFonts::hold(const SharedFont& font) {
  if (!font) return nullptr;
  fonts_.try_emplace(font.get(), font);
  return font.get();
}

std::string_view SelectedFonts::name(std::string_view name) {
  auto it = names_.find(name);
  // Growth may rehash the set but moves no element, so views returned earlier stay valid.
  if (it == names_.end()) it = names_.emplace(name).first;
  return *it;
}

void SelectedFonts::clear() noexcept {
  fonts_.clear();
  names_.clear();
}

}  // namespace marlven
