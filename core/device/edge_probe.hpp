// The edge probe: a cheap look at whether a page paints any line or curve.
// Under the settings' probe policy (layout/table/probe_policy.hpp) the
// multi-page table calls give a page without one no tables; they probe a
// page first unless its content suggests rules (edge_probe_guess.hpp), in
// which case the table collector's recording answers the same question.
// The single-page call does not probe.
#pragma once

#include <optional>
#include <span>

#include "document/document.hpp"
#include "document/page.hpp"
#include "interp/device.hpp"
#include "interp/interpreter.hpp"
#include "model/graphics_state.hpp"
#include "model/notice.hpp"
#include "utils/matrix.hpp"

namespace marlven {

// True when `path` holds a LineTo or CurveTo segment: the probe's test,
// shared with the table collector, which keeps the same answer for the
// paths it records.
bool path_draws_edge(std::span<const PathSegment> path) noexcept;

class PDFEdgeProbe : public PDFDevice {
 public:
  bool has_edges = false;
  std::optional<Matrix> ctm;
  // What the page's run told (lost resources, unreadable fonts, content
  // cuts, ...), once each and with no page number: the notices a recording
  // of the page would carry, for a page the probe's answer leaves unrecorded.
  PageNotices notices;

  static PDFEdgeProbe new_() { return {}; }
  void set_ctm(const Matrix& m) noexcept { ctm = m; }
  // True from the first path holding a LineTo or CurveTo on.
  void paint_path(const PDFGraphicState&, bool, bool, bool, std::span<const PathSegment> path) noexcept;
  void add_notice(const PageNotice& notice) { add_notice_once(notices, notice); }
};

// Instantiated once, in edge_probe.cpp.
extern template class PDFPageInterpreter<PDFEdgeProbe>;

}  // namespace marlven

namespace marlven::table {

// What the probe of a page found: whether it paints an edge, and the
// notices of its run (PDFEdgeProbe::notices).
struct EdgeProbeResult {
  bool has_edges = false;
  PageNotices notices;
};

// Interprets `page` with a PDFEdgeProbe and a resource manager of its own:
// has_edges when a painted path holds a LineTo or CurveTo segment (filled
// or stroked alike; a path ended with `n` is never painted). Never fails:
// damaged content is skipped inside the interpreter.
// `cmaps` as for extraction: the fonts it builds are shared with the
// document's later calls.
EdgeProbeResult probe_page_edges(const PDFPage& page, const PDFDocument& doc, bool caching,
                                 CMapSearchPtr cmaps = nullptr);
// probe_page_edges(...).has_edges.
bool page_has_edges(const PDFPage& page, const PDFDocument& doc, bool caching, CMapSearchPtr cmaps = nullptr);

}  // namespace marlven::table
