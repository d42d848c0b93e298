/*
 * Prepares password text for hashing by mapping, normalising and then checking its code points.
 * saslprep_utf8 decodes the bytes, runs saslprep on the code points and encodes the result again;
 * the first step that fails ends the call with its error. The order inside saslprep matters: the
 * tables are checked on the normalised text, because NFKC can bring in characters that the input
 * did not hold. The functions share no mutable state.
 */
#include "document/saslprep.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "document/saslprep_tables.hpp"

namespace marlven {

namespace t = stringprep_tables;

namespace {

bool in_table_b1(char32_t c) noexcept { return t::in_table(t::kTableB1, c); }
bool in_table_c12(char32_t c) noexcept { return t::in_table(t::kTableC12, c); }
bool in_table_d2(char32_t c) noexcept { return t::in_table(t::kTableD2, c); }
bool in_table_a1(char32_t c) noexcept { return t::in_table(t::kTableA1, c); }

// The direction test depends on the first character of the whole string: after a right-to-left
// start no D.2 (left-to-right) character may follow, and otherwise no D.1 character may appear at
// all. So "a" followed by U+05D0 is refused here. Table A.1 counts only when the caller asks for
// it.
bool is_prohibited(char32_t c, bool first_is_rtl, bool prohibit_unassigned) noexcept {
  if (in_table_c12(c) || t::in_table(t::kTableC21, c) || t::in_table(t::kTableC22, c) || t::in_table(t::kTableC3, c) ||
      t::in_table(t::kTableC4, c) || t::in_table(t::kTableC5, c) || t::in_table(t::kTableC6, c) ||
      t::in_table(t::kTableC7, c) || t::in_table(t::kTableC8, c) || t::in_table(t::kTableC9, c))
    return true;
  if (first_is_rtl ? in_table_d2(c) : in_table_d1(c)) return true;
  return prohibit_unassigned && in_table_a1(c);
}

// NFKC through ICU; ill-formed input (lone surrogates) fails.
Result<std::u32string> nfkc(const std::u32string& text) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this shared instance, so it must not be deleted.
  const icu::Normalizer2* norm = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return fail(PdfError::saslprep("normalisation unavailable"));
  icu::UnicodeString src =
      icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()), static_cast<int32_t>(text.size()));
  icu::UnicodeString dst = norm->normalize(src, status);
  if (U_FAILURE(status)) return fail(PdfError::saslprep("normalisation failed"));
  // Sized in code points, not UTF-16 units: a character past U+FFFF takes two units in `dst` but
  // one element here. With no room for a terminator ICU sets a warning, which U_FAILURE does not
  // count as an error.
  std::u32string out(static_cast<std::size_t>(dst.countChar32()), U'\0');
  UErrorCode st2 = U_ZERO_ERROR;
  const int32_t n = dst.toUTF32(reinterpret_cast<UChar32*>(out.data()), static_cast<int32_t>(out.size()), st2);
  if (U_FAILURE(st2)) return fail(PdfError::saslprep("normalisation failed"));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Expects code points up to U+10FFFF without surrogates and does not check for them; saslprep has
// already refused the others. U+20AC takes the three-byte branch and gives E2 82 AC.
void encode_utf8(std::u32string_view s, std::string& out) {
  out.clear();
  for (char32_t c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

}  // namespace

bool decode_utf8(std::string_view s, std::u32string& out) {
  out.clear();
  // Each code point takes at least one byte, so the byte count is an upper bound.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t cp;
    if (b0 < 0x80) {
      len = 1;
      cp = b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
      cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      cp = b0 & 0x0Fu;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      cp = b0 & 0x07u;
    } else {
      return false;
    }
    // Must come before the continuation bytes are read, or a sequence cut off at the end would
    // read past the view.
    if (len > s.size() - i) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = cp << 6 | (b & 0x3Fu);
    }
    // Reject overlong forms, surrogates and values past U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    out.push_back(cp);
    i += len;
  }
  return true;
}

bool in_table_d1(char32_t c) noexcept { return t::in_table(t::kTableD1, c); }

Result<std::u32string> saslprep(std::u32string_view text, bool prohibit_unassigned_code_points) {
  if (text.empty()) return std::u32string{};
  std::u32string mapped;
  mapped.reserve(text.size());
  for (char32_t c : text) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
      return fail(PdfError::saslprep("failed prohibited character check"));
    // Tested before the space mapping because U+200B is in both tables: it vanishes instead of
    // becoming a space.
    if (in_table_b1(c)) continue;
    mapped.push_back(in_table_c12(c) ? U' ' : c);
  }
  // Text made up only of dropped characters, such as a lone U+00AD, succeeds as an empty string.
  // The later uses of front() and back() need a non-empty one.
  if (mapped.empty()) return mapped;
  auto normalized = nfkc(mapped);
  if (!normalized) return normalized;
  std::u32string& s = *normalized;
  if (s.empty()) return s;

  const bool first_rtl = in_table_d1(s.front());
  // U+0627 followed by "1" fails here, since the digit is not in D.1.
  if (first_rtl && !in_table_d1(s.back())) return fail(PdfError::saslprep("failed bidirectional check"));
  for (char32_t c : s)
    if (is_prohibited(c, first_rtl, prohibit_unassigned_code_points))
      return fail(PdfError::saslprep("failed prohibited character check"));
  return s;
}

Result<std::string> saslprep_utf8(std::string_view text, bool prohibit_unassigned_code_points) {
  std::u32string wide;
  if (!decode_utf8(text, wide)) return fail(PdfError::saslprep("invalid UTF-8"));
  auto prepared = saslprep(wide, prohibit_unassigned_code_points);
  if (!prepared) return fail(prepared.error());
  std::string out;
  encode_utf8(*prepared, out);
  return out;
}

}  // namespace marlven
