/*
 * Forwards painted paths to the analyzer for recording and compiles the interpreter for this
 * device.
 */
#include "device/table_collector.hpp"

#include "device/edge_probe.hpp"

namespace marlven {

void PDFTableCollector::paint_path(const PDFGraphicState& gs, bool stroke, bool fill, bool evenodd,
                                   std::span<const PathSegment> path) {
  // Sticky: after the first edge, later paths are not examined.
  if (!drew_edges_) drew_edges_ = path_draws_edge(path);
  analyzer_.paint_segments(gs, stroke, fill, evenodd, path);
}

template class PDFPageInterpreter<PDFTableCollector>;

}  // namespace marlven
