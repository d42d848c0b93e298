// Lenient conversions of loosely typed PDF values into numbers, colours,
// rectangles and matrices. Each answers "no value" instead of failing.
//
// The number rule (everything but safe_int): an Int gives its value as a
// double, a Real itself, and a String whose bytes are valid UTF-8 and spell,
// as a whole and without blanks, a decimal float (optional sign; digits with
// an optional point that may have digits on one side only; optional exponent)
// or one of the words inf, infinity, nan in any case, as long as the value
// is not infinite (a NaN is accepted). Nothing else gives a number.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "model/objects.hpp"
#include "utils/matrix.hpp"

namespace marlven {

// The value of an Int; no other kind (a Real included) gives one.
std::optional<std::int64_t> safe_int(const PDFObject& obj);

// The number rule on one value.
std::optional<double> safe_float(const PDFObject& obj);

// The number rule on a text alone (the String case of safe_float).
std::optional<double> parse_float_text(std::string_view text);

std::optional<std::array<double, 3>> safe_rgb(const PDFObject& r, const PDFObject& g, const PDFObject& b);
std::optional<std::array<double, 4>> safe_cmyk(const PDFObject& c, const PDFObject& m, const PDFObject& y,
                                               const PDFObject& k);
std::optional<std::array<double, 4>> safe_float_quadruple(const PDFObject& a, const PDFObject& b, const PDFObject& c,
                                                          const PDFObject& d);
std::optional<Rect> safe_rect(const PDFObject& x0, const PDFObject& y0, const PDFObject& x1, const PDFObject& y1);
std::optional<Matrix> safe_matrix(const PDFObject& a, const PDFObject& b, const PDFObject& c, const PDFObject& d,
                                  const PDFObject& e, const PDFObject& f);

// The first four elements of an Array of at least four (later elements are
// not looked at) by safe_float_quadruple; anything else gives none.
std::optional<std::array<double, 4>> safe_rect_list(const PDFObject& obj);

}  // namespace marlven
