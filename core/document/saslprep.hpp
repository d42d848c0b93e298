// SASLprep (RFC 4013), the stringprep profile applied to passwords.
#pragma once

#include <string>
#include <string_view>

#include "model/error.hpp"

namespace marlven {

// Prepares `text`: characters commonly mapped to nothing are dropped,
// non-ASCII spaces become U+0020, the result is normalised to NFKC and then
// checked against the prohibited and bidirectional tables of RFC 3454.
// Failures are SaslPrepError "failed bidirectional check" (a right-to-left
// first character with a last one that is not) or "failed prohibited
// character check" (every other violation).
Result<std::u32string> saslprep(std::u32string_view text, bool prohibit_unassigned_code_points);

// The same over UTF-8 text; text that is not valid UTF-8 fails with
// SaslPrepError "invalid UTF-8".
Result<std::string> saslprep_utf8(std::string_view text, bool prohibit_unassigned_code_points);

// The code points of UTF-8 text into `out`; false (with `out` partial) when
// the text is not well-formed UTF-8.
bool decode_utf8(std::string_view s, std::u32string& out);

// Whether `c` is in RFC 3454 table D.1 (bidirectional property R or AL).
bool in_table_d1(char32_t c) noexcept;

}  // namespace marlven
