// Value types shared by every stage of table extraction: characters, words
// and edges in top-down page space, boxes, settings, per-page geometry and
// the per-page result.
//
// Top-down page space: x grows to the right, y downwards; `top` is a box's
// smaller y and `bottom` its larger; doctop = top + the page's
// initial_doctop. All coordinates are 64-bit floats. The settings are never
// validated: every stage takes NaN, infinite, negative or zero values as
// they stand and its own rules decide what they do.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/notice.hpp"
#include "utils/memory_meter.hpp"

namespace marlven::table {

enum class TextDir : std::uint8_t { Ttb = 0, Btt = 1, Ltr = 2, Rtl = 3 };
enum class Orientation : std::uint8_t { Horizontal = 0, Vertical = 1 };
enum class TableProbePolicy : std::uint8_t { Auto = 0, Always = 1, Never = 2 };

struct BBox {
  double x0 = 0;
  double top = 0;
  double x1 = 0;
  double bottom = 0;

  double width() const noexcept { return x1 - x0; }
  double height() const noexcept { return bottom - top; }
  friend bool operator==(const BBox&, const BBox&) = default;
};

// The bit patterns of a box's x0, top, x1, bottom: the hashable, totally
// ordered identity of a box or edge position. -0.0 and +0.0 differ; a NaN
// equals the same NaN pattern.
struct BBoxKey {
  std::array<std::uint64_t, 4> bits{};

  static BBoxKey of(double x0, double top, double x1, double bottom) noexcept {
    return BBoxKey{{std::bit_cast<std::uint64_t>(x0), std::bit_cast<std::uint64_t>(top),
                    std::bit_cast<std::uint64_t>(x1), std::bit_cast<std::uint64_t>(bottom)}};
  }
  static BBoxKey of(const BBox& b) noexcept { return of(b.x0, b.top, b.x1, b.bottom); }
  friend auto operator<=>(const BBoxKey&, const BBoxKey&) = default;
};

// One character; its text is a key into the page arena (ArenaLookup).
struct CharObj {
  std::uint32_t text = 0;
  double x0 = 0;
  double x1 = 0;
  double top = 0;
  double bottom = 0;
  double doctop = 0;
  double width = 0;
  double height = 0;
  double size = 0;
  bool upright = true;
  // A later glyph of an /ActualText span (empty text, the span's text on
  // its first glyph): it goes on with the word before it.
  bool continues_span = false;
};

struct WordObj {
  std::string text;
  double x0 = 0;
  double x1 = 0;
  double top = 0;
  double bottom = 0;
  double doctop = 0;
  double width = 0;
  double height = 0;
  bool upright = true;
  TextDir direction = TextDir::Ltr;
};

// Where an edge came from; the texts are static, edges borrow them.
namespace edge_type {
inline constexpr std::string_view kLine = "line";
inline constexpr std::string_view kRectEdge = "rect_edge";
inline constexpr std::string_view kCurveEdge = "curve_edge";
inline constexpr std::string_view kWordEdge = "word_edge";
inline constexpr std::string_view kExplicitEdge = "explicit_edge";
}  // namespace edge_type

// One straight ruling segment. `orientation` is none for a slanted segment.
struct EdgeObj {
  double x0 = 0;
  double x1 = 0;
  double top = 0;
  double bottom = 0;
  double width = 0;
  double height = 0;
  std::optional<Orientation> orientation;
  std::string_view object_type = edge_type::kLine;

  BBoxKey key() const noexcept { return BBoxKey::of(x0, top, x1, bottom); }
};

// A caller-given line: a coordinate spanning the page box, an edge, the
// sides of a box, or the segments of a polyline (points in top-down space).
using ExplicitLine = std::variant<double, EdgeObj, BBox, std::vector<std::pair<double, double>>>;

struct PageGeometry {
  std::array<double, 4> page_bbox{};  // top-down (x0, top, x1, bottom)
  std::array<double, 4> mediabox{};   // PDF user space (x0, y0, x1, y1), y upwards
  double initial_doctop = 0;
  bool force_crop = false;
};

struct TextSettings {
  double x_tolerance = 3.0;
  double y_tolerance = 3.0;
  std::optional<double> x_tolerance_ratio;
  std::optional<double> y_tolerance_ratio;
  bool keep_blank_chars = false;
  bool use_text_flow = false;
  bool vertical_ttb = true;
  bool horizontal_ltr = true;
  TextDir line_dir = TextDir::Ttb;
  TextDir char_dir = TextDir::Ltr;
  std::optional<TextDir> line_dir_rotated;
  std::optional<TextDir> char_dir_rotated;
  std::string split_at_punctuation;
  bool expand_ligatures = true;
  bool layout = false;
};

// Defaults are those of TableSettings::default: a value-initialised
// TableSettings is the default.
struct TableSettings {
  TableProbePolicy probe_policy = TableProbePolicy::Auto;
  std::string vertical_strategy = "lines";
  std::string horizontal_strategy = "lines";
  std::vector<ExplicitLine> explicit_vertical_lines;
  std::vector<ExplicitLine> explicit_horizontal_lines;
  double snap_x_tolerance = 3.0;
  double snap_y_tolerance = 3.0;
  double join_x_tolerance = 3.0;
  double join_y_tolerance = 3.0;
  double edge_min_length = 3.0;
  double edge_min_length_prefilter = 1.0;
  std::size_t min_words_vertical = 3;
  std::size_t min_words_horizontal = 1;
  double intersection_x_tolerance = 3.0;
  double intersection_y_tolerance = 3.0;
  TextSettings text_settings;

  static TableSettings defaults() { return TableSettings{}; }
};

// Result of one table: rows of slots; none where the grid has no cell.
using TableRows = std::vector<std::vector<std::optional<std::string>>>;
// Result of one page: its tables in finder order, and the limits its
// search ran into (a page that reached one has no tables).
struct PageTables : std::vector<TableRows> {
  using std::vector<TableRows>::vector;
  PageNotices notices;

  friend bool operator==(const PageTables&, const PageTables&) = default;
};

// Work a page's table search may still do: intersection tests, cell-search
// steps, grid slots and character-to-cell assignments are charged to it
// (see kMaxTableSearchWork). Once spent, the page yields no tables.
class WorkBudget {
 public:
  explicit WorkBudget(std::uint64_t units) noexcept : left_(units) {}
  // Charges `n` units; false (and the budget stays exhausted) when fewer
  // were left.
  bool spend(std::uint64_t n) noexcept {
    // Every 2^16 units, whether the call was cancelled: nobody reads the
    // search's result then, and it stops as a spent one does.
    if (exhausted_ || n > left_ || (((left_ - n) ^ left_) >> 16 != 0 && call_cancelled())) {
      exhausted_ = true;
      left_ = 0;
      return false;
    }
    left_ -= n;
    return true;
  }
  bool exhausted() const noexcept { return exhausted_; }
  // Whether the search must stop, for a step that charges no units: the
  // budget is spent, or the call was cancelled (asked now; the budget is
  // spent from then on).
  bool stopped() noexcept {
    if (!exhausted_ && call_cancelled()) {
      exhausted_ = true;
      left_ = 0;
    }
    return exhausted_;
  }
  std::uint64_t left() const noexcept { return left_; }

 private:
  static bool call_cancelled() noexcept {
    const SharedMeter& meter = current_memory_meter();
    return meter && meter->cancelled();
  }

  std::uint64_t left_;
  bool exhausted_ = false;
};

}  // namespace marlven::table
