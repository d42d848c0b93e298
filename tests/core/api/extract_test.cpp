// Extraction core: page order and page-tree selection, the call pool,
// process_page and batch text, over generated documents.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "api/high_level.hpp"
#include "api/options.hpp"
#include "api/pool.hpp"
#include "api/process.hpp"
#include "document/pdf_builder.hpp"
#include "model/limits.hpp"

namespace marlven {
namespace {

using testing::PdfBuilder;
using testing::stream_body;

// How the broken page of a document is damaged.
enum class Damage {
  Box,   // its dictionary has no MediaBox: the content is kept
  Dict,  // its dictionary cannot be read: an empty page stands in
};

// A document of one page per content stream, each page with Helvetica as
// /F1. The page at `broken` is damaged as `damage` says.
std::string pages_pdf(const std::vector<std::string>& contents, int broken = -1, Damage damage = Damage::Box) {
  // Objects 1 to 3 are the catalog, the page tree and the shared font. Page i is object 10 + 2i
  // and its content stream is the next number, so page index 2 is object 14 with content in 15.
  // The broken page tests rely on that 14.
  PdfBuilder b;
  std::string kids;
  for (std::size_t i = 0; i < contents.size(); ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
  b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const std::uint32_t id = static_cast<std::uint32_t>(10 + 2 * i);
    const bool bad = static_cast<int>(i) == broken;
    // For Damage::Box the key is left out, and the Pages node has none to inherit. For
    // Damage::Dict the array is never closed, so the rest of the dictionary is swallowed by it and
    // the page object cannot be parsed.
    const std::string box = !bad ? "/MediaBox [0 0 612 792] " : damage == Damage::Box ? "" : "/MediaBox [0 0 612 792 ";
    b.obj(id, "<< /Type /Page /Parent 2 0 R " + box + "/Resources << /Font << /F1 3 0 R >> >> /Contents " +
                  std::to_string(id + 1) + " 0 R >>");
    b.obj(id + 1, stream_body("", contents[i]));
  }
  return b.finish();
}

// The text goes unescaped into a PDF literal string, so it must hold no backslash and no
// unbalanced parenthesis.
std::string line_content(const std::string& text) { return "BT /F1 12 Tf 72 700 Td (" + text + ") Tj ET"; }

// The text counts pages from 1 while selections count from 0: page index 0 reads "Text of page 1".
std::vector<std::string> numbered_pages(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(line_content("Text of page " + std::to_string(i + 1)));
  return out;
}

PDFDocument::Ptr open(const std::string& pdf) {
  auto doc = PDFDocument::new_with_cache(as_bytes(pdf), "", kDefaultObjectCacheCapacity);
  EXPECT_TRUE(doc.has_value());
  return std::move(*doc);
}

// No list at all and an empty list differ: std::nullopt selects every page, an empty vector
// selects none. A maxpages of 0 sets no limit.
ExtractOptions select(std::optional<std::vector<std::size_t>> numbers, std::size_t maxpages = 0) {
  ExtractOptions o;
  o.page_numbers = std::move(numbers);
  o.maxpages = maxpages;
  return o;
}

// ---------------------------------------------------------------- page order

struct OrderCase {
  // Used as the test's name suffix, so it must be unique in its suite and hold only letters,
  // digits and underscores.
  const char* what;
  std::optional<std::vector<std::size_t>> numbers;
  std::size_t maxpages;
  // Zero-based indices, ascending and without repeats. The test compares them directly and also
  // builds the expected text from them.
  PageOrder order;
};

class PageOrderTest : public ::testing::TestWithParam<OrderCase> {};

// build_page_order over a five-page document, and batch text over it:
// the text of exactly those pages, in page order.
TEST_P(PageOrderTest, IndicesAndTheirText) {
  const OrderCase& c = GetParam();
  const auto doc = open(pages_pdf(numbered_pages(5)));
  const ExtractOptions o = select(c.numbers, c.maxpages);
  EXPECT_EQ(build_page_order(*doc, o), c.order);
  std::string expected;
  // The text box ends its own line with the first newline, batch text adds the second after the
  // box, and the form feed closes the page.
  for (std::size_t i : c.order) expected += "Text of page " + std::to_string(i + 1) + "\n\n\f";
  auto text = extract_text_with_document(*doc, o);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, expected);
}

// The limit applies after sorting: {4, 0, 2} with maxpages 2 sorts to {0, 2, 4} and is cut to {0,
// 2}, where cutting first would have given {0, 4}. Numbers past the last page are dropped without
// an error, so {9, 4, 5} over five pages leaves {4}.
INSTANTIATE_TEST_SUITE_P(Cases, PageOrderTest,
                         ::testing::Values(OrderCase{"all", std::nullopt, 0, {0, 1, 2, 3, 4}},
                                           OrderCase{"empty_list", std::vector<std::size_t>{}, 0, {}},
                                           OrderCase{"repeats_sorted", std::vector<std::size_t>{3, 1, 1}, 0, {1, 3}},
                                           OrderCase{"beyond_last", std::vector<std::size_t>{7}, 0, {}},
                                           OrderCase{"some_beyond", std::vector<std::size_t>{9, 4, 5}, 0, {4}},
                                           OrderCase{
                                               "maxpages_document_order", std::vector<std::size_t>{4, 0, 2}, 2, {0, 2}},
                                           OrderCase{"maxpages_alone", std::nullopt, 2, {0, 1}},
                                           OrderCase{"maxpages_larger", std::vector<std::size_t>{4, 1}, 9, {1, 4}},
                                           OrderCase{"maxpages_past_count", std::nullopt, 50, {0, 1, 2, 3, 4}}),
                         [](const auto& info) { return std::string(info.param.what); });

// A large list of numbers is sorted once, not searched per page: the order
// of a million repeated numbers is still the few pages they name.
TEST(PageOrder, ManyNumbersAreSortedOnce) {
  std::vector<std::size_t> numbers;
  // 7919 shares no factor with 1,000,000, so the remainders run through each number from 0 to
  // 999,999 exactly once, in scattered order: 0, 7919, 15838 and so on. The products reach about
  // 7.9 billion, which needs a 64-bit size_t.
  for (std::size_t i = 0; i < 1'000'000; ++i) numbers.push_back((i * 7919) % 1'000'000);
  // The order depends only on the page count and the options, so no document is needed. Of the
  // million numbers only 0, 1 and 2 lie below the count of 3.
  const PageOrder order = page_order_for_count(3, select(numbers, 0));
  EXPECT_EQ(order, (PageOrder{0, 1, 2}));
  // Here every number names a page and all must survive. Searching an unsorted list for each page
  // would take around half a million million comparisons.
  EXPECT_EQ(page_order_for_count(1'000'000, select(numbers, 0)).size(), 1'000'000u);
}

struct BrokenCase {
  const char* what;
  std::optional<std::vector<std::size_t>> numbers;
  std::size_t maxpages;
  // Whether the selection, after its limit, includes page index 2, the damaged one.
  bool reaches_it;
};

class BrokenPageTest : public ::testing::TestWithParam<std::tuple<BrokenCase, Damage>> {};

// The third page is damaged: a selection that reaches it keeps its text
// when only its MediaBox is bad, or gets an empty stand-in (its form feed,
// no text) when its dictionary cannot be read, with one notice naming the
// page index, the cause, what took its place and the box; the other pages
// keep their text.
TEST_P(BrokenPageTest, OnlyWhatIsDamagedIsLost) {
  const auto& [c, damage] = GetParam();
  const auto doc = open(pages_pdf(numbered_pages(5), 2, damage));
  const ExtractOptions o = select(c.numbers, c.maxpages);
  PageNotices notices;
  auto text = extract_text_with_document(*doc, o, &notices);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  std::string expected;
  // The order is taken from build_page_order, which PageOrderTest checks against fixed lists, so
  // this test is only about what the damage does to the text.
  for (std::size_t i : build_page_order(*doc, o)) {
    // Only the unreadable page loses its text, and it still gets its form feed: selecting it alone
    // gives just "\f" for Damage::Dict.
    if (i != 2 || damage == Damage::Box) expected += "Text of page " + std::to_string(i + 1) + "\n\n";
    expected += '\f';
  }
  EXPECT_EQ(*text, expected);
  // Damage on a page outside the selection must not be reported.
  if (!c.reaches_it) {
    EXPECT_TRUE(notices.empty());
    return;
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, NoticeKind::PageNotLoaded);
  // Notices number pages from 1, so index 2 is page 3.
  EXPECT_EQ(notices[0].page, 3);
  // The notice counts as not usable for both kinds of damage, even where the page's text was kept.
  EXPECT_FALSE(notices[0].result_usable());
  const std::string said = notices[0].message();
  if (damage == Damage::Box) {
    // A missing box is reported without naming an object, which leaves the number 0. The
    // unreadable case below names the page object, 10 + 2 * 2 = 14.
    EXPECT_EQ(notices[0].object, 0u);
    EXPECT_EQ(said,
              "page 3: MediaBox missing or malformed; the page's content is kept, read with MediaBox "
              "(0, 0, 612, 792)");
  } else {
    EXPECT_EQ(notices[0].object, 14u);
    // Only the start and the end of the message are fixed. The cause between them comes from the
    // parser and is left open.
    EXPECT_TRUE(said.starts_with("page 3: page object 14 cannot be read: ")) << said;
    EXPECT_TRUE(said.ends_with("; an empty page with MediaBox (0, 0, 612, 792) stands in its place")) << said;
  }
}

// Six selections times two kinds of damage give twelve tests. maxpages_two and maxpages_three sit
// on either side of the boundary: the first stops at index 1, the second just takes in index 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenPageTest,
    ::testing::Combine(::testing::Values(BrokenCase{"first_two", std::vector<std::size_t>{0, 1}, 0, false},
                                         BrokenCase{"maxpages_two", std::nullopt, 2, false},
                                         BrokenCase{"after_it", std::vector<std::size_t>{3, 4}, 0, false},
                                         BrokenCase{"all", std::nullopt, 0, true},
                                         BrokenCase{"it_alone", std::vector<std::size_t>{2}, 0, true},
                                         BrokenCase{"maxpages_three", std::nullopt, 3, true}),
                       ::testing::Values(Damage::Box, Damage::Dict)),
    [](const auto& info) {
      // Each selection occurs once per kind of damage, so the suffix is needed to keep the test
      // names unique.
      return std::string(std::get<0>(info.param).what) + (std::get<1>(info.param) == Damage::Box ? "_box" : "_dict");
    });

// ---------------------------------------------------------------- the pool

TEST(Pool, ThreadCountFollowsAffinity) {
  // The affinity mask may allow fewer CPUs than the machine has, for example under taskset, and
  // the default must count the allowed ones.
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(default_thread_count(), static_cast<std::size_t>(CPU_COUNT(&set)));
}

// Results come back by position whatever the workers; every exception
// becomes its own position's DecodeError; no more workers than positions.
TEST(Pool, ResultsByPositionAndExceptionsPerPosition) {
  // One worker, fewer workers than the 8 positions, and more workers than positions.
  for (std::size_t threads : {1u, 3u, 16u}) {
    // The callbacks run on several threads at once: the mutex guards the set of thread ids, and
    // the counter of states is atomic.
    std::mutex m;
    std::unordered_set<std::thread::id> seen;
    std::atomic<int> states{0};
    // The first callback makes a worker's state, and the second receives that state by reference
    // for each position the worker takes.
    auto out = map_positions<int>(
        threads, 8,
        [&] {
          ++states;
          return 0;
        },
        [&](int& pages_done, std::size_t i) -> Result<int> {
          {
            const std::lock_guard lock(m);
            seen.insert(std::this_thread::get_id());
          }
          // No lock is needed here, because the state belongs to one worker.
          ++pages_done;
          // Each kind of throw maps differently: bad_alloc becomes a resource_exhausted error,
          // another std::exception a decode error with its own text, and a thrown int a decode
          // error saying "unknown failure". A returned error, as at position 7, passes through
          // unchanged.
          if (i == 2) throw std::bad_alloc();
          if (i == 5) throw std::runtime_error("broken page");
          if (i == 6) throw 42;
          if (i == 7) return fail(PdfError::syntax("own error"));
          return static_cast<int>(i * 10);
        });
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), 8u);
    for (std::size_t i : {0u, 1u, 3u, 4u}) EXPECT_EQ((*out)[i].value(), static_cast<int>(i * 10));
    EXPECT_EQ((*out)[2].error(), PdfError::resource_exhausted("out of memory"));
    EXPECT_EQ((*out)[5].error(), PdfError::decode("broken page"));
    EXPECT_EQ((*out)[6].error(), PdfError::decode("unknown failure"));
    EXPECT_EQ((*out)[7].error(), PdfError::syntax("own error"));
    // This is an upper bound only, since a quick worker may finish several positions before
    // another gets one.
    EXPECT_LE(seen.size(), std::min<std::size_t>(threads, 8));
    // The counts match only if a worker that gets no position makes no state either.
    EXPECT_EQ(static_cast<std::size_t>(states.load()), seen.size());  // one state per worker
  }
  // With nothing to do the call itself succeeds and gives an empty vector, not an error.
  auto none = map_positions<int>(
      4, 0, [] { return 0; }, [](int&, std::size_t) -> Result<int> { return 1; });
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(Pool, BodyExceptionIsReportedAfterAllEnd) {
  std::atomic<int> ran{0};
  Result<void> r = run(4, [&](std::size_t worker) {
    // Counted before the throw, so the failing worker is included in the 4. The counter lives on
    // this stack frame, so run must not return while a worker is still going.
    ++ran;
    if (worker == 1) throw std::runtime_error("worker failed");
  });
  EXPECT_EQ(ran.load(), 4);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), PdfError::decode("worker failed"));
}

// ---------------------------------------------------------------- batch text

struct TextCase {
  const char* what;
  std::vector<std::string> contents;
  std::optional<std::vector<std::size_t>> numbers;
  std::size_t maxpages;
  // Written out in full in each case, so the expected text does not depend on build_page_order.
  std::string text;
};

class ExtractTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ExtractTextTest, PagesInOrderEachEndedByAFormFeed) {
  const TextCase& c = GetParam();
  const auto doc = open(pages_pdf(c.contents));
  auto text = extract_text_with_document(*doc, select(c.numbers, c.maxpages));
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, c.text);
}

// A page without text still gives its form feed, hence "\f\f\f" for three such pages. In
// "uninterpretable" the unclosed parenthesis swallows the rest of the first stream, and the second
// page must be unaffected. In "two_boxes" the second letter lies 300 units below the first, at 400
// instead of 700, so the two form separate boxes with a blank line between them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractTextTest,
    ::testing::Values(
        TextCase{"three_pages", numbered_pages(3), std::nullopt, 0,
                 "Text of page 1\n\n\fText of page 2\n\n\fText of page 3\n\n\f"},
        TextCase{"selected_reversed", numbered_pages(3), std::vector<std::size_t>{2, 0}, 0,
                 "Text of page 1\n\n\fText of page 3\n\n\f"},
        TextCase{"none_selected", numbered_pages(3), std::vector<std::size_t>{}, 0, ""},
        TextCase{"beyond_last", numbered_pages(3), std::vector<std::size_t>{3}, 0, ""},
        TextCase{"no_text", {"", "0 0 10 10 re f", "BT ET"}, std::nullopt, 0, "\f\f\f"},
        TextCase{"maxpages_one", numbered_pages(3), std::nullopt, 1, "Text of page 1\n\n\f"},
        TextCase{
            "uninterpretable", {"BT /F1 12 Tf ( Tj ] >> <<", line_content("after")}, std::nullopt, 0, "\fafter\n\n\f"},
        TextCase{"two_boxes", {"BT /F1 12 Tf 72 700 Td (a) Tj 0 -300 Td (b) Tj ET"}, std::nullopt, 0, "a\n\nb\n\n\f"},
        TextCase{"markup_unchanged", {line_content("<a & b>")}, std::nullopt, 0, "<a & b>\n\n\f"}),
    [](const auto& info) { return std::string(info.param.what); });

// The number of workers changes nothing: 1 and 16 workers, generated pages
// with several boxes each.
TEST(ExtractText, SameTextOnOneAndSixteenWorkers) {
  std::vector<std::string> contents;
  for (int i = 0; i < 40; ++i) {
    std::string c = "BT /F1 10 Tf ";
    for (int line = 0; line < 12; ++line) {
      // Tm sets an absolute position, so lines do not build on each other. They cycle through x =
      // 60, 240 and 420 while y falls from 720 to 280 in steps of 40, which keeps all twelve on
      // the page and apart.
      c += "1 0 0 1 " + std::to_string(60 + (line % 3) * 180) + " " + std::to_string(720 - line * 40) + " Tm (page " +
           std::to_string(i) + " line " + std::to_string(line) + ") Tj ";
    }
    contents.push_back(c + "ET");
  }
  const auto doc = open(pages_pdf(contents));
  auto one = extract_text_with_threads(*doc, {}, 1);
  auto many = extract_text_with_threads(*doc, {}, 16);
  ASSERT_TRUE(one.has_value());
  ASSERT_TRUE(many.has_value());
  // Equal texts could still both be wrong, so the checks after this one look at the page count,
  // the last line of the last page and the order of pages.
  EXPECT_EQ(*one, *many);
  EXPECT_EQ(std::count(one->begin(), one->end(), '\f'), 40);
  EXPECT_NE(one->find("page 39 line 11"), std::string::npos);
  // The word "page " before the number keeps this search from matching page 13 or 23.
  EXPECT_LT(one->find("page 3 line 0"), one->find("page 4 line 0"));
}

TEST(ExtractText, CorpusTextSameOnOneAndSixteenWorkers) {
  const std::filesystem::path dir = std::filesystem::path(MARLVEN_CORPUS_DIR) / "text";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no corpus";
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    // Only files under 4 MiB (4 << 20 = 4,194,304 bytes) are taken, which bounds the running time.
    if (e.path().extension() == ".pdf" && e.file_size() < (std::uintmax_t{4} << 20)) files.push_back(e.path());
  }
  // Directory order is unspecified, so sorting must come before the cut to make each run take the
  // same six files.
  std::sort(files.begin(), files.end());
  if (files.size() > 6) files.resize(6);
  for (const auto& f : files) {
    auto doc = PDFDocument::open_file(f.string(), "", kDefaultObjectCacheCapacity);
    if (!doc) continue;
    auto one = extract_text_with_threads(**doc, {}, 1);
    auto many = extract_text_with_threads(**doc, {}, 16);
    // A file may fail to extract, but then it must fail with both worker counts.
    ASSERT_EQ(one.has_value(), many.has_value()) << f;
    if (one) {
      EXPECT_EQ(*one, *many) << f;
      // Even a page without text adds a form feed, so an empty result would mean that no page came
      // out.
      EXPECT_FALSE(one->empty()) << f;
    }
  }
}

// Content at the depth limits runs on the pool's own stack: forms nested
// past kMaxFormDepth and operands nested to kMaxNestingDepth.
TEST(ExtractText, DepthLimitsHoldOnWorkerStacks) {
  PdfBuilder b;
  // Twenty forms more than the limit, so the chain is cut by the limit and not by running out of
  // forms.
  const std::uint32_t forms = static_cast<std::uint32_t>(kMaxFormDepth) + 20;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  const std::string nested = std::string(kMaxNestingDepth, '[') + std::string(kMaxNestingDepth, ']');
  b.obj(3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> "
        "/XObject << /X0 100 0 R >> >> /Contents 4 0 R >>");
  b.obj(4, stream_body("", nested + " pop /X0 Do " + line_content("top")));
  b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::uint32_t i = 0; i < forms; ++i) {
    // Each form shows one letter 10 units above its parent's and draws the
    // next under another name (a form drawing its own name is skipped).
    const std::string child = "/X" + std::to_string(i + 1);
    // Form i is object 100 + i and names its child, object 101 + i, as /X(i + 1). The last form
    // names an object that is never added, which does no harm because drawing stops at the depth
    // limit before it.
    const std::string res =
        "/Resources << /Font << /F1 5 0 R >> /XObject << " + child + " " + std::to_string(101 + i) + " 0 R >> >> ";
    b.obj(100 + i, stream_body("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Matrix [1 0 0 1 0 10] " + res,
                               "BT /F1 8 Tf 300 10 Td (f) Tj ET " + child + " Do"));
  }
  const auto doc = open(b.finish());
  auto text = extract_text_with_threads(*doc, {}, 2);
  ASSERT_TRUE(text.has_value());
  // This text comes after the /X0 Do in the page content, so finding it shows that the page goes
  // on after the nested forms are cut off.
  EXPECT_NE(text->find("top"), std::string::npos);
  // "top" has no letter f, so each f counted stands for one form drawn: exactly kMaxFormDepth of
  // them, with the 20 deeper ones adding nothing.
  EXPECT_EQ(std::count(text->begin(), text->end(), 'f'), static_cast<long>(kMaxFormDepth));
}

// process_page hands the analysed page over and leaves none behind;
// process_page_arena hands over the recording.
TEST(ProcessPage, MovesTheResultOut) {
  const auto doc = open(pages_pdf({line_content("one page")}));
  auto page = PDFPage::get_page_by_index(*doc, 0);
  ASSERT_TRUE(page.has_value());
  // Both devices use this arena in turn. The inner block ends the life of the aggregator and its
  // page before reset() is called for the collector.
  PageArena arena;
  {
    PDFPageAggregator aggregator(LAParams{}, 1, arena);
    PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(true);
    auto lt = process_page(*page, aggregator, rsrcmgr, *doc);
    ASSERT_TRUE(lt.has_value());
    EXPECT_EQ(lt->pageid, 1);
    ASSERT_EQ(lt->container.items.size(), 1u);
    // One newline here, against two and a form feed in batch text: the box supplies only the end
    // of its own line.
    EXPECT_EQ(get_text(std::get<TextBoxType>(lt->container.items[0])), "one page\n");
    // process_page has already taken the result, so asking the device again is a logic error.
    EXPECT_THROW(aggregator.get_result(), std::logic_error);
  }
  arena.reset();
  PDFTableCollector collector(std::nullopt, 1, arena);
  PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(false);
  auto recorded = process_page_arena(*page, collector, rsrcmgr, *doc);
  ASSERT_TRUE(recorded.has_value());
  // The recording was handed over by process_page_arena, so a second take finds nothing. The
  // collector reports that with an empty optional where the aggregator throws.
  EXPECT_FALSE(collector.take_result().has_value());
}

}  // namespace
}  // namespace marlven
