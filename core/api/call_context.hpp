// The context of one public call: what every thread working for the call
// shares, made where the call starts and installed on each of those threads
// (ScopedCall), the calling thread of a one-page call included.
//
// It holds:
// - the call's page budget, the meter of its pages (arena/memory_budget.hpp);
// - the heavy objects the call holds and the lookups it remembers failing
//   (document/object_hold.hpp), charged to that budget within their share;
// - its cancellation: cancel() stops the call's pages (their charges answer
//   false, the pools and streams take no further page) and from then on no
//   failure is remembered, so a cancelled call leaves nothing of its own
//   behind, in the document least of all.
//
// The layers below the call see the parts they need through interfaces of
// their own (the thread's current budget, meter and holder of heavy
// objects); only this layer knows they belong to one call.
//
// A calling thread that waits for the call's workers (a pool's run(), a
// stream's consumer) asks the thread's InterruptCheck, when one is
// installed, about every kCallInterruptPollMs whether to cancel the call:
// the Python binding installs one that runs the interpreter's pending
// signal handlers, so that Ctrl-C ends a call within a fraction of a
// second. Workers never ask it.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

#include "arena/memory_budget.hpp"
#include "document/object_hold.hpp"
#include "model/error.hpp"

namespace marlven {

// Whether the call the calling thread waits for is to be cancelled; asked
// on that thread only, while it waits.
class InterruptCheck {
 public:
  virtual ~InterruptCheck() = default;
  virtual bool interrupted() = 0;
};

// The calling thread's check; null when none is installed.
InterruptCheck* current_interrupt_check() noexcept;

// Makes `check` the thread's interrupt check for its lifetime.
class ScopedInterruptCheck {
 public:
  explicit ScopedInterruptCheck(InterruptCheck* check) noexcept;
  ~ScopedInterruptCheck();
  ScopedInterruptCheck(const ScopedInterruptCheck&) = delete;
  ScopedInterruptCheck& operator=(const ScopedInterruptCheck&) = delete;

 private:
  InterruptCheck* previous_;
};

class CallContext {
 public:
  // `budget`: the call's page budget, lent (serving no other call); null:
  // one of kCallMemoryBudgetBytes of its own.
  explicit CallContext(std::shared_ptr<MemoryBudget> budget = nullptr);
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;

  // A context shared by the call's threads; `budget` as for the constructor.
  static std::shared_ptr<CallContext> make(std::shared_ptr<MemoryBudget> budget = nullptr);

  const std::shared_ptr<MemoryBudget>& budget() const noexcept { return budget_; }
  HeldObjects& held_objects() noexcept { return held_; }

  // Cancels the call, from any thread; idempotent.
  void cancel() noexcept;
  bool cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }
  // On the calling thread while it waits for the workers: asks the
  // thread's interrupt check, once per poll, and cancels the call when it
  // answers yes. True once the call is cancelled (the check is not asked
  // again then).
  bool poll_interrupt();

  // What a cancelled call answers: DecodeError "the call was cancelled".
  static PdfError cancelled_error();

 private:
  std::shared_ptr<MemoryBudget> budget_;
  // After the budget: ends first, giving back what it holds.
  HeldObjects held_;
  std::atomic<bool> cancelled_{false};
};

// Installs `call` on the calling thread for its lifetime: its budget as the
// thread's current budget and memory meter, its held objects as the
// thread's current holder. Null installs nothing (the thread's own stay).
class ScopedCall {
 public:
  explicit ScopedCall(const std::shared_ptr<CallContext>& call) noexcept;
  ScopedCall(const ScopedCall&) = delete;
  ScopedCall& operator=(const ScopedCall&) = delete;

 private:
  ScopedMemoryBudget budget_;
  ScopedHeldObjects held_;
};

// Runs `body` on one worker thread of `call` (ScopedCall installed,
// kWorkerStackBytes of stack) while the calling thread waits, polling its
// interrupt check as every call's wait does: the one-page calls run so.
// Fails when the thread cannot start, when `body` throws (as run() reports
// it) or when the call was cancelled meanwhile (cancelled_error()).
Result<void> run_call(const std::shared_ptr<CallContext>& call, const std::function<void()>& body);

}  // namespace marlven
