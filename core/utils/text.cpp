/*
 * Turns PDF string bytes into UTF-8 and builds the small strings the output needs: escaped markup,
 * shortened text, boxes, and numbers as letters or roman numerals. decode_text chooses a decoding
 * from the leading bytes and falls back to a 256-entry table computed at compile time. Counting
 * and cutting share one test for continuation bytes, so lengths and cut positions agree even on
 * invalid UTF-8. The functions keep no state between calls.
 */
#include "utils/text.hpp"

namespace marlven {

namespace {

constexpr std::array<char32_t, 256> build_pdf_doc_encoding() {
  std::array<char32_t, 256> t{};
  // Starts from the identity, so the lines below list just the codes that differ from it.
  for (char32_t i = 0; i < 256; ++i) t[i] = i;
  t[0x16] = 0x17;
  constexpr char32_t accents[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
  for (int i = 0; i < 8; ++i) t[0x18 + i] = accents[i];
  t[0x7F] = 0;
  constexpr char32_t high[32] = {
      0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,  // 0x80
      0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,  // 0x88
      0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,  // 0x90
      0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0x0000,  // 0x98
  };
  for (int i = 0; i < 32; ++i) t[0x80 + i] = high[i];
  t[0xA0] = 0x20AC;
  t[0xAD] = 0;
  return t;
}

constexpr std::array<char32_t, 256> kPdfDocEncoding = build_pdf_doc_encoding();

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Byte offset of the code point number `n` (the end when there are fewer).
// A byte that does not continue a sequence starts a code point, so invalid
// UTF-8 is cut at byte boundaries without looping or overrunning.
std::size_t offset_of_char(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!is_continuation(static_cast<unsigned char>(s[i]))) {
      // Testing before counting puts the cut in front of code point `n`: for "aéb" and n = 2 the
      // result is 3, after both bytes of "é".
      if (count == n) return i;
      ++count;
    }
  }
  return s.size();
}

// Byte offset where the last `n` code points of `s` begin.
std::size_t offset_of_last_chars(std::string_view s, std::size_t n) {
  // The scan below can never match a count of 0 and would return 0, which keeps the whole text
  // instead of nothing.
  if (n == 0) return s.size();
  std::size_t seen = 0;
  for (std::size_t i = s.size(); i > 0; --i) {
    if (!is_continuation(static_cast<unsigned char>(s[i - 1]))) {
      if (++seen == n) return i - 1;
    }
  }
  return 0;
}

}  // namespace

const std::array<char32_t, 256>& pdf_doc_encoding() noexcept { return kPdfDocEncoding; }

std::string decode_text(ByteView bytes, Utf8Mark utf8) {
  std::string out;
  if (utf8 == Utf8Mark::Read && bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    out.reserve(bytes.size() - 3);
    for (std::size_t i = 3; i < bytes.size();) {
      char32_t cp = 0;
      const std::size_t n = utf8_decode_one(bytes.data() + i, bytes.size() - i, cp);
      append_utf8(out, n == 0 ? char32_t{0xFFFD} : cp);
      // A byte that does not decode is skipped alone, so the loop moves on and tries again at the
      // very next byte.
      i += n == 0 ? 1 : n;
    }
    return out;
  }
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    const std::size_t units = (bytes.size() - 2) / 2;
    // A single unit needs at most three UTF-8 bytes and a surrogate pair four for its two units,
    // so this is enough.
    out.reserve(units * 3);
    auto unit = [&](std::size_t i) -> char32_t {
      return static_cast<char32_t>(bytes[2 + 2 * i]) << 8 | bytes[3 + 2 * i];
    };
    for (std::size_t i = 0; i < units; ++i) {
      const char32_t u = unit(i);
      // The bound on i + 1 sends a high surrogate in the last unit to the single-unit path instead
      // of reading past the end.
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
        const char32_t lo = unit(i + 1);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
          ++i;
          continue;
        }
      }
      append_utf8(out, u);  // lone surrogates become U+FFFD
    }
    return out;
  }
  out.reserve(bytes.size() + bytes.size() / 2);
  for (std::uint8_t b : bytes) append_utf8(out, kPdfDocEncoding[b]);
  return out;
}

// `start` marks the first byte not yet written; each escaped character flushes the stretch before
// it in one append. Scanning bytes is enough because ASCII values never occur inside a multi-byte
// UTF-8 sequence. `text` must not view `out`, whose buffer may move.
void enc_append(std::string& out, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view rep;
    switch (text[i]) {
      case '&':
        rep = "&amp;";
        break;
      case '<':
        rep = "&lt;";
        break;
      case '>':
        rep = "&gt;";
        break;
      case '"':
        rep = "&quot;";
        break;
      case '\'':
        rep = "&#x27;";
        break;
      default:
        continue;
    }
    out.append(text.substr(start, i - start));
    out.append(rep);
    start = i + 1;
  }
  out.append(text.substr(start));
}

std::string enc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  enc_append(out, text);
  return out;
}

std::string make_compat_str(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\0') out.push_back(c);
  return out;
}

std::size_t count_chars(std::string_view s) noexcept {
  std::size_t count = 0;
  for (char c : s) count += !is_continuation(static_cast<unsigned char>(c));
  return count;
}

std::string shorten_str(std::string_view text, std::size_t size) {
  // Below 7 there is no room for the five-character " ... " with a character on each side.
  if (size < 7) return std::string(text.substr(0, offset_of_char(text, size)));
  if (count_chars(text) <= size) return std::string(text);
  // Size 10 gives half = 2 and 2 + 5 + 2 = 9 code points, so an even size comes out one short. The
  // ends cannot overlap, as the text is longer than `size`.
  const std::size_t half = (size - 5) / 2;
  std::string out(text.substr(0, offset_of_char(text, half)));
  out.append(" ... ");
  out.append(text.substr(offset_of_last_chars(text, half)));
  return out;
}

std::string bbox2str(double x0, double y0, double x1, double y1) {
  std::string out;
  out.reserve(48);
  append_fixed3(out, x0);
  out.push_back(',');
  append_fixed3(out, y0);
  out.push_back(',');
  append_fixed3(out, x1);
  out.push_back(',');
  append_fixed3(out, y1);
  return out;
}

std::expected<std::string, RangeError> format_int_alpha(std::uint32_t value) {
  if (value == 0) return std::unexpected(RangeError{"value must be positive"});
  std::string out;
  std::uint32_t v = value;
  while (v != 0) {
    // Shifts the digit from 1..26 to 0..25. For 28: 27 % 26 = 1 gives 'b' and leaves v = 1, then 0
    // gives 'a'; the digits come last first, so reversing yields "ab".
    --v;
    out.push_back(static_cast<char>('a' + v % 26));
    v /= 26;
  }
  return std::string(out.rbegin(), out.rend());
}

std::expected<std::string, RangeError> format_int_roman(std::uint32_t value) {
  // The thousands row has no numeral past 3, and 10000 would index beyond it.
  if (value == 0 || value > 3999) return std::unexpected(RangeError{"value must be in range 1..4000"});
  static constexpr std::string_view digits[4][10] = {
      {"", "i", "ii", "iii", "iv", "v", "vi", "vii", "viii", "ix"},
      {"", "x", "xx", "xxx", "xl", "l", "lx", "lxx", "lxxx", "xc"},
      {"", "c", "cc", "ccc", "cd", "d", "dc", "dcc", "dccc", "cm"},
      {"", "m", "mm", "mmm", "", "", "", "", "", ""},
  };
  std::string out;
  // 1994 appends "m", "cm", "xc" and "iv"; a zero digit appends nothing.
  out.append(digits[3][value / 1000]);
  out.append(digits[2][value / 100 % 10]);
  out.append(digits[1][value / 10 % 10]);
  out.append(digits[0][value % 10]);
  return out;
}

}  // namespace marlven
