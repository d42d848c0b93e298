// LAParams: the layout-analysis parameters every layout-producing call
// carries. A record built field by field (the defaults, a device's copy) is
// trusted as it is; a record built from values a caller gave goes through
// LAParams::make, which enforces the one invariant.
#pragma once

#include <cmath>
#include <expected>
#include <optional>
#include <string_view>

namespace marlven {

// A parameter record refused by LAParams::make. This is a precondition of
// the caller (an invalid argument), not damage in a file, hence not a
// PdfError: the bindings raise it as an internal failure carrying `message`.
struct LAParamsError {
  std::string_view message;
  friend bool operator==(const LAParamsError&, const LAParamsError&) = default;
};

struct LAParams {
  double line_overlap = 0.5;
  double char_margin = 2.0;
  double line_margin = 0.5;
  double word_margin = 0.1;
  // Absent switches hierarchical grouping off; when present it lies in
  // [-1, +1] (NaN excluded) and weighs the ordering keys of box groups.
  std::optional<double> boxes_flow = 0.5;
  bool detect_vertical = false;
  // Carried only; no analysis step reads it.
  bool all_texts = false;

  static constexpr std::string_view kBoxesFlowRange = "boxes_flow should be None, or a number between -1 and +1";

  // True when `flow` is absent or a number in [-1, +1]: both zeros and the
  // two ends are accepted, NaN and the infinities are not.
  static bool boxes_flow_valid(std::optional<double> flow) noexcept {
    return !flow || std::fabs(*flow) <= 1.0;  // false for NaN
  }

  // The record with every field set from its argument, or the refusal of a
  // boxes_flow outside [-1, +1] (kBoxesFlowRange). No other field is
  // checked: zero, negative and huge margins simply change the grouping.
  static std::expected<LAParams, LAParamsError> make(double line_overlap, double char_margin, double line_margin,
                                                     double word_margin, std::optional<double> boxes_flow,
                                                     bool detect_vertical, bool all_texts) {
    if (!boxes_flow_valid(boxes_flow)) return std::unexpected(LAParamsError{kBoxesFlowRange});
    return LAParams{line_overlap, char_margin, line_margin, word_margin, boxes_flow, detect_vertical, all_texts};
  }

  friend bool operator==(const LAParams&, const LAParams&) = default;
};

}  // namespace marlven
