// The fixed spellings of a double as text: the display and debug forms
// used wherever a number is shown (model values print themselves with the
// debug form) and the three-digit form of the converters' boxes.
// utils/text.hpp includes this header: its users see these functions with
// the other text helpers.
#pragma once

#include <cstdint>
#include <string>

namespace marlven {

// One number in the three-digit form of bbox2str (utils/text.hpp):
// "1.000", "2.500", "-3.000", "4.123"; appended to `out`.
void append_fixed3(std::string& out, double value);

// Display form of a float: the shortest decimal that reads back to the same
// value, positional notation, no fraction for integral values ("2", "0.1",
// "-0", "1e23" as "100000000000000000000000"); "NaN", "inf", "-inf".
std::string format_float_display(double value);

// Debug form: shortest round-trip decimal with at least one fractional digit
// ("2.0", "0.0001"); exponent form for magnitudes below 1e-4 or from 1e16 on
// ("1e-5", "1.5e16"); "NaN", "inf", "-inf".
std::string format_float_debug(double value);

// A count with its thousands grouped by commas, as messages spell limits:
// 4194304 -> "4,194,304".
std::string format_grouped(std::uint64_t value);

}  // namespace marlven
