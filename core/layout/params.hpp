// LAParams: the layout-analysis parameters every layout-producing call
// carries (the plain record; checking a user-given record is the caller's).
#pragma once

#include <optional>

namespace marlven {

struct LAParams {
  double line_overlap = 0.5;
  double char_margin = 2.0;
  double line_margin = 0.5;
  double word_margin = 0.1;
  // Absent switches hierarchical grouping off; when present it lies in
  // [-1, +1] and weighs the ordering keys of box groups.
  std::optional<double> boxes_flow = 0.5;
  bool detect_vertical = false;
  // Carried only; no analysis step reads it.
  bool all_texts = false;

  friend bool operator==(const LAParams&, const LAParams&) = default;
};

}  // namespace marlven
