// Per-worker resource state of the content interpreter: the caching flag
// and the allocation of font ids, remembered per font object number when
// caching is on.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "font/cmap_data.hpp"
#include "model/limits.hpp"

namespace marlven {

class PDFResourceManager {
 public:
  PDFResourceManager() = default;
  // A manager with no remembered fonts whose first id is 1.
  static PDFResourceManager with_caching(bool caching, CMapSearchPtr cmaps = nullptr);

  // The font id for the font object `objid`: with caching on and a number
  // given, the id remembered for it (a new one the first time); otherwise
  // always a new id. Ids count up from 1.
  std::uint64_t get_font(std::optional<std::uint64_t> objid);

  bool caching = true;
  // Where fonts find predefined CMap data; null: none is read (the CJK
  // CMaps are approximated).
  CMapSearchPtr cmaps;
  // The memory one page's fonts may hold (see PageRunCaches); lower in
  // tests that reach the bound on small pages.
  std::size_t max_page_font_bytes = kMaxPageFontBytes;

 private:
  std::uint64_t next_font_id_ = 1;
  std::unordered_map<std::uint64_t, std::uint64_t> font_ids_;
};

}  // namespace marlven
