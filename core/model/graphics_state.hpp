// The values the content interpreter keeps while it runs a page and hands to
// a page device: graphics and text state, colours, colour spaces, path
// segments, text-showing sequences and marked-content property values.
//
// Everything here is a plain value owned by one worker thread, except the
// font and font name a text state refers to (held by whoever selected them,
// never changed through the state) and the predefined colour-space table
// (built once, read-only afterwards).
// Values that nest (patterns over base colours, property arrays and
// dictionaries) are copied, destroyed and printed without recursion, so a
// hostile nesting depth costs heap, never stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "model/bytes.hpp"
#include "model/geometry.hpp"

namespace marlven {

class PDFCIDFont;
class Color;

struct ColorGray {
  double g = 0;
  friend bool operator==(const ColorGray&, const ColorGray&) = default;
};
struct ColorRgb {
  double r = 0, g = 0, b = 0;
  friend bool operator==(const ColorRgb&, const ColorRgb&) = default;
};
struct ColorCmyk {
  double c = 0, m = 0, y = 0, k = 0;
  friend bool operator==(const ColorCmyk&, const ColorCmyk&) = default;
};
struct ColorPatternColored {
  std::string name;
  friend bool operator==(const ColorPatternColored&, const ColorPatternColored&) = default;
};
// An uncoloured pattern painted in `base`. `base` is never null in values
// this module builds; a null base reads as a colour without components.
// Copies and destruction follow chains of nested bases iteratively.
struct ColorPatternUncolored {
  std::unique_ptr<Color> base;
  std::string name;

  ColorPatternUncolored(Color base_, std::string name_);
  ColorPatternUncolored(const ColorPatternUncolored& other);
  ColorPatternUncolored(ColorPatternUncolored&&) noexcept = default;
  ColorPatternUncolored& operator=(const ColorPatternUncolored& other);
  ColorPatternUncolored& operator=(ColorPatternUncolored&&) noexcept;
  ~ColorPatternUncolored();
  friend bool operator==(const ColorPatternUncolored& a, const ColorPatternUncolored& b);

 private:
  ColorPatternUncolored() = default;
  friend class Color;
};

// A colour value; variants in order Gray, Rgb, Cmyk, PatternColored,
// PatternUncolored.
class Color {
 public:
  using Variant = std::variant<ColorGray, ColorRgb, ColorCmyk, ColorPatternColored, ColorPatternUncolored>;

  Color() : v_(ColorGray{}) {}
  Color(ColorGray c) : v_(c) {}
  Color(ColorRgb c) : v_(c) {}
  Color(ColorCmyk c) : v_(c) {}
  Color(ColorPatternColored c) : v_(std::move(c)) {}
  Color(ColorPatternUncolored c) : v_(std::move(c)) {}

  static Color gray(double g) { return Color(ColorGray{g}); }
  static Color rgb(double r, double g, double b) { return Color(ColorRgb{r, g, b}); }
  static Color cmyk(double c, double m, double y, double k) { return Color(ColorCmyk{c, m, y, k}); }
  static Color pattern_colored(std::string name) { return Color(ColorPatternColored{std::move(name)}); }
  static Color pattern_uncolored(Color base, std::string name) {
    return Color(ColorPatternUncolored(std::move(base), std::move(name)));
  }

  const Variant& variant() const noexcept { return v_; }
  Variant& variant() noexcept { return v_; }

  // The components the recording devices store: 1, 3 or 4 numbers for
  // Gray, Rgb and Cmyk; those of the base colour for an uncoloured pattern
  // (through any depth of nesting); none for a coloured pattern.
  std::vector<double> to_vec() const;
  // The same, written into `out` (cleared first) to reuse its capacity.
  void to_vec_into(std::vector<double>& out) const;

  friend bool operator==(const Color& a, const Color& b);

 private:
  Variant v_;
};

struct PDFColorSpace {
  std::string name;
  std::size_t ncomponents = 0;

  static PDFColorSpace new_(std::string name, std::size_t ncomponents) { return {std::move(name), ncomponents}; }
  friend bool operator==(const PDFColorSpace&, const PDFColorSpace&) = default;
};

// String hashing that lets a table keyed by std::string be searched with a
// string_view, without building a string per lookup.
struct TransparentStringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using ColorSpaceTable = std::unordered_map<std::string, PDFColorSpace, TransparentStringHash, std::equal_to<>>;

// The process-wide table of predefined colour spaces: DeviceGray, CalRGB,
// CalGray, Lab, DeviceRGB, DeviceCMYK, Separation, Indexed and Pattern.
// Built on first use (thread-safe), read-only afterwards. No ICC-based or
// DeviceN entries.
const ColorSpaceTable& predefined_colorspace();
// One entry, or null; allocates nothing.
const PDFColorSpace* find_predefined_colorspace(std::string_view name);

struct DashPattern {
  std::vector<double> pattern;
  double phase = 0;
  friend bool operator==(const DashPattern&, const DashPattern&) = default;
};

struct PDFGraphicState {
  double linewidth = 0.0;
  std::optional<std::int32_t> linecap;
  std::optional<std::int32_t> linejoin;
  std::optional<double> miterlimit;
  std::optional<DashPattern> dash;
  std::optional<std::string> intent;
  std::optional<double> flatness;
  Color scolor;
  PDFColorSpace scs;
  Color ncolor;
  PDFColorSpace ncs;

  // Line width 0, optional fields unset, both colours Gray(0), both spaces
  // the DeviceGray entry of the predefined table. A table without that entry
  // is an internal fault: std::logic_error "DeviceGray must exist".
  PDFGraphicState();
  static PDFGraphicState new_() { return PDFGraphicState(); }
  // An independent deep copy (the members own all their data).
  PDFGraphicState copy() const { return *this; }
};

// A marked-content span whose /ActualText stands for the glyphs shown in
// it. The text replaces their own: the first glyph recorded in the span
// carries all of it, the later ones the empty text (they keep their
// boxes), so a reader of characters reads the span's text once, where its
// first glyph stands. A span that records no glyph gives no text.
struct ActualTextSpan {
  // UTF-8, never null; shared with every span that names the same
  // property list, so that opening one costs no copy of its text.
  std::shared_ptr<const std::string> text;
  bool placed = false;  // the span's first glyph was recorded
};

// A text state is trivially copyable: saving and restoring it (q and Q, a
// form's run) copies plain values, touches no reference count shared with
// other threads and allocates nothing.
struct PDFTextState {
  // The selected font, or null. Not owned: whoever selects a font keeps it
  // alive, at its address, for as long as any state refers to it (the page
  // interpreter holds one reference to each font a page selects until the
  // page run ends).
  const PDFCIDFont* font = nullptr;
  // The resource name given to Tf, or none. Not owned either: it views text
  // kept as long as the font (the interpreter keeps one copy of each name).
  std::optional<std::string_view> fontname;
  double fontsize = 0.0;
  double charspace = 0.0;
  double wordspace = 0.0;
  double scaling = 100.0;  // percent
  // Vertical offset applied by T*: minus the leading operand of TL.
  double leading = 0.0;
  std::int32_t render = 0;
  double rise = 0.0;
  Matrix matrix = MATRIX_IDENTITY;
  // Pen position relative to the origin of `matrix`.
  Point linematrix{0.0, 0.0};
  // The span the glyphs being shown belong to, or null. Not part of the
  // graphics state: the interpreter sets it for each text-showing operator
  // (q and Q do not end a span), and the span outlives that call.
  ActualTextSpan* actual_text = nullptr;

  static PDFTextState new_() { return PDFTextState(); }
  // Refers to the same font and name, copies the numbers.
  PDFTextState copy() const { return *this; }
  // BT: identity text matrix, pen at (0, 0); nothing else changes.
  void reset() noexcept {
    matrix = MATRIX_IDENTITY;
    linematrix = Point{0.0, 0.0};
  }
};
static_assert(std::is_trivially_copyable_v<PDFTextState>, "saving a text state must copy plain values only");

// One element of the current path, in the user space of the moment it was
// built (untransformed).
struct PathMoveTo {
  double x = 0, y = 0;
  friend bool operator==(const PathMoveTo&, const PathMoveTo&) = default;
};
struct PathLineTo {
  double x = 0, y = 0;
  friend bool operator==(const PathLineTo&, const PathLineTo&) = default;
};
struct PathCurveTo {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;
  friend bool operator==(const PathCurveTo&, const PathCurveTo&) = default;
};
struct PathClose {
  friend bool operator==(const PathClose&, const PathClose&) = default;
};
using PathSegment = std::variant<PathMoveTo, PathLineTo, PathCurveTo, PathClose>;

// One element of a text-showing operand: a TJ adjustment in thousandths of
// a text-space unit, or a string whose bytes the font decodes.
struct TextSeqNumber {
  double value = 0;
  friend bool operator==(const TextSeqNumber&, const TextSeqNumber&) = default;
};
struct TextSeqBytes {
  Bytes bytes;
  friend bool operator==(const TextSeqBytes&, const TextSeqBytes&) = default;
};
using PDFTextSeqItem = std::variant<TextSeqNumber, TextSeqBytes>;

class PDFStackValue;
using PDFStackArray = std::vector<PDFStackValue>;
// Iteration order carries no meaning.
using PDFStackDict = std::unordered_map<std::string, PDFStackValue>;

// A marked-content property value; variants in order Int, Real, Bool, Name
// (text without the slash), String (bytes), Array, Dict. Copy, destruction
// and debug text walk nested arrays and dictionaries with explicit stacks.
class PDFStackValue {
 public:
  using Variant = std::variant<std::int64_t, double, bool, std::string, Bytes, PDFStackArray, PDFStackDict>;
  enum class Kind : std::uint8_t { Int = 0, Real, Bool, Name, String, Array, Dict };

  PDFStackValue() : v_(std::int64_t{0}) {}
  static PDFStackValue integer(std::int64_t v) { return PDFStackValue(Variant(std::in_place_index<0>, v)); }
  static PDFStackValue real(double v) { return PDFStackValue(Variant(std::in_place_index<1>, v)); }
  static PDFStackValue boolean(bool v) { return PDFStackValue(Variant(std::in_place_index<2>, v)); }
  static PDFStackValue name(std::string v) { return PDFStackValue(Variant(std::in_place_index<3>, std::move(v))); }
  static PDFStackValue string(Bytes v) { return PDFStackValue(Variant(std::in_place_index<4>, std::move(v))); }
  static PDFStackValue array(PDFStackArray v) { return PDFStackValue(Variant(std::in_place_index<5>, std::move(v))); }
  static PDFStackValue dict(PDFStackDict v) { return PDFStackValue(Variant(std::in_place_index<6>, std::move(v))); }

  PDFStackValue(const PDFStackValue& other);
  PDFStackValue(PDFStackValue&&) noexcept = default;
  PDFStackValue& operator=(const PDFStackValue& other);
  PDFStackValue& operator=(PDFStackValue&& other) noexcept;
  ~PDFStackValue();

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  const Variant& variant() const noexcept { return v_; }
  Variant& variant() noexcept { return v_; }
  const std::int64_t* if_int() const noexcept { return std::get_if<std::int64_t>(&v_); }
  const PDFStackArray* if_array() const noexcept { return std::get_if<PDFStackArray>(&v_); }
  const PDFStackDict* if_dict() const noexcept { return std::get_if<PDFStackDict>(&v_); }

  // "Int(3)", "Real(2.0)", "Name(\"a\\\"b\")", "String([72, 105])",
  // "Array([Int(1)])", "Dict({\"K\": Int(1)})".
  std::string debug_text() const;
  void append_debug_text(std::string& out) const;

 private:
  explicit PDFStackValue(Variant v) : v_(std::move(v)) {}
  // Empties nested containers one level at a time (no recursion).
  void release_children() noexcept;
  Variant v_;
};

// The quoted form of a name in debug text: between double quotes, with \"
// \\ \n \r \t \0 escapes and \u{hex} for control, format, separator and
// other non-printable characters. Appended to `out`.
void append_debug_quoted(std::string& out, std::string_view text);

}  // namespace marlven
