/*
 * Copies text into markup output in runs: acceptable characters only extend the current run, and a
 * bad byte or forbidden character ends it. Each run is escaped as it is flushed, while
 * replacements go straight to the output.
 */
#include "utils/markup.hpp"

#include <cstddef>

#include "utils/text.hpp"

namespace marlven {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

void append_markup(std::string& out, std::string_view text, MarkupRule rule) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t start = 0;  // start of the run copied unchanged (escaped)
  auto flush_run = [&](std::size_t end) {
    if (end <= start) return;
    enc_append(out, text.substr(start, end - start));
  };
  std::size_t i = 0;
  while (i < n) {
    const unsigned c = p[i];
    // Printable ASCII is allowed under every rule, so it skips decoding; 0x7F is left out because
    // Html forbids it.
    if (c >= 0x20 && c < 0x7F) {
      ++i;
      continue;
    }
    char32_t cp = c;
    std::size_t len = 1;
    if (c >= 0x80) {
      len = utf8_decode_one(p + i, n - i, cp);
      if (len == 0) {
        flush_run(i);
        out.append(kReplacement);
        // Advancing a single byte lets decoding resume at the next possible sequence start.
        start = ++i;
        continue;
      }
    }
    if (!markup_forbidden(cp, rule)) {
      i += len;
      continue;
    }
    flush_run(i);
    if (rule != MarkupRule::XmlStrip) out.append(kReplacement);
    i += len;
    start = i;
  }
  flush_run(n);
}

bool markup_forbidden(char32_t cp, MarkupRule rule) noexcept {
  if (rule == MarkupRule::Html) {
    if (cp < 0x20) return cp != '\t' && cp != '\n' && cp != '\f' && cp != '\r';
    if (cp >= 0x7F && cp <= 0x9F) return true;
    // The mask ignores the plane, so U+1FFFE and U+1FFFF match like U+FFFE.
    return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
  }
  if (cp < 0x20) return cp != '\t' && cp != '\n' && cp != '\r';
  return cp == 0xFFFE || cp == 0xFFFF;
}

}  // namespace marlven
