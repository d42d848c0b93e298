/*
 * Runs a page through an interpreter whose output goes to a probe, then combines the probe's
 * answer with the table settings to decide whether the page is skipped.
 */
#include "layout/table/edge_probe.hpp"

#include "converter/base.hpp"
#include "interp/interpreter.hpp"
#include "interp/resource_manager.hpp"

namespace marlven::table {

bool page_has_edges(const PDFPage& page, const PDFDocument& doc, bool caching) {
  PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(caching);
  PDFEdgeProbe probe = PDFEdgeProbe::new_();
  {
    PDFPageInterpreter<PDFEdgeProbe> interpreter(rsrcmgr, probe);
    interpreter.process_page(page, &doc);
  }
  return probe.has_edges;
}

bool uses_text_strategy(const TableSettings& settings) noexcept {
  return settings.vertical_strategy == "text" || settings.horizontal_strategy == "text";
}

bool should_skip_tables(const TableSettings& settings, bool has_edges) noexcept {
  if (has_edges) return false;
  switch (settings.probe_policy) {
    case TableProbePolicy::Always:
      return true;
    case TableProbePolicy::Never:
      return false;
    case TableProbePolicy::Auto:
      break;
  }
  // Reached under Auto. With "lines" for both strategies and no explicit lines the page is
  // skipped; one explicit line in either direction is enough to have it extracted.
  const bool explicit_lines =
      !settings.explicit_vertical_lines.empty() || !settings.explicit_horizontal_lines.empty();
  return !uses_text_strategy(settings) && !explicit_lines;
}

}  // namespace marlven::table
