#include "document/mapping_guard.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "model/limits.hpp"

namespace marlven::mapping_guard {

namespace {

// A slot is free, being filled or emptied (Busy), or holds a range the
// handler may match (Active). The handler reads only Active slots.
enum SlotState : int { kFree = 0, kBusy = 1, kActive = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<std::uintptr_t>::is_always_lock_free,
              "the signal handler reads the table without locks");

std::array<Slot, kMaxGuardedMappings> g_slots;
std::atomic<std::uint64_t> g_zero_filled{0};
std::uintptr_t g_page_size = 4096;  // set before the handler is installed
struct sigaction g_previous {};     // set before the handler is installed
bool g_installed = false;

// Gives a fault that is not ours to whoever would have had it.
void chain(int sig, siginfo_t* info, void* context) {
  if ((g_previous.sa_flags & SA_SIGINFO) != 0) {
    if (g_previous.sa_sigaction != nullptr) g_previous.sa_sigaction(sig, info, context);
    return;
  }
  if (g_previous.sa_handler == SIG_DFL || g_previous.sa_handler == SIG_IGN) {
    // Back to the default action: a fault recurs when the instruction runs
    // again, a signal that was sent is sent again (delivered on return).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    if (info == nullptr || info->si_code <= 0) ::raise(sig);
    return;
  }
  g_previous.sa_handler(sig);
}

void on_sigbus(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  // si_code > 0: raised by the kernel for a fault, so si_addr is the address.
  if (info != nullptr && info->si_code > 0) {
    const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (const Slot& slot : g_slots) {
      if (slot.state.load(std::memory_order_acquire) != kActive) continue;
      if (addr < slot.begin.load(std::memory_order_relaxed) || addr >= slot.end.load(std::memory_order_relaxed))
        continue;
      // The raw system call: interposed mmap wrappers (sanitizers) are not
      // meant to run inside a signal handler.
      const std::uintptr_t page = addr & ~(g_page_size - 1);
      const long mapped =
          ::syscall(SYS_mmap, page, g_page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0L);
      if (mapped == static_cast<long>(page)) {
        g_zero_filled.fetch_add(1, std::memory_order_relaxed);
        errno = saved_errno;
        return;
      }
      break;
    }
  }
  errno = saved_errno;
  chain(sig, info, context);
}

bool install() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return;
    g_page_size = static_cast<std::uintptr_t>(page);
    if (::sigaction(SIGBUS, nullptr, &g_previous) != 0) return;
    struct sigaction ours {};
    ours.sa_sigaction = on_sigbus;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&ours.sa_mask);
    g_installed = ::sigaction(SIGBUS, &ours, nullptr) == 0;
  });
  return g_installed;
}

}  // namespace

int register_range(const void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0 || !install()) return -1;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  for (std::size_t i = 0; i < g_slots.size(); ++i) {
    Slot& slot = g_slots[i];
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kBusy, std::memory_order_acquire)) continue;
    slot.begin.store(begin, std::memory_order_relaxed);
    slot.end.store(begin + size, std::memory_order_relaxed);
    slot.state.store(kActive, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void unregister_range(int slot) noexcept {
  if (slot < 0 || static_cast<std::size_t>(slot) >= g_slots.size()) return;
  Slot& s = g_slots[static_cast<std::size_t>(slot)];
  s.state.store(kBusy, std::memory_order_release);
  s.begin.store(0, std::memory_order_relaxed);
  s.end.store(0, std::memory_order_relaxed);
  s.state.store(kFree, std::memory_order_release);
}

std::uint64_t zero_filled_pages() noexcept { return g_zero_filled.load(std::memory_order_relaxed); }

}  // namespace marlven::mapping_guard
