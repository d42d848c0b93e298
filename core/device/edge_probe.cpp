/*
 * Interprets a page through a device that keeps no shapes, only a flag set from its painted paths
 * and the run's notices.
 */
#include "device/edge_probe.hpp"

#include <utility>
#include <variant>

#include "interp/resource_manager.hpp"

namespace marlven {

bool path_draws_edge(std::span<const PathSegment> path) noexcept {
  for (const PathSegment& s : path) {
    // One such segment settles it; an empty path, or one of moves and closes alone, gives false.
    if (std::holds_alternative<PathLineTo>(s) || std::holds_alternative<PathCurveTo>(s)) return true;
  }
  return false;
}

void PDFEdgeProbe::paint_path(const PDFGraphicState&, bool, bool, bool, std::span<const PathSegment> path) noexcept {
  // Once set, the flag stays set and later paths are not scanned.
  if (!has_edges) has_edges = path_draws_edge(path);
}

template class PDFPageInterpreter<PDFEdgeProbe>;

}  // namespace marlven

namespace marlven::table {

EdgeProbeResult probe_page_edges(const PDFPage& page, const PDFDocument& doc, bool caching, CMapSearchPtr cmaps) {
  PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(caching, std::move(cmaps));
  PDFEdgeProbe probe = PDFEdgeProbe::new_();
  {
    // The inner block destroys the interpreter, which was given the probe, before the notices are
    // moved out.
    PDFPageInterpreter<PDFEdgeProbe> interpreter(rsrcmgr, probe);
    interpreter.process_page(page, &doc);
  }
  return EdgeProbeResult{probe.has_edges, std::move(probe.notices)};
}

bool page_has_edges(const PDFPage& page, const PDFDocument& doc, bool caching, CMapSearchPtr cmaps) {
  // The run's notices are dropped here.
  return probe_page_edges(page, doc, caching, std::move(cmaps)).has_edges;
}

}  // namespace marlven::table
