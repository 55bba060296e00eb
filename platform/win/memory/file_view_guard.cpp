#include "platform/win/memory/file_view_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "platform/win/machine/errors.h"

namespace plat {
namespace {

enum ViewState : int { kGuarded, kBeingReplaced, kLost, kNotReplaced };

// The handler reads the views without a lock: a view's start is written last
// and cleared first.
struct GuardedView {
  std::atomic<std::uintptr_t> start{0};  // 0: a free entry
  std::atomic<std::size_t> length{0};
  std::atomic<int> state{kGuarded};
};

constexpr std::size_t kMaxViews = 4096;

// Made before anything runs and never destroyed: a signal may come while the
// module's statics are torn down.
struct Guard {
  std::mutex change;  // of the views
  std::array<GuardedView, kMaxViews> views{};
  std::atomic<std::size_t> used{0};  // entries from here on were never used
  std::atomic<std::size_t> lost{0};  // views this copy lost, ever
  // What this copy's handler passes other signals to: one of two records, so
  // that a copy unloaded below this one changes it without a signal meeting
  // it half written.
  std::array<struct sigaction, 2> next_records{};
  std::atomic<const struct sigaction*> next{nullptr};
  bool next_is_copy = false;  // the handler of another copy of this library
  bool installed = false;
};
static_assert(std::is_trivially_destructible_v<Guard>);

constinit Guard guard;

// Replaces the guarded view the address lies in with zero pages, once: true
// when the address now lies in such pages.
bool replace_view_at(std::uintptr_t address) {
  const std::size_t used = guard.used.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < used; ++i) {
    GuardedView& view = guard.views[i];
    const std::uintptr_t start = view.start.load(std::memory_order_acquire);
    const std::size_t length = view.length.load(std::memory_order_relaxed);
    if (start == 0 || address < start || address - start >= length) continue;
    int state = kGuarded;
    if (view.state.compare_exchange_strong(state, kBeingReplaced)) {
      // Straight to the system: no library's wrapper runs in a signal handler.
      const long zeros = ::syscall(SYS_mmap, start, length, PROT_READ | PROT_WRITE,
                                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      view.state.store(static_cast<std::uintptr_t>(zeros) == start ? kLost : kNotReplaced);
      guard.lost.fetch_add(1);
    }
    while (view.state.load() == kBeingReplaced) {
      // another thread faulted in the same view first and replaces it
    }
    return view.state.load() == kLost;
  }
  return false;
}

// As if this copy's handler were not there.
void pass_on(int signal, siginfo_t* info, void* context) {
  const struct sigaction& next = *guard.next.load();
  const bool sent = info->si_code <= 0;
  if ((next.sa_flags & SA_SIGINFO) != 0) {
    if (next.sa_sigaction != nullptr) next.sa_sigaction(signal, info, context);
    return;
  }
  if (next.sa_handler != SIG_DFL && next.sa_handler != SIG_IGN) {
    next.sa_handler(signal);
    return;
  }
  if (next.sa_handler == SIG_IGN && sent) return;
  // The default action: a fault happens again once this returns, a signal
  // sent is raised again and taken once it does.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(SIGBUS, &fallback, nullptr);
  if (sent) ::raise(SIGBUS);
}

// A copy unloaded while another copy's handler passes to its own tells the
// handlers above it, from the one installed down, to pass to what it passed
// to: a call of the handler with no context (a signal always has one).
constexpr int kLeavingCode = -0x5147;
struct Leaving {
  const void* handler;
  const struct sigaction* next;
  bool next_is_copy;
};

void take_leaving(siginfo_t* info) {
  auto& leaving = *static_cast<Leaving*>(info->si_value.sival_ptr);
  const struct sigaction* next = guard.next.load();
  if ((next->sa_flags & SA_SIGINFO) != 0 && reinterpret_cast<const void*>(next->sa_sigaction) == leaving.handler) {
    struct sigaction& record = guard.next_records[next == &guard.next_records[0] ? 1 : 0];
    record = *leaving.next;
    guard.next_is_copy = leaving.next_is_copy;
    guard.next.store(&record);
  } else if (guard.next_is_copy) {
    next->sa_sigaction(SIGBUS, info, nullptr);
  }
}

void on_bus_error(int signal, siginfo_t* info, void* context) {
  if (context == nullptr && info->si_code == kLeavingCode) return take_leaving(info);
  if (info->si_code > 0 && replace_view_at(reinterpret_cast<std::uintptr_t>(info->si_addr))) return;
  pass_on(signal, info, context);
}

// The copies' handlers know each other by the signals they block, which no
// other handler blocks so.
struct sigaction copy_action() {
  struct sigaction action {};
  action.sa_sigaction = &on_bus_error;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal = SIGRTMAX - 2; signal <= SIGRTMAX; ++signal) sigaddset(&action.sa_mask, signal);
  return action;
}

bool is_copy(const struct sigaction& action) {
  if ((action.sa_flags & SA_SIGINFO) == 0 || action.sa_sigaction == nullptr) return false;
  const struct sigaction ours = copy_action();
  for (int signal = 1; signal < NSIG; ++signal)
    if (sigismember(&action.sa_mask, signal) != sigismember(&ours.sa_mask, signal)) return false;
  return true;
}

// Copies install and uninstall as their modules are loaded and unloaded,
// which the dynamic loader does one at a time.
void install() {
  struct sigaction& found = guard.next_records[0];
  if (::sigaction(SIGBUS, nullptr, &found) != 0) return;
  guard.next_is_copy = is_copy(found);
  guard.next.store(&found);
  const struct sigaction mine = copy_action();
  guard.installed = ::sigaction(SIGBUS, &mine, nullptr) == 0;
}

// Puts back what the copy's handler found, where the handler is installed,
// else in the copy's handler that passes to it.
void uninstall() {
  struct sigaction installed {};
  if (!guard.installed || ::sigaction(SIGBUS, nullptr, &installed) != 0) return;
  guard.installed = false;
  if (is_copy(installed) && installed.sa_sigaction == &on_bus_error) {
    ::sigaction(SIGBUS, guard.next.load(), nullptr);
  } else if (is_copy(installed)) {
    Leaving leaving{reinterpret_cast<const void*>(&on_bus_error), guard.next.load(), guard.next_is_copy};
    siginfo_t message {};
    message.si_signo = SIGBUS;
    message.si_code = kLeavingCode;
    message.si_value.sival_ptr = &leaving;
    installed.sa_sigaction(SIGBUS, &message, nullptr);
  }
}

// Installs as the copy is loaded, before the module's other statics are made
// (its load hook among them), and uninstalls after they are gone.
struct Installation {
  Installation() { install(); }
  ~Installation() { uninstall(); }
};
__attribute__((init_priority(101))) Installation installation;

}  // namespace

bool guard_file_view(void* address, std::size_t length) {
  std::lock_guard lock(guard.change);
  for (std::size_t i = 0; i < kMaxViews; ++i) {
    GuardedView& view = guard.views[i];
    if (view.start.load() != 0) continue;
    view.length.store(length);
    view.state.store(kGuarded);
    view.start.store(reinterpret_cast<std::uintptr_t>(address), std::memory_order_release);
    if (guard.used.load() <= i) guard.used.store(i + 1, std::memory_order_release);
    return true;
  }
  set_last_error(kErrorNotEnoughMemory);
  return false;
}

void unguard_file_view(const void* address) {
  std::lock_guard lock(guard.change);
  const std::size_t used = guard.used.load();
  for (std::size_t i = 0; i < used; ++i) {
    if (guard.views[i].start.load() != reinterpret_cast<std::uintptr_t>(address)) continue;
    guard.views[i].start.store(0);
    return;
  }
}

bool file_view_lost(const void* address) {
  if (guard.lost.load() == 0) return false;
  const std::size_t used = guard.used.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < used; ++i) {
    const GuardedView& view = guard.views[i];
    if (view.start.load(std::memory_order_acquire) == reinterpret_cast<std::uintptr_t>(address))
      return view.state.load() == kLost;
  }
  return false;
}

}  // namespace plat
