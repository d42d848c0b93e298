#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <unicode/uchar.h>

#include "layout/layout.hpp"
#include "layout/layout_arena.hpp"
#include "layout/text_order.hpp"
#include "utils/text.hpp"

using namespace marlven;

namespace {

// Decodes the \uXXXX escapes of the fixture and of the tables below.
std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\\' && i + 6 <= s.size() && s[i + 1] == 'u') {
      append_utf8(out, static_cast<char32_t>(std::stoul(std::string(s.substr(i + 2, 4)), nullptr, 16)));
      i += 6;
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

std::uint64_t icu_calls_during(const std::function<void()>& f) {
  const std::uint64_t before = text_order_detail::icu_calls();
  f();
  return text_order_detail::icu_calls() - before;
}

}  // namespace

TEST(TextOrder, ReorderPerLine) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"abc\n\ndef", "abc\n\ndef"},
      {"\n\n\n", "\n\n\n"},
      {"abc\n", "abc\n"},
      // Hebrew alone: reversed.
      {"\\u05d0\\u05d1\\u05d2", "\\u05d2\\u05d1\\u05d0"},
      // Left-to-right paragraph: abc first, the Hebrew word reversed.
      {"abc \\u05d0\\u05d1", "abc \\u05d1\\u05d0"},
      // Right-to-left paragraph: abc comes first, then the reversed Hebrew.
      {"\\u05d0\\u05d1 abc", "abc \\u05d1\\u05d0"},
      // Each line takes its own direction; line feeds and empty lines stay.
      {"\\u05d0\\u05d1 abc\n\nabc \\u05d2\\u05d3\n", "abc \\u05d1\\u05d0\n\nabc \\u05d3\\u05d2\n"},
      // No mirroring: brackets keep their code points.
      {"\\u05d0(\\u05d1)", ")\\u05d1(\\u05d0"},
      // A paragraph separator splits the line; each paragraph is reordered by itself.
      {"\\u05d0\\u05d1\\u2029abc \\u05d2\\u05d3", "\\u2029\\u05d1\\u05d0abc \\u05d3\\u05d2"},
      // Arabic letters with Arabic-Indic digits.
      {"\\u0633\\u0644 \\u0661\\u0662", "\\u0661\\u0662 \\u0644\\u0633"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reorder_text_per_line(unescape(c.in)), unescape(c.out)) << c.in;
  }
}

TEST(TextOrder, ReorderAgreesWithIndependentImplementation) {
  // Generated once by tools/gen_bidi_expectations.py with another
  // implementation of the algorithm.
  std::ifstream in(MARLVEN_SOURCE_DIR "/tests/core/data/bidi_expectations.tsv");
  ASSERT_TRUE(in) << "missing fixture";
  std::string row;
  int n = 0;
  while (std::getline(in, row)) {
    const auto tab = row.find('\t');
    ASSERT_NE(tab, std::string::npos);
    const std::string input = unescape(std::string_view(row).substr(0, tab));
    const std::string expected = unescape(std::string_view(row).substr(tab + 1));
    EXPECT_EQ(reorder_text_per_line(input), expected) << row;
    ++n;
  }
  EXPECT_GE(n, 12);
}

// The right-to-left letters of a piece of several code points (one glyph's
// text) keep their order and move as one unit; the rest reorders as before.
TEST(TextOrder, ReorderByPieces) {
  const std::string word = unescape("\\u062d\\u064e\\u0628\\u064a\\u0628\\u064a");
  const std::string ba = unescape("\\u0628");
  const std::string ha = unescape("\\u062d");
  const std::string alef = unescape("\\u05d0");
  const std::string bet = unescape("\\u05d1");
  const std::string p1 = "\xF0\x90\xA4\x80";  // U+10900..U+10903, right to left, two UTF-16 units each
  const std::string p2 = "\xF0\x90\xA4\x81";
  const std::string p3 = "\xF0\x90\xA4\x82";
  const std::string p4 = "\xF0\x90\xA4\x83";
  struct Case {
    std::vector<std::string> pieces;
    std::string out;
  } cases[] = {
      {{word}, word},
      {{ba, word, ha}, ha + word + ba},
      {{"a", "b", "c", " ", word}, "abc " + word},
      {{word, " ", "x", "y"}, "xy " + word},
      // A piece mixing a word and a Latin letter: the word stays whole, the
      // letter joins the Latin text after it.
      {{word + " h", "a", "b", word + " "}, " " + word + "hab " + word},
      // A piece of Latin letters inside right-to-left text.
      {{alef, "ab", bet}, bet + "ab" + alef},
      // Pieces of one code point: as reorder_text_per_line.
      {{alef, bet, "\n", bet, alef}, bet + alef + "\n" + alef + bet},
      // Characters outside the BMP, alone and in a piece.
      {{p1, p2 + p3, p4}, p4 + p2 + p3 + p1},
      // A piece across a line feed is cut there; each line keeps its part.
      {{alef + "\n" + bet + alef, ha}, alef + "\n" + ha + bet + alef},
      // Nothing to reorder: a copy.
      {{"ab", "cd", "\n"}, "abcd\n"},
  };
  for (const auto& c : cases) {
    std::string text;
    std::vector<std::size_t> ends;
    for (const std::string& piece : c.pieces) ends.push_back((text += piece).size());
    EXPECT_EQ(reorder_text_per_line(text, ends), c.out) << text;
    EXPECT_EQ(reorder_text_for_output(text, ends), c.out) << text;
  }
  // Offsets out of order or past the end are ignored, not read.
  const std::string text = ba + word;
  const std::size_t odd[] = {text.size() + 9, 2, 1, text.size(), text.size() + 1};
  EXPECT_EQ(reorder_text_per_line(text, odd), reorder_text_per_line(text));
  EXPECT_EQ(reorder_text_per_line(text, std::span<const std::size_t>()), reorder_text_per_line(text));
}

TEST(TextOrder, PresentationForms) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\\ufe8d", "\\u0627"},
      {"\\ufe00\\ufb01", "\\ufe00\\ufb01"},  // just outside the ranges: unchanged
      {"\\ufb01\\ufeff", "fi\\ufeff"},       // U+FEFF is in range: NFKC of all
      {"\\ufb50", "\\u0671"},                // first of the range
      {"abc", "abc"},
  };
  for (const auto& c : cases) {
    const std::string in = unescape(c.in);
    EXPECT_EQ(normalize_presentation_forms_for_output(in), unescape(c.out)) << c.in;
  }
  // Both steps: reorder, then normalise the presentation forms.
  EXPECT_EQ(reorder_text_for_output(unescape("\\ufe8d\\ufe91 x")), unescape("x \\u0628\\u0627"));
}

TEST(TextOrder, PlainTextIsCopiedWithoutIcu) {
  // Latin, Greek, CJK, U+FEFF and U+FD3E: none needs reordering; only the
  // presentation-form range sends text to the normaliser.
  const char* plain[] = {"plain ascii text\nwith lines\n", "caf\\u00e9 \\u03b1\\u03b2 \\u4e2d\\u6587", "a\\ufd3eb",
                         "\\u200e\\u200d", ""};
  for (const char* p : plain) {
    const std::string t = unescape(p);
    EXPECT_EQ(icu_calls_during([&] { EXPECT_EQ(reorder_text_per_line(t), t); }), 0u) << p;
  }
  const std::string bom = unescape("ab\\ufeff");
  EXPECT_EQ(icu_calls_during([&] { EXPECT_EQ(reorder_text_per_line(bom), bom); }), 0u);
  EXPECT_EQ(icu_calls_during([&] { EXPECT_EQ(reorder_text_for_output("abc\ndef"), "abc\ndef"); }), 0u);
  // One bidi run per line that needs it; empty and plain lines skip it.
  const std::string mixed = unescape("abc\n\n\\u05d0\\u05d1\nxyz\n\\u05d2");
  EXPECT_EQ(icu_calls_during([&] { reorder_text_per_line(mixed); }), 2u);
  // Explicit overrides need the algorithm even over left-to-right letters.
  // (Where the controls themselves land is the implementation's choice.)
  EXPECT_NE(reorder_text_per_line(unescape("\\u202eabc\\u202c")).find("cba"), std::string::npos);
}

TEST(TextOrder, BidiPrefilterCoversEveryCodePointThatNeedsReordering) {
  for (UChar32 cp = 0; cp <= 0x10FFFF; ++cp) {
    switch (u_charDirection(cp)) {
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC:
      case U_ARABIC_NUMBER:
      case U_LEFT_TO_RIGHT_EMBEDDING:
      case U_LEFT_TO_RIGHT_OVERRIDE:
      case U_RIGHT_TO_LEFT_EMBEDDING:
      case U_RIGHT_TO_LEFT_OVERRIDE:
      case U_POP_DIRECTIONAL_FORMAT:
      case U_LEFT_TO_RIGHT_ISOLATE:
      case U_RIGHT_TO_LEFT_ISOLATE:
      case U_FIRST_STRONG_ISOLATE:
      case U_POP_DIRECTIONAL_ISOLATE:
        ASSERT_TRUE(text_order_detail::may_need_bidi(static_cast<char32_t>(cp))) << std::hex << cp;
        break;
      default:
        break;
    }
  }
}

TEST(TextOrder, LineAndBoxText) {
  // Elements concatenated, then reordered: the line's text, and the box's
  // text as its lines' texts with nothing between them.
  auto line = [](std::vector<std::string> texts) {
    LTTextLineHorizontal l = LTTextLineHorizontal::new_(0.1);
    for (auto& t : texts) {
      if (t == " " || t == "\n") {
        l.add_element(LTAnno::new_(t));
      } else {
        l.add_element(LTChar::with_colors_matrix({0, 0, 1, 1}, t, "F", 1, true, 1, MATRIX_IDENTITY, {}, {}, {}, {}));
      }
    }
    return l;
  };
  LTTextBoxHorizontal box = LTTextBoxHorizontal::new_();
  box.add(line({unescape("\\u05d0"), unescape("\\u05d1"), " ", "a", "b", "\n"}));
  box.add(line({unescape("\\ufe8d"), "\n"}));
  EXPECT_EQ(box.lines[0].get_text(), unescape("ab \\u05d1\\u05d0\n"));
  EXPECT_EQ(box.lines[1].get_text(), unescape("\\u0627\n"));
  EXPECT_EQ(box.get_text(), box.lines[0].get_text() + box.lines[1].get_text());
  EXPECT_EQ(get_text(TextLineType(box.lines[1])), unescape("\\u0627\n"));
}

namespace {

// One piece of a line as drawn: its text, the x of its centre and the
// sign of its matrix's a (0: takes no part).
struct Drawn {
  std::string text;
  double x;
  int dir;
};

struct Pieces {
  std::string text;
  std::vector<std::size_t> ends;
  std::vector<DrawnAt> drawn;
};

Pieces pieces_of(const std::vector<Drawn>& line) {
  Pieces p;
  for (const Drawn& d : line) {
    p.ends.push_back((p.text += d.text).size());
    p.drawn.push_back({d.x, static_cast<std::int8_t>(d.dir)});
  }
  return p;
}

std::string display(const std::vector<Drawn>& line) {
  const Pieces p = pieces_of(line);
  return reorder_text_for_output(p.text, p.ends, runs_drawn_leftwards(p.text, p.ends, p.drawn));
}

// The text of the pieces in another order, for the expectations.
std::string join(const std::vector<Drawn>& line, std::initializer_list<std::size_t> order) {
  std::string out;
  for (std::size_t i : order) out += line[i].text;
  return out;
}

}  // namespace

// A right-to-left run whose steps mostly go against the glyphs' own x
// direction was drawn in logical order and is displayed as drawn; any
// other run is reordered as before.
TEST(TextOrder, RunsDrawnLeftwardsKeepTheOrderDrawn) {
  const std::string jeem = unescape("\\u062c");
  const std::string alef = unescape("\\u0627");
  const std::string hamza = unescape("\\u0621");
  const std::string fatha = unescape("\\u064e");  // a nonspacing mark
  const std::string ba = unescape("\\u0628");
  const std::string word = unescape("\\u062d\\u064e\\u0628\\u064a");  // one glyph's text
  struct Case {
    const char* name;
    std::vector<Drawn> line;
    std::string want;  // empty: as reorder_text_for_output by pieces gives it
  };
  const std::vector<Case> cases = {
      {"word drawn leftwards in a left-to-right line",
       {{"see ", 30, 1}, {jeem, 70, 1}, {alef, 62, 1}, {hamza, 54, 1}, {" here", 90, 1}},
       "see " + jeem + alef + hamza + " here"},
      {"the same word drawn rightwards, in visual order",
       {{"see ", 30, 1}, {hamza, 54, 1}, {alef, 62, 1}, {jeem, 70, 1}, {" here", 90, 1}},
       "see " + jeem + alef + hamza + " here"},
      {"digits inside a run drawn leftwards keep the order drawn",
       {{"see ", 30, 1}, {jeem, 90, 1}, {alef, 82, 1}, {" ", 76, 1}, {"1", 64, 1}, {"2", 70, 1}, {" here", 110, 1}},
       "see " + jeem + alef + " 12 here"},
      {"digits inside a run drawn rightwards: as before",
       {{"see ", 30, 1}, {"1", 50, 1}, {"2", 56, 1}, {" ", 62, 1}, {alef, 68, 1}, {jeem, 76, 1}, {" here", 110, 1}},
       ""},
      {"turned 180 degrees, drawn in logical order (page x grows)",
       {{jeem, 54, -1}, {alef, 62, -1}, {hamza, 70, -1}},
       jeem + alef + hamza},
      {"turned 180 degrees, drawn in visual order (page x falls)",
       {{hamza, 70, -1}, {alef, 62, -1}, {jeem, 54, -1}},
       jeem + alef + hamza},
      {"a nonspacing mark placed anywhere takes no part",
       {{jeem, 70, 1}, {fatha, 90, 1}, {alef, 62, 1}},
       jeem + fatha + alef},
      {"steps without a change in x take no part", {{jeem, 60, 1}, {alef, 60, 1}, {hamza, 60, 1}}, ""},
      {"as many steps each way: as before", {{jeem, 70, 1}, {alef, 62, 1}, {hamza, 66, 1}}, ""},
      {"annotations have no position", {{jeem, 70, 1}, {" ", 0, 0}, {alef, 50, 1}}, jeem + " " + alef},
      {"pieces that take no part (vertical lines, rotated glyphs)", {{jeem, 70, 0}, {alef, 62, 0}, {hamza, 54, 0}}, ""},
      {"glyphs of both directions do not step into each other", {{jeem, 70, 1}, {alef, 62, -1}}, ""},
      {"a glyph of several characters in a run drawn leftwards",
       {{ba, 70, 1}, {word, 56, 1}, {hamza, 40, 1}},
       ba + word + hamza},
      {"a glyph of several characters in a run drawn rightwards: as before",
       {{hamza, 40, 1}, {word, 56, 1}, {ba, 70, 1}},
       ba + word + hamza},
      {"a right-to-left line holding a left-to-right word, drawn in logical order",
       {{jeem, 90, 1}, {alef, 82, 1}, {hamza, 74, 1}, {" ", 68, 1}, {"s", 50, 1}, {"e", 56, 1}, {"e", 62, 1}},
       jeem + alef + hamza + " see"},
      {"two runs of one line, each judged by itself",
       {{"a ", 10, 1}, {jeem, 30, 1}, {alef, 22, 1}, {" b ", 40, 1}, {alef, 60, 1}, {jeem, 68, 1}},
       "a " + jeem + alef + " b " + jeem + alef},
      {"each line of the text is judged by itself",
       {{jeem, 70, 1}, {alef, 62, 1}, {"\n", 0, 0}, {alef, 62, 1}, {jeem, 70, 1}},
       jeem + alef + "\n" + jeem + alef},
  };
  for (const Case& c : cases) {
    const Pieces p = pieces_of(c.line);
    const std::string before = reorder_text_for_output(p.text, p.ends);
    const std::string want = c.want.empty() ? before : c.want;
    EXPECT_EQ(display(c.line), want) << c.name;
    // The runs kept are those the expectation shows as drawn.
    EXPECT_EQ(runs_drawn_leftwards(p.text, p.ends, p.drawn).empty(), want == before) << c.name;
  }
  // The same word drawn leftwards is reversed when its pieces take no part.
  const std::vector<Drawn> leftwards = {{jeem, 70, 1}, {alef, 62, 1}, {hamza, 54, 1}};
  EXPECT_EQ(display(leftwards), join(leftwards, {0, 1, 2}));
  const Pieces p = pieces_of(leftwards);
  EXPECT_EQ(reorder_text_for_output(p.text, p.ends), join(leftwards, {2, 1, 0}));
  // Without one position per piece nothing is kept.
  EXPECT_TRUE(runs_drawn_leftwards(p.text, p.ends, std::span(p.drawn).first(2)).empty());
}

// The decision asks nothing of ICU for a line with nothing to reorder, nor
// for one whose glyphs all step the way they point.
TEST(TextOrder, PlainLinesAreNotJudged) {
  const std::vector<Drawn> line = {{"c", 70, 1}, {"b", 62, 1}, {"a", 54, 1}};
  const Pieces p = pieces_of(line);
  EXPECT_EQ(icu_calls_during([&] { EXPECT_TRUE(runs_drawn_leftwards(p.text, p.ends, p.drawn).empty()); }), 0u);
  EXPECT_EQ(icu_calls_during([&] { EXPECT_EQ(display(line), "cba"); }), 0u);
  const std::string alef = unescape("\\u05d0");
  const std::string bet = unescape("\\u05d1");
  for (const auto& rightwards : {std::vector<Drawn>{{"a ", 10, 1}, {bet, 30, 1}, {" ", 0, 0}, {alef, 40, 1}},
                                 std::vector<Drawn>{{alef, 70, -1}, {bet, 60, -1}}}) {
    const Pieces r = pieces_of(rightwards);
    EXPECT_EQ(icu_calls_during([&] { EXPECT_TRUE(runs_drawn_leftwards(r.text, r.ends, r.drawn).empty()); }), 0u);
  }
  // One step back is enough to ask.
  const Pieces back = pieces_of({{bet, 30, 1}, {alef, 40, 1}, {alef, 35, 1}});
  EXPECT_EQ(icu_calls_during([&] { EXPECT_TRUE(runs_drawn_leftwards(back.text, back.ends, back.drawn).empty()); }), 1u);
}

// Owned lines and the layout arena's lines give one text: a horizontal line
// keeps a run drawn leftwards, a vertical line and glyphs that are not
// upright are reordered as before.
TEST(TextOrder, LinesJudgeTheirRunsAlike) {
  const std::string alef = unescape("\\u05d0");
  const std::string bet = unescape("\\u05d1");
  const auto glyph = [](const std::string& t, double x, bool upright, double a) {
    return LTChar::with_colors_matrix({x, 0, x + 8, 10}, t, "F", 10, upright, 8, Matrix{a, 0, 0, 1, 0, 0}, {}, {}, {},
                                      {});
  };
  struct Case {
    const char* name;
    bool vertical;
    bool upright;
    std::string want;
  } cases[] = {
      {"horizontal", false, true, "ab " + alef + bet + "\n"},
      {"vertical", true, true, "ab " + bet + alef + "\n"},
      {"not upright", false, false, "ab " + bet + alef + "\n"},
  };
  for (const Case& c : cases) {
    std::vector<LTChar> glyphs = {glyph("a", 0, true, 1), glyph("b", 8, true, 1), glyph(alef, 40, c.upright, 1),
                                  glyph(bet, 30, c.upright, 1)};
    LayoutArena arena;
    ArenaTextLine al = c.vertical ? ArenaTextLine::vertical_line(0.1) : ArenaTextLine::horizontal(0.1);
    std::vector<TextLineElement> owned;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      if (i == 2) {
        al.elements.emplace_back(ArenaAnnoRef{arena.push_anno(" ")});
        owned.emplace_back(LTAnno::new_(" "));
      }
      al.elements.emplace_back(ArenaCharRef{arena.push_char(glyphs[i])});
      owned.emplace_back(glyphs[i]);
    }
    al.elements.emplace_back(ArenaAnnoRef{arena.push_anno("\n")});
    owned.emplace_back(LTAnno::new_("\n"));
    const LineId id = arena.push_line(std::move(al));
    EXPECT_EQ(arena.line_text(id), c.want) << c.name;
    EXPECT_EQ(get_text(arena.materialize_line(id)), c.want) << c.name;
    EXPECT_EQ(collect_reordered_text(owned, !c.vertical), c.want) << c.name;
    std::string appended = "x";
    append_text(appended, arena.materialize_line(id));
    EXPECT_EQ(appended, "x" + c.want) << c.name;
  }
}

// Whatever the positions, the display text holds every character of the
// line once: random lines of letters of both directions, digits, marks,
// spaces, separators, glyphs of several characters and characters outside
// the BMP, at random places.
TEST(TextOrder, RunsKeptLoseNoCharacter) {
  const std::vector<std::string> alphabet = {
      "a",
      "b",
      unescape("\\u05d0"),
      unescape("\\u05d1"),
      unescape("\\u0628"),
      unescape("\\u064e"),
      "1",
      "2",
      " ",
      unescape("\\u0661"),
      unescape("\\u2029"),
      "\r",
      "\n",
      "\xF0\x90\xA4\x80",
      unescape("\\u202b"),
      unescape("\\u202c"),
      "(",
      unescape("\\u0628\\u064a"),
      "ab",
  };
  std::uint32_t seed = 12345;
  const auto next = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  const auto sorted_code_points = [](std::string_view s) {
    std::vector<char32_t> out;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (std::size_t i = 0; i < s.size();) {
      char32_t cp = 0;
      const std::size_t len = utf8_decode_one(p + i, s.size() - i, cp);
      out.push_back(cp);
      i += len == 0 ? 1 : len;
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  for (int round = 0; round < 3000; ++round) {
    std::vector<Drawn> line;
    const std::uint32_t n = 1 + next(12);
    for (std::uint32_t i = 0; i < n; ++i) {
      const int dir = static_cast<int>(next(4)) - 1;  // -1, 0, +1, +1
      line.push_back({alphabet[next(static_cast<std::uint32_t>(alphabet.size()))], static_cast<double>(next(50)),
                      dir > 1 ? 1 : dir});
    }
    const Pieces p = pieces_of(line);
    const std::string out = display(line);
    ASSERT_EQ(sorted_code_points(out), sorted_code_points(reorder_text_for_output(p.text, p.ends))) << p.text;
    for (const auto& [b, e] : runs_drawn_leftwards(p.text, p.ends, p.drawn)) {
      ASSERT_LT(b, e);
      ASSERT_LE(e, p.text.size());
    }
  }
}
