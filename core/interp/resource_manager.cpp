/*
 * Hands out font ids from one growing counter, so an id remembered for an object number is not
 * given to another font.
 */
#include "interp/resource_manager.hpp"

namespace marlven {

PDFResourceManager PDFResourceManager::with_caching(bool caching, CMapSearchPtr cmaps) {
  PDFResourceManager rm;
  rm.caching = caching;
  rm.cmaps = std::move(cmaps);
  return rm;
}

std::uint64_t PDFResourceManager::get_font(std::optional<std::uint64_t> objid) {
  if (caching && objid) {
    auto [it, inserted] = font_ids_.try_emplace(*objid, next_font_id_);
    // A number seen before keeps its id and uses up none.
    if (inserted) ++next_font_id_;
    return it->second;
  }
  return next_font_id_++;
}

}  // namespace marlven
