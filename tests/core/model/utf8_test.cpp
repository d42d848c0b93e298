// The UTF-8 check agrees with the one-sequence decoder on every string of
// up to three bytes and on four-byte strings around every boundary the
// decoder draws (lead bytes, overlong forms, surrogates, U+10FFFF).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "model/utf8.hpp"

using namespace marlven;

namespace {

// The check as the decoder defines it: decode sequence after sequence.
bool valid_by_decoder(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  char32_t cp;
  while (i < s.size()) {
    const std::size_t len = utf8_decode_one(p + i, s.size() - i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace

TEST(Utf8Test, ValidityAgreesWithTheDecoder) {
  std::size_t differing = 0, valid = 0;
  std::string s;
  for (std::uint32_t v = 0; v < (1u << 24); ++v) {
    for (std::size_t len = 1; len <= 3; ++len) {
      if (len < 3 && (v >> (8 * len)) != 0) continue;
      s.assign(len, '\0');
      for (std::size_t k = 0; k < len; ++k) s[k] = static_cast<char>(v >> (8 * (len - 1 - k)));
      const bool want = valid_by_decoder(s);
      valid += want;
      differing += is_valid_utf8(s) != want;
    }
  }
  // Four bytes: every lead byte, with the bytes after it on either side of
  // every boundary.
  static constexpr unsigned char kEdges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xF4, 0xFF};
  for (unsigned lead = 0; lead < 256; ++lead) {
    for (unsigned char b1 : kEdges) {
      for (unsigned char b2 : kEdges) {
        for (unsigned char b3 : kEdges) {
          s = {static_cast<char>(lead), static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3)};
          const bool want = valid_by_decoder(s);
          valid += want;
          differing += is_valid_utf8(s) != want;
        }
      }
    }
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_GT(valid, 1000000u);  // the cases hold valid strings of every length
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"));  // U+10000, U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));                     // a surrogate
}
