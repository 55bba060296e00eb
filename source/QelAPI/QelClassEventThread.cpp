#include "source/QelAPI/QelClassEventThread.h"

#include <atomic>
#include <thread>

#include "driver/user/library/Pardow.h"
#include "platform/win/loader/library.h"
#include "platform/win/objects/objects.h"
#include "platform/win/processes/process.h"
#include "qellib/QelLog.h"
#include "source/QelAPI/QelApi.h"

// What one start's thread uses, shared by the thread and its starter: the
// last of them to let it go closes the events, so a thread let go after the
// stop's wait still finds them open. The thread's own events are the
// process's (plat::create_private_event): another account that cuts or
// changes the machine's shared object table keeps no stop from it.
struct QelClassEventRun {
  std::uint32_t messageClass = 0;
  std::uint32_t board = 0;
  void (*dispatch)(const std::uint8_t* message) = nullptr;
  std::atomic<bool> stopping{false};
  plat::Handle started = plat::kNullHandle;
  plat::Handle ended = plat::kNullHandle;
  plat::Handle stop = plat::kNullHandle;
  plat::Handle messages = plat::kNullHandle;  // this run's own reference to the class's event

  QelClassEventRun() = default;
  QelClassEventRun(const QelClassEventRun&) = delete;
  QelClassEventRun& operator=(const QelClassEventRun&) = delete;
  ~QelClassEventRun() {
    for (const plat::Handle h : {started, ended, stop, messages})
      if (h != plat::kNullHandle) plat::close_handle(h);
  }
};

namespace {

constexpr QelStatus kThreadFailure = 86;

// A lock not had within its time-out leaves the messages queued: the
// thread's event is set again so that the next turn tries once more.
void Drain(QelClassEventRun& run) {
  if (!ApiLock()) {
    plat::set_event(run.messages);
    return;
  }
  std::uint8_t message[kQelClassMessageSize];
  while (!run.stopping && Yat_Event_GetMessage(run.board, run.messageClass, message, sizeof message) == QELHW_OK) {
    run.dispatch(message);
    std::this_thread::yield();
  }
  ApiUnlock();
}

void Body(std::shared_ptr<QelClassEventRun> run) {
  plat::set_thread_priority(plat::kThreadPriorityTimeCritical);
  plat::set_event(run->started);
  const plat::Handle objects[2] = {run->messages, run->stop};
  while (!run->stopping && plat::wait_for_objects(objects, false, plat::kInfinite) == plat::kWaitObject0)
    Drain(*run);
  plat::set_event(run->ended);
}

// The class's event as a reference of the run's own, or null (the class
// registered is given back).
plat::Handle MessageEvent(std::uint32_t board, std::uint32_t messageClass) {
  if (!Yat_Event_RegisterMsg(board, messageClass)) return plat::kNullHandle;
  std::uint64_t event = 0;
  const plat::Handle own = Yat_Event_GetHandle(board, messageClass, &event) == QELHW_OK
                               ? plat::duplicate_handle(static_cast<plat::Handle>(event))
                               : plat::kNullHandle;
  if (own == plat::kNullHandle) Yat_Event_UnregisterMsg(board, messageClass);
  return own;
}

std::shared_ptr<QelClassEventRun> MakeRun(const QelClassEventThread& t, std::uint32_t board) {
  auto run = std::make_shared<QelClassEventRun>();
  run->messageClass = t.messageClass;
  run->board = board;
  run->dispatch = t.dispatch;
  run->started = plat::create_private_event(false, false);
  run->ended = plat::create_private_event(true, false);
  run->stop = plat::create_private_event(false, false);
  if (run->started == plat::kNullHandle || run->ended == plat::kNullHandle || run->stop == plat::kNullHandle)
    return nullptr;
  run->messages = MessageEvent(board, t.messageClass);
  return run->messages != plat::kNullHandle ? run : nullptr;
}

// Every road of a stop: the thread asked to end and waited for, the class
// given back, the stopper's references dropped with `run`. A thread let go
// still runs the module's code, which stays loaded for it.
QelStatus Finish(QelClassEventRun& run) {
  run.stopping = true;
  plat::set_event(run.stop);
  const bool ended = plat::wait_for_object(run.ended, kQelClassThreadWaitMs) == plat::kWaitObject0;
  Yat_Event_UnregisterMsg(run.board, run.messageClass);
  if (ended) return 0;
  plat::keep_this_module_loaded();
  LogPutLog(kQelLogError, __FILE__, __LINE__,
            "QelClassEventThread => event thread of message class %u still running after %u ms, let go",
            static_cast<unsigned>(run.messageClass), static_cast<unsigned>(kQelClassThreadWaitMs));
  return kThreadFailure;
}

}  // namespace

QelStatus QelClassEventThreadStart(QelClassEventThread& t, std::uint32_t board) {
  const QelApiLockGivenBack unlocked;
  const std::lock_guard guard(t.guard);
  if (t.starts != 0) {
    ++t.starts;
    return 0;
  }
  const std::shared_ptr<QelClassEventRun> run = MakeRun(t, board);
  if (run == nullptr) return kThreadFailure;
  std::thread(Body, run).detach();
  if (plat::wait_for_object(run->started, kQelClassThreadWaitMs) != plat::kWaitObject0) {
    Finish(*run);
    return kThreadFailure;
  }
  t.run = run;
  t.starts = 1;
  return 0;
}

QelStatus QelClassEventThreadStop(QelClassEventThread& t) {
  const QelApiLockGivenBack unlocked;
  const std::lock_guard guard(t.guard);
  if (t.starts == 0 || --t.starts != 0) return 0;
  const std::shared_ptr<QelClassEventRun> run = std::move(t.run);
  return Finish(*run);
}

QelApiLockGivenBack::QelApiLockGivenBack() : depth_(ApiUnlockThread()) {}
QelApiLockGivenBack::~QelApiLockGivenBack() { ApiRelockThread(depth_); }

std::uint32_t QelClassEventThreadStarts(QelClassEventThread& t) {
  const std::lock_guard guard(t.guard);
  return t.starts;
}
