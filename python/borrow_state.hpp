// The state of a shared/exclusive borrow flag (BorrowFlag in binding.hpp),
// kept free of Python so that its rules can be tested on their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

namespace marlven::py {

// Any number of shared borrows, or one exclusive borrow, at a time. Lock
// free; every operation is safe from any thread. Releases must match
// successful takes of the same kind.
class BorrowState {
 public:
  // Why a request failed.
  enum class Conflict {
    None,             // granted
    Borrowed,         // exclusive asked while any borrow is held
    MutablyBorrowed,  // shared asked while an exclusive borrow is held
  };

  Conflict try_exclusive() noexcept {
    std::int32_t expected = 0;
    if (count_.compare_exchange_strong(expected, kExclusive, std::memory_order_acquire, std::memory_order_relaxed))
      return Conflict::None;
    return Conflict::Borrowed;
  }

  Conflict try_shared() noexcept {
    std::int32_t current = count_.load(std::memory_order_relaxed);
    for (;;) {
      if (current == kExclusive) return Conflict::MutablyBorrowed;
      // As many shared borrows as threads could ever hold; reaching the
      // top would take two billion live guards.
      if (current == std::numeric_limits<std::int32_t>::max()) return Conflict::Borrowed;
      if (count_.compare_exchange_weak(current, current + 1, std::memory_order_acquire, std::memory_order_relaxed))
        return Conflict::None;
    }
  }

  void release_exclusive() noexcept { count_.store(0, std::memory_order_release); }
  void release_shared() noexcept { count_.fetch_sub(1, std::memory_order_release); }

  bool busy() const noexcept { return count_.load(std::memory_order_acquire) != 0; }

  // The RuntimeError text Python sees for a conflict.
  static constexpr const char* message(Conflict c) noexcept {
    return c == Conflict::MutablyBorrowed ? "Already mutably borrowed" : "Already borrowed";
  }

 private:
  static constexpr std::int32_t kExclusive = -1;
  // 0 free, > 0 that many shared borrows, kExclusive one exclusive borrow.
  std::atomic<std::int32_t> count_{0};
};

}  // namespace marlven::py
