#include "api/pool.hpp"

#include <pthread.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>

#include "model/limits.hpp"

namespace marlven {

namespace {

// What the threads of one run() share. The gate opens once every thread
// has started (go) or one could not be (abort); bodies run only after go.
struct RunShared {
  enum Gate : int { kClosed = 0, kGo = 1, kAbort = 2 };
  const std::function<void(std::size_t)>* body = nullptr;
  std::atomic<int> gate{kClosed};
  std::mutex mutex;
  std::optional<std::string> failure;  // first exception escaping a body
  bool out_of_memory = false;          // that exception was std::bad_alloc
  // Bodies over; the calling thread may wait on it.
  std::size_t ended = 0;
  std::condition_variable ended_cv;
};

struct ThreadArg {
  RunShared* shared;
  std::size_t worker;
};

void* thread_main(void* p) noexcept {
  const ThreadArg arg = *static_cast<ThreadArg*>(p);
  RunShared& shared = *arg.shared;
  shared.gate.wait(RunShared::kClosed, std::memory_order_acquire);
  if (shared.gate.load(std::memory_order_acquire) != RunShared::kGo) return nullptr;
  bool failed = false;
  bool oom = false;
  std::string text;
  try {
    (*shared.body)(arg.worker);
  } catch (const std::bad_alloc&) {
    failed = true;
    oom = true;
  } catch (const std::exception& e) {
    failed = true;
    try {
      text = e.what();
    } catch (...) {
      oom = true;
    }
  } catch (...) {
    failed = true;
    text = "unknown failure";
  }
  {
    const std::lock_guard lock(shared.mutex);
    if (failed && !shared.failure) {
      shared.failure = std::move(text);
      shared.out_of_memory = oom;
    }
    ++shared.ended;
  }
  shared.ended_cv.notify_all();
  return nullptr;
}

#if defined(__GLIBC__)
// Whether the environment sets any of the allocator's settings itself: then
// the process is left as its owner tuned it.
bool allocator_set_by_environment() noexcept {
  for (const char* name : {"MALLOC_MMAP_THRESHOLD_", "MALLOC_TRIM_THRESHOLD_", "MALLOC_TOP_PAD_", "MALLOC_MMAP_MAX_"}) {
    if (std::getenv(name) != nullptr) return true;
  }
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables != nullptr && std::string_view(tunables).find("glibc.malloc.") != std::string_view::npos;
}
#endif

}  // namespace

void tune_allocator_once() noexcept {
#if defined(__GLIBC__)
  static const bool tuned = [] {
    if (allocator_set_by_environment()) return false;
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kAllocatorMmapThresholdBytes));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kAllocatorTrimThresholdBytes));
    return true;
  }();
  (void)tuned;
#endif
}

PdfError page_failure(const char* what) noexcept {
  try {
    return PdfError::decode(what);
  } catch (...) {
    return out_of_memory_failure();
  }
}

PdfError out_of_memory_failure() noexcept {
  // "out of memory" fits the string's inline buffer: no allocation.
  return PdfError::resource_exhausted("out of memory");
}

Result<void> run(std::size_t workers, const std::function<void(std::size_t worker)>& body, CallContext* call) {
  if (workers == 0) return {};
  tune_allocator_once();
  RunShared shared;
  shared.body = &body;
  std::vector<ThreadArg> args(workers);
  std::vector<pthread_t> threads;
  threads.reserve(workers);

  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    rc = pthread_attr_setstacksize(&attr, kWorkerStackBytes);
    for (std::size_t i = 0; rc == 0 && i < workers; ++i) {
      args[i] = ThreadArg{&shared, i};
      pthread_t t;
      rc = pthread_create(&t, &attr, thread_main, &args[i]);
      if (rc == 0) threads.push_back(t);
    }
    pthread_attr_destroy(&attr);
  }
  shared.gate.store(rc == 0 ? RunShared::kGo : RunShared::kAbort, std::memory_order_release);
  shared.gate.notify_all();
  if (rc == 0 && call != nullptr && current_interrupt_check() != nullptr) {
    // The workers run; the calling thread asks now and then whether to
    // cancel them, and waits for them to end either way.
    std::unique_lock lock(shared.mutex);
    const auto all_ended = [&] { return shared.ended == threads.size(); };
    while (!shared.ended_cv.wait_for(lock, std::chrono::milliseconds(kCallInterruptPollMs), all_ended)) {
      lock.unlock();
      call->poll_interrupt();
      lock.lock();
    }
  }
  for (pthread_t t : threads) pthread_join(t, nullptr);
  if (rc != 0) return fail(PdfError::thread_start(std::generic_category().message(rc)));
  if (shared.out_of_memory) return fail(out_of_memory_failure());
  if (shared.failure) return fail(PdfError::decode(std::move(*shared.failure)));
  return {};
}

}  // namespace marlven
