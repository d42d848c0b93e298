// TextConverter over the in-memory writer and over a writer that fails.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "converter/text.hpp"
#include "converter/writer.hpp"

namespace marlven {
namespace {

LTChar ch(const std::string& text) { return LTCharBuilder::new_({0, 0, 5, 10}, text, "Helvetica", 10).build(); }

// A horizontal box of one line holding `text` as one character and a
// newline annotation, as analysis leaves it.
LTItem box(const std::string& text) {
  LTTextLineHorizontal line = LTTextLineHorizontal::new_(0.1);
  line.add_element(ch(text));
  line.add_element(LTAnno::new_("\n"));
  line.set_bbox({0, 0, 5, 10});
  LTTextBoxHorizontal b;
  b.add(std::move(line));
  return TextBoxType(std::move(b));
}

// A box of one line of one character per text, drawn left to right.
LTItem box_of_chars(const std::vector<std::string>& texts) {
  LTTextLineHorizontal line = LTTextLineHorizontal::new_(0.1);
  for (const std::string& t : texts) line.add_element(ch(t));
  line.add_element(LTAnno::new_("\n"));
  line.set_bbox({0, 0, 5, 10});
  LTTextBoxHorizontal b;
  b.add(std::move(line));
  return TextBoxType(std::move(b));
}

LTItem figure(std::vector<LTItem> items) {
  auto fig = std::make_unique<LTFigure>(LTFigure::new_("Fm0", {0, 0, 10, 10}, MATRIX_IDENTITY));
  for (LTItem& i : items) fig->add(std::move(i));
  return OwnedPtr<LTFigure>(std::move(fig));
}

LTItem rect() {
  LTRect r;
  return r;
}

LTPage page_of(std::int32_t pageid, std::vector<LTItem> items) {
  LTPage p = LTPage::new_(pageid, {0, 0, 612, 792}, 0);
  for (LTItem& i : items) p.add(std::move(i));
  return p;
}

std::string render(LTPage page, bool showpageno = false, std::string codec = "utf-8", std::int32_t pageno = 1) {
  TextConverter<MemoryWriter> conv(MemoryWriter(), std::move(codec), pageno, std::nullopt, showpageno);
  conv.receive_layout(std::move(page));
  return conv.writer().take();
}

struct ConverterCase {
  const char* what;
  std::function<LTPage()> page;
  bool showpageno;
  std::string out;
};

class TextConverterTest : public ::testing::TestWithParam<ConverterCase> {};

TEST_P(TextConverterTest, Writes) {
  const ConverterCase& c = GetParam();
  EXPECT_EQ(render(c.page(), c.showpageno), c.out);
}

std::vector<LTItem> items(std::vector<std::function<LTItem()>> makers) {
  std::vector<LTItem> out;
  for (auto& m : makers) out.push_back(m());
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextConverterTest,
    ::testing::Values(
        ConverterCase{"empty", [] { return page_of(1, {}); }, false, "\f"},
        ConverterCase{"pageno", [] { return page_of(3, {}); }, true, "Page 3\n\f"},
        ConverterCase{"negative_pageno", [] { return page_of(-1, {}); }, true, "Page -1\n\f"},
        ConverterCase{"two_boxes",
                      [] {
                        return page_of(1, items({[] { return box("a"); }, [] { return box("b"); }}));
                      },
                      false, "a\n\nb\n\n\f"},
        ConverterCase{
            "figure_in_place",
            [] {
              return page_of(
                  1, items({[] { return box("a"); },
                            [] {
                              return figure(items({[] { return LTItem(ch("x")); }, [] { return LTItem(ch("y")); }}));
                            },
                            [] { return LTItem(LTAnno::new_(" ")); }}));
            },
            false, "a\n\nxy \f"},
        ConverterCase{"graphics_only",
                      [] {
                        return page_of(1, items({rect, [] { return LTItem(LTLine{}); }}));
                      },
                      false, "\f"},
        // Right-to-left letters drawn left to right come out in logical
        // order; the boxes around them are written as they are.
        ConverterCase{"right_to_left_between_plain",
                      [] {
                        return page_of(1, items({[] {
                                                   return box_of_chars({"a", "bc"});
                                                 },
                                                 [] {
                                                   return box_of_chars({"\u05d0", "\u05d1"});
                                                 },
                                                 [] { return box("d"); }}));
                      },
                      false, "abc\n\n\u05d1\u05d0\n\nd\n\n\f"},
        ConverterCase{"unescaped", [] { return page_of(1, items({[] { return LTItem(ch("<&\x01\"")); }})); }, false,
                      "<&\x01\"\f"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(TextConverter, CodecAndPagenoChangeNothing) {
  auto make = [] { return page_of(1, items({[] { return box("a"); }})); };
  EXPECT_EQ(render(make(), false, "latin-1", 42), render(make()));
}

// Figures nested far deeper than any content makes are walked without
// recursion (and built and dropped without it too).
TEST(TextConverter, DeepFiguresNoRecursion) {
  LTItem inner = figure(items({[] { return LTItem(ch("z")); }}));
  for (int i = 0; i < 100'000; ++i) {
    std::vector<LTItem> v;
    v.push_back(std::move(inner));
    inner = figure(std::move(v));
  }
  std::vector<LTItem> v;
  v.push_back(std::move(inner));
  EXPECT_EQ(render(page_of(1, std::move(v))), "z\f");
}

// With layout parameters a figure's characters are written as page text
// is: lines and words, where the figure stands; its other items follow.
TEST(TextConverter, FigureCharactersAsLinesWithParameters) {
  auto at = [](const Rect& r, const std::string& text) {
    return LTItem(LTCharBuilder::new_(r, text, "Helvetica", 10).build());
  };
  auto make = [&] {
    std::vector<LTItem> inner;
    inner.push_back(at({0, 0, 5, 10}, "i"));
    std::vector<LTItem> fig;
    fig.push_back(at({0, 100, 5, 110}, "a"));
    fig.push_back(figure(std::move(inner)));
    fig.push_back(at({5, 100, 10, 110}, "b"));
    fig.push_back(at({18, 100, 23, 110}, "c"));
    fig.push_back(at({0, 50, 5, 60}, "d"));
    fig.push_back(rect());
    std::vector<LTItem> page;
    page.push_back(box("p"));
    page.push_back(figure(std::move(fig)));
    page.push_back(box("q"));
    return page_of(1, std::move(page));
  };
  const std::string raw = "p\n\naibcdq\n\n\f";
  EXPECT_EQ(render(make()), raw);
  for (const bool hierarchical : {true, false}) {
    LAParams p;
    if (!hierarchical) p.boxes_flow.reset();
    TextConverter<MemoryWriter> conv(MemoryWriter(), "utf-8", 1, p, false);
    conv.receive_layout(make());
    EXPECT_EQ(conv.writer().take(), "p\n\nab c\n\nd\n\ni\n\nq\n\n\f");
    // render_item enters a figure the same way.
    const LTPage page = make();
    conv.render_item(page.container.items[1]);
    EXPECT_EQ(conv.writer().take(), "ab c\n\nd\n\ni\n\n");
  }
}

// Refused writes are lost one by one; the converter carries on.
struct FlakyWriter {
  std::string out;
  int calls = 0;
  WriteResult write_all(ByteView b) {
    if (++calls % 2 == 0) return std::unexpected(WriteError{"disk full"});
    out.append(as_chars(b));
    return {};
  }
  WriteResult flush() { return std::unexpected(WriteError{"no flush"}); }
};

TEST(TextConverter, WriteErrorsAreDropped) {
  TextConverter<FlakyWriter> conv(FlakyWriter(), "utf-8", 1, std::nullopt, true);
  conv.receive_layout(page_of(2, items({[] { return box("a"); }, [] { return box("b"); }})));
  conv.flush();
  // Pieces: "Page 2\n", "a\n", "\n", "b\n", "\n", "\f": every second refused.
  EXPECT_EQ(conv.writer().out, "Page 2\n\n\n");
  EXPECT_EQ(conv.writer().calls, 6);
}

}  // namespace
}  // namespace marlven
