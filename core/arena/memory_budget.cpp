/*
 * Keeps a byte count under a mutex and makes a thread sleep in charge while the count is over the
 * limit and a page of lower position runs. Two thread-local values tie a thread to this: its
 * current budget, and its running page, without which charge never sleeps. release, end_page and
 * cancel change the state under the lock, then notify all sleepers, since each one tests its own
 * position.
 */
#include "arena/memory_budget.hpp"

#include <algorithm>
#include <utility>

namespace marlven {

namespace {
thread_local std::shared_ptr<MemoryBudget> t_current_budget;
// The page this thread runs, or none.
struct RunningPage {
  const MemoryBudget* budget = nullptr;
  std::size_t position = 0;
};
thread_local RunningPage t_page;
}  // namespace

void MemoryBudget::begin_page(std::size_t position) {
  const std::lock_guard lock(mutex_);
  running_.push_back(position);
}

void MemoryBudget::end_page(std::size_t position) noexcept {
  {
    const std::lock_guard lock(mutex_);
    const auto it = std::find(running_.begin(), running_.end(), position);
    if (it == running_.end()) return;
    *it = running_.back();
    // Overwriting the found slot with the last one loses the order, which must_wait does not need:
    // it scans every position.
    running_.pop_back();
  }
  // The oldest page may have ended: another is the oldest now.
  cv_.notify_all();
}

bool MemoryBudget::must_wait(std::size_t position) const noexcept {
  if (cancelled_ || charged_ <= limit_) return false;
  return std::any_of(running_.begin(), running_.end(), [&](std::size_t p) { return p < position; });
}

bool MemoryBudget::charge(std::size_t bytes) noexcept {
  std::unique_lock lock(mutex_);
  // Counted before any wait, so other pages see the overshoot. With limit 100 and 90 charged, a
  // charge of 20 makes 110 and a younger page sleeps; releasing 10 gives 100, which is within the
  // limit, and it goes on.
  charged_ += bytes;
  peak_ = std::max(peak_, charged_);
  if (t_page.budget == this && must_wait(t_page.position)) {
    const std::size_t position = t_page.position;
    ++waiting_;
    cv_.wait(lock, [&] { return !must_wait(position); });
    --waiting_;
  }
  return !cancelled_;
}

bool MemoryBudget::take(std::size_t bytes) noexcept {
  if (charge(bytes)) return true;
  // A refused charge has still been counted.
  release(bytes);
  return false;
}

bool MemoryBudget::take_if_room(std::size_t bytes) noexcept {
  const std::lock_guard lock(mutex_);
  // Testing bytes against the limit first keeps the subtraction from wrapping below zero.
  if (cancelled_ || bytes > limit_ || charged_ > limit_ - bytes) return false;
  charged_ += bytes;
  peak_ = std::max(peak_, charged_);
  return true;
}

void MemoryBudget::release(std::size_t bytes) noexcept {
  {
    const std::lock_guard lock(mutex_);
    charged_ -= bytes < charged_ ? bytes : charged_;
  }
  cv_.notify_all();
}

void MemoryBudget::cancel() noexcept {
  {
    const std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  cv_.notify_all();
}

std::size_t MemoryBudget::charged() const noexcept {
  const std::lock_guard lock(mutex_);
  return charged_;
}

std::size_t MemoryBudget::peak() const noexcept {
  const std::lock_guard lock(mutex_);
  return peak_;
}

std::size_t MemoryBudget::running() const noexcept {
  const std::lock_guard lock(mutex_);
  return running_.size();
}

std::size_t MemoryBudget::waiting() const noexcept {
  const std::lock_guard lock(mutex_);
  return waiting_;
}

bool MemoryBudget::cancelled() const noexcept {
  const std::lock_guard lock(mutex_);
  return cancelled_;
}

const std::shared_ptr<MemoryBudget>& current_memory_budget() noexcept { return t_current_budget; }

ScopedMemoryBudget::ScopedMemoryBudget(std::shared_ptr<MemoryBudget> budget) noexcept
    : previous_(t_current_budget), meter_(budget) {
  t_current_budget = std::move(budget);
}

ScopedMemoryBudget::~ScopedMemoryBudget() { t_current_budget = std::move(previous_); }

PageAdmission::PageAdmission(MemoryBudget& budget, std::size_t position)
    : budget_(budget), position_(position), previous_budget_(t_page.budget), previous_position_(t_page.position) {
  // This may throw, so it comes before t_page is set: the destructor would not run to restore it.
  budget_.begin_page(position_);
  t_page = RunningPage{&budget_, position_};
}

PageAdmission::~PageAdmission() {
  t_page = RunningPage{previous_budget_, previous_position_};
  budget_.end_page(position_);
}

}  // namespace marlven
