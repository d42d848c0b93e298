// Ordered streams: the channel, the reorder buffer, errors and early ends,
// drops while workers wait, with injected per-page steps; and the page
// stream over generated documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/stream.hpp"
#include "document/pdf_builder.hpp"
#include "model/limits.hpp"
#include "support/eventually.hpp"

namespace marlven {
namespace {

using testing::eventually;
using testing::PdfBuilder;
using testing::stream_body;

// One page per text, Helvetica as /F1; the page at `broken` has no
// MediaBox (its content is kept), or with `unreadable` a dictionary that
// cannot be read (an empty page stands in).
std::string pages_pdf(std::size_t n, long broken = -1, bool unreadable = false, const std::string& head = "") {
  PdfBuilder b(head);
  std::string kids;
  for (std::size_t i = 0; i < n; ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
  b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t i = 0; i < n; ++i) {
    const auto id = static_cast<std::uint32_t>(10 + 2 * i);
    const bool bad = static_cast<long>(i) == broken;
    const std::string box = !bad ? "/MediaBox [0 0 612 792] " : unreadable ? "/MediaBox [0 0 612 792 " : "";
    b.obj(id, "<< /Type /Page /Parent 2 0 R " + box + "/Resources << /Font << /F1 3 0 R >> >> /Contents " +
                  std::to_string(id + 1) + " 0 R >>");
    b.obj(id + 1, stream_body("", "BT /F1 12 Tf 72 700 Td (Page " + std::to_string(i) + ") Tj ET"));
  }
  return b.finish();
}

PDFDocument::Ptr open(const std::string& pdf) {
  auto doc = PDFDocument::new_with_cache(as_bytes(pdf), "", kDefaultObjectCacheCapacity);
  EXPECT_TRUE(doc.has_value());
  return std::move(*doc);
}

PageOrder range(std::size_t n) {
  PageOrder out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = i;
  return out;
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The thread count before a test starts threads of its own. One thread is
// started and joined first, so a runtime that adds a helper thread of its
// own at the first thread start (the thread sanitizer does) has added it.
std::size_t baseline_thread_count() {
  std::thread([] {}).join();
  return thread_count();
}

// All results handed out, as page indices, with -1 for an error.
template <class T>
std::vector<long> drain(OrderedStream<T>& stream) {
  std::vector<long> out;
  while (auto m = stream.next_indexed()) out.push_back(m->second ? static_cast<long>(m->first) : -1);
  return out;
}

// ---------------------------------------------------------------- channel

TEST(Channel, ClosingEitherEndWakesEveryWaiter) {
  {
    Channel<int> ch(2);
    ASSERT_TRUE(ch.send(1));
    ASSERT_TRUE(ch.send(2));
    std::atomic<int> failed_sends{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 3; ++i) senders.emplace_back([&] { failed_sends += ch.send(9) ? 0 : 1; });
    ch.close_receiver();  // wakes the three blocked senders; the queue is dropped
    for (auto& t : senders) t.join();
    EXPECT_EQ(failed_sends.load(), 3);
    EXPECT_EQ(ch.size(), 0u);
    EXPECT_FALSE(ch.send(3));
    EXPECT_FALSE(ch.receive().has_value());
  }
  {
    Channel<int> ch(2);
    std::vector<std::thread> receivers;
    std::atomic<int> ended{0};
    for (int i = 0; i < 3; ++i) receivers.emplace_back([&] { ended += ch.receive() ? 0 : 1; });
    ASSERT_TRUE(ch.send(7));
    ch.close_sender();  // the queued value still reaches one receiver
    for (auto& t : receivers) t.join();
    EXPECT_EQ(ended.load(), 2);
  }
}

// The byte bound holds back a sender while the channel is not empty; a
// value heavier than the bound passes alone, into an empty channel.
TEST(Channel, ByteBoundHoldsSendersUntilBytesAreFree) {
  Channel<int> ch(10, 100);
  ASSERT_TRUE(ch.send(1, 60));
  EXPECT_EQ(ch.bytes(), 60u);
  std::thread sender([&] { EXPECT_TRUE(ch.send(2, 60)); });  // waits: 120 > 100
  EXPECT_EQ(ch.receive(), 1);
  sender.join();
  EXPECT_EQ(ch.bytes(), 60u);
  EXPECT_EQ(ch.receive(), 2);
  EXPECT_EQ(ch.bytes(), 0u);
  ASSERT_TRUE(ch.send(3, 1000));  // heavier than the bound, channel empty
  EXPECT_EQ(ch.bytes(), 1000u);
  std::thread held([&] { EXPECT_FALSE(ch.send(4, 0)); });  // over the bound: waits until the receiver goes
  ch.close_receiver();
  held.join();
  EXPECT_EQ(ch.bytes(), 0u);
}

// ---------------------------------------------------------------- reorder

struct ArrivalCase {
  const char* what;
  std::vector<std::size_t> arrivals;  // page indices sent, in this order
  std::vector<long> handed_out;       // -1: an error
};

class ArrivalTest : public ::testing::TestWithParam<ArrivalCase> {};

// Messages for the order [4, 5, 6, 7] come in any order; the stream hands
// them out in page order, and a page that never comes is an error, not a
// silent end.
TEST_P(ArrivalTest, HandedOutInPageOrder) {
  using Stream = OrderedStream<int>;
  auto shared = std::make_shared<Stream::Shared>();
  for (std::size_t index : GetParam().arrivals) {
    ASSERT_TRUE(shared->channel.send(Stream::Message(index, static_cast<int>(index * 10))));
  }
  shared->channel.close_sender();
  Stream stream(shared, std::make_shared<const PageOrder>(PageOrder{4, 5, 6, 7}));
  std::vector<long> got;
  while (auto m = stream.next_indexed()) {
    if (m->second) {
      EXPECT_EQ(*m->second, static_cast<int>(m->first * 10));
      got.push_back(static_cast<long>(m->first));
    } else {
      EXPECT_EQ(m->second.error().kind(), ErrorKind::DecodeError);
      EXPECT_NE(m->second.error().message().find("page " + std::to_string(m->first)), std::string::npos);
      got.push_back(-1);
    }
  }
  EXPECT_EQ(got, GetParam().handed_out);
  EXPECT_FALSE(stream.next().has_value());
}

INSTANTIATE_TEST_SUITE_P(Cases, ArrivalTest,
                         ::testing::Values(ArrivalCase{"late_first", {7, 5, 6, 4}, {4, 5, 6, 7}},
                                           ArrivalCase{"in_order", {4, 5, 6, 7}, {4, 5, 6, 7}},
                                           ArrivalCase{"pairs_swapped", {5, 4, 7, 6}, {4, 5, 6, 7}},
                                           ArrivalCase{"one_missing", {7, 4, 6}, {4, -1}},
                                           ArrivalCase{"none", {}, {-1}}),
                         [](const auto& info) { return std::string(info.param.what); });

// The same with real workers: the steps of pages 7, 5 and 6 finish (in that
// order) before the step of page 4 may.
TEST(OrderedStream, WorkersFinishingOutOfOrder) {
  const auto doc = open(pages_pdf(1));
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::size_t> finished;
  const std::vector<std::size_t> sequence{7, 5, 6, 4};
  auto step = [&](int&, const PDFDocument&, std::size_t index) -> Result<std::size_t> {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return sequence[finished.size()] == index; });
    finished.push_back(index);
    cv.notify_all();
    return index;
  };
  auto stream = start_ordered_stream<std::size_t>(
      doc, PageOrder{4, 5, 6, 7}, 4, [] { return 0; }, step);
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(drain(*stream), (std::vector<long>{4, 5, 6, 7}));
  EXPECT_EQ(finished, sequence);
  EXPECT_TRUE(eventually([&] { return doc.use_count() == 1; }));
}

// ---------------------------------------------------------------- errors

// Page 3 of 10 fails: pages 0 to 2, the error, then nothing. Handing out
// the error lets the workers go at once, while the stream still exists.
// Every exception a step throws is its page's error.
TEST(OrderedStream, ErrorOnPageThreeOfTen) {
  const auto doc = open(pages_pdf(1));
  for (int how = 0; how < 3; ++how) {
    std::atomic<std::size_t> steps{0};
    auto step = [&](int&, const PDFDocument&, std::size_t index) -> Result<int> {
      ++steps;
      if (index == 3) {
        if (how == 1) throw std::bad_alloc();
        if (how == 2) throw std::runtime_error("broken");
        return fail(PdfError::syntax("page three"));
      }
      return static_cast<int>(index);
    };
    // Ten pages, then many more that only a stream that did not stop would
    // go on with while its consumer holds it.
    auto stream = start_ordered_stream<int>(
        doc, range(10 + 50'000), 3, [] { return 0; }, step);
    ASSERT_TRUE(stream.has_value());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(stream->next()->value(), i);
    auto err = stream->next();
    ASSERT_TRUE(err && !*err);
    const PdfError want[] = {PdfError::syntax("page three"), PdfError::resource_exhausted("out of memory"),
                             PdfError::decode("broken")};
    EXPECT_EQ(err->error(), want[how]);
    EXPECT_FALSE(stream->next().has_value());
    EXPECT_FALSE(stream->next().has_value());
    EXPECT_TRUE(eventually([&] { return doc.use_count() == 1; }));
    EXPECT_LT(steps.load(), 10u + 50'000u);
  }
}

// A page that cannot be loaded as it is comes in its turn with a notice:
// with its text when only its MediaBox is bad, as an empty stand-in when
// its dictionary cannot be read. The stream goes on, and the batch
// collects every page. Neither is cached: the one-page load still fails.
TEST(PageStream, PageThatCannotBeLoaded) {
  for (const bool unreadable : {false, true}) {
    SCOPED_TRACE(unreadable ? "unreadable dictionary" : "no MediaBox");
    const auto doc = open(pages_pdf(10, 3, unreadable));
    auto stream = extract_pages_stream_from_doc(doc, ExtractOptions{}, 4);
    ASSERT_TRUE(stream.has_value());
    std::vector<LTPage> pages;
    while (auto page = stream->next()) {
      ASSERT_TRUE(*page) << page->error().message();
      pages.push_back(std::move(**page));
    }
    ASSERT_EQ(pages.size(), 10u);
    for (std::size_t i = 0; i < pages.size(); ++i) {
      EXPECT_EQ(pages[i].pageid, static_cast<std::int32_t>(i + 1));
      EXPECT_EQ(pages[i].container.items.empty(), i == 3 && unreadable) << i;
      EXPECT_EQ(pages[i].notices.size(), i == 3 ? 1u : 0u) << i;
    }
    EXPECT_EQ(pages[3].notices[0].kind, NoticeKind::PageNotLoaded);
    const std::string said = pages[3].notices[0].message();
    if (unreadable) {
      EXPECT_TRUE(said.starts_with("page 4: page object 16 cannot be read: ")) << said;
      EXPECT_EQ(pages[3].notices[0].object, 16u);
      EXPECT_TRUE(said.ends_with("; an empty page with MediaBox (0, 0, 612, 792) stands in its place")) << said;
    } else {
      EXPECT_EQ(said,
                "page 4: MediaBox missing or malformed; the page's content is kept, read with MediaBox "
                "(0, 0, 612, 792)");
    }
    EXPECT_EQ(pages[3].box().x1, 612.0);
    EXPECT_FALSE(doc->get_page_cached(3).has_value());
    auto all = extract_pages_with_document(doc, std::nullopt, 4);
    ASSERT_TRUE(all.has_value()) << all.error().message();
    ASSERT_EQ(all->size(), 10u);
    EXPECT_EQ((*all)[3].notices, pages[3].notices);
    EXPECT_EQ((*all)[3].container.items.size(), pages[3].container.items.size());
  }
}

// ---------------------------------------------------------------- drops

// Dropped after its first page while every worker waits on a full channel:
// the workers let go, the producer ends, and thread count and document use
// count return to what they were.
TEST(OrderedStream, DropWhileWorkersBlockOnAFullChannel) {
  const auto doc = open(pages_pdf(1));
  const std::size_t threads_before = baseline_thread_count();
  constexpr std::size_t kWorkers = 4;
  std::atomic<std::size_t> steps{0};
  std::size_t steps_at_drop = 0;
  {
    auto stream = start_ordered_stream<int>(
        doc, range(1000), kWorkers, [] { return 0; },
        [&](int&, const PDFDocument&, std::size_t index) -> Result<int> {
          ++steps;
          return static_cast<int>(index);
        });
    ASSERT_TRUE(stream.has_value());
    EXPECT_EQ(stream->next()->value(), 0);
    // The channel refills, then each worker holds one more page.
    ASSERT_TRUE(eventually([&] { return steps.load() >= 1 + kStreamChannelCapacity + kWorkers; }));
    EXPECT_GT(thread_count(), threads_before);
    EXPECT_EQ(doc.use_count(), 2);
    steps_at_drop = steps.load();
  }
  EXPECT_TRUE(eventually([&] { return doc.use_count() == 1 && thread_count() <= threads_before; }));
  // No page is started after the drop, beyond one a worker had just taken.
  EXPECT_LE(steps.load(), steps_at_drop + kWorkers);
}

// Dropped while a page waits in a charge for the budget behind an older
// page that does not end: the drop wakes the waiting page (its charge
// answers that nobody reads it), and once the older page ends too, nothing
// of the stream holds the document.
TEST(OrderedStream, DropWakesAPageWaitingForTheBudget) {
  const auto doc = open(pages_pdf(1));
  auto budget = std::make_shared<MemoryBudget>(100);
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> answer{-1};
  {
    auto stream = start_ordered_stream<int>(
        doc, range(2), 2, [] { return 0; },
        [&](int&, const PDFDocument&, std::size_t index) -> Result<int> {
          if (index == 0) {
            budget->charge(200);  // the oldest page goes past the budget
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return release; });
          } else {
            if (!eventually([&] { return budget->charged() >= 200; })) return 0;
            answer = budget->charge(1) ? 1 : 0;
          }
          return static_cast<int>(index);
        },
        detail::Weightless{}, CallContext::make(budget));
    ASSERT_TRUE(stream.has_value());
    ASSERT_TRUE(eventually([&] { return budget->waiting() == 1; }));
  }
  EXPECT_TRUE(eventually([&] { return answer.load() != -1; }));
  EXPECT_EQ(answer.load(), 0);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(eventually([&] { return doc.use_count() == 1; }));
}

// A page that takes long holds the others back: workers go no further than
// a full channel and one page each ahead of the page the consumer waits
// for, so the reorder buffer cannot fill with the rest of the document.
// Once it is released every page arrives, in order.
TEST(OrderedStream, WorkersStayWithinAWindowOfTheConsumer) {
  const auto doc = open(pages_pdf(1));
  constexpr std::size_t kWorkers = 4;
  constexpr std::size_t kWindow = kStreamChannelCapacity + kWorkers;
  std::atomic<std::size_t> steps{0};
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  auto stream = start_ordered_stream<int>(
      doc, range(1000), kWorkers, [] { return 0; },
      [&](int&, const PDFDocument&, std::size_t index) -> Result<int> {
        ++steps;
        if (index == 0) {
          std::unique_lock lock(m);
          cv.wait(lock, [&] { return release; });
        }
        return static_cast<int>(index);
      });
  ASSERT_TRUE(stream.has_value());
  ASSERT_TRUE(eventually([&] { return steps.load() >= kWindow; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(steps.load(), kWindow);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  const std::vector<long> got = drain(*stream);
  ASSERT_EQ(got.size(), 1000u);
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], static_cast<long>(i));
}

// Stopped from another thread while its consumer waits for a page that is
// still being worked on: the wait ends at once, the worker lets go after
// its page.
TEST(OrderedStream, StopperEndsAWaitingNext) {
  const auto doc = open(pages_pdf(1));
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  auto stream = start_ordered_stream<int>(
      doc, range(3), 1, [] { return 0; },
      [&](int&, const PDFDocument&, std::size_t) -> Result<int> {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
        return 1;
      });
  ASSERT_TRUE(stream.has_value());
  std::atomic<bool> returned{false};
  std::thread consumer([&] {
    auto r = stream->next();
    EXPECT_TRUE(r && !*r);
    EXPECT_FALSE(stream->next().has_value());
    returned = true;
  });
  stream->stopper().stop();
  consumer.join();
  EXPECT_TRUE(returned.load());
  {
    const std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(eventually([&] { return doc.use_count() == 1; }));
}

// ---------------------------------------------------------------- threads

struct ThreadCase {
  std::size_t threads;
  std::size_t pages;
  std::size_t workers;  // threads the stream adds while every worker is busy
};

class ThreadCountTest : public ::testing::TestWithParam<ThreadCase> {};

// A stream costs one thread per worker and nothing more (no thread that
// only waits for the others), never more workers than pages, and every
// thread is gone once the stream has been consumed.
TEST_P(ThreadCountTest, OneThreadPerWorker) {
  const ThreadCase c = GetParam();
  const auto doc = open(pages_pdf(1));
  const std::size_t threads_before = baseline_thread_count();
  std::mutex m;
  std::condition_variable cv;
  std::size_t busy = 0;
  bool release = false;
  auto stream = start_ordered_stream<int>(
      doc, range(c.pages), c.threads, [] { return 0; },
      [&](int&, const PDFDocument&, std::size_t index) -> Result<int> {
        std::unique_lock lock(m);
        ++busy;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return static_cast<int>(index);
      });
  ASSERT_TRUE(stream.has_value());
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return busy == c.workers; }));
  }
  // At most: a thread an earlier test left may still be ending.
  EXPECT_LE(thread_count(), threads_before + c.workers);
  {
    const std::lock_guard lock(m);
    EXPECT_EQ(busy, c.workers);
    release = true;
  }
  cv.notify_all();
  std::vector<long> want(c.pages);
  for (std::size_t i = 0; i < c.pages; ++i) want[i] = static_cast<long>(i);
  EXPECT_EQ(drain(*stream), want);
  EXPECT_TRUE(eventually([&] { return doc.use_count() == 1 && thread_count() <= threads_before; }));
}

INSTANTIATE_TEST_SUITE_P(Cases, ThreadCountTest,
                         ::testing::Values(ThreadCase{8, 3, 3}, ThreadCase{2, 5, 2}, ThreadCase{1, 4, 1},
                                           ThreadCase{4, 1, 1}));

// ---------------------------------------------------------------- pages

struct SelectionCase {
  const char* what;
  std::optional<std::vector<std::size_t>> numbers;
  std::size_t maxpages;
  std::vector<std::int32_t> pageids;
};

class PageSelectionTest : public ::testing::TestWithParam<SelectionCase> {};

// The page stream over a six-page document: the selected pages in page
// order, each stamped with index + 1; the batch call gives the same.
TEST_P(PageSelectionTest, PagesInOrder) {
  const SelectionCase& c = GetParam();
  const auto doc = open(pages_pdf(6));
  ExtractOptions o;
  o.page_numbers = c.numbers;
  o.maxpages = c.maxpages;
  auto stream = extract_pages_stream_from_doc(doc, o, 3);
  ASSERT_TRUE(stream.has_value());
  std::vector<std::int32_t> got;
  while (auto page = stream->next()) got.push_back(page->value().pageid);
  EXPECT_EQ(got, c.pageids);
  auto all = extract_pages_with_document(doc, o);
  ASSERT_TRUE(all.has_value());
  got.clear();
  for (const LTPage& p : *all) got.push_back(p.pageid);
  EXPECT_EQ(got, c.pageids);
}

INSTANTIATE_TEST_SUITE_P(Cases, PageSelectionTest,
                         ::testing::Values(SelectionCase{"all", std::nullopt, 0, {1, 2, 3, 4, 5, 6}},
                                           SelectionCase{
                                               "maxpages_over_a_list", std::vector<std::size_t>{5, 1, 3, 1}, 2, {2, 4}},
                                           SelectionCase{"none_in_range", std::vector<std::size_t>{6, 60}, 0, {}},
                                           SelectionCase{"empty_list", std::vector<std::size_t>{}, 0, {}}),
                         [](const auto& info) { return std::string(info.param.what); });

// Pages are laid out: a text box holding the page's text.
TEST(PageStream, PagesAreAnalysed) {
  const std::string pdf = pages_pdf(2);
  auto stream = extract_pages_stream(as_bytes(pdf), std::nullopt);
  ASSERT_TRUE(stream.has_value());
  auto page = stream->next();
  ASSERT_TRUE(page && *page);
  ASSERT_EQ(std::distance((*page)->begin(), (*page)->end()), 1);
  const auto* box = std::get_if<TextBoxType>(&*(*page)->begin());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(get_text(*box), "Page 0\n");
}

struct HeaderCase {
  const char* what;
  std::string data;
  ErrorKind kind;
  const char* text;
};

class HeaderTest : public ::testing::TestWithParam<HeaderCase> {};

// Data that does not open: without "%PDF-" at an offset below 1024, or
// shorter than eight bytes, it is no PDF; otherwise the opener says why.
TEST_P(HeaderTest, BadBuffers) {
  const HeaderCase& c = GetParam();
  auto stream = extract_pages_stream(as_bytes(c.data), std::nullopt);
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error().kind(), c.kind);
  EXPECT_NE(stream.error().message().find(c.text), std::string::npos) << stream.error().message();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderTest,
    ::testing::Values(
        HeaderCase{"seven_bytes", "%PDF-1.", ErrorKind::SyntaxError, "Invalid PDF header"},
        HeaderCase{"seven_bytes_after_one", "\n%PDF-1", ErrorKind::SyntaxError, "Invalid PDF header"},
        HeaderCase{"no_header", "hello world, no pdf", ErrorKind::SyntaxError, "Invalid PDF header"},
        HeaderCase{"cut_marker", std::string(1020, ' ') + "%PDF", ErrorKind::SyntaxError, "Invalid PDF header"},
        HeaderCase{"at_1024", std::string(1024, ' ') + "%PDF-1.7", ErrorKind::SyntaxError, "Invalid PDF header"},
        HeaderCase{"eight_bytes", "%PDF-1.7", ErrorKind::NoValidXRef, ""},
        HeaderCase{"eight_bytes_after_one", "\n%PDF-1.", ErrorKind::NoValidXRef, ""},
        HeaderCase{"at_1023", std::string(1023, ' ') + "%PDF-1.7", ErrorKind::NoValidXRef, ""}),
    [](const auto& info) { return std::string(info.param.what); });

// Data that opens gives its pages through the stream and the batch alike,
// whatever its first bytes: a mail header before "%PDF-" (offsets right
// for the whole file), the marker at offset 1024, or no marker at all.
TEST(PageStream, DataThatOpensIsReadWhateverItsFirstBytes) {
  const std::string mail = "From: someone@example.org\r\nSubject: the report\r\n\r\n";
  const std::string far(1024, ' ');
  std::string unmarked = pages_pdf(2);
  unmarked.replace(unmarked.find("%PDF-"), 5, "%PDX-");
  for (const std::string& pdf : {pages_pdf(2, -1, false, mail), pages_pdf(2, -1, false, far), unmarked}) {
    SCOPED_TRACE(pdf.substr(0, 60));
    auto stream = extract_pages_stream(as_bytes(pdf), std::nullopt);
    auto all = extract_pages_with_document(open(pdf), std::nullopt);
    ASSERT_TRUE(stream.has_value()) << stream.error().message();
    std::vector<std::string> texts;
    while (auto page = stream->next()) {
      ASSERT_TRUE(*page) << page->error().message();
      const auto* box = std::get_if<TextBoxType>(&*(*page)->begin());
      ASSERT_NE(box, nullptr);
      texts.push_back(get_text(*box));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Page 0\n", "Page 1\n"}));
    ASSERT_TRUE(all.has_value()) << all.error().message();
    EXPECT_EQ(all->size(), 2u);
  }
}

}  // namespace
}  // namespace marlven
