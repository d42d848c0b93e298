/*
 * Feeds short PDF snippets to PDFParser and compares the objects or error texts that come back,
 * with several calls on one parser where leftover look-ahead matters. The first two tests are
 * tables of inputs with expected outcomes, strict and then lenient. The next two push nesting
 * depth and value count to their limits, and the last follows the read position, pushed-back
 * tokens and rewinding. Positions in errors are byte offsets, and the tokenizer may already have
 * read past the token at fault.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "model/limits.hpp"
#include "parser/pdf_parser.hpp"

using namespace marlven;

namespace {

PDFObject name(std::string s) { return PDFObject::name(std::move(s)); }
PDFObject ref(std::uint32_t id, std::uint32_t gen) { return PDFObject(PDFObjRef{id, gen}); }
PDFObject dict(std::vector<PdfDictEntry> entries) { return PDFObject(PdfDict::from_entries(std::move(entries))); }

// One call's outcome: a value, or an error's message.
struct Outcome {
  std::optional<PDFObject> value;
  std::string error;
};

// Makes all calls on one parser, so tokens that one call read ahead and did not use are seen by
// the next. It goes on after an error: "+." gives an invalid number first and the end of input on
// the second call.
std::vector<Outcome> parse_all(std::string_view input, std::size_t calls) {
  PDFParser p(as_bytes(input));
  std::vector<Outcome> out;
  for (std::size_t i = 0; i < calls; ++i) {
    auto r = p.parse_object();
    if (r) {
      out.push_back({std::move(*r), {}});
    } else {
      out.push_back({std::nullopt, r.error().message()});
    }
  }
  return out;
}

Outcome ok(PDFObject v) { return {std::move(v), {}}; }
Outcome err(std::string msg) { return {std::nullopt, std::move(msg)}; }

}  // namespace

// A reference is two integers and R, so the parser looks up to two tokens past an integer. "12 0
// obj" gives 12, then 0, and only the third call meets the keyword; "[1 2 3 R]" gives 1 and the
// reference 2 3. Reference numbers wrap modulo 2^32: 4294967297 becomes 1 and -1 becomes
// 0xFFFFFFFF. A repeated key keeps its last value.
TEST(PDFParserTest, ParsesObjectsAndReportsErrors) {
  const std::string eof = "unexpected end of input";
  struct Case {
    std::string input;
    std::vector<Outcome> expected;  // one per call
  } cases[] = {
      {"12 0 R", {ok(ref(12, 0)), err(eof)}},
      {"12 0 obj", {ok(PDFObject(12)), ok(PDFObject(0)), err("invalid token at position 8: unexpected keyword: Obj")}},
      {"12 0", {ok(PDFObject(12)), ok(PDFObject(0)), err(eof)}},
      {"12 /X", {ok(PDFObject(12)), ok(name("X"))}},
      {"12", {ok(PDFObject(12)), err(eof)}},
      {"4294967297 0 R", {ok(ref(1, 0))}},
      {"-1 -2 R", {ok(ref(0xFFFFFFFF, 0xFFFFFFFE))}},
      {"[1 2 R 3]", {ok(PDFObject(PdfArray{ref(1, 2), PDFObject(3)}))}},
      {"[1 2]", {ok(PDFObject(PdfArray{PDFObject(1), PDFObject(2)}))}},
      {"[1 2 3 R]", {ok(PDFObject(PdfArray{PDFObject(1), ref(2, 3)}))}},
      {"<< /Type /Page /Kids [4 0 R] /Count 1 >>",
       {ok(dict({{"Type", name("Page")}, {"Kids", PDFObject(PdfArray{ref(4, 0)})}, {"Count", PDFObject(1)}}))}},
      {"<< /A 1 /A 2 >>", {ok(dict({{"A", PDFObject(2)}}))}},
      {"<</A<</B[<41>(x)]>>>>",
       {ok(dict({{"A", dict({{"B", PDFObject(PdfArray{PDFObject::string("A"), PDFObject::string("x")})}})}}))}},
      {"<< 1 2 >>", {err("invalid token at position 4: expected name as dict key")}},
      {"<< /A >>", {err("invalid token at position 8: unexpected keyword: DictEnd")}},
      {"[1 2", {err(eof)}},
      {"<< /A 1", {err(eof)}},
      {"]", {err("invalid token at position 1: unexpected keyword: ArrayEnd")}},
      {"[ >> ]", {err("invalid token at position 4: unexpected keyword: DictEnd")}},
      {"foo null true false 1.5 (s)",
       {ok(name("foo")), ok(PDFObject()), ok(PDFObject(true)), ok(PDFObject(false)), ok(PDFObject(1.5)),
        ok(PDFObject::string("s"))}},
      {"caf\xe9", {ok(name("caf\xc3\xa9"))}},
      {"T*", {err("invalid token at position 2: unexpected keyword: TStar")}},
      {"+.", {err("invalid token at position 0: invalid number"), err(eof)}},
      {"5 +.", {ok(PDFObject(5)), err(eof)}},  // an error while looking ahead is dropped
      {"[5 (x", {err(eof)}},
      {"", {err(eof)}},
  };
  for (const auto& c : cases) {
    // One call per expected outcome, so both lists have the same length and share an index.
    auto got = parse_all(c.input, c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(got[i].error, c.expected[i].error) << c.input << " call " << i;
      EXPECT_EQ(got[i].value.has_value(), c.expected[i].value.has_value()) << c.input << " call " << i;
      if (got[i].value && c.expected[i].value) {
        EXPECT_EQ(*got[i].value, *c.expected[i].value) << c.input << " call " << i;
      }
    }
  }
}

// The document's reading: damage inside a dictionary costs only the
// damaged value; the default parser keeps failing on the same input.
TEST(PDFParserTest, LenientReadingKeepsTheDictionary) {
  // Thirty digits exceed a 64-bit integer, whose largest value has 19, so the strict parser
  // refuses the number while the lenient one reads a double. The double nearest to 10^30 - 1 is
  // the one for 1e30; 400 digits exceed the double range and become infinity.
  const std::string nines(30, '9');
  // A bare word is a valid array element, so lenient reading turns [1e5] into 1 and the name e5,
  // while the same word after a dictionary value is dropped.
  struct Case {
    std::string input;
    std::optional<PDFObject> lenient;  // none: fails in lenient mode too
    // An invalid integer is reported where it starts, a token refused as a key where the tokenizer
    // then stands. In "<< /Rotate 1e10" the word e10 ends at 15, hence 15. In "<< /A 1 2 3" the 3
    // was already read as look-ahead when 2 is refused, hence 11.
    std::string strict_error;
  } cases[] = {
      {"<< /Rotate " + nines + " /Type /Page >>", dict({{"Rotate", PDFObject(1e30)}, {"Type", name("Page")}}),
       "invalid token at position 11: invalid int: " + nines},
      {"<< /Rotate -" + nines + " >>", dict({{"Rotate", PDFObject(-1e30)}}),
       "invalid token at position 11: invalid int: -" + nines},
      {"[" + nines + "]", PDFObject(PdfArray{PDFObject(1e30)}), "invalid token at position 1: invalid int: " + nines},
      {"<< /Foo " + std::string(400, '9') + " >>", dict({{"Foo", PDFObject(std::numeric_limits<double>::infinity())}}),
       "invalid token at position 8: invalid int: " + std::string(400, '9')},
      // 1e10 reads as 1 then the bare word e10, which is dropped.
      {"<< /Rotate 1e10 /Type /Page >>", dict({{"Rotate", PDFObject(1)}, {"Type", name("Page")}}),
       "invalid token at position 15: expected name as dict key"},
      {"<< /A 1.5e-3 /B 2E+5 >>", dict({{"A", PDFObject(1.5)}, {"B", PDFObject(2)}}),
       "invalid token at position 12: expected name as dict key"},
      // Stray values and named operator words where a key belongs.
      {"<< /A 1 2 3 /B (s) (t) true null f cm /C 4 0 R R >>",
       dict({{"A", PDFObject(1)}, {"B", PDFObject::string("s")}, {"C", ref(4, 0)}}),
       "invalid token at position 11: expected name as dict key"},
      {"<< 7 /A 1 >>", dict({{"A", PDFObject(1)}}), "invalid token at position 4: expected name as dict key"},
      // The nesting stays intact.
      {"<< /K << /X 1e5 >> /Y [1e5] >>",
       dict({{"K", dict({{"X", PDFObject(1)}})}, {"Y", PDFObject(PdfArray{PDFObject(1), name("e5")})}}),
       "invalid token at position 15: expected name as dict key"},
      // Keywords of the file's layout still end the object.
      {"<< /A 1 endobj", std::nullopt, "invalid token at position 14: expected name as dict key"},
      {"<< /A 1 stream", std::nullopt, "invalid token at position 14: expected name as dict key"},
      // A stray array or dictionary is read whole and dropped, also nested.
      {"<< /A 1 [2] >>", dict({{"A", PDFObject(1)}}), "invalid token at position 9: expected name as dict key"},
      {"<< /Type /Page [1 2] /MediaBox [0 0 612 792] >>",
       dict({{"Type", name("Page")},
             {"MediaBox", PDFObject(PdfArray{PDFObject(0), PDFObject(0), PDFObject(612), PDFObject(792)})}}),
       "invalid token at position 16: expected name as dict key"},
      {"<< /A 1 << /X [1 2] >> /B 2 >>", dict({{"A", PDFObject(1)}, {"B", PDFObject(2)}}),
       "invalid token at position 10: expected name as dict key"},
      {"<< /K << [1 [2] << /Z 1 >>] /X 2 >> >>", dict({{"K", dict({{"X", PDFObject(2)}})}}),
       "invalid token at position 10: expected name as dict key"},
      {"<< /A 1 [2 >>", std::nullopt, "invalid token at position 9: expected name as dict key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    PDFParser strict(as_bytes(c.input));
    auto s = strict.parse_object();
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), c.strict_error);
    // A second parser starts at the first byte again, as the strict one has already consumed
    // input. Lenient mode is off by default and is set before parsing.
    PDFParser lenient(as_bytes(c.input));
    lenient.set_lenient(true);
    auto l = lenient.parse_object();
    EXPECT_EQ(l.has_value(), c.lenient.has_value());
    if (l && c.lenient) {
      EXPECT_EQ(*l, *c.lenient);
    }
  }
}

TEST(PDFParserTest, NestingIsBoundedWithoutRecursion) {
  std::string ok(kMaxNestingDepth, '[');
  ok += std::string(kMaxNestingDepth, ']');
  PDFParser p(as_bytes(ok));
  auto r = p.parse_object();
  ASSERT_TRUE(r.has_value()) << r.error().message();
  std::size_t depth = 0;
  // Follows the first element down. The innermost array is counted before the break, so "[[]]"
  // would give 2, and the break ends the loop before the step could make o null.
  for (const PDFObject* o = &*r; o->if_array(); o = o->if_array()->empty() ? nullptr : &o->if_array()->front()) {
    ++depth;
    if (o->if_array()->empty()) break;
  }
  EXPECT_EQ(depth, kMaxNestingDepth);

  for (std::string unit : {"[", "<</A ", "[<</K"}) {
    std::string deep;
    // Nothing is closed, so reading to the end would give the end-of-input error; the depth error
    // expected below shows that parsing stopped at the bound.
    for (int i = 0; i < 100000; ++i) deep += unit;
    PDFParser q(as_bytes(deep));
    auto e = q.parse_object();
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().kind(), ErrorKind::TokenError);
    EXPECT_EQ(e.error().text(), "nesting too deep");
  }
}

TEST(PDFParserTest, ValuesOfOneObjectAreBounded) {
  // Every element of every array and dictionary counts, nested ones too.
  auto ones = [](std::size_t n) {
    std::string out;
    out.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) out += "1 ";
    return out;
  };
  struct Case {
    const char* what;
    std::string input;
    // In the nested case, kMaxParsedObjectValues - 1 ones plus the dictionary and the array under
    // /K make kMaxParsedObjectValues + 1 values. The outermost array is not counted itself, or the
    // flat case would not fit.
    bool fits;
  };
  const Case cases[] = {
      {"a flat array at the bound", "[" + ones(kMaxParsedObjectValues) + "]", true},
      // The outer array's dictionary and its entry are two values.
      {"nested, one past the bound", "[<< /K [" + ones(kMaxParsedObjectValues - 1) + "] >>]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PDFParser p(as_bytes(c.input));
    auto r = p.parse_object();
    if (c.fits) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->if_array()->size(), kMaxParsedObjectValues);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), ErrorKind::ResourceExhausted);
      EXPECT_EQ(r.error().text(), "more than 4,194,304 values (parsed-object bound)");
      EXPECT_TRUE(PDFParser::is_value_bound_error(r.error()));
    }
  }
  // The bound is per object: the next one parses on its own count.
  EXPECT_FALSE(PDFParser::is_value_bound_error(PdfError::resource_exhausted("out of memory")));
  // Known by the reason it was made with, not by its wording.
  EXPECT_FALSE(PDFParser::is_value_bound_error(
      PdfError::resource_exhausted("more than 4,194,304 values (parsed-object bound)")));
  auto after = parse_all("[1 2] << /A [3] >>", 2);
  EXPECT_TRUE(after[0].value && after[1].value);
}

TEST(PDFParserTest, LookaheadTellAndRemaining) {
  const std::string input = "<< /Length 5 >>\nstream\r\nhello";
  PDFParser p(as_bytes(input));
  auto d = p.parse_object();
  ASSERT_TRUE(d.has_value());
  // The dictionary's text is 15 bytes long. The parser stops right behind ">>", so the line break
  // and the stream keyword remain for the caller.
  EXPECT_EQ(p.tell(), 15u);
  EXPECT_EQ(as_chars(p.remaining()), "\nstream\r\nhello");
  // Borrowed input is read in place: the rest is a view of the caller's bytes.
  EXPECT_EQ(static_cast<const void*>(p.remaining().data()), static_cast<const void*>(input.data() + 15));

  // Pushed-back tokens come out last-in first-out, before the input.
  PDFParser q = PDFParser::from_bytes(as_bytes("3"));
  // Pushed in reverse: they are read as 9, 7, R and form the reference 9 7. The 3 of the input is
  // left for the next call.
  q.push_back(PSToken(KeywordKind::R));
  q.push_back(PSToken(7));
  q.push_back(PSToken(9));
  auto a = q.parse_object();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, ref(9, 7));
  auto b = q.parse_object();
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(*b, PDFObject(3));

  // A token that is already a whole array is refused, not converted. Position 1 is the end of the
  // one-byte input.
  q.push_back(PSToken(PSArray{}));
  auto c = q.parse_object();
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().message(), "invalid token at position 1: unexpected compound token");

  // An integer that is not a reference leaves its look-ahead for the next
  // call; tell stays at the tokenizer's position.
  PDFParser r(as_bytes("1 2 /X"));
  // To rule out a reference the call also reads 2 and /X, which puts the tokenizer at 6, the end
  // of the input, though only 1 is returned.
  auto one = r.parse_object();
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(r.tell(), 6u);
  auto two = r.parse_object();
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(*two, PDFObject(2));
  // Rewinding must also discard the look-ahead: /X is still held back here and would otherwise
  // come out before the 1.
  r.set_pos(0);
  auto again = r.parse_object();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, PDFObject(1));
}
