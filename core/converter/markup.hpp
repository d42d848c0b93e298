// What the XML, HTML and hOCR converters share: the markup rule that keeps
// what they write well-formed (utils/markup.hpp, shared with the tag
// extractor and included here) and the number spellings of their tags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/markup.hpp"

namespace marlven {

// True for the characters Unicode calls White_Space.
bool is_unicode_space(char32_t cp) noexcept;

// A float as the converters' integers: truncated toward zero and saturated
// to the 32-bit signed range; NaN gives 0.
std::int32_t float_to_i32(double value) noexcept;

// The integer of float_to_i32 in decimal, appended.
void append_i32(std::string& out, double value);
void append_int(std::string& out, std::int64_t value);

// "x0,y0,x1,y1" with three fractional digits each (bbox2str), appended.
void append_bbox(std::string& out, double x0, double y0, double x1, double y1);

// True for an encoding name that an XML declaration can carry as it is: a
// letter, then letters, digits, ".", "_" or "-".
bool is_encoding_name(std::string_view codec) noexcept;

}  // namespace marlven
