/*
 * Keeps the latest finished page in result_, where it can be read repeatedly until another page
 * replaces it or take_result moves it out.
 */
#include "device/page_aggregator.hpp"

#include <stdexcept>
#include <utility>

#include "layout/analysis/pipeline.hpp"

namespace marlven {

void PDFPageAggregator::end_page(std::uint32_t) {
  std::optional<LTPage> page = analyzer_.end_page(char_store_);
  // With no page open, the earlier result stays readable.
  if (!page) return;
  // Without layout parameters the page keeps its items as recorded.
  if (analyzer_.laparams() && char_store_ == nullptr) analyze(*page, *analyzer_.laparams());
  // Stored only after analysis, so if analyze throws, the previous result is still intact.
  result_ = std::move(page);
}

const LTPage& PDFPageAggregator::get_result() const {
  if (!result_) throw std::logic_error("No result available");
  return *result_;
}

LTPage& PDFPageAggregator::get_result() {
  if (!result_) throw std::logic_error("No result available");
  return *result_;
}

LTPage PDFPageAggregator::take_result() {
  if (!result_) throw std::logic_error("No result available");
  LTPage page = std::move(*result_);
  // A moved-from optional still counts as holding a value; without the reset, later calls would
  // return an emptied page instead of throwing.
  result_.reset();
  return page;
}

std::optional<std::string_view> PDFPageAggregator::current_tag() noexcept {
  const StrKey k = analyzer_.current_tag();
  if (k == kNoKey) return std::nullopt;
  return analyzer_.arena().resolve(k);
}

void PDFPageAggregator::paint_path(const PDFGraphicState& gs, bool stroke, bool fill, bool evenodd,
                                   std::span<const PathSegment> path) {
  analyzer_.paint_segments(gs, stroke, fill, evenodd, path);
}

// The header's extern declaration suppresses implicit instantiation elsewhere, so users of the
// interpreter link against this one.
template class PDFPageInterpreter<PDFPageAggregator>;

}  // namespace marlven
