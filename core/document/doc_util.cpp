/*
 * Locates the PDF header and turns raw bytes into a printable quoted string. The quoting loop
 * decodes one UTF-8 sequence at a time and replaces what does not decode.
 */
#include "document/doc_util.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "model/limits.hpp"
#include "parser/char_classes.hpp"
#include "utils/text.hpp"

namespace marlven::detail {

namespace {
// Length of the valid UTF-8 sequence at `p`, or 0 when there is none.
std::size_t utf8_seq(ByteView b, std::size_t p, char32_t& cp) {
  // The caller must keep p below b.size(). On a return of 0, cp may hold a partial value.
  const std::uint8_t c = b[p];
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len = 0;
  char32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (b.size() - p < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((b[p + i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b[p + i] & 0x3F);
  }
  // Rejects overlong forms, surrogates and values past Unicode's end: C0 AF decodes to 0x2F, below
  // the two-byte minimum 0x80, so it gives 0.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}
}  // namespace

std::optional<std::size_t> pdf_header_offset(ByteView d) noexcept {
  constexpr std::string_view kMarker = "%PDF-";
  // The four extra bytes let a marker that starts at the last permitted offset still fit whole.
  const std::string_view head(reinterpret_cast<const char*>(d.data()),
                              std::min(d.size(), kPdfHeaderSearchBytes + kMarker.size() - 1));
  const std::size_t at = head.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

std::string quoted_lossy_utf8(ByteView bytes) {
  std::string out = "\"";
  std::size_t p = 0;
  while (p < bytes.size()) {
    char32_t cp = 0;
    std::size_t len = utf8_seq(bytes, p, cp);
    // A bad sequence consumes one byte, so the loop always advances: a truncated E2 82 gives two
    // U+FFFD.
    if (len == 0) {
      cp = 0xFFFD;
      len = 1;
    }
    p += len;
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else {
          append_utf8(out, cp);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace marlven::detail
