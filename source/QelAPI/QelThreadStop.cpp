/*
 * Raises `stopping`, signals the wake event and polls `ended` each millisecond up to boundMs; a
 * thread that ended is joined, and one that did not, or that is the caller itself, is detached.
 */
#include "source/QelAPI/QelThreadStop.h"

#include <chrono>

#include "platform/win/loader/library.h"

bool QelStopThread(std::thread& thread, const std::shared_ptr<QelThreadControl>& control, plat::Handle wake,
                   std::uint32_t boundMs) {
  if (!thread.joinable()) return true;
  if (control != nullptr) control->stopping = true;
  if (wake != plat::kNullHandle) plat::set_event(wake);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  // Without a control record there is no `ended` to wait for, so the loop is skipped and the
  // thread is joined at once.
  while (control != nullptr && !control->ended && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (thread.get_id() == std::this_thread::get_id() || (control != nullptr && !control->ended)) {
    thread.detach();
    plat::keep_this_module_loaded();
    return false;
  }
  thread.join();
  return true;
}
