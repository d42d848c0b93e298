#include "converter/markup.hpp"

#include <charconv>
#include <cmath>
#include <limits>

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

bool is_unicode_space(char32_t cp) noexcept {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

bool markup_forbidden(char32_t cp, MarkupRule rule) noexcept {
  if (rule == MarkupRule::Html) {
    if (cp < 0x20) return cp != '\t' && cp != '\n' && cp != '\f' && cp != '\r';
    if (cp >= 0x7F && cp <= 0x9F) return true;
    return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
  }
  if (cp < 0x20) return cp != '\t' && cp != '\n' && cp != '\r';
  return cp == 0xFFFE || cp == 0xFFFF;
}

std::int32_t float_to_i32(double value) noexcept {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

void append_int(std::string& out, std::int64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void append_i32(std::string& out, double value) { append_int(out, float_to_i32(value)); }

void append_bbox(std::string& out, double x0, double y0, double x1, double y1) {
  append_fixed3(out, x0);
  out.push_back(',');
  append_fixed3(out, y0);
  out.push_back(',');
  append_fixed3(out, x1);
  out.push_back(',');
  append_fixed3(out, y1);
}

bool is_encoding_name(std::string_view codec) noexcept {
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (codec.empty() || !alpha(codec[0])) return false;
  for (char c : codec.substr(1))
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-') return false;
  return true;
}

}  // namespace marlven
