// The table collector: the device of table extraction. It records each
// page through a PDFLayoutAnalyzer and keeps the recorded ArenaPage, not
// materialised, for the table finder (layout/table/collector.hpp).
//
// A device, its analyzer and its arena context belong to one worker thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "arena/page_arena.hpp"
#include "device/layout_analyzer.hpp"
#include "interp/device.hpp"
#include "interp/interpreter.hpp"
#include "layout/params.hpp"

namespace marlven {

class PDFTableCollector : public PDFDevice {
 public:
  PDFTableCollector(std::optional<LAParams> laparams, std::int32_t pageno, PageArena& arena)
      : analyzer_(std::move(laparams), pageno, arena) {
    analyzer_.set_recording_only(true);
  }

  void set_ctm(const Matrix& ctm) noexcept { analyzer_.set_ctm(ctm); }
  void begin_page(std::uint32_t, const Rect& mediabox, const Matrix& ctm) { analyzer_.begin_page(mediabox, ctm); }
  void end_page(std::uint32_t) {
    if (auto page = analyzer_.end_page_arena()) result_ = *page;
  }
  void begin_figure(std::string_view name, const Rect& bbox, const Matrix& matrix) {
    analyzer_.begin_figure(name, bbox, matrix);
  }
  void end_figure(std::string_view) { analyzer_.end_figure(); }
  void add_notice(const PageNotice& notice) { analyzer_.add_notice(notice); }
  void paint_path(const PDFGraphicState& gs, bool stroke, bool fill, bool evenodd, std::span<const PathSegment> path);
  bool path_room(std::size_t segments) noexcept { return analyzer_.path_room(segments); }
  void path_freed(std::size_t segments) noexcept { analyzer_.path_freed(segments); }
  void render_image(std::string_view name, const PDFStream& stream) { analyzer_.render_image(name, stream); }
  void render_string(PDFTextState& textstate, std::span<const PDFTextSeqItem> seq, const PDFColorSpace&,
                     const PDFGraphicState& gs) {
    render_text_sequence(analyzer_, textstate, seq, gs);
  }

  // Moves the recorded page out (valid until the arena is reset); none when
  // no page ended since the last take.
  std::optional<ArenaPage> take_result() noexcept { return std::exchange(result_, std::nullopt); }
  // Strings and colours of the recorded page.
  const ArenaLookup& lookup() noexcept { return analyzer_.arena(); }
  PDFLayoutAnalyzer& analyzer() noexcept { return analyzer_; }
  // Whether a path painted so far held a LineTo or CurveTo: what the edge
  // probe (edge_probe.hpp) answers for the same page, so a recording can
  // stand in for the probe.
  bool drew_edges() const noexcept { return drew_edges_; }

 private:
  PDFLayoutAnalyzer analyzer_;
  bool drew_edges_ = false;
  std::optional<ArenaPage> result_;
};

// Instantiated once, in table_collector.cpp.
extern template class PDFPageInterpreter<PDFTableCollector>;

}  // namespace marlven
