// What the pages of one extraction call may hold in memory at once.
//
// Every page being worked on charges the bytes it holds (measured by its
// page arena as the recording and the layout objects grow) to the budget of
// its call, and keeps them charged until its worker starts another page or
// drops its arena. The budget never refuses a charge: a page that has
// started runs to its end (its own size is bounded by kMaxPageBytes).
// Instead, before a worker starts a page it waits while the call is over
// budget and another page of the call is running: when that page ends, or a
// charge is released, the waiters look again. With no page running nobody
// waits, so a call always progresses, one page at a time at worst.
//
// A budget is shared by the worker threads of one call; it is locked
// inside. A worker finds the budget of its call through the thread's
// current budget (ScopedMemoryBudget), which a page arena reads when it is
// made: the arenas of a call's workers charge its budget, one made
// elsewhere charges none.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "model/limits.hpp"

namespace marlven {

class MemoryBudget {
 public:
  explicit MemoryBudget(std::size_t limit = kCallMemoryBudgetBytes) noexcept : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Waits while the charged bytes exceed the limit and another page is
  // running, then counts the caller's page as running.
  void begin_page();
  // The caller's page is over; its bytes stay charged until released.
  void end_page() noexcept;

  void charge(std::size_t bytes) noexcept;
  void release(std::size_t bytes) noexcept;

  std::size_t limit() const noexcept { return limit_; }
  std::size_t charged() const noexcept;
  std::size_t running() const noexcept;
  // Whether begin_page would wait at this moment.
  bool would_wait() const noexcept;

 private:
  bool must_wait() const noexcept { return charged_ > limit_ && running_ > 0; }

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t charged_ = 0;
  std::size_t running_ = 0;
};

// The budget of the call whose worker runs on this thread; none outside
// a call's workers.
MemoryBudget* current_memory_budget() noexcept;

// Makes `budget` the thread's current budget for its lifetime.
class ScopedMemoryBudget {
 public:
  explicit ScopedMemoryBudget(MemoryBudget* budget) noexcept;
  ~ScopedMemoryBudget();
  ScopedMemoryBudget(const ScopedMemoryBudget&) = delete;
  ScopedMemoryBudget& operator=(const ScopedMemoryBudget&) = delete;

 private:
  MemoryBudget* previous_;
};

// One running page of a budget: begin_page on construction, end_page on
// destruction.
class PageAdmission {
 public:
  explicit PageAdmission(MemoryBudget& budget) : budget_(budget) { budget_.begin_page(); }
  ~PageAdmission() { budget_.end_page(); }
  PageAdmission(const PageAdmission&) = delete;
  PageAdmission& operator=(const PageAdmission&) = delete;

 private:
  MemoryBudget& budget_;
};

}  // namespace marlven
