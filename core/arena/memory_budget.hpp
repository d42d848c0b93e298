// What the pages of one extraction call may hold in memory at once.
//
// Every page being worked on charges the bytes it holds (measured by its
// page arena as the recording and the layout objects grow) to the budget of
// its call, and keeps them charged until its arena is reset (the extraction
// calls reset it as the page ends: what a page returns owns its memory and
// is not charged). Each running page has a position (its place in the
// call's order of pages); the running page of lowest position is the
// call's oldest.
//
// The budget holds while pages run: a charge that leaves the call over its
// limit makes the charging page wait inside the charge until the call is
// back within it, unless that page is the oldest running page, which never
// waits. When the oldest page ends, the next becomes the oldest and goes
// on, so a call always progresses (one page at a time at worst) and no
// waiting page waits on another waiting page. Charges count bytes already
// allocated (or the room a growing path has just taken), so the call holds at most its limit, plus one charge step per
// waiting page, plus what the oldest page grows to (bounded by
// kMaxPageBytes).
//
// Waiting changes when a page runs, never what it makes: a charge answers
// the same whether it waited or not. Charges are made only while a page
// runs: when it decodes its contents and the contents of its forms, and
// while its content parser holds values (through the MemoryMeter interface,
// utils/memory_meter.hpp, before the bytes are taken), when a device
// records an item or a path it is building grows (PageArena::sync_bytes,
// charge_path) and when layout objects are materialised
// (PageArena::charge_layout). None of these runs while the page holds a
// lock, a cache entry being built or a single-flight load that another page
// may wait for (fonts, CMap data and object streams are loaded before the
// operator that uses them runs, and the streams they decode are not
// charged), so a waiting page holds up no other page. Fonts, CMaps and
// everything shared through the document are not charged, but for the
// heavy objects the call holds (document/object_hold.hpp), charged when
// they fit.
//
// A cancelled budget (a stream dropped or stopped) wakes its waiters and
// waits no more; its charges then answer false, so pages whose results
// nobody will read stop recording and laying out at once.
//
// A budget is shared by the worker threads of one call; it is locked
// inside. The call's context (api/call_context.hpp) owns it. A worker finds
// the budget of its call through the thread's current budget
// (ScopedMemoryBudget, which the context installs), which a page arena
// reads when it is made: the arenas of a call's workers charge its budget, one made
// elsewhere charges none. A budget is always held by std::shared_ptr, and
// everything that holds charges of it (an arena, metered contents, the
// jobs viewing them) holds a share, so it outlives what it counts. A charge waits only on the thread of a running
// page of that budget (PageAdmission); any other charge never waits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "model/limits.hpp"
#include "utils/memory_meter.hpp"

namespace marlven {

class MemoryBudget final : public MemoryMeter {
 public:
  explicit MemoryBudget(std::size_t limit = kCallMemoryBudgetBytes) noexcept : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Counts the calling thread's page at `position` as running (it never
  // waits here: its first charge does, when it must). Positions of running
  // pages are distinct. May throw std::bad_alloc.
  void begin_page(std::size_t position);
  // The page at `position` is over; its bytes stay charged until released.
  void end_page(std::size_t position) noexcept;

  // Adds `bytes`; then, when the call is over its limit and the calling
  // thread runs a page of this budget that is not the oldest running one,
  // waits until the call is within its limit, the page is the oldest, or
  // the budget is cancelled. False once the budget is cancelled.
  bool charge(std::size_t bytes) noexcept;
  void release(std::size_t bytes) noexcept;
  // The meter's view: charge, and on false release at once.
  bool take(std::size_t bytes) noexcept override;
  bool take_if_room(std::size_t bytes) noexcept override;
  void give_back(std::size_t bytes) noexcept override { release(bytes); }
  // Wakes every waiting page for good; later charges answer false.
  void cancel() noexcept;

  std::size_t limit() const noexcept { return limit_; }
  std::size_t charged() const noexcept;
  // The most ever charged at once.
  std::size_t peak() const noexcept;
  std::size_t running() const noexcept;
  // Pages waiting in a charge now.
  std::size_t waiting() const noexcept;
  bool cancelled() const noexcept override;

 private:
  // Whether the running page at `position` must wait; under the lock.
  bool must_wait(std::size_t position) const noexcept;

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t charged_ = 0;
  std::size_t peak_ = 0;
  std::size_t waiting_ = 0;
  bool cancelled_ = false;
  // Positions of the running pages; at most one per worker, so a scan is
  // cheaper than any ordered set.
  std::vector<std::size_t> running_;
};

// The budget of the call whose worker runs on this thread; null outside
// a call's workers.
const std::shared_ptr<MemoryBudget>& current_memory_budget() noexcept;

// Makes `budget` the thread's current budget and its current memory meter,
// for its lifetime.
class ScopedMemoryBudget {
 public:
  explicit ScopedMemoryBudget(std::shared_ptr<MemoryBudget> budget) noexcept;
  ~ScopedMemoryBudget();
  ScopedMemoryBudget(const ScopedMemoryBudget&) = delete;
  ScopedMemoryBudget& operator=(const ScopedMemoryBudget&) = delete;

 private:
  std::shared_ptr<MemoryBudget> previous_;
  ScopedMemoryMeter meter_;
};

// The running page at `position` of a budget, on the calling thread:
// begin_page on construction, end_page on destruction. While it lives, the
// thread's charges to that budget are that page's, and may wait.
class PageAdmission {
 public:
  PageAdmission(MemoryBudget& budget, std::size_t position);
  ~PageAdmission();
  PageAdmission(const PageAdmission&) = delete;
  PageAdmission& operator=(const PageAdmission&) = delete;

 private:
  MemoryBudget& budget_;
  std::size_t position_;
  // The thread's running page before this one (restored at the end).
  const MemoryBudget* previous_budget_;
  std::size_t previous_position_;
};

}  // namespace marlven
