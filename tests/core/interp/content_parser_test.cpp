// The segmented content lexer and the content parser: golden tables of
// token sequences, the restart compared with the literal reference, and the
// bounds that keep hostile content linear.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "interp/content_parser.hpp"
#include "interp/content_reference.hpp"
#include "model/limits.hpp"

using namespace marlven;
using marlven::testing::drain;
using marlven::testing::LiteralContentParser;
using marlven::testing::operations_differ;
using marlven::testing::same_token;
using marlven::testing::views;

namespace {

// Turns bytes into text that a failure message and the expected strings can hold. Printable ASCII
// stays as it is, and other bytes become \xHH with upper-case digits. The backslash is escaped
// too, as \x5C, so a backslash in the output begins an escape. Blanks and parens are left alone.
std::string show_bytes(ByteView b) {
  std::string s;
  for (std::uint8_t c : b) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      s.push_back(static_cast<char>(c));
    } else {
      // An escape is four characters and the terminating NUL, so eight bytes are enough.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      s += buf;
    }
  }
  return s;
}

// Writes a token so that tokens of different kinds rarely look alike: reals carry an "r" (the
// input 5. shows as r5, the input 5 as 5), names a slash, strings parens. Arrays and dictionaries
// recurse. A name is written raw, not through show_bytes, which is why the expected names hold
// UTF-8 bytes.
std::string show(const PSToken& t) {
  switch (t.kind()) {
    case PSToken::Kind::Int:
      return std::to_string(*t.if_int());
    case PSToken::Kind::Real: {
      char buf[40];
      // Seventeen significant digits tell apart any two finite doubles, so equal text means an
      // equal value. It also shows the nearest double rather than the decimal typed: .3 comes out
      // as r0.29999999999999999.
      std::snprintf(buf, sizeof buf, "r%.17g", *t.if_real());
      return buf;
    }
    case PSToken::Kind::Bool:
      return *t.if_bool() ? "true" : "false";
    case PSToken::Kind::Literal:
      return "/" + t.if_literal()->name();
    case PSToken::Kind::Keyword: {
      ByteView b = t.if_keyword()->as_bytes();
      // A stray ')' reads as a keyword without bytes. Two quotes make it visible in the joined
      // output, where an empty item would look like a doubled blank.
      return b.empty() ? "''" : show_bytes(b);
    }
    case PSToken::Kind::String:
      return "(" + show_bytes(*t.if_string()) + ")";
    case PSToken::Kind::Array: {
      std::string s = "[";
      // The string starts as the bracket alone, so a size above 1 means an element was already
      // written and a blank is due. The dictionary below does the same with its two opening
      // characters.
      for (const auto& x : *t.if_array()) s += (s.size() > 1 ? " " : "") + show(x);
      return s + "]";
    }
    case PSToken::Kind::Dict: {
      std::string s = "<<";
      // Entries come in the order the dictionary iterates, not the order of the content. The
      // inline image table relies on this: /W /H /F /DP in the input is expected as /DP /F /H /W.
      for (const auto& e : *t.if_dict()) s += (s.size() > 2 ? " /" : "/") + e.first + " " + show(e.second);
      return s + ">>";
    }
  }
  return "?";
}

// Marks what the parser made of a token: operators get "op:", inline images "II" with their
// dictionary and data, operands nothing. A word held inside an array is an operand's element, so
// "[q Q] x" shows as "[q Q] op:x".
std::string show(const PositionedContentToken& t, bool with_pos) {
  std::string s;
  if (auto* o = t.token.if_operand()) s = show(*o);
  if (auto* k = t.token.if_keyword()) s = "op:" + (k->as_bytes().empty() ? "''" : show_bytes(k->as_bytes()));
  if (auto* i = t.token.if_inline_image()) s = "II" + show(PSToken(i->dict)) + "(" + show_bytes(i->data) + ")";
  if (with_pos) s += "@" + std::to_string(t.pos);
  return s;
}

// Reads with next_token until the end or the first error and joins the tokens with blanks. It does
// not restart after an error as the parser does, so an error is the last item: "!eof" for content
// that ends inside a token, otherwise the message and its number, as in "!invalid number@2".
std::string lex_all(const std::vector<std::string>& parts, bool with_pos = false) {
  SegmentedContentLexer lexer(views(parts));
  std::string out;
  // A stray ')' gives an empty word without moving the lexer, so a loop that waits for the end
  // could run on for ever. After 1000 tokens it stops, and the comparison fails instead of
  // hanging.
  for (int guard = 0; guard < 1000; ++guard) {
    auto t = lexer.next_token();
    std::string item;
    if (!t) {
      item = t.error().kind() == ErrorKind::UnexpectedEof
                 ? "!eof"
                 : "!" + t.error().text() + "@" + std::to_string(t.error().number());
    } else if (!*t) {
      break;
    } else {
      // Positions count bytes over all the streams joined: "1", "2 m" gives 12@0 and m@3, though
      // the m is at offset 2 of its own stream.
      item = show((*t)->token) + (with_pos ? "@" + std::to_string((*t)->pos) : "");
    }
    out += (out.empty() ? "" : " ") + item;
    if (!t) break;
  }
  return out;
}

// Shows what the whole parser yields. Errors have no item here, because the parser restarts after
// them by itself. What it drops is simply absent from the text.
std::string parse_all(const std::vector<std::string>& parts, bool with_pos = false) {
  PDFContentParser parser(views(parts));
  std::string out;
  for (auto& t : drain(parser)) out += (out.empty() ? "" : " ") + show(t, with_pos);
  return out;
}

// One row of a table. Each string of the input is a content stream of its own, so the commas in a
// row place the stream boundaries. Positions are compared if with_pos is set.
struct Case {
  std::vector<std::string> input;
  std::string expected;
  bool with_pos = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// The brackets show where the input was split, which the joined bytes alone would not tell.
void PrintTo(const Case& c, std::ostream* os) {
  for (const auto& s : c.input) *os << "[" << show_bytes(as_bytes(s)) << "]";
}

// ---------------------------------------------------------------- lexer

class LexerTable : public ::testing::TestWithParam<Case> {};

TEST_P(LexerTable, Tokens) {
  const Case& c = GetParam();
  EXPECT_EQ(lex_all(c.input, c.with_pos), c.expected);
}

// Numbers, strings, names and comments run on over a boundary, so "12 3" and "4 m" read as 12 34
// m. Words depend on what they would become: "d" and "0 0" give d0, a known operator, while "d"
// and "0.5 0" stay apart. An unknown word such as abc joins the 12 after it. Empty streams change
// nothing.
INSTANTIATE_TEST_SUITE_P(
    SegmentBoundaries, LexerTable,
    ::testing::Values(
        Case{{"12 3", "4 m"}, "12 34 m"}, Case{{"BT /F1 12 T", "f"}, "BT /F1 12 Tf"},
        Case{{"Q", "1 0 0 1 0 0 cm"}, "Q 1 0 0 1 0 0 cm"}, Case{{"abc", "12"}, "abc12"}, Case{{"d", "0 0"}, "d0 0"},
        Case{{"d", "1"}, "d1"}, Case{{"true", "1"}, "true 1"}, Case{{"Tj", "(x)"}, "Tj (x)"}, Case{{"T", "*"}, "T*"},
        // A known word ends at the boundary unless it runs on
        // into a known word.
        Case{{"BT (a) Tj", "BT (b) Tj ET"}, "BT (a) Tj BT (b) Tj ET"}, Case{{"Q", "q"}, "Q q"}, Case{{"B", "T"}, "BT"},
        Case{{"E", "T"}, "ET"}, Case{{"f", "*"}, "f*"}, Case{{"d", "0.5 0"}, "d r0.5 0"}, Case{{"S", "BT"}, "S BT"},
        Case{{"false", "q"}, "false q"}, Case{{"", "1", "", "2 m", ""}, "12@0 m@3", true}, Case{{"", ""}, ""},
        Case{{"%abcdefg\n5"}, "5@9", true}, Case{{"%com", "ment", "\n5"}, "5@9", true}, Case{{"(a", "b)"}, "(ab)"},
        Case{{"(a\\", "101)"}, "(aA)"}, Case{{"<4", "1>"}, "(A)"}, Case{{"/A#", "42"}, "/AB"},
        Case{{"3.14159", "265358979323846"}, "r3.1415926535897931"}, Case{{"BI ID ab E", "I Q"}, "BI ID ab EI Q"}));

// An octal escape keeps its low eight bits: \400 is 256 and gives byte 0. An odd last hex digit is
// padded with a zero, so <123> is the bytes 12 30, shown as \x12 and the character 0. A byte that
// is no hex digit ends the string, and reading goes on from that byte, which is why <12Z> leaves Z
// and > behind.
INSTANTIATE_TEST_SUITE_P(Strings, LexerTable,
                         ::testing::Values(Case{{"(a\\\nb)"}, "(ab)"}, Case{{"(a\\\r\nb)"}, "(ab)"},
                                           Case{{"(\\101\\7)"}, "(A\\x07)"}, Case{{"(\\400)"}, "(\\x00)"},
                                           Case{{"(a(b)c)"}, "(a(b)c)"}, Case{{"(\\q)"}, "(q)"},
                                           Case{{"(\\(\\))"}, "(())"},
                                           Case{{"(\\n\\r\\t\\b\\f)"}, "(\\x0A\\x0D\\x09\\x08\\x0C)"},
                                           Case{{"(a(b)"}, "!eof"}, Case{{"(a\\"}, "!eof"},
                                           Case{{"<48 65 6C6C 6F>"}, "(Hello)"}, Case{{"<123>"}, "(\\x120)"},
                                           Case{{"<12Z>"}, "(\\x12) Z >"}, Case{{"<>"}, "()"}, Case{{"<12"}, "!eof"}));

// A # with two hex digits is one byte; with fewer, the # goes and the digit stays, so "/A#4 " is
// A4. The decoded bytes are then read as UTF-8: c3 a9 is valid and kept, while a lone e9 is not
// and becomes U+FFFD, the bytes EF BF BD.
INSTANTIATE_TEST_SUITE_P(NamesAndWords, LexerTable,
                         ::testing::Values(Case{{"/A#42"}, "/AB"}, Case{{"/A#4 "}, "/A4"}, Case{{"/a/b"}, "/a /b"},
                                           Case{{"/ "}, "/"}, Case{{"/Caf#c3#a9"}, "/Caf\xC3\xA9"},
                                           Case{{"/F#e9x"}, "/F\xEF\xBF\xBDx"},
                                           Case{{"true false null"}, "true false null"}, Case{{">"}, ">"},
                                           Case{{"<< >> [ ] { }"}, "<< >> [ ] { }"},
                                           Case{{"f* T* ' \""}, "f* T* ' \""}));

// A sign or a period alone is a word, but a sign followed by a bare period is an error, reported
// at the offset of the sign. A second period starts a new number, so 1.2.3 is 1.2 and .3. The 64
// bits are signed: -9223372036854775808 is still an integer, and one further down is a real.
INSTANTIATE_TEST_SUITE_P(
    Numbers, LexerTable,
    ::testing::Values(Case{{"+5"}, "5"}, Case{{"-.5"}, "r-0.5"}, Case{{"5."}, "r5"}, Case{{".5"}, "r0.5"},
                      Case{{"--5"}, "--5"}, Case{{"+"}, "+"}, Case{{"."}, "."}, Case{{"-."}, "!invalid number@0"},
                      Case{{"  +."}, "!invalid number@2"},
                      // Integers past 64 bits read as reals, never wrapped.
                      Case{{"9223372036854775807 -9223372036854775808"}, "9223372036854775807 -9223372036854775808"},
                      Case{{"9223372036854775808"}, "r9.2233720368547758e+18"},
                      Case{{"-9223372036854775809"}, "r-9.2233720368547758e+18"},
                      Case{{"18446744073709551615"}, "r1.8446744073709552e+19"},
                      Case{{"1844674407", "3709551616 m"}, "r1.8446744073709552e+19 m"},
                      Case{{"+00000000000000000000000042"}, "42"}, Case{{"1" + std::string(400, '0')}, "rinf"},
                      Case{{"3.14159265358979323846"}, "r3.1415926535897931"},
                      Case{{"0.1234567890123456789"}, "r0.12345678901234568"},
                      Case{{"123456789012345678901234.5"}, "r1.2345678901234569e+23"}, Case{{"5abc"}, "5 abc"},
                      Case{{"1.2.3"}, "r1.2 r0.29999999999999999"}));

// Reals read like the object tokenizer's up to 18 digits and correctly
// rounded beyond.
TEST(ContentLexer, RealsMatchObjectTokenizer) {
  // The fixed seed makes each run read the same numbers, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    std::string text = std::to_string(rng() % 100000) + "." + std::to_string(rng());
    // Each rng() has up to ten digits, so the fraction grows to as many as thirty, and a third of
    // the texts reach the rounding of long reals.
    if (i % 3 == 0) text += std::to_string(rng()) + std::to_string(rng());
    PSBaseParser object(as_bytes(text));
    auto a = object.next_token();
    // The cut moves from 0 to 6 bytes, so it falls before the number, inside the integer part,
    // around the period or in the fraction, depending on how long the integer part is.
    const std::vector<std::string> parts = {text.substr(0, i % 7), text.substr(i % 7)};
    SegmentedContentLexer lexer(views(parts));
    auto b = lexer.next_token();
    ASSERT_TRUE(a && *a && b && *b) << text;
    // The comparison is exact, without a tolerance. Each text has a period, so both tokens are
    // reals and the pointers are not null.
    EXPECT_EQ(*(*a)->token.if_real(), *(*b)->token.if_real()) << text;
  }
}

// Short numbers, the bulk of content: every form up to 18 digits on each
// side of the period, signed or not, with or without an integer part, reads
// in both readers as the plain int + frac / 10^digits (negated after), bit
// for bit (-0.0 included).
TEST(ContentLexer, ShortNumbersReadAsTheirPlainDecimalValue) {
  // Powers of ten up to 1e22 are exact in a double, so the division by one of these rounds once
  // and the table adds no error of its own.
  static constexpr double kPowers[19] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                         1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  std::mt19937_64 rng(56);
  // Makes a digit string of the given length, leading zeros included. An empty one stands for a
  // missing integer or fraction part.
  auto digits = [&](std::size_t count, bool zeros) {
    std::string d;
    for (std::size_t k = 0; k < count; ++k) d.push_back(static_cast<char>('0' + (zeros ? 0 : rng() % 10)));
    if (!zeros && count > 0 && rng() % 4 == 0) d.back() = '9';
    return d;
  };
  for (const char* sign : {"", "+", "-"}) {
    // Eighteen digits stay below 2^63, so std::stoull and the casts to a signed 64-bit integer
    // further down cannot overflow.
    for (std::size_t int_digits = 0; int_digits <= 18; ++int_digits) {
      for (std::size_t frac_digits = 0; frac_digits <= 18; ++frac_digits) {
        for (int round = 0; round < 24; ++round) {
          const bool zeros = round == 0;  // 0.000, -0.0, 000
          const std::string ip_text = digits(int_digits, zeros);
          const std::string fp_text = digits(frac_digits, zeros);
          // A number without fraction digits gets its period in odd rounds, so both 12 (an
          // integer) and 12. (a real) are tried. Without integer digits the period is required.
          const bool period = frac_digits > 0 || int_digits == 0 || round % 2 == 1;
          if (!period && int_digits == 0) continue;
          if (int_digits == 0 && frac_digits == 0) continue;  // "invalid number"
          const std::string text = sign + ip_text + (period ? "." : "") + fp_text;
          const std::uint64_t ip = ip_text.empty() ? 0 : std::stoull(ip_text);
          const std::uint64_t fp = fp_text.empty() ? 0 : std::stoull(fp_text);
          const bool negative = sign[0] == '-';
          // The blank ends the number before the stream ends. Touching the boundary, the number
          // would be one that read_token has to leave to next_token.
          const std::string content = text + " ";
          const std::vector<std::string> parts = {content};
          SegmentedContentLexer fast(views(parts));
          SegmentedContentLexer slow(views(parts));
          std::optional<PositionedToken> x;
          ASSERT_EQ(fast.read_token(x), SegmentedContentLexer::ReadStatus::Token) << text;
          auto y = slow.next_token();
          ASSERT_TRUE(y && *y) << text;
          // Both readers are held to the computed value and not just to each other, so an error
          // they share shows up too.
          for (const PSToken* t : {&x->token, &(*y)->token}) {
            if (!period) {
              ASSERT_TRUE(t->if_int()) << text;
              EXPECT_EQ(*t->if_int(), negative ? -static_cast<std::int64_t>(ip) : static_cast<std::int64_t>(ip))
                  << text;
              continue;
            }
            // For 12.50 this is 12 + 50 / 100. Parts above 2^53 round in their casts, so the
            // wanted value is the result of these very steps and may differ in the last bit from
            // the nearest double to the decimal.
            const double plain = static_cast<double>(ip) + static_cast<double>(fp) / kPowers[frac_digits];
            // Negating last is what gives -0.0 for "-0.0". Putting the sign on the integer part
            // first would give -0.0 + 0.0, which is +0.0.
            const double want = negative ? -plain : plain;
            ASSERT_TRUE(t->if_real()) << text;
            const double got = *t->if_real();
            // The bytes are compared because == holds 0.0 and -0.0 equal and would hide a lost
            // sign.
            EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << text << " read " << got << " want " << want;
          }
        }
      }
    }
  }
}

// The parser's reader of tokens inside one stream gives exactly
// next_token's tokens, positions, errors and work, wherever the content is
// split: at a boundary it must leave the token to next_token.
TEST(ContentLexer, ReadTokenMatchesNextToken) {
  // The pieces are joined without separators, so they also form longer tokens: "/Na" and "12" make
  // one name, "T" and "*" one operator. Open pieces such as "(\", "<4" and "%" swallow what
  // follows them or fail at the end of the content.
  static const char* const kPieces[] = {"12",
                                        "-3",
                                        "+.5",
                                        ".25",
                                        "-.",
                                        "4.",
                                        "1234567890123456789012",
                                        "9223372036854775808",
                                        "-9223372036854775808",
                                        "000000000000000000000007",
                                        "0.5",
                                        "3.14159265358979323846",
                                        " ",
                                        "\n",
                                        "\r\n",
                                        "%c\n",
                                        "%",
                                        "/Na",
                                        "/A#42",
                                        "/Caf#c3#a9",
                                        "/\xC3\xA9",
                                        "/",
                                        "(ab)",
                                        "(a\\101b)",
                                        "(\\7x)",
                                        "(\\12)",
                                        "(a\\\r\nb)",
                                        "(a(b)c)",
                                        "(\\",
                                        ")",
                                        "(",
                                        "\\",
                                        "<41 42>",
                                        "<4",
                                        "<<",
                                        ">>",
                                        ">",
                                        "[",
                                        "]",
                                        "{",
                                        "}",
                                        "Tf",
                                        "d",
                                        "0",
                                        "1",
                                        "true",
                                        "false",
                                        "T",
                                        "*",
                                        "#",
                                        "\x80",
                                        "\r"};
  std::mt19937 rng(2024);
  for (int round = 0; round < 1000; ++round) {
    std::string content;
    const int len = 1 + static_cast<int>(rng() % 16);
    for (int i = 0; i < len; ++i) content += kPieces[rng() % std::size(kPieces)];
    // Each content is tried with a boundary at every offset. The first and last cuts leave one
    // stream empty, which gives the same content in one piece.
    for (std::size_t cut = 0; cut <= content.size(); ++cut) {
      const std::vector<std::string> parts = {content.substr(0, cut), content.substr(cut)};
      SegmentedContentLexer fast(views(parts));
      SegmentedContentLexer slow(views(parts));
      // The offset where the current read began. It is passed to next_restart after an error and
      // decides below whether a token moved the lexer at all.
      std::size_t from = 0;
      for (int guard = 0; guard < 1000; ++guard) {
        std::optional<PositionedToken> x;
        const auto status = fast.read_token(x);
        auto y = slow.next_token();
        auto where = [&] { return show_bytes(as_bytes(content)) + " cut " + std::to_string(cut); };
        if (!y) {
          // After an error, both lexers must agree on where the failed token began and where
          // reading resumes. They are then set to that same place, so the comparison goes on past
          // the error instead of ending there.
          ASSERT_EQ(status, SegmentedContentLexer::ReadStatus::Error) << where();
          ASSERT_EQ(fast.token_start(), slow.token_start()) << where();
          const std::size_t restart = slow.next_restart(from);
          ASSERT_EQ(fast.next_restart(from), restart) << where();
          from = restart;
          fast.set_pos(from);
          slow.set_pos(from);
          continue;
        }
        if (!*y) {
          ASSERT_EQ(status, SegmentedContentLexer::ReadStatus::End) << where();
          break;
        }
        ASSERT_EQ(status, SegmentedContentLexer::ReadStatus::Token) << where();
        ASSERT_TRUE(x && *x == **y) << where() << " at " << (**y).pos;
        ASSERT_EQ(fast.tell(), slow.tell()) << where();
        // The work counts must match as well, since the linear-cost tests below judge the parser
        // by bytes_read.
        ASSERT_EQ(fast.bytes_read(), slow.bytes_read()) << where();
        // As the parser does: the empty word of a stray ')' consumes nothing.
        from = fast.tell() > from ? fast.tell() : from + 1;
        fast.set_pos(from);
        slow.set_pos(from);
      }
    }
  }
}

// ---------------------------------------------------------------- parser

class ParserTable : public ::testing::TestWithParam<Case> {};

TEST_P(ParserTable, Tokens) {
  const Case& c = GetParam();
  // The same expected text is held against the parser and then against the literal reference, so a
  // wrong row in a table cannot pass by matching one of them.
  EXPECT_EQ(parse_all(c.input, c.with_pos), c.expected);
  // The reference restart gives the same.
  LiteralContentParser ref(views(c.input));
  std::string out;
  for (auto& t : drain(ref)) out += (out.empty() ? "" : " ") + show(t, c.with_pos);
  EXPECT_EQ(out, c.expected);
}

// A container has the position of its opener. A closer without an opener is ignored, and one of
// the wrong kind drops the open container with its content: "[1 2 >> 3 m" leaves 3 m. Braces read
// as arrays. In a dictionary, a key without a value and a value without a name are skipped, and
// the later of two equal keys wins.
INSTANTIATE_TEST_SUITE_P(
    Containers, ParserTable,
    ::testing::Values(Case{{"1 2 [3 4] re"}, "1@0 2@2 [3 4]@4 op:re@10", true}, Case{{"] 5 m"}, "5 op:m"},
                      Case{{"[1 2 >> 3 m"}, "3 op:m"}, Case{{"[1 2"}, ""}, Case{{"{1 2} 3 m"}, "[1 2] 3 op:m"},
                      Case{{"[/a [1 2] << /k 3 >>] x"}, "[/a [1 2] <</k 3>>]@0 op:x@22", true},
                      Case{{"<< /A 1 /B >> x"}, "<</A 1>> op:x"}, Case{{"<< 1 /A 2 >> x"}, "<</A 2>> op:x"},
                      Case{{"<< /A 1 /A 2 >> x"}, "<</A 2>> op:x"}, Case{{"[q Q] x"}, "[q Q] op:x"}));

// Operands without an operator still come out at the end, and null is an operator. In "q ) Q" the
// ')' counts twice: the read from offset 1 skips the blank and stops at 2, which is progress, so 2
// is read again. That read moves nothing, and the parser steps to 3. In "q)" the read already
// starts at the ')', so one empty word comes out.
INSTANTIATE_TEST_SUITE_P(Operators, ParserTable,
                         ::testing::Values(Case{{"1 null"}, "1 op:null"}, Case{{"5 6"}, "5 6"},
                                           Case{{"ID 1"}, "op:ID 1"}, Case{{"EI q"}, "op:q"}, Case{{")"}, "op:''"},
                                           Case{{"q)"}, "op:q op:''"}, Case{{"q )"}, "op:q op:'' op:''"},
                                           Case{{"q ) Q"}, "op:q@0 op:''@2 op:''@2 op:Q@4", true},
                                           Case{{"foo endobj"}, "op:foo op:endobj"},
                                           Case{{"18446744073709551615 -9223372036854775808 cm"},
                                                "r1.8446744073709552e+19 -9223372036854775808 op:cm"}));

// An unclosed string gives up its opener, and what follows is read as ordinary content: "(a(b)"
// becomes the word a and the string (b). A backslash has no meaning outside a string, so in "(x\(y
// z" it joins the word x, and the paren after it opens a string that fails in turn.
INSTANTIATE_TEST_SUITE_P(Restarts, ParserTable,
                         ::testing::Values(Case{{"(abc"}, "op:abc"}, Case{{"(a(b)"}, "op:a (b)"},
                                           Case{{"q %note\n(x"}, "op:q@0 op:x@9", true}, Case{{"-."}, "op:."},
                                           Case{{"((("}, ""}, Case{{"( (a) ("}, "(a)"},
                                           Case{{"q % a b\n  % c\n <12"}, "op:q 12"}, Case{{"(x\\(y) z"}, "(x(y) op:z"},
                                           Case{{"(x\\(y z"}, "op:x\\x5C op:y op:z"}, Case{{"% (\n("}, ""},
                                           // Comment text never becomes tokens, whatever fails after it.
                                           Case{{"q %(a) Tj\r\n(b"}, "op:q@0 op:b@12", true},
                                           Case{{"%(%(%(\n(1 m"}, "1 op:m"}));

// The image has the position of ID, and operands waiting before BI are gone. EI counts if a blank
// or the end follows, so aEIb is data. One line end before EI is removed, but a blank is kept, as
// is the first of two newlines. With /A85 first in the filters, the data stops before ~>. Without
// an ID, the entries come out as operands.
INSTANTIATE_TEST_SUITE_P(
    InlineImages, ParserTable,
    ::testing::Values(Case{{"1 2 BI /W 4 /H 4 /F [/A85 /LZW] /DP << /K -1 >> ID\nabc~>\nEI Q"},
                           "II<</DP <</K -1>> /F [/A85 /LZW] /H 4 /W 4>>(abc)@48 op:Q@60",
                           true},
                      Case{{"BI /W 1 ID xyEI Q"}, "II<</W 1>>(xy) op:Q"}, Case{{"BI ID ab EI Q"}, "II<<>>(ab ) op:Q"},
                      Case{{"BI ID aEIb EI "}, "II<<>>(aEIb )"}, Case{{"BI ID xyz\r\nEI"}, "II<<>>(xyz)"},
                      Case{{"BI ID xyz\n\nEI"}, "II<<>>(xyz\\x0A)"},
                      Case{{std::string("BI ID \0\0\nEI", 11)}, "II<<>>(\\x00\\x00)"},
                      Case{{"BI /F /AHx ID \n 4142> EI Q"}, "II<</F /AHx>>(4142> ) op:Q"},
                      Case{{"BI /W 1 ", "ID ab E", "I Q"}, "II<</W 1>>(ab ) op:Q"}, Case{{"BI /W 1 Q 2"}, "/W 1 Q 2"},
                      Case{{"BI /W [1 ID x EI ] Q"}, "II<<>>(x ) [1] op:Q"}));

// The bytes of an all-black 8x8 grey image are NULs, whitespace to the
// lexer: every one of them is data.
TEST(ContentParser, InlineImageKeepsWhitespaceData) {
  // 8 x 8 pixels of one 8-bit component are 64 bytes. The newline after ID and the one before EI
  // separate and are not counted.
  const std::string data(64, '\0');
  const std::string content = "BI /W 8 /H 8 /CS /G /BPC 8 ID\n" + data + "\nEI Q";
  const std::vector<std::string> parts = {content};
  PDFContentParser parser(views(parts));
  auto t = parser.next();
  ASSERT_TRUE(t && t->if_inline_image());
  EXPECT_EQ(t->if_inline_image()->data.size(), 64u);
  // The data is a view of the stream, not a copy.
  EXPECT_EQ(t->if_inline_image()->data.data(),
            reinterpret_cast<const std::uint8_t*>(parts[0].data()) + content.find("ID") + 3);
}

// ---------------------------------------------------------------- limits

TEST(ContentParser, KeepsNewestOperands) {
  // The operands are the numbers 0 to 999 in order, so the value of the first survivor equals the
  // number dropped before it. The extra token in the count is the operator.
  std::string content;
  for (int i = 0; i < 1000; ++i) content += std::to_string(i) + " ";
  content += "SC";
  const std::vector<std::string> parts = {content};
  PDFContentParser parser(views(parts));
  auto tokens = drain(parser);
  ASSERT_EQ(tokens.size(), kMaxContentOperands + 1);
  EXPECT_EQ(*tokens.front().token.if_operand()->if_int(), static_cast<std::int64_t>(1000 - kMaxContentOperands));
  EXPECT_EQ(parser.stats().operands_dropped, 1000 - kMaxContentOperands);
}

// Five levels more than allowed are opened around a 5. The four tokens left are 1, the outermost
// container, 2 and m, which shows that the closers of the dropped levels are still paired off and
// the content after them reads normally.
TEST(ContentParser, OverDeepContainerIsDropped) {
  const std::size_t depth = kMaxNestingDepth + 5;
  for (const char* open_close : {"[]", "{}", "<>"}) {
    // "<>" stands for the two-character brackets of a dictionary. The other pairs use one
    // character each.
    std::string o = open_close[0] == '<' ? "<<" : std::string(1, open_close[0]);
    std::string c = open_close[0] == '<' ? ">>" : std::string(1, open_close[1]);
    std::string content = "1 ";
    for (std::size_t i = 0; i < depth; ++i) content += o + " ";
    content += "5 ";
    for (std::size_t i = 0; i < depth; ++i) content += c + " ";
    content += "2 m";
    // The outermost container closes with the over-deep ones inside dropped.
    const std::vector<std::string> parts = {content};
    PDFContentParser parser(views(parts));
    auto tokens = drain(parser);
    ASSERT_EQ(tokens.size(), 4u) << o;
    EXPECT_EQ(show(tokens[3], false), "op:m");
    // Five openers are too deep, yet the count is 2: the openers below the first dropped one do
    // not add to it.
    EXPECT_EQ(parser.stats().values_dropped, 2u) << o;  // the 513th opener and the 5
  }
}

// The limit applies to values waiting in open containers, not to the nesting depth. Past it,
// further elements are dropped, while the array itself still closes and is delivered, shortened.
TEST(ContentParser, HeldValuesAreBounded) {
  std::string content = "[";
  content.reserve(kMaxContentHeldValues * 2 + 100);
  for (std::size_t i = 0; i < kMaxContentHeldValues + 10; ++i) content += "1 ";
  content += "[2] ] x";
  const std::vector<std::string> parts = {content};
  PDFContentParser parser(views(parts));
  auto tokens = drain(parser);
  ASSERT_EQ(tokens.size(), 2u);
  // The opener of the array takes one of the held places, so one number fewer than the limit fits.
  // Of the limit + 10 numbers, that leaves 11 out.
  EXPECT_EQ(tokens[0].token.if_operand()->if_array()->size(), kMaxContentHeldValues - 1);
  // Eleven numbers, then the inner array opened and its 2.
  EXPECT_EQ(parser.stats().values_dropped, 13u);
}

// ---------------------------------------------------------------- restart cost

// Hostile restarts cost work linear in the content, counted in bytes the
// lexer examined; the literal reference would read about n^2 / 2.
TEST(ContentParser, RestartsAreLinear) {
  // With 50000 bytes, n^2 / 2 is 1.25 billion reads, while the bound below allows about 600000 for
  // an input of this length. The gap is wide enough that the test needs no timing.
  const std::size_t n = 50000;
  const std::vector<std::string> inputs = {
      std::string(n, '('),               // nested unclosed strings
      "q" + std::string(n, ' ') + "(",   // blanks before an unclosed string
      "q" + std::string(n, ' ') + "-.",  // blanks before an invalid number
      [&] {                              // comment text before an unclosed string
        std::string s;
        // The line is eight bytes long, so n / 8 of them make n bytes of comments and blanks.
        for (std::size_t i = 0; i < n / 8; ++i) s += "% a b\n  ";
        return s + "(x";
      }(),
      [&] {  // comment text before an unclosed hex string
        std::string s;
        for (std::size_t i = 0; i < n / 8; ++i) s += "%a\n";
        return s + "<" + std::string(n, '1');
      }(),
      [&] {  // a comment full of string openings before an unclosed string
        std::string s = "q ";
        for (std::size_t i = 0; i < n / 2; ++i) s += "%(";
        return s + "\n(";
      }(),
      [&] {  // escaped and plain parens inside an unclosed string
        std::string s;
        // The paren after the backslash is escaped while a string is being read, but opens a
        // string of its own once a restart has passed the opener before it. Both readings have to
        // stay cheap.
        for (std::size_t i = 0; i < n / 4; ++i) s += "(\\((";
        return s;
      }(),
  };
  for (const auto& content : inputs) {
    // The cut in the middle makes the failing tokens and the restarts cross a stream boundary.
    const std::vector<std::string> parts = {content.substr(0, content.size() / 2), content.substr(content.size() / 2)};
    PDFContentParser parser(views(parts));
    auto tokens = drain(parser);
    EXPECT_LT(parser.stats().bytes_read, 12 * content.size()) << content.substr(0, 20);
  }
}

// Comment lines read once each, whatever ends them: every byte the lexer
// examines is counted, so the count bounds the work. With a search for each
// line-end byte over the rest of the stream, each comment read on to the
// end for the byte the lines never use, and the unclosed string at the end
// made every comment be skipped twice: several minutes for these 12 MB.
TEST(ContentParser, CommentLinesAreReadOnce) {
  const std::size_t k = 4'000'000;
  for (const char* line : {"%x\n", "%x\r", "%x\r\n"}) {
    std::string content = "BT ";
    // The longest line is four bytes, and the text around the lines is seven, so the content is
    // built without being reallocated.
    content.reserve(k * 4 + 8);
    for (std::size_t i = 0; i < k; ++i) content += line;
    content += "( ET";
    const std::vector<std::string> parts = {content.substr(0, content.size() / 3), content.substr(content.size() / 3)};
    PDFContentParser parser(views(parts));
    const auto tokens = drain(parser);
    std::string shown;
    for (const auto& t : tokens) shown += (shown.empty() ? "" : " ") + show(t, false);
    EXPECT_EQ(shown, "op:BT op:ET");  // the unclosed string is dropped
    // Each byte once, the failing string and its restart a few times more.
    EXPECT_LT(parser.stats().bytes_read, content.size() + 64) << line;
  }
}

// The restart equals the literal one on content made of the bytes that
// matter to it, split into up to three streams.
TEST(ContentParser, RestartMatchesLiteralReference) {
  static const char* const kPieces[] = {"(",  ")",  "\\", "%",  "\n", " ",   "-.",  "-",   ".",  "<",  ">",
                                        "1",  "a",  "[",  "]",  "<<", ">>",  "{",   "}",   "/n", "BI", "ID",
                                        "EI", "~>", "\r", "5.", "d",  "\\(", "\\)", "(x)", "q ", "#"};
  std::mt19937 rng(12345);
  for (int round = 0; round < 4000; ++round) {
    std::string content;
    const int len = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < len; ++i) content += kPieces[rng() % std::size(kPieces)];
    std::vector<std::string> parts;
    // Two random cuts, put in order, give three streams. Equal cuts or cuts at the ends leave some
    // of them empty.
    std::size_t a = rng() % (content.size() + 1), b = rng() % (content.size() + 1);
    if (a > b) std::swap(a, b);
    parts = {content.substr(0, a), content.substr(a, b - a), content.substr(b)};
    PDFContentParser fast(views(parts));
    LiteralContentParser slow(views(parts));
    auto x = drain(fast);
    auto y = drain(slow);
    // The lengths are compared first and end the test if they differ, since the loop below indexes
    // both lists by the length of one.
    ASSERT_EQ(x.size(), y.size()) << show_bytes(as_bytes(content));
    for (std::size_t i = 0; i < x.size(); ++i) {
      ASSERT_TRUE(same_token(x[i], y[i]))
          << show_bytes(as_bytes(content)) << " at " << i << ": " << show(x[i], true) << " vs " << show(y[i], true);
    }
  }
}

// The interpreter's path (one operation at a time, operands read where they
// wait) gives exactly the token path's operators, operands and inline
// images, operands left at the end excepted; the fuzz target checks the
// same on its inputs.
TEST(ContentParser, OperationsMatchTokens) {
  static const char* const kPieces[] = {"(a)", ")",   "\\", "%",  "\n",   " ",  "-.", "1",     "2.5", "<41>", "[",
                                        "]",   "<<",  ">>", "{",  "}",    "/n", "BI", "ID",    "EI",  "q ",   "Tj ",
                                        "TJ",  " re", "cm", "Do", "true", "\r", "(x", "/F#e9", "BDC", " "};
  std::mt19937 rng(777);
  std::size_t operators = 0, images = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string content;
    const int len = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < len; ++i) content += kPieces[rng() % std::size(kPieces)];
    std::size_t a = rng() % (content.size() + 1), b = rng() % (content.size() + 1);
    if (a > b) std::swap(a, b);
    const std::vector<std::string> parts = {content.substr(0, a), content.substr(a, b - a), content.substr(b)};

    // The token path runs first, and its list is what the operations of a second parser over the
    // same streams are compared with.
    PDFContentParser token_parser(views(parts));
    const std::vector<PositionedContentToken> tokens = drain(token_parser);
    const std::optional<std::size_t> differs = operations_differ(views(parts), tokens);
    // A value here is the index of the first operation that differs. It is read just in the
    // failure message, where it is present.
    ASSERT_FALSE(differs) << show_bytes(as_bytes(content)) << " operation " << *differs;
    for (const PositionedContentToken& t : tokens) {
      operators += t.token.if_keyword() != nullptr;
      images += t.token.if_inline_image() != nullptr;
    }
  }
  // The pieces do make both kinds of operation.
  EXPECT_GT(operators, 5000u);
  EXPECT_GT(images, 50u);
}

// One operation as text: its operands, then its operator.
std::string show_operation(const ContentOperation& op) {
  std::string s;
  for (std::size_t i = 0; i < op.operands.size(); ++i) s += show(op.operands[i]) + " ";
  // An operation without a keyword is an inline image. It is written as the bare word, without its
  // dictionary or data, so this text does not tell two images apart.
  return s + (op.keyword ? show_bytes(op.keyword->as_bytes()) : std::string("image"));
}

// One ContentOperation is filled again by each call, so an operation is turned into text before
// the next one is read.
std::vector<std::string> read_operations(PDFContentParser& parser) {
  std::vector<std::string> out;
  ContentOperation op;
  while (parser.next_operation(op)) out.push_back(show_operation(op));
  return out;
}

// The parsers of one thread draw on the same spare buffers: a form's parser
// runs while its page's parser holds operands, and pages follow one another.
// Each reads exactly what it reads alone, and the operands a parser holds
// are never reused under it.
TEST(ContentParser, ParsersOfOneThreadShareSpareBuffers) {
  // The last paren of the first stream opens a string that the second stream closes, so the parser
  // also has to put together a string from two streams while buffers are shared. The inner content
  // does the same.
  const std::vector<std::string> outer = {"[(Hello) -250 (World)] TJ (abc) Tj\n[(x) 3 (yy) <414243>] TJ (",
                                          "split) Tj [(q)] TJ"};
  const std::vector<std::string> inner = {"(inner text) Tj [(p) -3 (qq) (rrr)] TJ [(long string ",
                                          "across streams)] TJ (z) Tj"};
  PDFContentParser outer_alone(views(outer));
  PDFContentParser inner_alone(views(inner));
  const std::vector<std::string> outer_ops = read_operations(outer_alone);
  const std::vector<std::string> inner_ops = read_operations(inner_alone);
  // The counts and the two texts pin down the results read alone. Otherwise the loop below could
  // compare two equally wrong lists.
  ASSERT_EQ(outer_ops.size(), 5u);
  ASSERT_EQ(inner_ops.size(), 4u);
  EXPECT_EQ(outer_ops[0], "[(Hello) -250 (World)] TJ");
  EXPECT_EQ(inner_ops[2], "[(long string across streams)] TJ");

  for (int round = 0; round < 3; ++round) {  // later rounds start with the spares left behind
    PDFContentParser page(views(outer));
    std::vector<std::string> seen;
    ContentOperation op;
    while (page.next_operation(op)) {
      // The text is taken before the form's parser exists and compared after it has run to its
      // end. Had the form written into a buffer the page still uses, the second text would differ.
      const std::string before = show_operation(op);
      PDFContentParser form(views(inner));
      EXPECT_EQ(read_operations(form), inner_ops);
      EXPECT_EQ(show_operation(op), before);  // the form left the page's operands alone
      seen.push_back(before);
    }
    // Checks the page as a whole: running a form between any two of its operations must not change
    // what the page reads afterwards.
    EXPECT_EQ(seen, outer_ops);
  }
}

}  // namespace
