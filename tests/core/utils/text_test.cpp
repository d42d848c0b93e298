/*
 * Pins the exact bytes the text helpers produce: PDF strings decoded to UTF-8, escaped markup,
 * text with NULs removed or its middle cut, and the written forms of numbers. The larger tests
 * loop over a local table of inputs and expected strings, so a new case is one more row. Expected
 * non-ASCII text is spelled as UTF-8 byte escapes, split into adjacent literals where a following
 * letter such as B would be read as another hex digit. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "utils/text.hpp"

using namespace marlven;

namespace {
std::string decode(std::initializer_list<int> bytes) {
  Bytes b;
  // Taking int lets callers write codes above 127 without casts; the cast keeps only the low eight
  // bits, so values must stay within 0 to 255.
  for (int v : bytes) b.push_back(static_cast<std::uint8_t>(v));
  return decode_text(b);
}
}  // namespace

TEST(DecodeText, Utf16AndPdfDocEncoding) {
  struct Case {
    std::vector<int> bytes;
    // A std::string rather than a C string, because some results contain NUL: the row for 0x7F
    // expects a string of length one holding just that byte.
    std::string text;
  } cases[] = {
      {{0xFE, 0xFF, 0x00, 0x41, 0xD8, 0x3D, 0xDE, 0x00}, "A\xF0\x9F\x98\x80"},  // surrogate pair
      {{0xFE, 0xFF, 0x00, 0x41, 0x00}, "A"},                                    // odd byte dropped
      {{0xFE, 0xFF, 0xD8, 0x00}, "\xEF\xBF\xBD"},                               // lone high surrogate
      {{0xFE, 0xFF, 0xDC, 0x00, 0x00, 0x42},
       "\xEF\xBF\xBD"
       "B"},  // lone low surrogate
      {{0xFE, 0xFF, 0xD8, 0x00, 0x00, 0x42},
       "\xEF\xBF\xBD"
       "B"},  // high then non-low
      {{0xFE, 0xFF}, ""},
      {{0xFE}, "\xC3\xBE"},  // too short for a mark: thorn
      {{0xFF, 0xFE, 0x41, 0x00},
       "\xC3\xBF\xC3\xBE"
       "A" +
           std::string(1, '\0')},  // no other mark
      {{0x16}, "\x17"},
      {{0x7F}, std::string(1, '\0')},
      {{0x80}, "\xE2\x80\xA2"},  // bullet
      {{0xA0}, "\xE2\x82\xAC"},  // euro
      {{0x18, 0x9F, 0xAD, 0xE9}, "\xCB\x98" + std::string(2, '\0') + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    Bytes b(c.bytes.begin(), c.bytes.end());
    // front() needs a non-empty row, as the message is built when a check fails.
    EXPECT_EQ(decode_text(b), c.text) << "first byte " << c.bytes.front();
  }
}

// The UTF-8 mark is read only when asked (marked-content text); the other
// two encodings read alike either way.
TEST(DecodeText, Utf8MarkReadOnlyWhenAsked) {
  struct Case {
    std::vector<int> bytes;
    // Without the option the mark is ordinary text: EF BB BF becomes three characters of two bytes
    // each. With it those three bytes vanish and the rest is read as UTF-8, each bad byte giving
    // one U+FFFD.
    std::string ignored, read;
  } cases[] = {
      {{0xEF, 0xBB, 0xBF, 0x41, 0xC3, 0xA9},
       "\xC3\xAF\xC2\xBB\xC2\xBF"
       "A\xC3\x83\xC2\xA9",
       "A\xC3\xA9"},
      {{0xEF, 0xBB, 0xBF, 0x41, 0xFF, 0x42},
       "\xC3\xAF\xC2\xBB\xC2\xBF"
       "A\xC3\xBF"
       "B",
       "A\xEF\xBF\xBD"
       "B"},  // a byte that starts no sequence
      {{0xEF, 0xBB, 0xBF, 0xE2, 0x82},
       "\xC3\xAF\xC2\xBB\xC2\xBF\xC3\xA2\xE2\x80\xA1",
       "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a sequence cut short
      {{0xEF, 0xBB, 0xBF}, "\xC3\xAF\xC2\xBB\xC2\xBF", ""},
      {{0xEF, 0xBB}, "\xC3\xAF\xC2\xBB", "\xC3\xAF\xC2\xBB"},  // too short for a mark
      {{0xFE, 0xFF, 0x00, 0x41}, "A", "A"},
      {{0x41, 0xA0}, "A\xE2\x82\xAC", "A\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    Bytes b(c.bytes.begin(), c.bytes.end());
    // The call without a second argument ties the default to Ignored.
    EXPECT_EQ(decode_text(b), c.ignored) << "bytes " << c.bytes.size();
    EXPECT_EQ(decode_text(b, Utf8Mark::Ignored), c.ignored) << "bytes " << c.bytes.size();
    EXPECT_EQ(decode_text(b, Utf8Mark::Read), c.read) << "bytes " << c.bytes.size();
  }
}

TEST(DecodeText, TableIsTheEncodingOfEveryByte) {
  const auto& t = pdf_doc_encoding();
  int undefined = 0;
  for (int i = 0; i < 256; ++i) {
    // Zero in the table stands for no character, yet such a code still decodes to one NUL byte
    // instead of being dropped.
    if (t[i] == 0) ++undefined;
    std::string expect;
    append_utf8(expect, t[i]);
    // A single byte is too short for any mark, so even 0xFE and 0xFF go through the table here.
    EXPECT_EQ(decode({i}), expect);
  }
  EXPECT_EQ(undefined, 4);  // 0x00 itself and the three undefined codes
  EXPECT_EQ(t[0x41], U'A');
  EXPECT_EQ(t[0x93], 0xFB01u);
  EXPECT_EQ(t[0xFF], 0xFFu);
}

// An ampersand made by an escape must not be escaped again: a<b gives a&lt;b, not a&amp;lt;b.
TEST(Enc, EscapesOnlyTheFiveMarkupCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a<b&\"'", "a&lt;b&amp;&quot;&#x27;"},
      {"x>y", "x&gt;y"},
      {"plain \x01 text \xC3\xA9", "plain \x01 text \xC3\xA9"},
      {"", ""},
      {"&&", "&amp;&amp;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(enc(c.in), c.out);
    std::string appended = "pre:";
    // The appending form must leave what the string already holds untouched, hence the prefix.
    enc_append(appended, c.in);
    EXPECT_EQ(appended, "pre:" + c.out);
  }
}

TEST(MakeCompatStr, RemovesNulOnly) {
  // The explicit length of 7 is needed: built from the bare literal, the string would end at the
  // first NUL and hold just "a". The control character \x01 must survive.
  EXPECT_EQ(make_compat_str(std::string("a\0b\0\0c\x01", 7)), "abc\x01");
  EXPECT_EQ(make_compat_str("abc"), "abc");
}

TEST(ShortenStr, CountsCodePoints) {
  const std::string az = "abcdefghijklmnopqrstuvwxyz";
  const std::string twenty = "abcdefghijklmnopqrst";
  // Three-byte characters: cutting must never split one.
  const std::string wide =
      "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"
      "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";  // 10 euros
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    std::string text;
    // A limit in code points, not bytes: ten euros are 30 bytes but fit a size of 10. In the
    // longer cuts the " ... " takes 5 and the rest is halved, rounding down: size 11 leaves 3 on
    // each side, size 10 leaves 2 and gives 9 characters. At size 5 there is no room for both
    // ends, so the first five characters are kept.
    std::size_t size;
    std::string out;
  } cases[] = {
      {twenty, 11, "abc ... rst"},
      {twenty, 5, "abcde"},
      {"abcdefghij", 11, "abcdefghij"},
      {az, 10, "ab ... yz"},
      {az, 30, az},
      {az, 26, az},
      {az, 7, "a ... z"},
      {az, 0, ""},
      {"abc", 6, "abc"},
      {wide, 3, euro + euro + euro},
      {wide, 9, euro + euro + " ... " + euro + euro},
      {wide, 10, wide},
      {"\x80\x80\x80", 1, "\x80\x80\x80"},  // stray continuation bytes stay with their lead
  };
  for (const auto& c : cases) EXPECT_EQ(shorten_str(c.text, c.size), c.out) << c.text << " " << c.size;
}

// 0.0625 and 0.1875 are exact in binary, so they are true ties: 62.5 thousandths goes to 62 and
// 187.5 to 188. A negative value that rounds to zero keeps its sign.
TEST(Bbox2Str, ThreeDecimalsEach) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x0, y0, x1, y1;
    std::string out;
  } cases[] = {
      {1, 2.5, -3, 4.12345, "1.000,2.500,-3.000,4.123"},
      {-0.0001, -0.0, 0.0625, 0.0015, "-0.000,-0.000,0.062,0.002"},  // ties go to even on the exact value
      {std::nan(""), inf, -inf, 1e20, "NaN,inf,-inf,100000000000000000000.000"},
      {0.1875, 1.0625, 0.1255, 12345.6789, "0.188,1.062,0.126,12345.679"},
  };
  for (const auto& c : cases) EXPECT_EQ(bbox2str(c.x0, c.y0, c.x1, c.y1), c.out);
  std::string big;
  append_fixed3(big, -std::numeric_limits<double>::max());
  // One sign, 309 integer digits, then the point and three decimals: 314 characters, so the output
  // cannot rely on a short fixed buffer.
  EXPECT_EQ(big.size(), 1 + 309 + 4u);
}

TEST(FormatInt, AlphaAndRoman) {
  struct Case {
    std::uint32_t v;
    // Letters count from 1 with no zero digit, so z (26) is followed by aa (27). For 1994, bxr is
    // 2 * 676 + 24 * 26 + 18.
    const char* alpha;
    const char* roman;  // nullptr: refused
  } cases[] = {
      {1, "a", "i"},
      {4, "d", "iv"},
      {9, "i", "ix"},
      {14, "n", "xiv"},
      {26, "z", "xxvi"},
      {27, "aa", "xxvii"},
      {28, "ab", "xxviii"},
      {52, "az", "lii"},
      {53, "ba", "liii"},
      {702, "zz", "dccii"},
      {703, "aaa", "dcciii"},
      {1994, "bxr", "mcmxciv"},
      {3999, "ewu", "mmmcmxcix"},
      {4000, "ewv", nullptr},
      {4294967295u, "mwlqkwu", nullptr},
  };
  for (const auto& c : cases) {
    auto a = format_int_alpha(c.v);
    // ASSERT ends the test here, since the next line dereferences the result.
    ASSERT_TRUE(a.has_value()) << c.v;
    EXPECT_EQ(*a, c.alpha) << c.v;
    auto r = format_int_roman(c.v);
    if (c.roman) {
      ASSERT_TRUE(r.has_value()) << c.v;
      EXPECT_EQ(*r, c.roman);
    } else {
      ASSERT_FALSE(r.has_value()) << c.v;
      // 4000 itself is refused, so the upper end of the range in the message is exclusive.
      EXPECT_EQ(r.error().message, "value must be in range 1..4000");
    }
  }
  EXPECT_EQ(format_int_alpha(0).error().message, "value must be positive");
  EXPECT_EQ(format_int_roman(0).error().message, "value must be in range 1..4000");
}

TEST(FloatForms, DisplayAndDebug) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    // Never uses an exponent, however long the digits run; nullptr skips the check where the text
    // would be hundreds of characters.
    const char* display;
    // Marks whole numbers with ".0" and turns to an exponent for very small or large values: 1e-4
    // and 1e15 are still written out, 1e-5 and 1e16 are not.
    const char* debug;
  } cases[] = {
      {2.0, "2", "2.0"},
      {0.0, "0", "0.0"},
      {-0.0, "-0", "-0.0"},
      {0.1, "0.1", "0.1"},
      {-1.5, "-1.5", "-1.5"},
      {1.0 / 3, "0.3333333333333333", "0.3333333333333333"},
      {1e-4, "0.0001", "0.0001"},
      {1e-5, "0.00001", "1e-5"},
      {1.5e-7, "0.00000015", "1.5e-7"},
      {1e15, "1000000000000000", "1000000000000000.0"},
      {1e16, "10000000000000000", "1e16"},
      {1.25e16, "12500000000000000", "1.25e16"},
      {1e23, "100000000000000000000000", "1e23"},
      {-2.5e-300, nullptr, "-2.5e-300"},
      {5e-324, nullptr, "5e-324"},
      {123456.789, "123456.789", "123456.789"},
      {std::nan(""), "NaN", "NaN"},
      {-std::nan(""), "NaN", "NaN"},
      {inf, "inf", "inf"},
      {-inf, "-inf", "-inf"},
  };
  for (const auto& c : cases) {
    if (c.display) {
      EXPECT_EQ(format_float_display(c.v), c.display);
    }
    EXPECT_EQ(format_float_debug(c.v), c.debug);
  }
  // Round trip of the display form, also for values far from 1.
  for (double v : {1.7976931348623157e308, 2.2250738585072014e-308, 5e-324, 0.1 + 0.2}) {
    // Exact equality is intended: the digits must identify the same double, as with 0.1 + 0.2,
    // which has to differ from 0.3.
    EXPECT_EQ(std::strtod(format_float_display(v).c_str(), nullptr), v);
    EXPECT_EQ(std::strtod(format_float_debug(v).c_str(), nullptr), v);
  }
  // A 1 and 300 zeros, with no exponent and no trailing ".0".
  EXPECT_EQ(format_float_display(1e300).size(), 301u);
}
