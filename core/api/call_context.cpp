/*
 * Binds a call's budget, held objects and cancel flag to the threads that work for it. A
 * CallContext owns the three; ScopedCall installs the first two on a thread, and run_call does so
 * on a single worker. The waiting thread polls its thread-local interrupt check, and a yes there
 * leads to cancel().
 */
#include "api/call_context.hpp"

#include <utility>

#include "api/pool.hpp"
#include "model/limits.hpp"

namespace marlven {

namespace {
thread_local InterruptCheck* t_interrupt_check = nullptr;
}  // namespace

InterruptCheck* current_interrupt_check() noexcept { return t_interrupt_check; }

// The exchange keeps the outer check, so nested scopes must end in reverse order on the thread
// that opened them.
ScopedInterruptCheck::ScopedInterruptCheck(InterruptCheck* check) noexcept
    : previous_(std::exchange(t_interrupt_check, check)) {}

ScopedInterruptCheck::~ScopedInterruptCheck() { t_interrupt_check = previous_; }

// budget_ is declared before held_, so it is set and non-null when held_ takes its raw pointer and
// share.
CallContext::CallContext(std::shared_ptr<MemoryBudget> budget)
    : budget_(budget ? std::move(budget) : std::make_shared<MemoryBudget>()),
      held_(budget_.get(), budget_->limit() / kHeldObjectsShareDivisor) {}

std::shared_ptr<CallContext> CallContext::make(std::shared_ptr<MemoryBudget> budget) {
  return std::make_shared<CallContext>(std::move(budget));
}

void CallContext::cancel() noexcept {
  // The holder first: a parse the budget's cancellation cuts short fails
  // after it, and is not remembered.
  held_.cancel();
  cancelled_.store(true, std::memory_order_release);
  budget_->cancel();
}

bool CallContext::poll_interrupt() {
  if (cancelled()) return true;
  InterruptCheck* check = current_interrupt_check();
  if (check == nullptr || !check->interrupted()) return false;
  cancel();
  return true;
}

PdfError CallContext::cancelled_error() { return PdfError::decode("the call was cancelled"); }

ScopedCall::ScopedCall(const std::shared_ptr<CallContext>& call) noexcept
    : budget_(call ? call->budget() : current_memory_budget()),
      held_(call ? &call->held_objects() : current_held_objects()) {}

Result<void> run_call(const std::shared_ptr<CallContext>& call, const std::function<void()>& body) {
  Result<void> ran = run(
      1,
      [&](std::size_t) {
        const ScopedCall scope(call);
        body();
      },
      call.get());
  // The body's own error wins over cancellation; a body that returned normally still fails once
  // the call is cancelled.
  if (!ran) return ran;
  if (call->cancelled()) return fail(CallContext::cancelled_error());
  return {};
}

}  // namespace marlven
