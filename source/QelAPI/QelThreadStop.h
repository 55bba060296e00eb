// The stop of a thread that waits on events: a stop that cannot signal the
// thread, or whose thread does not end within the bound, must neither hang
// its caller nor leave a joinable thread for the next start.
//
// Each start makes a fresh control record, shared by the thread and its
// starter. The thread looks at `stopping` at least every kQelThreadLookMs
// (its waits are sliced), and raises `ended` as its last step. A stop raises
// `stopping`, signals the thread's wake-up event (a failed signal only delays
// the stop to the thread's next look), and waits for `ended` within its
// bound: a thread that ended is joined; one that did not is let go, and ends
// on its own at its next look, touching only what it was handed; the module
// stays loaded for it. The wake-up events the callers give are the
// process's own (plat::create_private_event), which no other account reaches.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/win/objects/objects.h"

inline constexpr std::uint32_t kQelThreadLookMs = 100;

struct QelThreadControl {
  std::atomic<bool> stopping{false};
  std::atomic<bool> ended{false};
};

// Raises `ended` when the thread's body returns.
class QelThreadEnd {
 public:
  explicit QelThreadEnd(std::shared_ptr<QelThreadControl> control) : control_(std::move(control)) {}
  ~QelThreadEnd() { control_->ended = true; }
  QelThreadEnd(const QelThreadEnd&) = delete;
  QelThreadEnd& operator=(const QelThreadEnd&) = delete;

 private:
  std::shared_ptr<QelThreadControl> control_;
};

// True when the thread ended within boundMs (and was joined); false when it
// was let go. A thread object that is not joinable counts as ended.
bool QelStopThread(std::thread& thread, const std::shared_ptr<QelThreadControl>& control, plat::Handle wake,
                   std::uint32_t boundMs);
