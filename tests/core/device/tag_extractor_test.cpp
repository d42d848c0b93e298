// TagExtractor: tags with properties, the stack of open tags, escapes of
// names and values from the file, and a writer that refuses everything.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "device/tag_extractor.hpp"

namespace marlven {
namespace {

// The extractor is built from a temporary writer, so the log is reached through a pointer and the
// vector stays with the test. Each write_all call adds one entry, so the expected lists pin where
// one write ends and the next begins, not just the joined text.
struct RecordingWriter {
  std::vector<std::string>* writes;
  bool fail = false;
  WriteResult write_all(ByteView b) {
    // Refusal comes before recording, so an empty log proves that nothing got through.
    if (fail) return std::unexpected(WriteError{"refused"});
    writes->emplace_back(as_chars(b));
    return {};
  }
  WriteResult flush() { return fail ? WriteResult(std::unexpected(WriteError{"refused"})) : WriteResult{}; }
};

using Extractor = TagExtractor<RecordingWriter>;

struct TagCase {
  const char* what;
  std::function<void(Extractor&)> run;
  std::vector<std::string> writes;
  std::size_t open;  // tags left open
};

class TagCases : public ::testing::TestWithParam<TagCase> {};

TEST_P(TagCases, Writes) {
  const TagCase& c = GetParam();
  // Declared before the extractor, whose writer holds a pointer to it.
  std::vector<std::string> writes;
  Extractor t(RecordingWriter{&writes}, "utf-8");
  c.run(t);
  EXPECT_EQ(writes, c.writes);
  EXPECT_EQ(t.stack().size(), c.open);
}

// The list is taken by value so that each PDFStackValue can be moved out of it.
PDFStackDict dict(std::vector<std::pair<std::string, PDFStackValue>> entries) {
  PDFStackDict d;
  for (auto& [k, v] : entries) d.emplace(k, std::move(v));
  return d;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TagCases,
    ::testing::Values(
        TagCase{"props_in_byte_order",
                [](Extractor& t) {
                  // MCID is given first but Lang is written first: attributes follow the bytes of
                  // their keys, and 'L' (0x4C) is below 'M' (0x4D). Quotes inside the printed
                  // value become &quot; so they cannot end the attribute.
                  PDFStackDict p = dict({{"MCID", PDFStackValue::integer(0)}, {"Lang", PDFStackValue::name("en")}});
                  t.begin_tag(PSLiteral("Span"), &p);
                },
                {"<Span Lang=\"Name(&quot;en&quot;)\" MCID=\"Int(0)\">"},
                1},
        TagCase{"upper_before_lower",
                [](Extractor& t) {
                  // 'B' is 0x42 and 'a' is 0x61, so an order that ignored case would fail here.
                  PDFStackDict p = dict({{"a", PDFStackValue::boolean(true)}, {"B", PDFStackValue::real(2)}});
                  t.begin_tag(PSLiteral("P"), &p);
                },
                {"<P B=\"Real(2.0)\" a=\"Bool(true)\">"},
                1},
        TagCase{"nested_value_one_attribute",
                [](Extractor& t) {
                  PDFStackDict p =
                      dict({{"K", PDFStackValue::array({PDFStackValue::integer(1), PDFStackValue::integer(2)})}});
                  // The array is not spread over several attributes: its whole printed form is the
                  // value of K.
                  t.begin_tag(PSLiteral("P"), &p);
                },
                {"<P K=\"Array([Int(1), Int(2)])\">"},
                1},
        TagCase{"bare_then_closed",
                [](Extractor& t) {
                  t.begin_tag(PSLiteral("P"), nullptr);
                  t.end_tag();
                },
                {"<P>", "</P>"},
                0},
        TagCase{"end_without_open", [](Extractor& t) { t.end_tag(); }, {}, 0},
        TagCase{"do_tag_stays_open",
                [](Extractor& t) {
                  t.begin_tag(PSLiteral("Outer"), nullptr);
                  // do_tag writes the tag without pushing it, so the end_tag after it closes
                  // Outer, and no </Artifact> is expected.
                  t.do_tag(PSLiteral("Artifact"), nullptr);
                  t.end_tag();
                },
                {"<Outer>", "<Artifact>", "</Outer>"},
                0},
        // Names from the file: escaped, forbidden characters replaced.
        TagCase{"name_escaped",
                [](Extractor& t) {
                  // The explicit length 4 keeps the NUL, where a plain C string would stop at
                  // "A&B". It comes out as U+FFFD, the bytes EF BF BD, and the closing tag must
                  // repeat the same escaped name.
                  t.begin_tag(PSLiteral(std::string("A&B\0", 4)), nullptr);
                  t.end_tag();
                },
                {"<A&amp;B\xEF\xBF\xBD>", "</A&amp;B\xEF\xBF\xBD>"},
                0},
        TagCase{"raw_write", [](Extractor& t) { t.write("<x>"); }, {"<x>"}, 0}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(TagExtractor, FailingWriterKeepsTheStack) {
  std::vector<std::string> writes;
  Extractor t(RecordingWriter{&writes, true}, "");
  t.begin_tag(PSLiteral("A"), nullptr);
  t.begin_tag(PSLiteral("B"), nullptr);
  t.end_tag();
  t.flush();
  // Two pushes and one pop leave A, although the writer refused each write: the stack follows the
  // calls, not their output.
  ASSERT_EQ(t.stack().size(), 1u);
  EXPECT_EQ(t.stack()[0].name(), "A");
  EXPECT_TRUE(writes.empty());
}

TEST(TagExtractor, PagenoCounts) {
  std::vector<std::string> writes;
  Extractor t(RecordingWriter{&writes}, "");
  EXPECT_EQ(t.pageno(), 0u);
  t.increment_pageno();
  t.increment_pageno();
  EXPECT_EQ(t.pageno(), 2u);
}

}  // namespace
}  // namespace marlven
