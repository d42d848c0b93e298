/*
 * Decides from the table settings and the edge probe's answer whether a page is skipped, with
 * found edges overriding every policy.
 */
#include "layout/table/probe_policy.hpp"

namespace marlven::table {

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
      // Auto leaves the switch and is decided by the explicit lines and strategies below.
      break;
  }
  const bool explicit_lines = !settings.explicit_vertical_lines.empty() || !settings.explicit_horizontal_lines.empty();
  return !uses_text_strategy(settings) && !explicit_lines;
}

}  // namespace marlven::table
