// Small byte helpers shared by the document sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/bytes.hpp"

namespace marlven::detail {

// Space, CR or LF: the only separators the structure readers skip.
inline bool is_sp_crlf(std::uint8_t c) { return c == ' ' || c == '\r' || c == '\n'; }

inline std::size_t skip_sp_crlf(ByteView d, std::size_t pos) {
  while (pos < d.size() && is_sp_crlf(d[pos])) ++pos;
  return pos;
}

inline bool starts_with_at(ByteView d, std::size_t pos, std::string_view word) {
  return pos <= d.size() && d.size() - pos >= word.size() &&
         std::string_view(reinterpret_cast<const char*>(d.data()) + pos, word.size()) == word;
}

// The stream extent rule every reader of stream data follows. The data
// starts after the "stream" keyword (at `after_keyword`) and one optional
// CR, then one optional LF.
inline std::size_t stream_data_start(ByteView d, std::size_t after_keyword) {
  std::size_t p = after_keyword;
  if (p < d.size() && d[p] == '\r') ++p;
  if (p < d.size() && d[p] == '\n') ++p;
  return p;
}

// The offset of "%PDF-" when it starts within the first
// kPdfHeaderSearchBytes of `d`; none when it does not (data that is no PDF).
std::optional<std::size_t> pdf_header_offset(ByteView d) noexcept;

// `bytes` decoded as UTF-8 (invalid sequences as U+FFFD) and quoted with
// escapes: "\"", "\\", "\n", "\r", "\t", "\0" and "\u{..}" for other
// control characters.
std::string quoted_lossy_utf8(ByteView bytes);

}  // namespace marlven::detail
