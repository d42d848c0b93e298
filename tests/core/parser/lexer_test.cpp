/*
 * Pins down the PDF tokenizer from bytes up to nested objects. Fixed tables feed short inputs to
 * PSBaseParser and PSStackParser and compare the tokens, offsets and errors that come back, while
 * seeded random inputs compare the hex, decimal and keyword routines with simple reference
 * versions. Parser results have two layers: the outer one holds an error, and the inner one is
 * empty at the end of input, so the reading loops must test them in that order. After an error the
 * parser stays usable, and several tests keep reading to prove that it moves forward.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "parser/lexer.hpp"

using namespace marlven;

namespace {

// A view made from a plain literal stops at the first NUL, so expected strings with zero bytes are
// written as Bytes{...} instead.
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
// The spelling goes through the normal lookup, so a known word would give its named kind and other
// words give Unknown with their bytes kept.
PSToken kw(std::string_view s) { return PSToken(Keyword::from_bytes(as_bytes(s))); }
PSToken lit(std::string s) { return PSToken::literal(std::move(s)); }
PSToken str(std::string_view s) { return PSToken(B(s)); }

// Every token of `input` up to the end; fails the test on an error.
std::vector<PSToken> tokens_of(std::string_view input) {
  PSBaseParser p(as_bytes(input));
  std::vector<PSToken> out;
  // The guard turns a parser that stops advancing into a failed comparison instead of an endless
  // loop.
  for (int guard = 0; guard < 1000; ++guard) {
    auto t = p.next_token();
    if (!t) {
      ADD_FAILURE() << "error in \"" << input << "\": " << t.error().message();
      break;
    }
    if (!*t) break;
    out.push_back(std::move((*t)->token));
  }
  return out;
}

// Builds the text for failure messages: the kind number, then the value. A bool has no branch here
// and shows its number alone.
std::string show(const std::vector<PSToken>& ts) {
  std::string s;
  for (const auto& t : ts) {
    s += "[" + std::to_string(static_cast<int>(t.kind())) + ":";
    if (auto* i = t.if_int()) s += std::to_string(*i);
    if (auto* r = t.if_real()) s += std::to_string(*r);
    if (auto* l = t.if_literal()) s += "/" + l->name();
    if (auto* k = t.if_keyword()) s += std::string(as_chars(k->as_bytes()));
    if (auto* b = t.if_string()) s += "(" + std::string(b->begin(), b->end()) + ")";
    s += "]";
  }
  return s;
}

}  // namespace

TEST(PSBaseParserTest, MixedInputYieldsTokensWithTheirOffsets) {
  // The comment and its CR LF fill offsets 2 to 11, so the name starts at 12. In <414> the odd
  // last digit is padded with zero, giving bytes 0x41 and 0x40.
  const std::string input = "  %comment\r\n/Name#20x 12 -3.5 (a\\)b) <414> [ ] << >> > true null foo";
  PSBaseParser p(as_bytes(input));
  const std::vector<PositionedToken> expected = {
      {12, lit("Name x")},
      {22, PSToken(12)},
      {25, PSToken(-3.5)},
      {30, str("a)b")},
      {37, PSToken(B("\x41\x40"))},
      {43, PSToken(KeywordKind::ArrayStart)},
      {45, PSToken(KeywordKind::ArrayEnd)},
      {47, PSToken(KeywordKind::DictStart)},
      {50, PSToken(KeywordKind::DictEnd)},
      {53, kw(">")},
      {55, PSToken(true)},
      {60, PSToken(KeywordKind::Null)},
      {65, kw("foo")},
  };
  for (const auto& e : expected) {
    auto t = p.next_token();
    ASSERT_TRUE(t.has_value()) << t.error().message();
    ASSERT_TRUE(t->has_value());
    EXPECT_EQ(**t, e) << "at offset " << e.pos;
    // token_pos gives the start of the token just returned, whereas tell gives the read position
    // behind it.
    EXPECT_EQ(p.token_pos(), e.pos);
  }
  EXPECT_EQ(p.tell(), input.size());
  // Reading again at the end must give the same empty result, not an error.
  for (int i = 0; i < 2; ++i) {
    auto end = p.next_token();
    ASSERT_TRUE(end.has_value());
    EXPECT_FALSE(end->has_value());
  }
}

TEST(PSBaseParserTest, TokenTable) {
  const double inf = std::numeric_limits<double>::infinity();
  // Escapes that do not fit the pattern lose only their marker: /A#2 becomes A2 and \q becomes q.
  // Octal escapes take at most three digits and keep the low eight bits, so \1012 is A followed by
  // 2, and \777, which is 511, becomes 0xFF. A name byte such as 0xE9 is stored as the UTF-8 pair
  // C3 A9, whether written raw or as #e9.
  struct Case {
    std::string input;
    // A token ends where the next byte cannot continue it, and that byte is read again. So 1.2.3
    // gives 1.2 and then .3, and <6Z gives 0x60 and then the keyword Z. With a decimal point,
    // digits beyond the int64 range still give a real, up to infinity for 400 nines.
    std::vector<PSToken> expected;
  } cases[] = {
      // Names.
      {"/A#2", {lit("A2")}},
      {"/A#zz", {lit("Azz")}},
      {"/A#2 x", {lit("A2"), kw("x")}},
      {"/A#/B", {lit("A"), lit("B")}},
      {"/a#41#42c", {lit("aABc")}},
      {"/", {lit("")}},
      {"//x", {lit(""), lit("x")}},
      {"/caf\xe9", {lit("caf\xc3\xa9")}},
      {"/a#e9", {lit("a\xc3\xa9")}},
      {"/x(y)", {lit("x"), str("y")}},
      // Literal strings.
      {"(a(b)c)", {str("a(b)c")}},
      {"(x\\\r\ny)", {str("xy")}},
      {"(x\\\ny)", {str("xy")}},
      {"(x\\\ry)", {str("xy")}},
      {"(\\101\\1012)", {str("AA2")}},
      {"(\\777\\400\\0)", {PSToken(Bytes{0xFF, 0x00, 0x00})}},
      {"(\\n\\r\\t\\b\\f\\(\\)\\\\)", {str("\n\r\t\b\f()\\")}},
      {"(\\8\\9\\q)", {str("89q")}},
      {"(a\r\nb)", {str("a\r\nb")}},
      {"()", {str("")}},
      // Hexadecimal strings.
      {"<61 62>", {str("ab")}},
      {"<6Z", {PSToken(Bytes{0x60}), kw("Z")}},
      {"<A>", {PSToken(Bytes{0xA0})}},
      {"<ABC>", {PSToken(Bytes{0xAB, 0xC0})}},
      {"<>", {str("")}},
      {"<4a4B4c>", {str("JKL")}},
      {"<48656c6c6f2c20776f726c6421212121>", {str("Hello, world!!!!")}},
      {"<48656c6c6f2c20776f726c64212121 21>", {str("Hello, world!!!!")}},
      {"<4 8656c6c6f2c20776f726c6421212121>", {str("Hello, world!!!!")}},
      {"<48656c6c6f2c20776f726c642121212g>", {str("Hello, world!!!\x20"), kw("g"), kw(">")}},
      // Numbers.
      {"+5", {PSToken(5)}},
      {"+x", {kw("+x")}},
      {"-", {kw("-")}},
      {"- 1", {kw("-"), PSToken(1)}},
      {".", {kw(".")}},
      {"5.", {PSToken(5.0)}},
      {".5", {PSToken(0.5)}},
      {"-.5", {PSToken(-0.5)}},
      {"+.5", {PSToken(0.5)}},
      {"-0", {PSToken(0)}},
      {"007", {PSToken(7)}},
      {"1.2.3", {PSToken(1.2), PSToken(0.3)}},
      {"1e5", {PSToken(1), kw("e5")}},
      {"12abc", {PSToken(12), kw("abc")}},
      {"3.14159", {PSToken(3.0 + 14159.0 / 100000.0)}},
      {"9223372036854775807", {PSToken(std::numeric_limits<std::int64_t>::max())}},
      {"-9223372036854775807", {PSToken(-std::numeric_limits<std::int64_t>::max())}},
      {"-9223372036854775808", {PSToken(std::numeric_limits<std::int64_t>::min())}},
      {"99999999999999999999.5", {PSToken(1e20)}},
      {"-99999999999999999999.", {PSToken(-1e20)}},
      {"0.1234567890123456789012", {PSToken(0.1234567890123456789012)}},
      {"1.0000000000000000000000001", {PSToken(1.0)}},
      {std::string(400, '9') + ".0", {PSToken(inf)}},
      {"-" + std::string(400, '9') + ".0", {PSToken(-inf)}},
      {"0." + std::string(400, '0') + "1", {PSToken(0.0)}},
      // Keywords and delimiters.
      {"true false null", {PSToken(true), PSToken(false), PSToken(KeywordKind::Null)}},
      {"truex", {kw("truex")}},
      {"T* t* 'x", {PSToken(KeywordKind::TStar), kw("t*"), kw("'x")}},
      {"{}[]",
       {PSToken(KeywordKind::BraceOpen), PSToken(KeywordKind::BraceClose), PSToken(KeywordKind::ArrayStart),
        PSToken(KeywordKind::ArrayEnd)}},
      {"a)b", {kw("a"), kw(")"), kw("b")}},
      {">>>", {PSToken(KeywordKind::DictEnd), kw(">")}},
      {"<<<>", {PSToken(KeywordKind::DictStart), str("")}},
      {"%only a comment", {}},
      {"1%c\r2%c\n3", {PSToken(1), PSToken(2), PSToken(3)}},
      {std::string("\0\t\n\f\r 7", 7), {PSToken(7)}},
      {"\x80\xff", {PSToken(Keyword::unknown(Bytes{0x80, 0xFF}))}},
  };
  for (const auto& c : cases) {
    auto got = tokens_of(c.input);
    // The input is cut to 60 characters because some rows hold 400 digits.
    EXPECT_EQ(got, c.expected) << "input \"" << c.input.substr(0, 60) << "\" gave " << show(got);
  }
  // Negative zero keeps its sign.
  auto nz = tokens_of("-0.0");
  // Comparing doubles with == treats -0.0 and 0.0 as equal, so the sign bit is checked directly.
  ASSERT_EQ(nz.size(), 1u);
  ASSERT_NE(nz[0].if_real(), nullptr);
  EXPECT_TRUE(std::signbit(*nz[0].if_real()));
}

TEST(PSBaseParserTest, ErrorsReportKindOffsetAndMovePastTheBadBytes) {
  const std::string nines(20, '9');
  // Twenty nines exceed the largest int64, which has 19 digits, so the number is refused. The read
  // position still passes all 20 digits, which lets the following 1 come out as a normal token.
  // Unterminated strings consume everything up to the end, so nothing is left to read after them.
  struct Case {
    std::string input;
    ErrorKind kind;
    std::uint64_t pos;      // TokenError only
    std::string msg;        // TokenError only
    std::size_t pos_after;  // read position after the error
    std::vector<PSToken> then;
  } cases[] = {
      {"+.", ErrorKind::TokenError, 0, "invalid number", 2, {}},
      {"  -.x", ErrorKind::TokenError, 2, "invalid number", 4, {kw("x")}},
      {"+.-.", ErrorKind::TokenError, 0, "invalid number", 2, {}},  // the second error follows
      {nines + " 1", ErrorKind::TokenError, 0, "invalid int: " + nines, 20, {PSToken(1)}},
      {"-" + nines, ErrorKind::TokenError, 0, "invalid int: -" + nines, 21, {}},
      {"(abc", ErrorKind::UnexpectedEof, 0, "", 4, {}},
      {"((x)", ErrorKind::UnexpectedEof, 0, "", 4, {}},
      {"(ab\\", ErrorKind::UnexpectedEof, 0, "", 4, {}},
      {"<61", ErrorKind::UnexpectedEof, 0, "", 3, {}},
      {"x <", ErrorKind::UnexpectedEof, 0, "", 3, {}},
      {"<6 1 ", ErrorKind::UnexpectedEof, 0, "", 5, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    PSBaseParser p(as_bytes(c.input));
    auto t = p.next_token();
    while (t && *t) t = p.next_token();  // tokens before the bad one
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().kind(), c.kind);
    if (c.kind == ErrorKind::TokenError) {
      EXPECT_EQ(t.error().number(), c.pos);
      EXPECT_EQ(t.error().text(), c.msg);
    }
    EXPECT_EQ(p.tell(), c.pos_after);
    std::vector<PSToken> rest;
    // The condition holds for errors as well as tokens, so only the end of input stops the loop;
    // the second error in "+.-." is skipped this way.
    for (auto r = p.next_token(); !r || *r; r = p.next_token()) {
      if (r) rest.push_back((*r)->token);
    }
    EXPECT_EQ(rest, c.then) << show(rest);
  }
}

TEST(PSBaseParserTest, SkippingErrorsAlwaysReachesTheEnd) {
  // Every input ends in the end-of-input marker within a number of calls
  // bounded by its length, whatever errors come up on the way.
  const char alphabet[] = "+-.0123456789()<>[]{}/%#\\ \nabRe";
  // The fixed seed repeats the same inputs on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::string s(rng() % 24, ' ');
    // Subtracting one keeps the literal's terminating NUL out of the choice.
    for (auto& ch : s) ch = alphabet[rng() % (sizeof alphabet - 1)];
    PSBaseParser p(as_bytes(s));
    std::size_t calls = 0;
    while (true) {
      auto t = p.next_token();
      ++calls;
      if (t && !*t) break;
      // If every call takes at least one byte, n bytes give at most n tokens or errors, so passing
      // this bound means that some call took none.
      ASSERT_LE(calls, s.size() + 1) << "no progress on \"" << s << "\"";
    }
  }
}

TEST(PSBaseParserTest, PositionControl) {
  const std::string input = "1 2 3";
  auto p = PSBaseParser::from_bytes(as_bytes(input));
  p.set_pos(2);
  auto t = p.next_token();
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((*t)->pos, 2u);
  EXPECT_EQ((*t)->token, PSToken(2));
  EXPECT_EQ(as_chars(p.remaining()), " 3");
  // A position beyond the end is kept as given, yet remaining must be empty and the next read must
  // report the end rather than an error.
  p.set_pos(100);
  EXPECT_EQ(p.token_pos(), 100u);
  EXPECT_TRUE(p.remaining().empty());
  auto end = p.next_token();
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());
}

TEST(PSBaseParserTest, FromBytesOwnsItsCopy) {
  std::string input = "(abc) 42";
  auto p = PSBaseParser::from_bytes(as_bytes(input));
  // Overwriting the source would turn both tokens into a run of x if the parser merely pointed at
  // it.
  input.assign(input.size(), 'x');
  auto a = p.next_token();
  auto b = p.next_token();
  ASSERT_TRUE(a && *a && b && *b);
  EXPECT_EQ((*a)->token, str("abc"));
  EXPECT_EQ((*b)->token, PSToken(42));
}

// The conversion from parts read while scanning gives the plain
// int + frac / 10^digits for every part it is given: integer parts up to
// 2^63 - 1, fractions of 0 to 18 digits, zeros and the largest of each.
TEST(DecimalValueTest, ShortPartsGiveThePlainQuotientSum) {
  // Powers of ten up to 1e18 are exact in a double, so the division below adds no error from its
  // divisor.
  static constexpr double kPowers[19] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                         1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  const std::uint64_t kIntMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::mt19937_64 rng(56);
  for (std::size_t frac_digits = 0; frac_digits <= 18; ++frac_digits) {
    // This is the exclusive upper bound of the fraction. With no digits it is 1, so both frac_end
    // - 1 and the random remainder are 0.
    const std::uint64_t frac_end = static_cast<std::uint64_t>(kPowers[frac_digits]);
    // 2^53 + 1 is the first whole number a double cannot hold, so that row tests rounding of the
    // integer part.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> parts = {
        {0, 0}, {0, frac_end - 1}, {kIntMax, 0}, {kIntMax, frac_end - 1}, {(1ull << 53) + 1, frac_end / 2}};
    for (int k = 0; k < 2000; ++k) {
      // Odd rounds use small integers. Even rounds shift by 1 to 63 bits, which spreads the values
      // over many magnitudes and keeps them below 2^63.
      const std::uint64_t ip = k % 2 ? rng() % 100000 : rng() >> (1 + rng() % 63);
      parts.emplace_back(ip, rng() % frac_end);
    }
    for (const auto& [ip, fp] : parts) {
      const double want = static_cast<double>(ip) + static_cast<double>(fp) / kPowers[frac_digits];
      const double got = short_decimal_value(ip, fp, frac_digits);
      // Comparing the bytes demands the same double down to the last bit and the sign of zero.
      EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << ip << " " << fp << " /10^" << frac_digits;
    }
  }
}

TEST(DecodeHexStringTest, MatchesAPlainNibbleReader) {
  // The block decoder must agree with a byte-by-byte reading on any mix of
  // digits, whitespace and terminators, at every alignment.
  auto reference = [](std::string_view s) -> std::pair<Bytes, std::size_t> {
    Bytes out;
    // Holds the first digit of a pair until the second arrives; -1 means none is waiting, since 0
    // is a real digit.
    int high = -1;
    // Starts behind the opening bracket at index 0.
    for (std::size_t i = 1; i < s.size(); ++i) {
      unsigned char c = s[i];
      int v = std::isxdigit(c) ? (std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10)) : -1;
      if (v >= 0) {
        if (high < 0) {
          high = v;
        } else {
          out.push_back(static_cast<std::uint8_t>(high << 4 | v));
          high = -1;
        }
      } else if (c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32) {
      } else {
        // A lone digit counts as the high half, so 6 becomes 0x60.
        if (high >= 0) out.push_back(static_cast<std::uint8_t>(high << 4));
        // The closing bracket is consumed but another terminator is left for the next token: "<6>"
        // ends at 3 and "<6Z" at 2.
        return {out, c == '>' ? i + 1 : i};
      }
    }
    // A finished string ends at 2 or later, so an end of 0 is free to mark failure; the bytes
    // returned with it are not compared.
    return {Bytes{0xDE, 0xAD}, 0};  // unterminated
  };
  const char alphabet[] = "0123456789abcdefABCDEF0123456789 \n\x80gG>";
  std::mt19937 rng(11);
  for (int round = 0; round < 5000; ++round) {
    std::string s = "<";
    std::size_t len = rng() % 80;
    // The first 22 characters of the alphabet are the hex digits. About three rounds in four draw
    // from those alone and give long unbroken runs; the others mix in whitespace and bytes that
    // end the string.
    bool rare = rng() % 4 == 0;
    for (std::size_t i = 0; i < len; ++i) {
      s += alphabet[rng() % (rare ? sizeof alphabet - 1 : 22)];
    }
    // About one round in eight gets no closing bracket here, which covers the unterminated case
    // unless an earlier byte already ended the string.
    if (rng() % 8 != 0) s += '>';
    auto want = reference(s);
    auto got = decode_hex_string(as_bytes(s), 0);
    if (want.second == 0) {
      ASSERT_FALSE(got.has_value()) << s;
      EXPECT_EQ(got.error().kind(), ErrorKind::UnexpectedEof);
    } else {
      ASSERT_TRUE(got.has_value()) << s;
      EXPECT_EQ(got->bytes, want.first) << s;
      EXPECT_EQ(got->end, want.second) << s;
    }
  }
}

TEST(DecodeHexStringTest, StartsAtTheGivenOffset) {
  // The end is an absolute offset: the string opens at 1 and closes at 4, so reading resumes at 5.
  auto mid = decode_hex_string(as_bytes("x<41>y"), 1);
  ASSERT_TRUE(mid.has_value());
  EXPECT_EQ(mid->bytes, Bytes{0x41});
  EXPECT_EQ(mid->end, 5u);
  // Covers an offset equal to the size, one beyond it, and the largest size_t, where adding 1
  // would wrap to 0 and slip past a bounds check made on the sum.
  for (std::size_t pos : {std::size_t{2}, std::size_t{5}, std::numeric_limits<std::size_t>::max()}) {
    auto past = decode_hex_string(as_bytes("ab"), pos);
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().kind(), ErrorKind::UnexpectedEof);
  }
}

TEST(KeywordTest, EveryNamedKindRoundTripsThroughItsSpelling) {
  // Relies on the named kinds filling the values from 0 to kNamedKeywordCount - 1 without gaps.
  for (std::size_t i = 0; i < kNamedKeywordCount; ++i) {
    auto kind = static_cast<KeywordKind>(i);
    auto spelling = keyword_spelling(kind);
    ASSERT_FALSE(spelling.empty());
    Keyword k = Keyword::from_bytes(as_bytes(spelling));
    EXPECT_EQ(k.kind(), kind) << spelling;
    EXPECT_EQ(as_chars(k.as_bytes()), spelling);
    // A word one byte longer or shorter is another keyword or none.
    std::string longer = std::string(spelling) + "x";
    EXPECT_NE(keyword_kind_from_bytes(as_bytes(longer)), kind);
  }
}

// The lookup against a plain search of the spellings, over every word of
// one and two bytes and many of three and four (NUL bytes included, which
// pack like missing ones): short and long words sit in separate tables.
TEST(KeywordTest, LookupMatchesASearchOfTheSpellings) {
  // The slow but plain answer: the first kind whose spelling equals the word, length included.
  auto search = [](std::string_view word) {
    for (std::size_t i = 0; i < kNamedKeywordCount; ++i) {
      if (keyword_spelling(static_cast<KeywordKind>(i)) == word) return static_cast<KeywordKind>(i);
    }
    return KeywordKind::Unknown;
  };
  std::vector<std::string> words;
  for (int a = 0; a < 256; ++a) {
    words.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) words.push_back(std::string{static_cast<char>(a), static_cast<char>(b)});
  }
  std::mt19937 rng(7);
  static constexpr char kAlphabet[] = "\0BCDEFIJKMPQRSTWXdefgiklmnqrsvwy*\"'";
  // The explicit length keeps the leading NUL; built from the pointer alone, the alphabet would be
  // empty and the remainder below would divide by zero.
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  for (int k = 0; k < 200000; ++k) {
    std::string w(3 + k % 2, ' ');
    for (char& c : w) c = alphabet[rng() % alphabet.size()];
    words.push_back(w);
  }
  // Adds a NUL behind and before each spelling, since a table that packs bytes without regard to
  // length could take "R" plus a NUL for "R".
  for (std::size_t i = 0; i < kNamedKeywordCount; ++i) {
    const std::string spelling(keyword_spelling(static_cast<KeywordKind>(i)));
    words.push_back(spelling + std::string(1, '\0'));
    words.push_back(std::string(1, '\0') + spelling);
  }
  // Stops at the first mismatch, so a broken table does not print a failure for thousands of
  // words.
  for (const std::string& w : words) ASSERT_EQ(keyword_kind_from_bytes(as_bytes(w)), search(w)) << w;
}

TEST(KeywordTest, LookupNamesAndUnknowns) {
  // The near misses matter most: one byte too many, the last byte changed at equal length, and the
  // wrong case must all give Unknown. Such a keyword still returns its original bytes.
  struct Case {
    std::string_view bytes;
    KeywordKind kind;
    std::string_view name;
  } cases[] = {
      {"T*", KeywordKind::TStar, "TStar"},
      {"t*", KeywordKind::Unknown, "Unknown"},
      {"", KeywordKind::Unknown, "Unknown"},
      {"W", KeywordKind::WClip, "WClip"},
      {"q", KeywordKind::Qq, "Qq"},
      {"d", KeywordKind::D, "D"},
      {"]", KeywordKind::ArrayEnd, "ArrayEnd"},
      {"obj", KeywordKind::Obj, "Obj"},
      {"\"", KeywordKind::DoubleQuote, "DoubleQuote"},
      {"begincodespacerange", KeywordKind::BeginCodeSpaceRange, "BeginCodeSpaceRange"},
      {"begincodespacerangex", KeywordKind::Unknown, "Unknown"},
      {"begincodespacerangf", KeywordKind::Unknown, "Unknown"},
      {"beginnotdefrange", KeywordKind::BeginNotDefRange, "BeginNotDefRange"},
      {"endnotdefchar", KeywordKind::EndNotDefChar, "EndNotDefChar"},
      {"string", KeywordKind::PsString, "PsString"},
      {"setglobal", KeywordKind::SetGlobal, "SetGlobal"},
      {"FontDirectory", KeywordKind::FontDirectory, "FontDirectory"},
      {"fontdirectory", KeywordKind::Unknown, "Unknown"},
  };
  for (const auto& c : cases) {
    Keyword k = Keyword::from_bytes(as_bytes(c.bytes));
    EXPECT_EQ(k.kind(), c.kind) << c.bytes;
    EXPECT_EQ(k.kind_name(), c.name) << c.bytes;
    EXPECT_EQ(as_chars(k.as_bytes()), c.bytes);
  }
  EXPECT_EQ(as_chars(Keyword::unknown(B("xyz")).as_bytes()), "xyz");
  // Pins the numeric value, so adding or removing a kind ahead of this one fails here.
  EXPECT_EQ(static_cast<int>(KeywordKind::SetGlobal), 159);
  EXPECT_EQ(Keyword(Keyword::R), Keyword::from_bytes(as_bytes("R")));
  // Both have kind Unknown, so equality must also look at the bytes.
  EXPECT_NE(Keyword::unknown(B("a")), Keyword::unknown(B("b")));
}

TEST(NameFromBytesTest, BytesBecomeLatin1Characters) {
  EXPECT_EQ(name_from_bytes(as_bytes("plain")), "plain");
  // Bytes from 0x80 up take two bytes in UTF-8: 0x80 becomes C2 80 and 0xFF becomes C3 BF. Five
  // input bytes thus give seven, and the explicit length keeps the embedded NUL.
  EXPECT_EQ(name_from_bytes(Bytes{0x41, 0x00, 0x7F, 0x80, 0xFF}), std::string("A\0\x7F\xC2\x80\xC3\xBF", 7));
  EXPECT_EQ(name_from_bytes({}), "");
}

// ---------------------------------------------------------------------------

namespace {

// Returns the objects read before the end or the first error. Callers that expect an error pass a
// place to store it; without one, an error fails the test.
std::vector<PositionedToken> objects_of(std::string_view input, PdfError* error = nullptr) {
  auto p = PSStackParser::from_bytes(as_bytes(input));
  std::vector<PositionedToken> out;
  for (int guard = 0; guard < 10000; ++guard) {
    auto t = p.next_object();
    if (!t) {
      if (error) {
        *error = t.error();
      } else {
        ADD_FAILURE() << t.error().message();
      }
      break;
    }
    if (!*t) break;
    out.push_back(std::move(**t));
  }
  return out;
}

PSToken dict(std::vector<PSDictEntry> entries) { return PSToken(PSDict::from_entries(std::move(entries))); }

}  // namespace

TEST(PSStackParserTest, AssemblesTopLevelObjects) {
  // A container carries the offset of its opening bracket, and braces build an array just as
  // square brackets do. Closers that match nothing open are ignored, and the top-level keyword def
  // yields no object. In a dictionary, items that are not names are skipped where a key is due: in
  // "<< 1 /a /b (s) >>" the 1 and (s) drop out and /a takes /b as its value.
  struct Case {
    std::string input;
    std::vector<PositionedToken> expected;
  } cases[] = {
      {"/a 1 [2 3] << /k /v 7 /x >> { 4 } def",
       {{0, lit("a")},
        {3, PSToken(1)},
        {5, PSToken(PSArray{PSToken(2), PSToken(3)})},
        {11, dict({{"k", lit("v")}})},
        {28, PSToken(PSArray{PSToken(4)})}}},
      {"[1 >> 2]", {{0, PSToken(PSArray{PSToken(1), PSToken(2)})}}},
      {"] } >> 5", {{7, PSToken(5)}}},
      {"<< /a 1 /a 2 /b [ /c << >> ] >>",
       {{0, dict({{"a", PSToken(2)}, {"b", PSToken(PSArray{lit("c"), dict({})})}})}}},
      {"<< 1 /a /b (s) >>", {{0, dict({{"a", lit("b")}})}}},
      {"[ [ 1 ] [ ] ]", {{0, PSToken(PSArray{PSToken(PSArray{PSToken(1)}), PSToken(PSArray{})})}}},
      {"1 [ 2 3", {{0, PSToken(1)}}},  // the open array is lost at the end
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(objects_of(c.input), c.expected) << c.input;
  }
}

TEST(PSStackParserTest, BoundsNestingAndPassesErrorsOn) {
  PdfError err = PdfError::unexpected_eof();
  // Exactly the permitted depth must still produce one complete object.
  std::string deep(kMaxNestingDepth, '[');
  deep += "1" + std::string(kMaxNestingDepth, ']');
  auto ok = objects_of(deep);
  ASSERT_EQ(ok.size(), 1u);

  std::string too_deep(kMaxNestingDepth + 1, '{');
  auto none = objects_of(too_deep, &err);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(err.kind(), ErrorKind::TokenError);
  // Openers at offsets 0 to kMaxNestingDepth - 1 are accepted, so the first one refused sits at
  // offset kMaxNestingDepth.
  EXPECT_EQ(err.number(), kMaxNestingDepth);
  EXPECT_EQ(err.text(), "nesting too deep");

  // A huge run of openers is refused without building anything deep, and
  // reading on after the error terminates.
  auto p = PSStackParser::from_bytes(as_bytes(std::string(200000, '[')));
  // The input string was a temporary and is gone by now, so the loop depends on from_bytes having
  // made its own copy.
  std::size_t errors = 0;
  for (auto t = p.next_object(); !t || *t; t = p.next_object()) ++errors;
  // With no closers, no object is ever completed: the accepted openers stay open and each later
  // one gives exactly one error.
  EXPECT_EQ(errors, 200000 - kMaxNestingDepth);

  auto bad = objects_of("1 (open", &err);
  // The 1 ahead of the unterminated string is still delivered before the error is reported.
  EXPECT_EQ(bad.size(), 1u);
  EXPECT_EQ(err.kind(), ErrorKind::UnexpectedEof);
}
