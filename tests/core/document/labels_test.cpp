// Page labels and the stated page count.
#include <gtest/gtest.h>

#include <unordered_set>

#include "document/document.hpp"
#include "pdf_builder.hpp"

namespace marlven {
namespace {

using testing::open_text;
using testing::PdfBuilder;

// A document with `pages` real pages, the stated /Count and the given
// PageLabels value (empty: none).
PDFDocument::Ptr labelled(const std::string& page_labels, const std::string& count, int pages = 6,
                          const std::vector<std::pair<std::uint32_t, std::string>>& extra_objects = {}) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R " + (page_labels.empty() ? "" : "/PageLabels " + page_labels) + " >>");
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(10 + i) + " 0 R ";
  b.obj(2, "<< /Type /Pages /Kids [" + kids + "] " + count + " /MediaBox [0 0 1 1] >>");
  for (int i = 0; i < pages; ++i) b.obj(static_cast<std::uint32_t>(10 + i), "<< /Type /Page >>");
  for (const auto& [id, body] : extra_objects) b.obj(id, body);
  auto doc = open_text(b.finish());
  EXPECT_TRUE(doc.has_value());
  return *doc;
}

std::optional<std::string> text_of(const std::optional<PageLabel>& label) {
  if (!label) return std::nullopt;
  return label->text();
}
std::optional<std::string> label_of(const PageRef* ref) { return ref ? text_of(ref->label) : std::nullopt; }

std::vector<std::string> all_labels(const PDFDocument& doc) {
  std::vector<std::string> out;
  auto labels = doc.get_page_labels();
  if (!labels) return out;
  while (auto l = labels->next()) out.push_back(*l);
  return out;
}

TEST(PageLabelsTest, Sequences) {
  struct Case {
    std::string labels;
    std::string count;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"<< /Nums [0 << /S /r >> 4 << /S /D >>] >>", "/Count 6", {"i", "ii", "iii", "iv", "1", "2"}},
      {"<< /Nums [3 << /S /D /P (A-) /St 10 >>] >>", "/Count 5", {"", "", "", "A-10", "A-11"}},
      {"<< /Nums [0 << /S /A /St 27 >>] >>", "/Count 2", {"AA", "AB"}},
      {"<< /Nums [0 << /S /a /St 0 >>] >>", "/Count 2", {"", "a"}},
      {"<< /Nums [0 << /S /R /St 3999 >>] >>", "/Count 2", {"MMMCMXCIX", "MMMM"}},
      {"<< /Nums [0 << /S /D /St -2 >>] >>", "/Count 3", {"-2", "-1", "0"}},
      {"<< /Nums [0 << /S /Decimal /P (x) >>] >>", "/Count 2", {"x", "x"}},
      {"<< /Nums [0 << /S /D /P /Name >>] >>", "/Count 1", {"1"}},
      // Prefixes are text strings: UTF-16BE with its mark, UTF-8 with or
      // without it, PDFDocEncoding otherwise.
      {"<< /Nums [0 << /S /D /P <FEFF0041> >>] >>", "/Count 1", {"A1"}},
      {"<< /Nums [0 << /P <FEFF0031> >> 1 << /P <FEFF0032> >>] >>", "/Count 2", {"1", "2"}},
      {"<< /Nums [0 << /S /r /P <FEFFD835DC9C002D> >>] >>", "/Count 1", {"\U0001D49C-i"}},
      {"<< /Nums [0 << /S /D /P <EFBBBFC3A9> >>] >>", "/Count 1", {"\u00e91"}},
      {"<< /Nums [0 << /S /D /P <C3A9> >>] >>", "/Count 1", {"\u00e91"}},
      {"<< /Nums [0 << /S /D /P (\\351t\\351 \\200) >>] >>", "/Count 1", {"\u00e9t\u00e9 \u20221"}},
      {"<< /Nums [0 << /S /D /P () >>] >>", "/Count 1", {"1"}},
      {"<< /Nums [0 << /S /D >> 2 << /S /r >> 9] >>", "/Count 4", {"1", "2", "i", "ii"}},
      {"<< /Nums [2 << /S /r >> 0 << /S /D >>] >>", "/Count 4", {"1", "2", "i", "ii"}},
      {"<< /Kids [<< /Nums [2 << /S /a >>] >> << /Nums [0 << /S /D >>] >>] >>", "/Count 3", {"1", "2", "a"}},
      {"<< /Nums [0 << /S /D >>] >>", "", {}},
      {"<< /Nums [0 << /S /D >>] >>", "/Count -5", {}},
      {"<< /Nums [0 << /S /D >>] >>", "/Count 3", {"1", "2", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.labels + " " + c.count);
    auto doc = labelled(c.labels, c.count);
    EXPECT_EQ(all_labels(*doc), c.want);
  }
}

TEST(PageLabelsTest, PagesCarryTheirLabels) {
  // More pages than the stated count: the later pages carry no label.
  auto doc = labelled("<< /Nums [0 << /S /r >>] >>", "/Count 2", 3);
  EXPECT_EQ(doc->get_page_count(), 2u);
  const PageIndex& index = doc->page_index();
  ASSERT_EQ(index.len(), 3u);
  EXPECT_EQ(label_of(index.get(0)), "i");
  EXPECT_EQ(label_of(index.get(1)), "ii");
  EXPECT_EQ(label_of(index.get(2)), std::nullopt);
  auto page = doc->get_page_cached(1);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(text_of((*page)->label), "ii");
  PageIterator it = PDFPage::create_pages(*doc);
  EXPECT_EQ(text_of((*it.next())->label), "i");
}

TEST(PageLabelsTest, Failures) {
  auto none = labelled("", "/Count 1");
  EXPECT_EQ(none->get_page_labels().error(), PdfError::no_page_labels());
  EXPECT_EQ(label_of(none->page_index().get(0)), std::nullopt);

  struct Case {
    std::string labels;
    PdfError error;
  };
  const Case cases[] = {
      {"<< /Nums [0.0 << /S /D >>] >>", PdfError::type("int", "real")},
      {"<< /Nums 5 >>", PdfError::type("array", "int")},
      {"<< /Kids [5] >>", PdfError::type("dict", "int")},
      {"<< /Nums [0 99 0 R] >>", PdfError::object_not_found(99)},
      {"<< /Nums [] >>", PdfError::no_page_labels()},
      {"[1 2]", PdfError::type("dict", "array")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.labels);
    auto doc = labelled(c.labels, "/Count 1");
    EXPECT_EQ(doc->get_page_labels().error(), c.error);
    EXPECT_EQ(label_of(doc->page_index().get(0)), std::nullopt);
  }
}

TEST(PageLabelsTest, HostileTreesAndCountsStayBounded) {
  // Kids leading back to the tree's own nodes; a node listing one kid
  // many times over many levels.
  std::vector<std::pair<std::uint32_t, std::string>> objs = {{50, "<< /Kids [50 0 R 51 0 R] >>"},
                                                             {51, "<< /Kids [50 0 R] /Nums [0 << /S /D >>] >>"}};
  for (std::uint32_t i = 60; i < 100; ++i) {
    const std::string kid = std::to_string(i + 1) + " 0 R ";
    objs.emplace_back(i, "<< /Kids [" + kid + kid + kid + "] >>");
  }
  objs.emplace_back(100, "<< /Nums [0 << /S /D >>] >>");
  auto cyclic = labelled("50 0 R", "/Count 2", 2, objs);
  EXPECT_EQ(all_labels(*cyclic), (std::vector<std::string>{"1", "2"}));
  auto wide = labelled("60 0 R", "/Count 2", 2, objs);
  EXPECT_EQ(all_labels(*wide), (std::vector<std::string>{"1", "2"}));

  // An absurd stated count and a start value near 2^32 with roman
  // numerals: the whole list has one label per existing page, each short.
  auto huge = labelled("<< /Nums [0 << /S /R /St 4294967290 >>] >>", "/Count 1000000000000", 3);
  EXPECT_EQ(huge->get_page_count(), 1000000000000u);
  auto list = huge->page_label_list();
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0], "4294967290");
  for (const std::string& l : *list) EXPECT_LT(l.size(), 16u);
}

// K kids of the root, all naming one shared Nums array of M pairs whose
// label dictionaries are `label` (direct) or references to object 1040 (when
// `label` is empty, object 1040 is a dictionary with a long prefix).
PDFDocument::Ptr shared_nums(int kids, int pairs, const std::string& label, int pages) {
  std::vector<std::pair<std::uint32_t, std::string>> objs;
  std::string nums, kid_refs;
  for (int i = 0; i < pairs; ++i) nums += std::to_string(i) + " " + (label.empty() ? "1040 0 R " : label + " ");
  objs.emplace_back(1041, "[" + nums + "]");
  objs.emplace_back(1040, "<< /S /D /P (" + std::string(1000, 'p') + ") >>");
  for (int i = 0; i < kids; ++i) {
    const auto id = static_cast<std::uint32_t>(2000 + i);
    kid_refs += std::to_string(id) + " 0 R ";
    objs.emplace_back(id, "<< /Nums 1041 0 R >>");
  }
  objs.emplace_back(1042, "<< /Kids [" + kid_refs + "] >>");
  return labelled("1042 0 R", "/Count " + std::to_string(pages), pages, objs);
}

TEST(PageLabelsTest, SharedArraysAndPrefixesCostOnce) {
  // Every pair of every kid is a range, but a label dictionary met again
  // gives back the prefix read the first time: one string per dictionary in
  // the file (one shared object, or each of the 40 in the array), however
  // many ranges show it.
  struct Case {
    std::string label;
    std::size_t prefixes;
  };
  const Case cases[] = {{"", 1}, {"<< /S /D /P (" + std::string(1000, 'q') + ") >>", 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label.substr(0, 12));
    auto doc = shared_nums(30, 40, c.label, 50);
    auto labels = doc->get_page_labels();
    ASSERT_TRUE(labels.has_value());
    ASSERT_EQ(labels->ranges().size(), 30u * 40u);
    std::unordered_set<const std::string*> distinct;
    for (const LabelRange& r : labels->ranges()) distinct.insert(r.prefix.get());
    EXPECT_EQ(distinct.size(), c.prefixes);
    EXPECT_EQ(distinct.count(nullptr), 0u);
    // The page index holds the same strings; a page's text is built when
    // the page is.
    const PageIndex& index = doc->page_index();
    ASSERT_EQ(index.len(), 50u);
    EXPECT_EQ(index.get(0)->label->prefix.get(), index.get(28)->label->prefix.get());
    const std::string text = label_of(index.get(49)).value_or("");
    EXPECT_EQ(text.substr(0, 1001), std::string(1000, c.label.empty() ? 'p' : 'q') + "1");
    auto page = doc->get_page_cached(49);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(text_of((*page)->label), text);
    EXPECT_EQ((*page)->label->prefix.get(), index.get(49)->label->prefix.get());
  }
}

TEST(PageLabelsTest, TreeWorkIsBounded) {
  // Kids sharing one Nums array multiply out: past kMaxNumberTreeWork nodes
  // and entries the read fails, as damage does, and pages carry no label.
  const int kids = 1100, pairs = 1000;
  static_assert(std::size_t{1100} * 1000 > kMaxNumberTreeWork);
  auto doc = shared_nums(kids, pairs, "<< /S /D >>", 2);
  auto labels = doc->get_page_labels();
  ASSERT_FALSE(labels.has_value());
  EXPECT_EQ(labels.error().kind(), ErrorKind::SyntaxError);
  EXPECT_NE(labels.error().message().find("number tree too large"), std::string::npos);
  EXPECT_EQ(label_of(doc->page_index().get(0)), std::nullopt);
  // Below the bound the same shape reads in full.
  auto small = shared_nums(100, 100, "<< /S /D >>", 2);
  auto small_labels = small->get_page_labels();
  ASSERT_TRUE(small_labels.has_value());
  EXPECT_EQ(small_labels->ranges().size(), 100u * 100u);
}

TEST(PageLabelsTest, NumberFormats) {
  struct Case {
    std::uint32_t value;
    const char* roman;
    const char* alpha;
  };
  const Case cases[] = {
      {0, "", ""},
      {1, "i", "a"},
      {4, "iv", "d"},
      {9, "ix", "i"},
      {14, "xiv", "n"},
      {26, "xxvi", "z"},
      {27, "xxvii", "aa"},
      {28, "xxviii", "ab"},
      {52, "lii", "az"},
      {53, "liii", "ba"},
      {702, "dccii", "zz"},
      {703, "dcciii", "aaa"},
      {1994, "mcmxciv", "bxr"},
      {4000, "mmmm", "ewv"},
      {100001, "100001", "eqxe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_roman(c.value), c.roman) << c.value;
    EXPECT_EQ(format_alpha(c.value), c.alpha) << c.value;
  }
  EXPECT_EQ(format_alpha(4294967295u), "mwlqkwu");
  EXPECT_EQ(format_roman(kMaxRomanValue).size(), kMaxRomanValue / 1000);
}

}  // namespace
}  // namespace marlven
