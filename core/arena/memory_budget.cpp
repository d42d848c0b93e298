#include "arena/memory_budget.hpp"

namespace marlven {

namespace {
thread_local MemoryBudget* t_current_budget = nullptr;
}  // namespace

void MemoryBudget::begin_page() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return !must_wait(); });
  ++running_;
}

void MemoryBudget::end_page() noexcept {
  {
    const std::lock_guard lock(mutex_);
    if (running_ > 0) --running_;
  }
  cv_.notify_all();
}

void MemoryBudget::charge(std::size_t bytes) noexcept {
  const std::lock_guard lock(mutex_);
  charged_ += bytes;
}

void MemoryBudget::release(std::size_t bytes) noexcept {
  {
    const std::lock_guard lock(mutex_);
    charged_ -= bytes < charged_ ? bytes : charged_;
  }
  cv_.notify_all();
}

std::size_t MemoryBudget::charged() const noexcept {
  const std::lock_guard lock(mutex_);
  return charged_;
}

std::size_t MemoryBudget::running() const noexcept {
  const std::lock_guard lock(mutex_);
  return running_;
}

bool MemoryBudget::would_wait() const noexcept {
  const std::lock_guard lock(mutex_);
  return must_wait();
}

MemoryBudget* current_memory_budget() noexcept { return t_current_budget; }

ScopedMemoryBudget::ScopedMemoryBudget(MemoryBudget* budget) noexcept : previous_(t_current_budget) {
  t_current_budget = budget;
}

ScopedMemoryBudget::~ScopedMemoryBudget() { t_current_budget = previous_; }

}  // namespace marlven
