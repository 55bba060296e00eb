#include "source/QelAPI/QelClassEventThread.h"

#include <thread>

#include "driver/user/Pardow.h"
#include "platform/win/process.h"
#include "source/QelAPI/QelApi.h"

namespace {

constexpr std::uint32_t kWaitMs = 5000;
constexpr QelStatus kThreadFailure = 86;

struct Run {
  QelClassEventThread* owner;
  std::uint32_t board;
  plat::Handle messages;
};

void Drain(const Run& run) {
  ApiLock();
  std::uint8_t message[kQelClassMessageSize];
  while (Yat_Event_GetMessage(run.board, run.owner->messageClass, message, sizeof message) == QELHW_OK) {
    run.owner->dispatch(message);
    std::this_thread::yield();
  }
  ApiUnlock();
}

void Body(Run run, plat::Handle started, plat::Handle ended, plat::Handle stop) {
  plat::set_thread_priority(plat::kThreadPriorityTimeCritical);
  plat::set_event(started);
  const plat::Handle objects[2] = {run.messages, stop};
  while (plat::wait_for_objects(objects, false, plat::kInfinite) == plat::kWaitObject0) Drain(run);
  plat::set_event(ended);
}

void CloseAll(QelClassEventThread& t) {
  for (plat::Handle* h : {&t.started, &t.ended, &t.stop}) {
    if (*h != plat::kNullHandle) plat::close_handle(*h);
    *h = plat::kNullHandle;
  }
}

plat::Handle MessageEvent(std::uint32_t board, std::uint32_t messageClass) {
  if (!Yat_Event_RegisterMsg(board, messageClass)) return plat::kNullHandle;
  std::uint64_t event = 0;
  if (Yat_Event_GetHandle(board, messageClass, &event) != QELHW_OK) return plat::kNullHandle;
  return static_cast<plat::Handle>(event);
}

// The thread's handles stay open when it did not end: it may still use them.
QelStatus StopLocked(QelClassEventThread& t) {
  plat::set_event(t.stop);
  if (plat::wait_for_object(t.ended, kWaitMs) != plat::kWaitObject0) return kThreadFailure;
  CloseAll(t);
  Yat_Event_UnregisterMsg(0, t.messageClass);
  return 0;
}

}  // namespace

QelStatus QelClassEventThreadStart(QelClassEventThread& t, std::uint32_t board) {
  std::lock_guard guard(t.guard);
  if (t.starts != 0) {
    ++t.starts;
    return 0;
  }
  t.started = plat::create_event(nullptr, false, false, nullptr);
  t.ended = plat::create_event(nullptr, true, false, nullptr);
  t.stop = plat::create_event(nullptr, false, false, nullptr);
  const bool made = t.started != plat::kNullHandle && t.ended != plat::kNullHandle && t.stop != plat::kNullHandle;
  const plat::Handle messages = made ? MessageEvent(board, t.messageClass) : plat::kNullHandle;
  if (messages == plat::kNullHandle) {
    CloseAll(t);
    return kThreadFailure;
  }
  std::thread(Body, Run{&t, board, messages}, t.started, t.ended, t.stop).detach();
  if (plat::wait_for_object(t.started, kWaitMs) != plat::kWaitObject0) {
    StopLocked(t);
    return kThreadFailure;
  }
  t.starts = 1;
  return 0;
}

QelStatus QelClassEventThreadStop(QelClassEventThread& t) {
  std::lock_guard guard(t.guard);
  if (t.starts == 0 || --t.starts != 0) return 0;
  return StopLocked(t);
}

std::uint32_t QelClassEventThreadStarts(QelClassEventThread& t) {
  std::lock_guard guard(t.guard);
  return t.starts;
}
