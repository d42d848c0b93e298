// Operand pops of the page interpreter and the conversions its handlers
// share: colours from SC/sc operands, property values from content tokens
// and document objects, inline-image dictionaries, and the XObject
// diagnostics. None of them fails: an operand of the wrong kind gives
// nothing (and is still removed), as every operator's rules expect.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interp/content_parser.hpp"
#include "model/graphics_state.hpp"
#include "model/objects.hpp"
#include "parser/lexer.hpp"
#include "utils/matrix.hpp"

namespace marlven {

class PDFDocument;

// The number of a token: an integer converted, a real as it is.
inline std::optional<double> token_number(const PSToken& t) noexcept {
  if (const std::int64_t* i = t.if_int()) return static_cast<double>(*i);
  if (const double* r = t.if_real()) return *r;
  return std::nullopt;
}

// Each pop removes from the top of the stack. With an empty stack (or, for
// the point and the matrix, too few operands) nothing is removed.
// Inline: most operands are numbers, popped in every operator's handler.
inline std::optional<double> pop_number(OperandStack& s) noexcept {
  if (s.empty()) return std::nullopt;
  std::optional<double> v = token_number(s.back());
  s.pop_back();
  return v;
}
// An integer's low 32 bits; a real truncated toward zero and saturated, NaN 0.
std::optional<std::int32_t> pop_int(OperandStack& s);
// A name's text, or a keyword's spelling when it is valid UTF-8.
std::optional<std::string> pop_name(OperandStack& s);
// The numeric elements of an array, in order.
std::optional<std::vector<double>> pop_array(OperandStack& s);
// y then x; the first operand that is not a number ends the pop.
std::optional<Point> pop_point(OperandStack& s);
// f, e, d, c, b, a; the first operand that is not a number ends the pop.
std::optional<Matrix> pop_matrix(OperandStack& s);
// The string or array of the top operand where it waits in the parser's
// queue (valid until the parser reads on), or null when the top operand is
// something else; either way the operand is popped. A handler may move the
// bytes out for a call and back: the parser reuses the buffers.
Bytes* pop_string_in_place(OperandStack& s) noexcept;
PSArray* pop_array_in_place(OperandStack& s) noexcept;
// pop_number with 0 for an operand that is not a number (operators with a
// minimum count); the caller has checked the count.
inline double pop_number_or_zero(OperandStack& s) { return pop_number(s).value_or(0.0); }

// Gray, Rgb or Cmyk from the numbers among `tokens` (1, 3 or 4 of them).
std::optional<Color> parse_color_components(const OperandStack& tokens);

// A name's text as the state keeps it: cut at kMaxStateNameBytes (on a
// UTF-8 character boundary). The view is into `name`.
std::string_view state_name_view(std::string_view name) noexcept;
inline std::string state_name(std::string_view name) { return std::string(state_name_view(name)); }

// ---------------------------------------------------------------- property values

// A content token as a property value; keywords give nothing, and so do
// items nested deeper than kMaxPropertyDepth.
std::optional<PDFStackValue> pstoken_to_stackvalue(const PSToken& token);
// The entries of an inline property list whose values convert.
PDFStackDict props_from_dict_token(const PSDict& dict);
// A document object as a property value, references resolved through
// `doc` (nothing without one). Null and streams give nothing. The walk
// stops at kMaxPropertyDepth levels and kMaxPropertyValues values, and
// leaves out a reference to an object it is already inside.
std::optional<PDFStackValue> pdfobject_to_stackvalue(const PDFObject& obj, const PDFDocument* doc);

// ---------------------------------------------------------------- inline images

// An inline image's dictionary as a stream dictionary: abbreviated keys
// expanded, keywords as null, nested containers kept one level deep.
PdfDict inline_image_dict(const PSDict& dict);

// ---------------------------------------------------------------- diagnostics

// Whether MARLVEN_DEBUG_XOBJ is exactly "1", read afresh each call.
bool xobj_debug_enabled() noexcept;
// Writes `prefix` + `name` + `suffix` and a line feed to standard error in
// one write, when the diagnostics are on.
void xobj_debug_line(std::string_view prefix, std::string_view name, std::string_view suffix = {});

}  // namespace marlven
