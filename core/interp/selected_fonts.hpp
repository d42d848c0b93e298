// What the text states of one page run refer to: one reference to each
// distinct font the page selected (Tf), and one copy of each distinct font
// resource name it gave. A text state holds plain pointers into these, so
// saving and restoring it copies two pointers: no reference count shared
// with the other workers (the document's font cache hands the same font to
// every page) is touched, and nothing is allocated.
//
// Everything held stays at its address until clear() or the holder's end,
// however the document's font cache evicts meanwhile and whichever form's
// resources selected it. What it holds is bounded by what the page selects:
// one entry per distinct font and per distinct name (names cut to
// kMaxStateNameBytes).
//
// Threading: belongs to one page run on one thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "font/font_cache.hpp"
#include "model/graphics_state.hpp"

namespace marlven {

class SelectedFonts {
 public:
  // `font`, held once however often it is selected; null for null. A font
  // held already costs one lookup and touches no reference count.
  const PDFCIDFont* hold(const SharedFont& font);
  // The kept copy of `name`; one lookup, no allocation, when kept already.
  std::string_view name(std::string_view name);

  std::size_t fonts() const noexcept { return fonts_.size(); }
  std::size_t names() const noexcept { return names_.size(); }
  // Drops everything held: no text state may refer to it any more.
  void clear() noexcept;

 private:
  std::unordered_map<const PDFCIDFont*, SharedFont> fonts_;
  std::unordered_set<std::string, TransparentStringHash, std::equal_to<>> names_;
};

}  // namespace marlven
