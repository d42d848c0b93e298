// UTF-8 one code point at a time: the encoder and the one sequence decoder
// every text path of the library uses, from the printing of model values
// up to the markup rule of the converters. utils/text.hpp includes this
// header: its users see these functions with the other text helpers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace marlven {

// Appends the UTF-8 form of `cp` to `out`. Code points that cannot be encoded
// (surrogates, values above U+10FFFF) are written as U+FFFD.
void append_utf8(std::string& out, char32_t cp);

// Length of the valid UTF-8 sequence at p[0..n) (n > 0) and its code
// point in `cp`; 0 when no valid sequence starts there (overlong forms,
// surrogates and values above U+10FFFF are not valid).
std::size_t utf8_decode_one(const unsigned char* p, std::size_t n, char32_t& cp) noexcept;

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF).
bool is_valid_utf8(std::string_view s) noexcept;

}  // namespace marlven
