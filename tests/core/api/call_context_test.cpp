// The context of a call: installed on every thread that works for it, and
// cancelled through the calling thread's interrupt check while it waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/call_context.hpp"
#include "api/pool.hpp"
#include "api/stream.hpp"
#include "document/pdf_builder.hpp"
#include "model/limits.hpp"

namespace marlven {
namespace {

using testing::PdfBuilder;
using testing::stream_body;

PDFDocument::Ptr pages_doc(std::size_t n) {
  PdfBuilder b;
  std::string kids;
  for (std::size_t i = 0; i < n; ++i) kids += std::to_string(10 + i) + " 0 R ";
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
  b.obj(3, stream_body("", "BT ET"));
  for (std::size_t i = 0; i < n; ++i) {
    b.obj(static_cast<std::uint32_t>(10 + i), "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 3 0 R >>");
  }
  auto doc = PDFDocument::new_with_cache(as_bytes(b.finish()), "", kDefaultObjectCacheCapacity);
  EXPECT_TRUE(doc.has_value());
  return std::move(*doc);
}

// The ways a call runs its pages, each over `count` positions of `call`,
// `step(position)` on the workers; what the call answers as a whole.
using Step = std::function<Result<int>(std::size_t)>;
struct CallKind {
  const char* what;
  std::function<Result<void>(const std::shared_ptr<CallContext>&, std::size_t, const Step&)> run;
};

const std::vector<CallKind>& call_kinds() {
  static const std::vector<CallKind> kinds = {
      {"map_positions",
       [](const std::shared_ptr<CallContext>& call, std::size_t count, const Step& step) -> Result<void> {
         auto out = map_positions<int>(
             3, count, [] { return 0; }, [&](int&, std::size_t i) { return step(i); }, call);
         if (!out) return fail(std::move(out.error()));
         for (const Result<int>& r : *out) {
           if (!r) return fail(r.error());
         }
         return {};
       }},
      {"map_positions_or_first_error",
       [](const std::shared_ptr<CallContext>& call, std::size_t count, const Step& step) -> Result<void> {
         auto out = map_positions_or_first_error<int>(
             3, count, [] { return 0; }, [&](int&, std::size_t i) { return step(i); }, call);
         if (!out) return fail(std::move(out.error()));
         return {};
       }},
      {"ordered stream",
       [](const std::shared_ptr<CallContext>& call, std::size_t count, const Step& step) -> Result<void> {
         PageOrder order(count);
         for (std::size_t i = 0; i < count; ++i) order[i] = i;
         auto stream = start_ordered_stream<int>(
             pages_doc(count), std::move(order), 3, [] { return 0; },
             [step](int&, const PDFDocument&, std::size_t i) { return step(i); }, detail::Weightless{}, call);
         if (!stream) return fail(std::move(stream.error()));
         while (std::optional<Result<int>> r = stream->next()) {
           if (!*r) return fail(r->error());
         }
         return {};
       }},
      {"one page on one worker",
       [](const std::shared_ptr<CallContext>& call, std::size_t count, const Step& step) -> Result<void> {
         Result<int> out;
         Result<void> ran = run_call(call, [&] {
           for (std::size_t i = 0; i < count && out; ++i) out = step(i);
         });
         if (!ran) return ran;
         if (!out) return fail(out.error());
         return {};
       }},
  };
  return kinds;
}

TEST(CallContext, EveryWayOfRunningPagesInstallsTheCallOnItsWorkers) {
  for (const CallKind& kind : call_kinds()) {
    SCOPED_TRACE(kind.what);
    const auto call = CallContext::make();
    std::atomic<int> installed{0};
    std::atomic<int> other_thread{0};
    const std::thread::id caller = std::this_thread::get_id();
    Result<void> r = kind.run(call, 6, [&](std::size_t i) -> Result<int> {
      if (current_held_objects() == &call->held_objects() && current_memory_budget() == call->budget() &&
          current_memory_meter().get() == call->budget().get()) {
        ++installed;
      }
      if (std::this_thread::get_id() != caller) ++other_thread;
      return static_cast<int>(i);
    });
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(installed.load(), 6);
    EXPECT_EQ(other_thread.load(), 6);  // the calling thread only waits
    EXPECT_EQ(current_held_objects(), nullptr);
  }
}

// An interrupt check that answers yes from its `yes_from`-th question on.
struct CountingCheck final : InterruptCheck {
  explicit CountingCheck(int yes_from) : yes_from(yes_from) {}
  bool interrupted() override { return ++asked >= yes_from; }
  int yes_from;
  std::atomic<int> asked{0};
};

// Pages that each run until the call is cancelled (or for long): only the
// cancellation can end the call soon. The calling thread asks its check
// about every kCallInterruptPollMs, and a yes cancels the call, which
// answers cancelled_error() once its workers have let go; a check that
// says no, or none at all, lets every page run.
TEST(CallContext, AnInterruptCancelsTheCallItsCallerWaitsFor) {
  using Clock = std::chrono::steady_clock;
  const auto long_page = [](const std::shared_ptr<CallContext>& call, std::chrono::milliseconds at_most) {
    return [call, at_most](std::size_t i) -> Result<int> {
      const auto start = Clock::now();
      while (!current_memory_meter()->cancelled() && Clock::now() - start < at_most) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return static_cast<int>(i);
    };
  };
  for (const CallKind& kind : call_kinds()) {
    SCOPED_TRACE(kind.what);
    {
      const auto call = CallContext::make();
      CountingCheck check(3);
      const ScopedInterruptCheck installed(&check);
      const auto start = Clock::now();
      Result<void> r = kind.run(call, 6, long_page(call, std::chrono::seconds(20)));
      const auto took = Clock::now() - start;
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), CallContext::cancelled_error());
      EXPECT_TRUE(call->cancelled());
      EXPECT_TRUE(call->budget()->cancelled());
      EXPECT_EQ(check.asked.load(), 3);  // not asked again once it said yes
      EXPECT_LT(took, std::chrono::seconds(3));
    }
    for (const bool with_check : {true, false}) {
      SCOPED_TRACE(with_check ? "a check that says no" : "no check");
      const auto call = CallContext::make();
      CountingCheck check(1 << 30);
      std::optional<ScopedInterruptCheck> installed;
      if (with_check) installed.emplace(&check);
      Result<void> r = kind.run(call, 3, long_page(call, std::chrono::milliseconds(250)));
      // Every page ran (a stream cancels its call when it is dropped, at
      // its end: that is not an interrupt).
      ASSERT_TRUE(r.has_value()) << r.error().message();
      if (with_check) {
        EXPECT_GE(check.asked.load(), 1);
      } else {
        EXPECT_EQ(check.asked.load(), 0);
      }
    }
  }
}

}  // namespace
}  // namespace marlven
