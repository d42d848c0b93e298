// The worker pool of one extraction call.
//
// Every parallel call builds its own pool and drops it before it returns;
// nothing is shared between calls. run() starts the threads, each with the
// explicit stack of kWorkerStackBytes, lets each run the body, and blocks
// until all have ended: the calling thread only waits. Threads are
// started behind a gate, so a pool that cannot start all of them runs no
// body at all.
//
// map_positions() is the usual body: an atomic cursor hands out positions
// 0, 1, 2, ... in order, each worker keeps its own state (a page arena and
// whatever else it reuses from page to page) and stores each result at its
// position, so results come back in page order without a sort and do not
// depend on the number of threads or on which finishes first. Every
// position runs inside guard_page(): std::bad_alloc becomes that
// position's ResourceExhausted "out of memory", any other exception its
// DecodeError carrying the exception's text; no
// exception ever leaves a worker thread.
//
// The workers of one map work for one call (CallContext, call_context.hpp):
// each installs it (ScopedCall), so the page arenas they make charge its
// budget and the heavy objects they parse are held by it, and each position
// runs as its page at that position (PageAdmission), so the lowest position
// running is the call's oldest page and never waits for the budget. Once
// the call is cancelled no worker takes a further position, and the map
// answers CallContext::cancelled_error().
//
// Workers never touch Python.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "api/call_context.hpp"
#include "arena/memory_budget.hpp"
#include "model/error.hpp"

namespace marlven {

// Runs `body(worker)` for worker = 0 .. workers - 1, each on its own
// thread, and returns once every one has ended. A thread that cannot be
// started makes the call fail with ThreadStart carrying the system's
// message, before any body has run (the threads already started are
// released and joined). An exception escaping a body is caught on its
// thread and reported the same way once all have ended. workers == 0 runs
// nothing. With `call`, the calling thread polls its interrupt check while
// it waits (CallContext::poll_interrupt).
Result<void> run(std::size_t workers, const std::function<void(std::size_t worker)>& body, CallContext* call = nullptr);

// Sets the C library allocator's mmap and trim thresholds once per process
// (kAllocatorMmapThresholdBytes, kAllocatorTrimThresholdBytes; glibc only,
// and not when the environment sets the allocator's settings), so that the
// workers' page stores stay in their heaps from page to page instead of
// being unmapped and faulted in again. run() calls it; so does every other
// place that starts extraction threads.
void tune_allocator_once() noexcept;

// DecodeError with `what`; when even that cannot be allocated, the
// out_of_memory_failure().
PdfError page_failure(const char* what) noexcept;

// ResourceExhausted "out of memory" (short enough to need no allocation).
PdfError out_of_memory_failure() noexcept;

// `step()` with std::bad_alloc turned into out_of_memory_failure() and
// every other exception into DecodeError with its text.
template <class F>
auto guard_page(F&& step) noexcept -> std::invoke_result_t<F> {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return fail(out_of_memory_failure());
  } catch (const std::exception& e) {
    return fail(page_failure(e.what()));
  } catch (...) {
    return fail(page_failure("unknown failure"));
  }
}

// Maps positions 0 .. count - 1 on min(threads, count) workers. Each worker
// builds its state once with `make_state()` and calls `step(state,
// position)` (which answers a Result<T>) for the positions the cursor hands
// it; the result of position i is element i. `call` is the call the map
// works for; null: a context of the map's own. Fails only when the pool
// cannot be started or the call was cancelled.
template <class T, class MakeState, class Step>
Result<std::vector<Result<T>>> map_positions(std::size_t threads, std::size_t count, MakeState make_state, Step step,
                                             std::shared_ptr<CallContext> call = nullptr) {
  std::vector<std::optional<Result<T>>> slots(count);
  std::atomic<std::size_t> cursor{0};
  const std::size_t workers = std::min(threads == 0 ? std::size_t{1} : threads, count);
  if (!call) call = CallContext::make();
  MemoryBudget& budget = *call->budget();
  Result<void> ran = run(
      workers,
      [&](std::size_t) {
        const ScopedCall scope(call);
        std::optional<std::invoke_result_t<MakeState>> state;
        for (std::size_t i = cursor.fetch_add(1, std::memory_order_relaxed); i < count && !call->cancelled();
             i = cursor.fetch_add(1, std::memory_order_relaxed)) {
          slots[i] = guard_page([&]() -> Result<T> {
            const PageAdmission admitted(budget, i);
            if (!state) state.emplace(make_state());
            return step(*state, i);
          });
        }
      },
      call.get());
  if (!ran) return fail(std::move(ran.error()));
  if (call->cancelled()) return fail(CallContext::cancelled_error());
  std::vector<Result<T>> out;
  out.reserve(count);
  for (std::optional<Result<T>>& s : slots) out.push_back(std::move(*s));
  return out;
}

// Maps positions 0 .. count - 1 as map_positions does, but the call fails
// as a whole: once a position has failed no worker takes a further one, and
// the error returned is that of the lowest failing position. Every position
// taken before the first failure runs to its end (the stop is tested only
// before a position is taken), and positions are taken in ascending order,
// so every position below the lowest failing one has run: the error is
// the same on every run and for any number of threads. Failures are
// recorded under a blocking lock; none is dropped. On success every
// position has a value, in position order. `call` as for map_positions.
template <class T, class MakeState, class Step>
Result<std::vector<T>> map_positions_or_first_error(std::size_t threads, std::size_t count, MakeState make_state,
                                                    Step step, std::shared_ptr<CallContext> call = nullptr) {
  std::vector<std::optional<T>> slots(count);
  std::atomic<std::size_t> cursor{0};
  std::atomic<bool> stop{false};
  std::mutex failure_mutex;
  std::optional<std::pair<std::size_t, PdfError>> failure;  // lowest failing position
  const std::size_t workers = std::min(threads == 0 ? std::size_t{1} : threads, count);
  if (!call) call = CallContext::make();
  MemoryBudget& budget = *call->budget();
  Result<void> ran = run(
      workers,
      [&](std::size_t) {
        const ScopedCall scope(call);
        std::optional<std::invoke_result_t<MakeState>> state;
        while (!stop.load(std::memory_order_relaxed) && !call->cancelled()) {
          const std::size_t i = cursor.fetch_add(1, std::memory_order_relaxed);
          if (i >= count) return;
          Result<T> r = guard_page([&]() -> Result<T> {
            const PageAdmission admitted(budget, i);
            if (!state) state.emplace(make_state());
            return step(*state, i);
          });
          if (r) {
            slots[i] = std::move(*r);
            continue;
          }
          const std::lock_guard lock(failure_mutex);
          if (!failure || i < failure->first) failure.emplace(i, std::move(r.error()));
          stop.store(true, std::memory_order_relaxed);
        }
      },
      call.get());
  if (!ran) return fail(std::move(ran.error()));
  if (call->cancelled()) return fail(CallContext::cancelled_error());
  if (failure) return fail(std::move(failure->second));
  std::vector<T> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Without a failure every position ran. A hole would shift every later
    // result onto the wrong position, so it fails the call, never skipped.
    if (!slots[i]) return fail(page_failure("a position produced no result"));
    out.push_back(std::move(*slots[i]));
  }
  return out;
}

}  // namespace marlven
