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
std::atomic<bool> g_installed{false};

// The handlers ours stands in front of. Each time another handler is found
// in our place, it is kept in the next entry and the index moves to it, so
// the handler never reads an entry while it is written unless
// kPreviousHandlers replacements happen during one signal: entries are
// written under g_install_mutex only.
constexpr std::size_t kPreviousHandlers = 4;
std::array<struct sigaction, kPreviousHandlers> g_previous{};
std::atomic<std::size_t> g_previous_index{0};
std::mutex g_install_mutex;

// A signal is being passed on, or was: a handler we passed it to that
// hands it back to us (by calling its own predecessor, ours, or by raising
// it again, as handlers that only report do) gets the default action, so
// that no two handlers pass one signal back and forth for ever.
std::atomic<int> g_chaining{0};
std::atomic<bool> g_passed_on{false};

void default_action(int sig, const siginfo_t* info) {
  // A fault recurs when the instruction runs again, a signal that was sent
  // is sent again (delivered on return).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  if (info == nullptr || info->si_code <= 0) ::raise(sig);
}

// Gives a fault that is not ours to whoever would have had it.
void chain(int sig, siginfo_t* info, void* context) {
  const bool raised = info == nullptr || info->si_code <= 0;
  if (g_chaining.load(std::memory_order_acquire) > 0 || (raised && g_passed_on.load(std::memory_order_acquire))) {
    default_action(sig, info);
    return;
  }
  const struct sigaction& previous = g_previous[g_previous_index.load(std::memory_order_acquire)];
  const bool with_info = (previous.sa_flags & SA_SIGINFO) != 0;
  if ((with_info && previous.sa_sigaction == nullptr) ||
      (!with_info && (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN))) {
    default_action(sig, info);
    return;
  }
  g_passed_on.store(true, std::memory_order_release);
  g_chaining.fetch_add(1, std::memory_order_acq_rel);
  if (with_info) {
    previous.sa_sigaction(sig, info, context);
  } else {
    previous.sa_handler(sig);
  }
  g_chaining.fetch_sub(1, std::memory_order_acq_rel);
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

bool is_ours(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == on_sigbus;
}

// Puts our handler in front of whatever is installed, keeping that for
// chaining. Serialised: two threads never both take the same handler as
// the one to chain to.
bool put_in_front() noexcept {
  std::lock_guard<std::mutex> lock(g_install_mutex);
  struct sigaction current {};
  if (::sigaction(SIGBUS, nullptr, &current) != 0) return false;
  if (is_ours(current)) return true;
  const bool first = !g_installed.load(std::memory_order_acquire);
  const std::size_t next = first ? 0 : (g_previous_index.load(std::memory_order_relaxed) + 1) % kPreviousHandlers;
  g_previous[next] = current;
  g_previous_index.store(next, std::memory_order_release);
  struct sigaction ours {};
  ours.sa_sigaction = on_sigbus;
  ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&ours.sa_mask);
  if (::sigaction(SIGBUS, &ours, nullptr) != 0) return false;
  g_installed.store(true, std::memory_order_release);
  return true;
}

bool install() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) g_page_size = static_cast<std::uintptr_t>(page);
  });
  return put_in_front();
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

void reassert() noexcept {
  if (!g_installed.load(std::memory_order_acquire)) return;
  struct sigaction current {};
  if (::sigaction(SIGBUS, nullptr, &current) == 0 && is_ours(current)) {
    // A call boundary: whatever was passed on before has been dealt with.
    g_passed_on.store(false, std::memory_order_release);
    return;
  }
  (void)put_in_front();
}

std::uint64_t zero_filled_pages() noexcept { return g_zero_filled.load(std::memory_order_relaxed); }

}  // namespace marlven::mapping_guard
