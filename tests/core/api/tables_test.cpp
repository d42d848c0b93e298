// Batch and single-page table extraction over generated documents: the
// geometry count, geometries matched by position, the probe policies, and
// the failure a batch reports (always the first failing page in page
// order, however the workers interleave).
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/options.hpp"
#include "api/pool.hpp"
#include "api/table_stream.hpp"
#include "api/tables.hpp"
#include "document/pdf_builder.hpp"
#include "model/limits.hpp"

namespace marlven {
namespace {

using table::PageGeometry;
using table::PageTables;
using table::TableProbePolicy;
using table::TableSettings;
using testing::PdfBuilder;
using testing::stream_body;

// A 3 x 3 ruled grid with a word in every cell (when `ruled`), or the same
// words alone, aligned in rows and columns.
std::string grid_content(bool ruled) {
  std::string c;
  if (ruled) {
    for (int x = 100; x <= 400; x += 100) c += std::to_string(x) + " 640 m " + std::to_string(x) + " 700 l S ";
    for (int y = 640; y <= 700; y += 20) c += "100 " + std::to_string(y) + " m 400 " + std::to_string(y) + " l S ";
  }
  for (int r = 0; r < 3; ++r) {
    for (int col = 0; col < 3; ++col) {
      c += "BT /F1 10 Tf " + std::to_string(110 + 100 * col) + " " + std::to_string(685 - 20 * r) + " Td (r" +
           std::to_string(r) + "c" + std::to_string(col) + ") Tj ET ";
    }
  }
  return c;
}

// One page per content; the pages listed in `broken` have no MediaBox (one-
// page calls cannot load them; batch and stream calls keep their content),
// or with `unreadable` a dictionary that cannot be read. Font /F2 is an
// object that is missing.
std::string pages_pdf(const std::vector<std::string>& contents, const std::vector<std::size_t>& broken = {},
                      bool unreadable = false) {
  PdfBuilder b;
  std::string kids;
  for (std::size_t i = 0; i < contents.size(); ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
  b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.obj(4, stream_body("/Type /XObject /Subtype /Form /BBox [0 0 612 792]", "BT ET"));  // draws nothing
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const auto id = static_cast<std::uint32_t>(10 + 2 * i);
    const bool bad = std::find(broken.begin(), broken.end(), i) != broken.end();
    const char* box = !bad ? "/MediaBox [0 0 612 792] " : unreadable ? "/MediaBox [0 0 612 792 " : "";
    b.obj(id, "<< /Type /Page /Parent 2 0 R " + std::string(box) +
                  "/Resources << /Font << /F1 3 0 R /F2 9 0 R >> /XObject << /Fm1 4 0 R >> >> /Contents " +
                  std::to_string(id + 1) + " 0 R >>");
    b.obj(id + 1, stream_body("", contents[i]));
  }
  return b.finish();
}

PDFDocument::Ptr open(const std::string& pdf) {
  auto doc = PDFDocument::new_with_cache(as_bytes(pdf), "", kDefaultObjectCacheCapacity);
  EXPECT_TRUE(doc.has_value());
  return std::move(*doc);
}

// The whole page, top-down, without cropping.
PageGeometry full_page() { return PageGeometry{{0, 0, 612, 792}, {0, 0, 612, 792}, 0, false}; }

std::vector<PageGeometry> geometries(std::size_t n) { return std::vector<PageGeometry>(n, full_page()); }

ExtractOptions pages(std::optional<std::vector<std::size_t>> numbers = std::nullopt, std::size_t maxpages = 0) {
  ExtractOptions o;
  o.page_numbers = std::move(numbers);
  o.maxpages = maxpages;
  return o;
}

// The cell texts of the grid's table, as the finder gives them.
const PageTables& grid_tables() {
  static const PageTables tables = [] {
    auto doc = open(pages_pdf({grid_content(true)}));
    auto t = extract_tables_for_page_indexed(*doc, 0, full_page(), {}, {});
    EXPECT_TRUE(t);
    return *t;
  }();
  return tables;
}

TEST(BatchTables, FindsTheRuledGridAndNothingOnEmptyPages) {
  ASSERT_EQ(grid_tables().size(), 1u);
  ASSERT_EQ(grid_tables()[0].size(), 3u);
  EXPECT_EQ(grid_tables()[0][1][2], "r1c2");
  auto doc = open(pages_pdf({"", grid_content(true), "BT ET"}));
  for (std::size_t threads : {1, 2, 8}) {
    auto out = extract_tables_with_threads(*doc, pages(), {}, geometries(3), threads);
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_EQ(out->size(), 3u);
    EXPECT_TRUE((*out)[0].empty());
    EXPECT_EQ((*out)[1], grid_tables());
    EXPECT_TRUE((*out)[2].empty());
  }
}

struct CountCase {
  std::size_t page_count;
  std::optional<std::vector<std::size_t>> numbers;
  std::size_t maxpages;
  std::size_t geometries;
  const char* message;  // empty: accepted
};

class GeometryCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(GeometryCount, MustEqualTheSelectedPages) {
  const CountCase& c = GetParam();
  auto doc = open(pages_pdf(std::vector<std::string>(c.page_count, "")));
  auto out = extract_tables_with_document_geometries(*doc, pages(c.numbers, c.maxpages), {}, geometries(c.geometries));
  if (std::string(c.message).empty()) {
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->size(), c.geometries);
  } else {
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), PdfError::invalid_argument(c.message));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GeometryCount,
    ::testing::Values(CountCase{3, std::nullopt, 0, 4, "geometry count mismatch: expected 3, got 4"},
                      CountCase{3, std::nullopt, 0, 2, "geometry count mismatch: expected 3, got 2"},
                      CountCase{5, std::vector<std::size_t>{4, 2}, 0, 3, "geometry count mismatch: expected 2, got 3"},
                      CountCase{5, std::nullopt, 2, 2, ""}, CountCase{5, std::vector<std::size_t>{}, 0, 0, ""},
                      CountCase{0, std::nullopt, 0, 0, ""}));

TEST(BatchTables, GeometriesAreMatchedByPositionInThePageOrder) {
  // Pages 2 and 4 hold the grid. geometries[0] crops to a box far from the
  // grid (its table is dropped), geometries[1] is the whole page.
  auto doc = open(pages_pdf({"", "", grid_content(true), "", grid_content(true)}));
  PageGeometry away{{500, 0, 600, 50}, {0, 0, 612, 792}, 0, true};
  auto out =
      extract_tables_with_document_geometries(*doc, pages(std::vector<std::size_t>{4, 2}), {}, {away, full_page()});
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(out->size(), 2u);
  EXPECT_TRUE((*out)[0].empty());  // page 2 with geometries[0]
  EXPECT_EQ((*out)[1], grid_tables());
}

// A text-only page under each policy, with "text" strategies or with
// explicit lines: what the batch gives, against the single-page call,
// which always searches.
struct PolicyCase {
  const char* what;
  TableProbePolicy policy;
  bool text_strategies;
  bool explicit_lines;
  bool batch_finds;
};

class ProbePolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(ProbePolicy, DecidesWhetherATextOnlyPageIsSearched) {
  const PolicyCase& c = GetParam();
  TableSettings s;
  s.probe_policy = c.policy;
  if (c.text_strategies) s.vertical_strategy = s.horizontal_strategy = "text";
  if (c.explicit_lines) {
    s.vertical_strategy = s.horizontal_strategy = "explicit";
    for (double x = 100; x <= 400; x += 100) s.explicit_vertical_lines.emplace_back(x);
    for (double y = 92; y <= 152; y += 20) s.explicit_horizontal_lines.emplace_back(y);
  }
  auto doc = open(pages_pdf({grid_content(false)}));
  auto single = extract_tables_for_page_indexed(*doc, 0, full_page(), {}, s);
  ASSERT_TRUE(single) << single.error().message();
  ASSERT_FALSE(single->empty()) << c.what;
  auto batch = extract_tables_with_document_geometries(*doc, pages(), s, geometries(1));
  ASSERT_TRUE(batch) << batch.error().message();
  ASSERT_EQ(batch->size(), 1u);
  if (c.batch_finds) {
    EXPECT_EQ((*batch)[0], *single) << c.what;
  } else {
    EXPECT_TRUE((*batch)[0].empty()) << c.what;
  }
  // The stream decides as the batch does.
  auto stream = extract_tables_stream_from_doc_with_geometries(doc, {}, s, geometries(1));
  ASSERT_TRUE(stream) << stream.error().message();
  auto first = stream->next_indexed();
  ASSERT_TRUE(first && first->second) << c.what;
  EXPECT_EQ(first->first, 0u);
  EXPECT_EQ(*first->second, (*batch)[0]) << c.what;
  EXPECT_FALSE(stream->next_indexed());
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbePolicy,
                         ::testing::Values(PolicyCase{"auto, text", TableProbePolicy::Auto, true, false, true},
                                           PolicyCase{"always, text", TableProbePolicy::Always, true, false, false},
                                           PolicyCase{"never, text", TableProbePolicy::Never, true, false, true},
                                           PolicyCase{"auto, explicit", TableProbePolicy::Auto, false, true, true},
                                           PolicyCase{"always, explicit", TableProbePolicy::Always, false, true, false},
                                           PolicyCase{"never, explicit", TableProbePolicy::Never, false, true, true}));

// Under "always" with "text" strategies every page holding the text grid
// has tables, but only a page painting a line or curve is searched,
// whether it was probed first or recorded first, by one worker or by
// several, in the batch and the stream.
TEST(BatchTables, SkipsPagesWithoutRulesWhetherProbedOrRecordedFirst) {
  const std::string text = grid_content(false);
  const std::string curve = text + "100 100 m 150 150 200 100 250 150 c S ";
  const std::string unpainted = text + "100 640 m 400 640 l n ";
  const std::string form = text + "/Fm1 Do ";
  // R: ruled grid, C: a curve, T: text only, N: an unpainted path, F: a
  // form without paths (guessed to draw rules, recorded first, skipped).
  const std::string kinds = "TRRFRTNTCRRFRRNTRTRF";
  std::vector<std::string> contents;
  for (char k : kinds) {
    contents.push_back(k == 'R'   ? grid_content(true)
                       : k == 'C' ? curve
                       : k == 'N' ? unpainted
                       : k == 'F' ? form
                                  : text);
  }
  auto doc = open(pages_pdf(contents));
  TableSettings s;
  s.probe_policy = TableProbePolicy::Always;
  s.vertical_strategy = s.horizontal_strategy = "text";
  std::vector<PageTables> want;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    auto single = extract_tables_for_page_indexed(*doc, i, full_page(), {}, s);
    ASSERT_TRUE(single) << single.error().message();
    ASSERT_FALSE(single->empty()) << i;
    want.push_back(kinds[i] == 'R' || kinds[i] == 'C' ? *single : PageTables{});
  }
  for (std::size_t threads : {1, 3}) {
    auto batch = extract_tables_with_threads(*doc, {}, s, geometries(kinds.size()), threads);
    ASSERT_TRUE(batch) << batch.error().message();
    EXPECT_EQ(*batch, want) << threads;
    auto stream = extract_tables_stream_from_doc_with_geometries(doc, {}, s, geometries(kinds.size()), threads);
    ASSERT_TRUE(stream) << stream.error().message();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      auto item = stream->next_indexed();
      ASSERT_TRUE(item && item->second) << i;
      EXPECT_EQ(item->first, i);
      EXPECT_EQ(*item->second, want[i]) << i;
    }
    EXPECT_FALSE(stream->next_indexed());
  }
}

TEST(TableStream, GeometriesByPageIndexCoveringEveryPage) {
  auto doc = open(pages_pdf({grid_content(true), "", grid_content(true)}));
  auto short_list = extract_tables_stream_from_doc_with_geometries(doc, {}, {}, geometries(2));
  ASSERT_FALSE(short_list);
  EXPECT_EQ(short_list.error(), PdfError::invalid_argument("geometry count mismatch: expected 3, got 2"));
  // Only page 2 is selected; it takes geometries[2], not geometries[0].
  PageGeometry away{{500, 0, 600, 50}, {0, 0, 612, 792}, 0, true};
  for (bool crop_third : {false, true}) {
    std::vector<PageGeometry> g = {away, away, crop_third ? away : full_page()};
    auto stream = extract_tables_stream_from_doc_with_geometries(doc, pages(std::vector<std::size_t>{2}), {}, g, 4);
    ASSERT_TRUE(stream);
    auto item = stream->next_indexed();
    ASSERT_TRUE(item && item->second);
    EXPECT_EQ(item->first, 2u);
    EXPECT_EQ(*item->second, crop_third ? PageTables{} : grid_tables());
    EXPECT_FALSE(stream->next_indexed());
  }
}

// n ruled lines each way, 5 units apart (above the snap tolerance), so
// that the grid has n x n crossings.
std::string dense_grid_content(int n) {
  std::string c;
  const std::string far = std::to_string(10 + 5 * n);
  for (int i = 0; i < n; ++i) {
    const std::string at = std::to_string(10 + 5 * i);
    c += "10 " + at + " m " + far + " " + at + " l S " + at + " 10 m " + at + " " + far + " l S ";
  }
  return c;
}

// A page past the intersection-pair limit has no tables and says so, with
// its page number, in the batch, the stream and the single-page call (the
// limit's boundary is tested on the intersection search itself).
TEST(PageNotices, IntersectionPairLimitNamesThePage) {
  // 1025 x 1025 crossings pass the limit of 2^20.
  static_assert(kMaxTableIntersectionPairs < 1025 * 1025);
  auto doc = open(pages_pdf({grid_content(true), dense_grid_content(1025)}));
  const PageGeometry big{{0, 0, 6000, 6000}, {0, 0, 6000, 6000}, 0, false};
  const PageNotices want{{NoticeKind::TableIntersectionPairs, 2, kMaxTableIntersectionPairs}};
  auto batch = extract_tables_with_threads(*doc, {}, {}, {full_page(), big}, 2);
  ASSERT_TRUE(batch) << batch.error().message();
  EXPECT_EQ((*batch)[0], grid_tables());
  EXPECT_TRUE((*batch)[0].notices.empty());
  EXPECT_TRUE((*batch)[1].empty());
  EXPECT_EQ((*batch)[1].notices, want);
  EXPECT_EQ((*batch)[1].notices[0].message(),
            "page 2: more than 1048576 intersection pairs; the page's tables were not searched");
  auto single = extract_tables_for_page_indexed(*doc, 1, big, {}, {});
  ASSERT_TRUE(single);
  EXPECT_EQ(single->notices, want);
  auto stream = extract_tables_stream_from_doc_with_geometries(doc, {}, {}, {full_page(), big}, 2);
  ASSERT_TRUE(stream);
  EXPECT_TRUE(stream->next_indexed()->second->notices.empty());
  EXPECT_EQ(stream->next_indexed()->second->notices, want);
}

// A page's notices come with its tables whatever the batch and the stream
// do with it: searched, or skipped for painting no line or curve after the
// probe (text only) or after its recording (a form guessed to draw rules).
// Here text is shown in a font whose object is missing, as the single-page
// call, which always records, tells it.
TEST(PageNotices, SkippedPagesKeepTheNoticesOfTheirRun) {
  const std::string lost = "BT /F2 10 Tf 100 100 Td (lost) Tj ET ";
  const std::vector<std::string> contents = {lost, lost + "/Fm1 Do ", grid_content(true) + lost, grid_content(false)};
  auto doc = open(pages_pdf(contents));
  std::vector<PageTables> want;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    auto single = extract_tables_for_page_indexed(*doc, i, full_page(), {}, {});
    ASSERT_TRUE(single) << single.error().message();
    want.push_back(i == 2 ? *single : PageTables{});
    want.back().notices = single->notices;
  }
  for (std::int32_t page : {1, 2, 3}) {
    const PageNotice font{NoticeKind::FontUnreadable, page, 0, "/F2\x01 cannot be read: PDF object not found\x02", 9};
    EXPECT_EQ(want[page - 1].notices, PageNotices{font}) << page;
  }
  EXPECT_FALSE(want[2].empty());
  EXPECT_TRUE(want[3].notices.empty());
  for (std::size_t threads : {1, 3}) {
    auto batch = extract_tables_with_threads(*doc, {}, {}, geometries(contents.size()), threads);
    ASSERT_TRUE(batch) << batch.error().message();
    EXPECT_EQ(*batch, want) << threads;
    auto stream = extract_tables_stream_from_doc_with_geometries(doc, {}, {}, geometries(contents.size()), threads);
    ASSERT_TRUE(stream) << stream.error().message();
    for (std::size_t i = 0; i < contents.size(); ++i) {
      auto item = stream->next_indexed();
      ASSERT_TRUE(item && item->second) << i;
      EXPECT_EQ(*item->second, want[i]) << i;
    }
  }
}

TEST(SinglePageTables, PageLoadErrors) {
  auto doc = open(pages_pdf({"", ""}, {1}));
  auto beyond = extract_tables_for_page_indexed(*doc, 2, full_page(), {}, {});
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), PdfError::invalid_argument("page index out of range"));
  auto broken = extract_tables_for_page_indexed(*doc, 1, full_page(), {}, {});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), PdfError::syntax("page index 1: MediaBox missing or malformed"));
}

// A page that cannot be loaded as it is comes with a notice, in the batch
// on any number of workers and in the stream: without a MediaBox its
// tables are searched under the stand-in's box, with an unreadable
// dictionary it has none. The other pages keep theirs.
TEST(BatchTables, AnUnloadablePageHasANotice) {
  std::vector<std::string> contents(40, grid_content(true));
  for (const bool unreadable : {false, true}) {
    SCOPED_TRACE(unreadable ? "unreadable" : "no MediaBox");
    auto doc = open(pages_pdf(contents, {23}, unreadable));
    auto tables_of = [&](std::size_t i, const table::PageTables& got) {
      EXPECT_EQ(got.empty(), i == 23 && unreadable) << i;
      ASSERT_EQ(got.notices.size(), i == 23 ? 1u : 0u) << i;
      if (i != 23) return;
      const std::string said = got.notices[0].message();
      EXPECT_EQ(got.notices[0].kind, NoticeKind::PageNotLoaded);
      EXPECT_EQ(got.notices[0].page, 24);
      if (unreadable) {
        EXPECT_TRUE(said.starts_with("page 24: page object 56 cannot be read: ")) << said;
        EXPECT_EQ(got.notices[0].object, 56u);
        EXPECT_TRUE(said.ends_with("; an empty page with MediaBox (0, 0, 612, 792) stands in its place")) << said;
      } else {
        EXPECT_EQ(said,
                  "page 24: MediaBox missing or malformed; the page's content is kept, read with MediaBox "
                  "(0, 0, 612, 792)");
      }
    };
    for (int run = 0; run < 20; ++run) {
      SCOPED_TRACE(run);
      auto out = extract_tables_with_threads(*doc, pages(), {}, geometries(contents.size()), 8);
      ASSERT_TRUE(out) << out.error().message();
      ASSERT_EQ(out->size(), contents.size());
      for (std::size_t i = 0; i < out->size(); ++i) tables_of(i, (*out)[i]);
      if (!unreadable) {
        const table::PageTables& kept = (*out)[23];
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), (*out)[22].begin(), (*out)[22].end()))
            << "the same grid, the same tables";
      }
    }
    auto stream = extract_tables_stream_from_doc_with_geometries(doc, pages(), {}, geometries(contents.size()), 4);
    ASSERT_TRUE(stream);
    std::size_t seen = 0;
    while (auto next = stream->next_indexed()) {
      ASSERT_TRUE(next->second) << next->second.error().message();
      tables_of(next->first, *next->second);
      ++seen;
    }
    EXPECT_EQ(seen, contents.size());
  }
}

// The pool's failure rule with injected steps: positions 5 and 30 fail with
// their own errors after random delays, so later positions often fail
// first in time; the lower one is always reported.
TEST(FirstErrorPool, ReportsTheLowestFailingPositionOnEveryRun) {
  for (int run = 0; run < 200; ++run) {
    std::atomic<std::size_t> started{0};
    auto out = map_positions_or_first_error<int>(
        8, 64, [run] { return std::mt19937(static_cast<unsigned>(run)); },
        [&](std::mt19937& rng, std::size_t i) -> Result<int> {
          started.fetch_add(1);
          if (i == 5) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
          if (i == 5 || i == 30) return fail(PdfError::decode("position " + std::to_string(i)));
          return static_cast<int>(i);
        });
    ASSERT_FALSE(out);
    ASSERT_EQ(out.error(), PdfError::decode("position 5")) << "run " << run;
    // Every position before the failure was taken; far fewer than all
    // positions are, once the stop is seen.
    EXPECT_GE(started.load(), 6u);
  }
  auto all = map_positions_or_first_error<int>(
      3, 10, [] { return 0; }, [](int&, std::size_t i) -> Result<int> { return static_cast<int>(i) * 2; });
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::vector<int>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18}));
  // An exception in a step is that position's failure.
  auto thrown = map_positions_or_first_error<int>(
      2, 4, [] { return 0; },
      [](int&, std::size_t i) -> Result<int> {
        if (i == 2) throw std::runtime_error("step threw");
        return 0;
      });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), PdfError::decode("step threw"));
}

TEST(BatchTables, NoSelectedPagesTouchesNoPage) {
  // Every page is broken: an empty selection must not load any of them.
  auto doc = open(pages_pdf({"", ""}, {0, 1}));
  auto out = extract_tables_with_document_geometries(*doc, pages(std::vector<std::size_t>{7}), {}, {});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->empty());
  auto both = extract_tables_with_document_geometries(*doc, pages(), {}, geometries(2));
  ASSERT_TRUE(both) << both.error().message();
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0].notices.at(0).kind, NoticeKind::PageNotLoaded);
  EXPECT_EQ((*both)[1].notices.at(0).kind, NoticeKind::PageNotLoaded);
}

}  // namespace
}  // namespace marlven
