// Byte helpers shared by the content lexer's two readers (content_lexer.cpp
// and content_lexer_fast.cpp); not part of the lexer's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "interp/content_lexer.hpp"
#include "parser/char_classes.hpp"

namespace marlven::content_bytes {

using chars::kClass;

inline bool white(std::uint8_t c) { return chars::is_white(c); }
inline bool word_end(std::uint8_t c) { return chars::is_delim(c); }
inline bool digit(std::uint8_t c) { return chars::is_digit(c); }
inline bool octal(std::uint8_t c) { return chars::is_octal(c); }

// The first index in `s` from `i` on whose byte has class `mask`, or s.size().
inline std::size_t find_class(ByteView s, std::size_t i, std::uint8_t mask) {
  while (i < s.size() && !(kClass[s[i]] & mask)) ++i;
  return i;
}

// Builds a token's payload in place, without a temporary token.
template <class T, class... Args>
inline void emplace_token(std::optional<PositionedToken>& out, std::size_t pos, Args&&... args) {
  out.emplace(pos, std::in_place_type<T>, std::forward<Args>(args)...);
}

}  // namespace marlven::content_bytes
