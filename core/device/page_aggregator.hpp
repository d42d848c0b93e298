// The page aggregator: the device of text and layout extraction. It
// records each page through a PDFLayoutAnalyzer and turns the finished page
// into an LTPage, running layout analysis on it when it holds layout
// parameters.
//
// A device, its analyzer and its arena context belong to one worker thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "device/layout_analyzer.hpp"
#include "interp/device.hpp"
#include "interp/interpreter.hpp"
#include "layout/layout.hpp"
#include "layout/params.hpp"

namespace marlven {

class PDFPageAggregator : public PDFDevice {
 public:
  PDFPageAggregator(std::optional<LAParams> laparams, std::int32_t pageno, PageArena& arena)
      : analyzer_(std::move(laparams), pageno, arena) {}
  // Every rendered image is also given to `image_writer` (when set).
  static PDFPageAggregator new_with_imagewriter(std::optional<LAParams> laparams, std::int32_t pageno,
                                                std::shared_ptr<ImageWriter> image_writer, PageArena& arena) {
    return PDFPageAggregator(std::move(laparams), pageno, arena, std::move(image_writer));
  }

  void set_ctm(const Matrix& ctm) noexcept { analyzer_.set_ctm(ctm); }
  void begin_page(std::uint32_t, const Rect& mediabox, const Matrix& ctm) { analyzer_.begin_page(mediabox, ctm); }
  // Materialises the page and, when layout parameters are set, runs the
  // layout analysis pipeline on it;
  // a produced page replaces the result.
  void end_page(std::uint32_t);
  // From the next page on, the page's top-level characters are built in
  // `chars` (cleared at the end of each page) instead of its items, and the
  // page is not analysed: for a caller that analyses them in place (the
  // text path). Null restores the plain behaviour.
  void set_char_store(std::vector<LTChar>* chars) noexcept { char_store_ = chars; }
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
  void begin_tag(const PSLiteral& tag, const PDFStackDict* props) { analyzer_.begin_tag(tag.name(), props); }
  void end_tag() noexcept { analyzer_.end_tag(); }

  // The last produced page; none yet is the internal fault std::logic_error
  // "No result available".
  const LTPage& get_result() const;
  LTPage& get_result();
  // Moves the last produced page out (the device then holds none); none is
  // the same internal fault as for get_result.
  LTPage take_result();
  std::optional<std::int32_t> current_mcid() const noexcept { return analyzer_.current_mcid(); }
  std::optional<std::string_view> current_tag() noexcept;
  PDFLayoutAnalyzer& analyzer() noexcept { return analyzer_; }
  const PDFLayoutAnalyzer& analyzer() const noexcept { return analyzer_; }

 private:
  PDFPageAggregator(std::optional<LAParams> laparams, std::int32_t pageno, PageArena& arena,
                    std::shared_ptr<ImageWriter> image_writer)
      : analyzer_(std::move(laparams), pageno, arena, std::move(image_writer)) {}
  PDFLayoutAnalyzer analyzer_;
  std::vector<LTChar>* char_store_ = nullptr;
  std::optional<LTPage> result_;
};

// Instantiated once, in page_aggregator.cpp.
extern template class PDFPageInterpreter<PDFPageAggregator>;

}  // namespace marlven
