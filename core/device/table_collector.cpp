#include "device/table_collector.hpp"

namespace marlven {

void PDFTableCollector::paint_path(const PDFGraphicState& gs, bool stroke, bool fill, bool evenodd,
                                   std::span<const PathSegment> path) {
  analyzer_.paint_segments(gs, stroke, fill, evenodd, path);
}

template class PDFPageInterpreter<PDFTableCollector>;

}  // namespace marlven
