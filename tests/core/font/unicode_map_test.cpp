#include <gtest/gtest.h>

#include "font/encoding.hpp"
#include "font/tounicode_line_reader.hpp"
#include "font/unicode_map.hpp"

using namespace marlven;

namespace {

std::string u8(char32_t cp) {
  std::string s;
  append_utf8(s, cp);
  return s;
}

UnicodeMap parse(std::string_view text) { return parse_tounicode_cmap(as_bytes(text)); }

const std::optional<std::string> none = std::nullopt;

}  // namespace

TEST(UnicodeMapTest, AddEntries) {
  UnicodeMap m;
  EXPECT_TRUE(m.is_empty());
  m.add_cid2unichr(3, " ");
  m.add_cid2unichr(3, u8(0xA0));
  EXPECT_EQ(m.get_unichr(3), " ");  // a no-break space never replaces a space
  const std::uint8_t nbsp[] = {0x00, 0xA0};
  m.add_cid2unichr_bytes(3, nbsp);
  EXPECT_EQ(m.get_unichr(3), u8(0xA0));  // bytes entries replace without the exception
  EXPECT_EQ(m.get_unichr(4), none);
}

// A sorted table answers by binary search as single entries would, and
// every entry added one by one (or as a char range) wins over it.
TEST(UnicodeMapTest, SortedEntries) {
  SortedCidTexts table;
  table.cids = {0, 5, 6, 9, 70000, 0xFFFFFFFEu};
  table.text = std::string("A") + u8(0x4E00) + std::string("\0", 1) + "x" + std::string("\0", 1) + u8(0xA0);
  // CID 6 has the empty text; 9 is U+0000 alone; 70000 has a NUL inside.
  table.offsets = {0, 1, 4, 4, 5, 7, 9};
  UnicodeMap m;
  m.set_sorted_entries(table);
  EXPECT_FALSE(m.is_empty());
  EXPECT_TRUE(m.explicit_entries().empty());
  struct Case {
    std::uint32_t cid;
    std::optional<std::string> text;
    bool nul_only;
  };
  const Case cases[] = {
      {0, "A", false},
      {1, none, false},
      {5, u8(0x4E00), false},
      {6, "", false},
      {7, none, false},
      {9, none, true},
      {10, none, false},
      {70000, "x", false},
      {0xFFFFFFFEu, u8(0xA0), false},
      {0xFFFFFFFFu, none, false},
  };
  for (const Case& c : cases) {
    bool nul_only = false;
    EXPECT_EQ(m.get_unichr(c.cid, &nul_only), c.text) << c.cid;
    EXPECT_EQ(nul_only, c.nul_only) << c.cid;
  }
  // Entries added later: a single entry, a char range over two CIDs of the
  // table, and a no-break space that keeps the table's single space.
  m.add_cid2unichr(5, "B");
  m.add_cid_char_range(0, 1, 0x61);
  EXPECT_EQ(m.get_unichr(5), "B");
  EXPECT_EQ(m.get_unichr(0), "a");
  EXPECT_EQ(m.get_unichr(1), "b");
  EXPECT_EQ(m.get_unichr(6), "");
  UnicodeMap spaced;
  spaced.set_sorted_entries(SortedCidTexts{{3}, {0, 1}, " "});
  spaced.add_cid2unichr(3, u8(0xA0));
  EXPECT_EQ(spaced.get_unichr(3), " ");
  // An empty table leaves the map empty.
  UnicodeMap empty;
  empty.set_sorted_entries(SortedCidTexts{{}, {0}, ""});
  EXPECT_TRUE(empty.is_empty());
  EXPECT_EQ(empty.get_unichr(0), none);
}

TEST(ToUnicodeTest, Cases) {
  struct Case {
    const char* what;
    const char* text;
    std::uint32_t cid;
    std::optional<std::string> expect;
  } cases[] = {
      {"bfchar", "1 beginbfchar\n<0003> <0020>\nendbfchar", 3, " "},
      {"bfchar bytes replace", "beginbfchar\n<0003> <0020>\n<0003> <00A0>\nendbfchar", 3, u8(0xA0)},
      {"odd destination", "beginbfchar\n<01> <41>\nendbfchar", 1, ""},
      {"surrogate pair", "beginbfchar\n<01> <D83DDE00>\nendbfchar", 1, u8(0x1F600)},
      {"lone surrogate dropped", "beginbfchar\n<01> <D83D0041>\nendbfchar", 1, "A"},
      {"two pairs on a line", "beginbfchar\n<01> <0041> <02> <0042>\nendbfchar", 2, "B"},
      {"bfchar without end", "beginbfchar\n<05> <0043>\n", 5, "C"},
      {"ligature", "beginbfchar\n<0010> <00660069>\nendbfchar", 0x10, "fi"},
      {"bfrange", "beginbfrange\n<0003> <0005> <0041>\nendbfrange", 5, "C"},
      {"bfrange end", "beginbfrange\n<0003> <0005> <0041>\nendbfrange", 6, none},
      {"bfrange without end", "beginbfrange\n<0003> <0005> <0041>\n", 3, none},
      // The last unit carries into the one before it; the U+0000 it leaves is dropped.
      {"bfrange carry", "beginbfrange\n<00> <01> <0041FFFF>\nendbfrange", 1, "B"},
      {"bfrange head kept", "beginbfrange\n<00> <05> <006600660069>\nendbfrange", 2, "ffk"},
      {"bfrange short tail wraps", "beginbfrange\n<00> <05> <FF>\nendbfrange", 2, ""},
      {"bfrange pair increments", "beginbfrange\n<00> <05> <D83DDE00>\nendbfrange", 2, u8(0x1F602)},
      {"bfrange array 0", "beginbfrange\n<10> <12> [<0041> <0042>]\nendbfrange", 0x10, "A"},
      {"bfrange array 1", "beginbfrange\n<10> <12> [<0041> <0042>]\nendbfrange", 0x11, "B"},
      {"bfrange array 2", "beginbfrange\n<10> <12> [<0041> <0042>]\nendbfrange", 0x12, none},
      {"bfrange array beyond high", "beginbfrange\n<10> <10> [<0041> <0042>]\nendbfrange", 0x11, none},
      {"bfrange reversed", "beginbfrange\n<05> <03> <0041>\nendbfrange", 4, none},
      {"cidchar", "begincidchar\n<0003> 65\nendcidchar", 3, "A"},
      {"cidchar surrogate", "begincidchar\n<0003> 55296\nendcidchar", 3, none},
      {"cidrange", "begincidrange\n<0010> <0012> 65\nendcidrange", 0x12, "C"},
      {"crlf", "beginbfchar\r\n<01> <0041>\r\nendbfchar\r\n", 1, "A"},
      {"trimmed", "   beginbfchar  \n  <01> <0041>  \n endbfchar ", 1, "A"},
      {"bfchar over bfrange", "beginbfrange\n<00> <09> <0061>\nendbfrange\nbeginbfchar\n<02> <0058>\nendbfchar", 2,
       "X"},
      {"bfrange array over bfchar", "beginbfrange\n<02> <02> [<0059>]\nendbfrange\nbeginbfchar\n<02> <0058>\nendbfchar",
       2, "Y"},
      {"cidrange over cidchar", "begincidrange\n<02> <02> 66\nendcidrange\nbegincidchar\n<02> 65\nendcidchar", 2, "B"},
      {"cidrange keeps a space", "beginbfchar\n<05> <0020>\nendbfchar\nbegincidrange\n<00> <09> 155\nendcidrange", 5,
       " "},
      {"cidrange next to kept space", "beginbfchar\n<05> <0020>\nendbfchar\nbegincidrange\n<00> <09> 155\nendcidrange",
       6, u8(161)},
      {"block restarted", "beginbfrange\n<01> <01> <0041>\nbeginbfrange\n<02> <02> <0042>\nendbfrange", 1, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse(c.text).get_unichr(c.cid), c.expect);
  }
}

// Entries are tokens: where the lines break does not matter.
TEST(ToUnicodeTest, EntriesAreReadAsTokens) {
  struct Case {
    const char* what;
    const char* text;
    std::uint32_t cid;
    std::optional<std::string> expect;
  } cases[] = {
      {"one line",
       "/CMapName /X def 1 begincodespacerange <00> <FF> endcodespacerange 2 beginbfchar <41> <0058> "
       "<42> <0059> endbfchar endcmap",
       0x42, "Y"},
      {"entry split over lines", "beginbfchar\n<41>\n<0058>\nendbfchar", 0x41, "X"},
      {"range split over lines", "beginbfrange\n<41>\n<43>\n<0061>\nendbfrange", 0x43, "c"},
      {"array split over lines", "beginbfrange\n<41> <43> [\n<0061>\n<0062>\n]\nendbfrange", 0x42, "b"},
      {"range end shares a line", "beginbfrange\n<41> <43> <0061>\nendbfrange endcmap", 0x42, "b"},
      {"cidrange on one line", "1 begincidrange <10> <12> 65 endcidrange", 0x11, "B"},
      {"cidchar split over lines", "begincidchar\n<10>\n66\nendcidchar", 0x10, "B"},
      {"white space inside a string", "beginbfchar <4 1> <00 58> endbfchar", 0x41, "X"},
      {"keyword inside a string opens nothing", "(beginbfchar) <41> <0058> (endbfchar)", 0x41, none},
      {"comment", "beginbfchar % <41> <0058>\n<42> <0059> endbfchar", 0x41, none},
      {"entry after a comment", "beginbfchar % <41> <0058>\n<42> <0059> endbfchar", 0x42, "Y"},
      {"glyph name destination skipped", "beginbfchar <41> /A <42> <0059> endbfchar", 0x42, "Y"},
      {"bad entry skipped alone", "beginbfrange <41> 7 <42> <42> <0059> endbfrange", 0x42, "Y"},
      {"odd destination dropped", "beginbfchar <41> <005> endbfchar", 0x41, none},
      {"odd source read as digits", "beginbfchar <041> <0058> endbfchar", 0x41, "X"},
      {"negative cidchar value", "begincidchar <41> -65 endcidchar", 0x41, none},
      {"precedence holds on one line",
       "begincidchar <41> 90 endcidchar beginbfrange <41> <41> [<0059>] endbfrange beginbfchar <41> <0058> endbfchar",
       0x41, "Z"},
      {"cidrange block without end", "begincidrange <10> <12> 65", 0x10, none},
      {"cidchar block without end", "begincidchar <10> 65", 0x10, "A"},
      {"unterminated string", "beginbfchar <41> <0058> endbfchar (open", 0x41, "X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse(c.text).get_unichr(c.cid), c.expect);
  }
}

// On CMaps written one entry per line the token reader builds exactly the
// map the line reader built (the corpus test does the same over real files).
TEST(ToUnicodeTest, SameMapAsTheLineReader) {
  const char* texts[] = {
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n"
      "3 beginbfchar\n<0003> <0020>\n<0004> <D83DDE00>\n<0005> <00660069>\nendbfchar\n"
      "2 beginbfrange\n<0010> <0020> <0041>\n<0030> <0032> [<0061> <0062>]\nendbfrange\n"
      "1 begincidrange\n<0040> <FFFF> 65\nendcidrange\nbegincidchar\n<0005> 160\n<0003> 160\nendcidchar\n"
      "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n",
      "beginbfchar\n<01> <0041> <02> <0042>\nendbfchar\nbeginbfrange\n<05> <03> <0041>\n<00> <01> <0041FFFF>\n"
      "endbfrange\n",
  };
  for (const char* text : texts) {
    EXPECT_TRUE(parse(text) == marlven::testing::parse_tounicode_cmap_by_lines(as_bytes(std::string_view(text))))
        << text;
  }
}

// Damaged headers: a literal string left open (an unbalanced "(" or an
// escaped ")") that would run into a later line holding a block keyword
// ends with its own line, so the blocks are read as the line reader reads
// them. Without such a line the string still runs to the end.
TEST(ToUnicodeTest, StringsLeftOpenEndWithTheirLine) {
  struct Case {
    const char* what;
    const char* text;
    std::uint32_t cid;
    std::optional<std::string> expect;
    bool as_lines;  // the line reader builds the same map
  } cases[] = {
      {"unbalanced paren in the header",
       "/CIDSystemInfo << /Registry (Adobe /Ordering (UCS) /Supplement 0 >> def\n"
       "2 beginbfchar\n<41> <0058>\n<42> <0059>\nendbfchar\n",
       0x42, "Y", true},
      {"escaped closing paren",
       "/CIDSystemInfo << /Registry (Adobe\\) /Ordering (UCS) /Supplement 0 >> def\n"
       "1 beginbfrange\n<41> <42> <0058>\nendbfrange\n",
       0x42, "Y", true},
      {"one open string per line",
       "(a\n(b (c\n/X (d\n1 beginbfchar\n<41> <0058>\nendbfchar\n1 beginbfchar\n<42> <0059>\nendbfchar\n", 0x42, "Y",
       true},
      {"open string inside a block", "2 beginbfchar\n<41> <0058>\n(oops\n<42> <0059>\nendbfchar\n", 0x42, "Y", true},
      {"escaped line break", "/R (a\\\n1 beginbfchar\n<41> <0058>\nendbfchar\n", 0x41, "X", true},
      {"crlf lines", "/R (a\r\n1 beginbfchar\r\n<41> <0058>\r\nendbfchar\r\n", 0x41, "X", true},
      {"string closed before the block stays whole", "/R (Adobe\n) def\n1 beginbfchar\n<41> <0058>\nendbfchar\n", 0x41,
       "X", true},
      {"keyword as part of a word is no keyword line",
       "1 beginbfchar\n<41> <0058>\n(open\nxendbfchar\n<42> <0059>\nendbfchar\n", 0x42, "Y", false},
      {"no keyword line: the string runs to the end", "1 beginbfchar <41> <0058> (open\n<42> <0059>\n", 0x42, none,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const UnicodeMap m = parse(c.text);
    EXPECT_EQ(m.get_unichr(c.cid), c.expect);
    if (c.as_lines) {
      EXPECT_TRUE(m == marlven::testing::parse_tounicode_cmap_by_lines(as_bytes(std::string_view(c.text))));
    }
  }
}

// Strings left open are searched for their end once: 100,000 lines that
// each open one cost a bounded number of passes over the stream, where
// searching each string up to the block would cost 100,000 passes.
TEST(ToUnicodeTest, OpenStringsCostBoundedWork) {
  for (const char* line : {"/R (x\n", "(((\n", "(a) (b\\) (\n"}) {
    SCOPED_TRACE(line);
    std::string text;
    for (int i = 0; i < 100000; ++i) text += line;
    text += "1 beginbfchar\n<41> <0058>\nendbfchar\n";
    ToUnicodeReport report;
    const UnicodeMap m = parse_tounicode_cmap(as_bytes(std::string_view(text)), {}, &report);
    EXPECT_EQ(m.get_unichr(0x41), "X");
    EXPECT_LE(report.string_bytes_scanned, 2 * text.size());
  }
}

// Codes a font cannot ask for are dropped as they are read; past the entry
// bound the map is cut and says so.
TEST(ToUnicodeTest, LimitsDropCodesAndCutMaps) {
  const std::string_view text =
      "3 beginbfchar\n<41> <0058>\n<0141> <0059>\n<FFFFFFFF> <0059>\nendbfchar\n"
      "3 beginbfrange\n<00FE> <FFFFFFFF> [<0061> <0062> <0063> <0064>]\n<0100> <0200> <0031>\n<00F0> <00F1> <0032>\n"
      "endbfrange\n"
      "2 begincidchar\n<0100> 65\n<20> 66\nendcidchar\n2 begincidrange\n<0300> <0310> 65\n<00E0> <00E5> 67\n"
      "endcidrange\n";
  ToUnicodeLimits byte_codes;
  byte_codes.max_code = 0xFF;
  ToUnicodeReport report;
  const UnicodeMap m = parse_tounicode_cmap(as_bytes(text), byte_codes, &report);
  EXPECT_FALSE(report.cut);
  EXPECT_EQ(m.get_unichr(0x41), "X");
  EXPECT_EQ(m.get_unichr(0x141), none);
  EXPECT_EQ(m.get_unichr(0xFFFFFFFF), none);
  EXPECT_EQ(m.get_unichr(0xFE), "a");
  EXPECT_EQ(m.get_unichr(0xFF), "b");
  EXPECT_EQ(m.get_unichr(0x100), none);
  EXPECT_EQ(m.get_unichr(0xF1), "3");
  EXPECT_EQ(m.get_unichr(0x20), "B");
  EXPECT_EQ(m.get_unichr(0xE1), "D");
  EXPECT_EQ(m.explicit_entries().size(), 4u);  // 0x41, 0xFE, 0xFF, 0x20
  // Without the bound every entry is there.
  const UnicodeMap whole = parse(text);
  EXPECT_EQ(whole.get_unichr(0x141), "Y");
  EXPECT_EQ(whole.get_unichr(0x101), "d");

  ToUnicodeLimits two;
  two.max_entries = 2;
  ToUnicodeReport cut_report;
  const UnicodeMap cut = parse_tounicode_cmap(as_bytes(text), two, &cut_report);
  EXPECT_TRUE(cut_report.cut);
  EXPECT_EQ(cut.get_unichr(0x41), "X");
  EXPECT_EQ(cut.get_unichr(0x141), "Y");
  EXPECT_EQ(cut.get_unichr(0xFE), none);
  EXPECT_EQ(cut.get_unichr(0x20), none);
}

// The entry bound counts distinct codes: an entry for a code already
// mapped takes no room, whatever the number of lines, and the map is the
// one every entry applied in order gives. Ranges count one each; the codes
// of a bfrange block dropped for its missing end keyword give their room
// back.
TEST(ToUnicodeTest, EntryBoundCountsDistinctCodes) {
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    const char* label;
    std::string text;
    std::size_t max_entries;
    bool cut;
    std::vector<std::pair<std::uint32_t, std::optional<std::string>>> want;
  };
  const Case cases[] = {
      {"bfchar_repeated",
       "beginbfchar\n" + repeat("<41> <0058>\n", 5000) + "<41> <0059>\n<42> <005A>\nendbfchar\n",
       2,
       false,
       {{0x41, "Y"}, {0x42, "Z"}}},
      {"bfchar_third_code",
       "beginbfchar\n" + repeat("<41> <0058>\n", 50) + "<42> <005A>\n<43> <0041>\nendbfchar\n",
       2,
       true,
       {{0x41, "X"}, {0x42, "Z"}, {0x43, none}}},
      {"bfrange_arrays_over_blocks",
       repeat("beginbfrange\n<41> <42> [<0061> <0062>]\nendbfrange\n", 500) +
           "beginbfrange\n<41> <41> [<0063>]\nendbfrange\n",
       2,
       false,
       {{0x41, "c"}, {0x42, "b"}}},
      {"bfrange_ranges_count_each",
       "beginbfrange\n" + repeat("<50> <5F> <0061>\n", 3) + "endbfrange\n",
       2,
       true,
       {{0x50, "a"}, {0x5F, "p"}}},
      {"unfinished_block_gives_room_back",
       "beginbfrange\n<50> <51> [<0061> <0062>]\nbeginbfchar\n<41> <0058>\n<42> <0059>\nendbfchar\n",
       2,
       false,
       {{0x41, "X"}, {0x42, "Y"}, {0x50, none}}},
      {"kinds_share_a_code",
       "beginbfchar\n<41> <0058>\nendbfchar\nbegincidchar\n" + repeat("<41> 66\n", 100) + "<42> 67\nendcidchar\n",
       2,
       false,
       {{0x41, "B"}, {0x42, "C"}}},
      // U+00A0 does not replace a single space, however the entries fold.
      {"cidchar_nbsp_after_other",
       "beginbfchar\n<20> <0020>\nendbfchar\nbegincidchar\n<20> 65\n<20> 160\nendcidchar\n",
       1,
       false,
       {{0x20, u8(0xA0)}}},
      {"cidchar_nbsp_twice_over_space",
       "beginbfchar\n<21> <0020>\nendbfchar\nbegincidchar\n<21> 160\n<21> 160\nendcidchar\n",
       1,
       false,
       {{0x21, " "}}},
      {"cidchar_nbsp_after_space", "begincidchar\n<22> 32\n<22> 160\n<22> 160\nendcidchar\n", 1, false, {{0x22, " "}}},
      {"cidchar_nbsp_then_letter",
       "beginbfchar\n<23> <0020>\nendbfchar\nbegincidchar\n<23> 160\n<23> 66\nendcidchar\n",
       1,
       false,
       {{0x23, "B"}}},
      // A value that is not a character maps nothing and takes no room.
      {"cidchar_not_a_character",
       "begincidchar\n<41> 55296\n<42> 66\nendcidchar\n",
       1,
       false,
       {{0x41, none}, {0x42, "B"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ToUnicodeLimits limits;
    limits.max_entries = c.max_entries;
    ToUnicodeReport report;
    const UnicodeMap m = parse_tounicode_cmap(as_bytes(std::string_view(c.text)), limits, &report);
    EXPECT_EQ(report.cut, c.cut);
    for (const auto& [code, text] : c.want) EXPECT_EQ(m.get_unichr(code), text) << code;
    // Without the bound the map is the same, save for what the cut dropped.
    if (!c.cut) {
      EXPECT_EQ(m, parse(c.text));
    }
  }
}

// A bfrange array of a million tiny strings for a font with one-byte codes
// keeps 256 entries at most; the map is not cut (the rest could never be
// asked for).
TEST(ToUnicodeTest, ArrayBombKeepsWhatTheFontCanAsk) {
  std::string text = "1 beginbfrange\n<00000000> <FFFFFFFF> [";
  for (int i = 0; i < 1000000; ++i) text += "<41> ";
  text += "]\nendbfrange\n";
  ToUnicodeLimits byte_codes;
  byte_codes.max_code = 0xFF;
  ToUnicodeReport report;
  const UnicodeMap m = parse_tounicode_cmap(as_bytes(std::string_view(text)), byte_codes, &report);
  EXPECT_FALSE(report.cut);
  EXPECT_EQ(m.explicit_entries().size(), 256u);
  EXPECT_EQ(m.get_unichr(0xFF), "");  // one odd byte
}

TEST(ToUnicodeTest, HugeRangesAreNotExpanded) {
  UnicodeMap m = parse(
      "begincidrange\n<00000000> <FFFFFFFF> 0\nendcidrange\n"
      "beginbfrange\n<00000000> <FFFFFFFF> <0041>\nendbfrange\n");
  EXPECT_EQ(m.get_unichr(0x41), "A");
  EXPECT_EQ(m.get_unichr(0xD800), "") << "falls back to the bfrange, whose unit D841 is dropped";
  EXPECT_EQ(m.get_unichr(0x10FFFF), u8(0x10FFFF));
  EXPECT_EQ(m.get_unichr(0x110000), "A") << "the two-byte tail keeps only the low 16 bits of the sum";
  EXPECT_LT(m.explicit_entries().size(), 10u);

  // Later cidranges replace earlier ones inside their span only.
  UnicodeMap layered = parse("begincidrange\n<0000> <00FF> 65\n<0010> <0011> 97\nendcidrange\n");
  EXPECT_EQ(layered.get_unichr(0x0F), u8(65 + 0x0F));
  EXPECT_EQ(layered.get_unichr(0x10), "a");
  EXPECT_EQ(layered.get_unichr(0x11), "b");
  EXPECT_EQ(layered.get_unichr(0x12), u8(65 + 0x12));
  // An explicit entry added afterwards replaces the range value.
  layered.add_cid2unichr(0x11, "Z");
  EXPECT_EQ(layered.get_unichr(0x11), "Z");
  EXPECT_EQ(layered.get_unichr(0x10), "a");
}

TEST(ToUnicodeTest, ManyRangesFirstWins) {
  // Range k covers 2000-k .. 2000+k, so each CID c belongs first to range
  // |c - 2000|.
  std::string text = "beginbfrange\n";
  for (int k = 0; k < 1500; ++k) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "<%04X> <%04X> <%04X>\n", 2000 - k, 2000 + k, 0x100 + k);
    text += buf;
  }
  text += "endbfrange\n";
  UnicodeMap m = parse(text);
  for (std::uint32_t c : {2000u, 1999u, 2001u, 1000u, 3000u, 501u, 3499u}) {
    const std::uint32_t k = c > 2000 ? c - 2000 : 2000 - c;
    EXPECT_EQ(m.get_unichr(c), u8(0x100 + k + (c - (2000 - k)))) << c;
  }
  EXPECT_EQ(m.get_unichr(500), none);
  EXPECT_EQ(m.get_unichr(3500), none);
}

TEST(HexHelpersTest, Pieces) {
  using SV = std::vector<std::string_view>;
  using marlven::testing::extract_hex_sequences;
  EXPECT_EQ(extract_hex_sequences("<0041><0042>"), (SV{"<0041>", "<0042>"}));
  EXPECT_EQ(extract_hex_sequences("<a<b>"), SV{"<a<b>"});
  EXPECT_EQ(extract_hex_sequences("<01> <02"), SV{"<01>"});
  EXPECT_EQ(extract_hex_sequences("none"), SV{});

  struct V {
    const char* piece;
    std::optional<std::uint32_t> value;
  } values[] = {{"<<41>>", 0x41},
                {"<>", std::nullopt},
                {"<+ff>", 0xFF},
                {"<FFFFFFFF>", 0xFFFFFFFFu},
                {"<100000000>", std::nullopt},
                {"<g1>", std::nullopt},
                {"<+>", std::nullopt}};
  for (const auto& v : values) EXPECT_EQ(parse_hex_value(v.piece), v.value) << v.piece;

  EXPECT_EQ(parse_hex_bytes("<123>"), std::nullopt);
  EXPECT_EQ(parse_hex_bytes("<>"), Bytes{});
  EXPECT_EQ(parse_hex_bytes("<00aF>"), (Bytes{0x00, 0xAF}));
  EXPECT_EQ(parse_hex_bytes("<0g>"), std::nullopt);
}

TEST(JisMapTest, Rows) {
  UnicodeMap m = create_jis_unicode_map();
  EXPECT_EQ(m.explicit_entries().size(), 176u);
  EXPECT_EQ(m.get_unichr(0x2422), u8(0x3042));
  EXPECT_EQ(m.get_unichr(0x2474), none);
  EXPECT_EQ(m.get_unichr(0x2576), u8(0x30F6));
  EXPECT_EQ(m.get_unichr(0x3027), u8(0x6328));
  EXPECT_EQ(m.get_unichr(0x3028), none);
}

TEST(IdentityUnicodeMapTest, ScalarValuesOnly) {
  IdentityUnicodeMap m;
  EXPECT_EQ(m.get_unichr(0x41), "A");
  EXPECT_EQ(m.get_unichr(0xD800), none);
  EXPECT_EQ(m.get_unichr(0x110000), none);
}
