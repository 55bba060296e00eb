// The transfer module's events, the per-process worker thread that drains
// the transfer messages of every board, and the slot registry through which
// it finds a message's transfer and pins it while it handles the message. The worker lives from the first connected slot
// of the process to the last disconnect; connect and disconnect count their
// references to it.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "driver/kernel/records/YatMessages.h"
#include "driver/user/library/Pardow.h"
#include "driver/user/transfers/YatTransfer.h"
#include "platform/win/loader/library.h"
#include "platform/win/objects/objects.h"
#include "platform/win/processes/process.h"
#include "qellib/QelLog.h"
#include "source/QelAPI/QelApi.h"
#include "source/QelXfer/XferStatus.h"
#include "source/QelXfer/board/XferWorkerProbe.h"
#include "source/QelXfer/board/XferYat.h"
#include "source/QelXfer/board/XferYatRun.h"

// Weak: null unless a measuring program defines it (XferWorkerProbe.h).
extern "C" __attribute__((weak)) void XferWorkerMessageTaken(const std::uint32_t* words);

namespace {

constexpr std::uint32_t kStartWaitMs = 5000;
constexpr std::uint32_t kRecheckMs = 10;
// How often the thread looks at its course while no message comes: a stop
// reaches it even when its wake-up did not.
constexpr std::uint32_t kLookMs = 100;
// The messages one request takes at most (the driver's limit).
constexpr std::uint32_t kBatchMessages = 32;

// The thread's course: running; asked to stop (a start may take the request
// back while the thread has not yet seen it); ended.
enum WorkerState : int { kWorkerRunning, kWorkerStopping, kWorkerEnded };

// The thread's own events are the process's (plat::create_private_event):
// another account that cuts or changes the machine's shared object table
// neither keeps a stop from the thread nor ends its wait for one.
struct Worker {
  std::mutex guard;  // the reference count, the queue's other takers and the thread, taken alone
  std::uint32_t references = 0;
  std::uint32_t queueTakers = 0;  // readers of the queue other than the worker
  plat::Handle startEvent = plat::kNullHandle;
  plat::Handle stopEvent = plat::kNullHandle;
  plat::Handle exitedEvent = plat::kNullHandle;
  std::thread thread;
  std::atomic<int> state{kWorkerEnded};
  // Set while the thread hands a delivery out: a client's callback may be
  // waiting for a request that ends the thread's last transfer.
  std::atomic<bool> delivering{false};
};

Worker g_worker;

// The slot registry: per (board, slot) the transfer connected there and the
// worker's pins on it. A place is cleared only once no pin is left, so the
// worker never touches a transfer that a disconnect or a release is tearing
// down.
struct RegistryPlace {
  XferRecord* record = nullptr;
  std::uint32_t pins = 0;
};

struct Registry {
  std::mutex guard;  // taken alone
  std::condition_variable unpinned;
  std::array<std::array<RegistryPlace, kXferBoardSlots>, 16> places{};
};

Registry g_registry;

bool InRange(std::uint32_t board, std::uint32_t slot) { return board < 16 && slot < kXferBoardSlots; }

XferRecord* Pin(std::uint32_t board, std::uint32_t slot) {
  std::lock_guard lock(g_registry.guard);
  RegistryPlace& place = g_registry.places[board][slot];
  if (place.record == nullptr) return nullptr;
  ++place.pins;
  return place.record;
}

void Unpin(std::uint32_t board, std::uint32_t slot) {
  std::lock_guard lock(g_registry.guard);
  --g_registry.places[board][slot].pins;
  g_registry.unpinned.notify_all();
}

// Takes the pinned transfer's lock, unless its place is cleared meanwhile: a
// disconnect that holds the lock clears the place and then waits for the
// pins to go, so the wait for the lock looks at the place again every
// kRecheckMs. The lock's release ends the wait at once.
bool LockPinned(std::uint32_t board, std::uint32_t slot, XferRecord* record) {
  constexpr auto kRecheck = std::chrono::milliseconds(kRecheckMs);
  for (;;) {
    if (record->object->lock.try_lock_for(kRecheck)) {
      if (XferSlotRegistryGet(board, slot) == record) return true;
      record->object->lock.unlock();
      return false;
    }
    if (XferSlotRegistryGet(board, slot) != record) return false;
  }
}

// The delivery names only copies: the client's callback may release the
// transfer (and close its end events) before the delivery ends.
void CopyEndEvents(XferDelivery* delivery) {
  for (std::uint32_t e = 0; e < delivery->endEventCount; ++e)
    delivery->endEvents[e] = plat::duplicate_handle(delivery->endEvents[e]);
}

void CloseEndEvents(const XferDelivery& delivery) {
  for (std::uint32_t e = 0; e < delivery.endEventCount; ++e)
    if (delivery.endEvents[e] != plat::kNullHandle) plat::close_handle(delivery.endEvents[e]);
}

// The pin is let go before the delivery: a release, disconnect or stop that
// the client's callback asks for (from this thread, or from its own process
// through 1005) finds nothing of the worker to wait for.
void HandleMessage(const XferMessage& message) {
  const std::uint32_t board = message.Board(), slot = message.Slot();
  if (message.Type() != kXferMessageTransfer || !InRange(board, slot)) return;
  XferRecord* record = Pin(board, slot);
  if (record == nullptr) return;
  XferDelivery delivery;
  if (LockPinned(board, slot, record)) {
    XferYatHandleMessage(record->object, slot, message, &delivery);
    CopyEndEvents(&delivery);
    record->object->lock.unlock();
  }
  g_worker.delivering.store(true);  // before the pin goes: a release that waited for it sees the delivery
  Unpin(board, slot);
  XferYatDeliver(delivery);
  g_worker.delivering.store(false);
  CloseEndEvents(delivery);
}

// The process's transfer queue holds the messages of every board. Each
// request takes every message waiting (up to a batch); a batch that does not
// fill its buffer leaves the queue empty, and a message that comes after it
// sets the event again, so no request is made only to find the queue empty.
void Drain() {
  std::array<XferMessage, kBatchMessages> batch{};
  std::uint32_t count = kBatchMessages;
  while (count == kBatchMessages) {
    if (Yat_Transfer_GetMessages(0, reinterpret_cast<std::uint8_t*>(batch.data()), sizeof batch, &count) != QELHW_OK)
      return;
    if (XferWorkerMessageTaken != nullptr)
      for (std::uint32_t n = 0; n < count; ++n) XferWorkerMessageTaken(batch[n].words.data());
    for (std::uint32_t n = 0; n < count; ++n) HandleMessage(batch[n]);
  }
}

void WorkerThread(plat::Handle start, plat::Handle stop, plat::Handle messages, plat::Handle exited) {
  plat::set_thread_priority(plat::kThreadPriorityTimeCritical);
  Yat_Transfer_ClearMessageQueue(0);
  plat::set_event(start);
  const plat::Handle objects[2] = {stop, messages};
  std::uint32_t count = 2;
  for (;;) {
    const std::uint32_t result = plat::wait_for_objects(std::span(objects, count), false, kLookMs);
    if (result == plat::kWaitObject0 + 1) {
      Drain();
      continue;
    }
    // The board library's message event went with the shared object table
    // another account cut short: from then on the queue is read at each
    // look, so the transfers' frames still come.
    if (result == plat::kWaitFailed && count == 2) {
      LogPutLog(kQelLogWarning, __FILE__, __LINE__, "XferWorker => its message event is lost, messages read at each look");
      count = 1;
    }
    if (count == 1 && result != plat::kWaitObject0) Drain();
    // A stop that a start took back meanwhile is no stop.
    int stopping = kWorkerStopping;
    if (g_worker.state.compare_exchange_strong(stopping, kWorkerEnded)) break;
  }
  g_worker.state.store(kWorkerEnded);
  plat::set_event(exited);
}

// Stops the thread; the guard is held. The wait gives the API lock back
// (the worker's callbacks take it), and the thread is joined, never let go:
// what it uses is freed once this returns. The stop reaches the thread
// whatever became of its wake-up: the thread looks at its course every
// kLookMs. Each of the worker's steps ends within its own time-out, so a
// worker slower than the bound is logged and still waited for. Unless
// `evenDelivering`, a thread that hands a delivery out is only asked to
// stop: the request that ends its last transfer may be one its client's
// callback waits for (or one of the thread's own); it ends once the delivery
// is over, and the next start or the module's end joins it.
QelStatus StopThreadLocked(bool evenDelivering) {
  if (!g_worker.thread.joinable()) return QEL_OK;
  g_worker.state.store(kWorkerStopping);
  plat::set_event(g_worker.stopEvent);
  if (g_worker.thread.get_id() == std::this_thread::get_id()) return QEL_OK;
  if (!evenDelivering && g_worker.delivering.load()) return QEL_OK;
  const std::uint8_t depth = ApiUnlockThread();
  if (plat::wait_for_object(g_worker.exitedEvent, kStartWaitMs) != plat::kWaitObject0)
    LogPutLog(kQelLogError, __FILE__, __LINE__, "XferYatFree => worker thread still running after %u ms",
              kStartWaitMs);
  g_worker.thread.join();
  return ApiRelockThread(depth) ? QEL_OK : kQelApiLockLost;
}

// A process may end (return from main, exit()) with transfers still
// connected: the worker must then neither be destroyed joinable
// (std::terminate) nor run on into destroyed statics. This handler is
// registered when the thread first starts, so it runs before the destructors
// of every static constructed earlier: this module's, and those of the board
// library and the platform that the first connect set up. When a callback on
// the worker itself ends the process, the thread cannot be joined and is let
// go (the process ends: nothing is unloaded under it). The board transfers
// left connected are reclaimed by the next process, as those of a killed one.
void StopWorkerAtExit() {
  std::lock_guard lock(g_worker.guard);
  if (!g_worker.thread.joinable()) return;
  if (g_worker.thread.get_id() == std::this_thread::get_id()) {
    g_worker.thread.detach();
    return;
  }
  StopThreadLocked(true);
  g_worker.references = 0;
}

void CloseEvent(plat::Handle* event) {
  if (*event != plat::kNullHandle) plat::close_handle(*event);
  *event = plat::kNullHandle;
}

}  // namespace

QelStatus XferYatInit(std::uint32_t) {
  std::lock_guard lock(g_worker.guard);
  if (g_worker.startEvent == plat::kNullHandle) g_worker.startEvent = plat::create_private_event(false, false);
  if (g_worker.stopEvent == plat::kNullHandle) g_worker.stopEvent = plat::create_private_event(false, false);
  if (g_worker.exitedEvent == plat::kNullHandle) g_worker.exitedEvent = plat::create_private_event(true, false);
  const bool ready = g_worker.startEvent != plat::kNullHandle && g_worker.stopEvent != plat::kNullHandle &&
                     g_worker.exitedEvent != plat::kNullHandle;
  return ready ? QEL_OK : kXferResource;
}

QelStatus XferYatFree() {
  std::lock_guard lock(g_worker.guard);
  // Transfers still connected at the module's end keep no thread alive, and
  // a thread that ended after its last transfer is joined.
  const QelStatus stopped = StopThreadLocked(true);
  g_worker.references = 0;
  CloseEvent(&g_worker.startEvent);
  CloseEvent(&g_worker.stopEvent);
  CloseEvent(&g_worker.exitedEvent);
  return stopped == kQelApiLockLost ? stopped : QEL_OK;
}

QelStatus XferStartWorker(XferObject* xfer) {
  std::lock_guard lock(g_worker.guard);
  // The queue has one reader at a time: none starts while another holds it.
  if (g_worker.references == 0 && g_worker.queueTakers != 0) return kXferResource;
  if (g_worker.references++ > 0) return QEL_OK;
  // A thread asked to stop that has not yet seen it goes on; one that ended
  // is joined. A caller that lost its API lock meanwhile starts nothing.
  int stopping = kWorkerStopping;
  if (g_worker.thread.joinable() && g_worker.state.compare_exchange_strong(stopping, kWorkerRunning)) return QEL_OK;
  if (StopThreadLocked(true) == kQelApiLockLost) {
    --g_worker.references;
    return kQelApiLockLost;
  }
  std::uint64_t messages = 0;
  bool started = g_worker.startEvent != plat::kNullHandle &&
                 Yat_Transfer_GetEventHandle(XferYatBoardOf(xfer), &messages) == QELHW_OK;
  if (started) {
    static const bool kStoppedAtExit = std::atexit(StopWorkerAtExit) == 0;
    started = kStoppedAtExit;
  }
  if (started) {
    plat::reset_event(g_worker.exitedEvent);
    plat::reset_event(g_worker.stopEvent);
    g_worker.state.store(kWorkerRunning);
    g_worker.thread = std::thread(WorkerThread, g_worker.startEvent, g_worker.stopEvent,
                                  static_cast<plat::Handle>(messages), g_worker.exitedEvent);
    started = plat::wait_for_object(g_worker.startEvent, kStartWaitMs) == plat::kWaitObject0;
    if (!started) {
      // A thread that did not come up in time is let go; it still runs this
      // module's code, which stays loaded for it.
      g_worker.state.store(kWorkerStopping);
      plat::set_event(g_worker.stopEvent);
      g_worker.thread.detach();
      plat::keep_this_module_loaded();
      LogPutLog(kQelLogError, __FILE__, __LINE__, "XferStartWorker => worker thread not started after %u ms, let go",
                kStartWaitMs);
    }
  }
  if (!started) --g_worker.references;
  return started ? QEL_OK : kXferResource;
}

std::uint32_t XferStopWorker() {
  std::lock_guard lock(g_worker.guard);
  if (g_worker.references == 0) return 1;
  if (--g_worker.references > 0) return 1;
  return StopThreadLocked(false) == QEL_OK ? 1 : 0;
}

QelStatus XferTakeMessageQueue() {
  std::lock_guard lock(g_worker.guard);
  if (g_worker.references != 0) return kXferInUse;
  // A thread that ends after its last transfer still reads the queue until it has.
  if (g_worker.thread.joinable() && g_worker.delivering.load()) return kXferInUse;
  if (const QelStatus stopped = StopThreadLocked(true); stopped != QEL_OK) return stopped;
  ++g_worker.queueTakers;
  return QEL_OK;
}

void XferGiveMessageQueue() {
  std::lock_guard lock(g_worker.guard);
  if (g_worker.queueTakers != 0) --g_worker.queueTakers;
}

std::uint32_t XferWorkerReferences() {
  std::lock_guard lock(g_worker.guard);
  return g_worker.references;
}

void XferSlotRegistrySet(std::uint32_t board, std::uint32_t slot, XferRecord* record) {
  if (!InRange(board, slot)) return;
  std::lock_guard lock(g_registry.guard);
  g_registry.places[board][slot].record = record;
}

XferRecord* XferSlotRegistryGet(std::uint32_t board, std::uint32_t slot) {
  if (!InRange(board, slot)) return nullptr;
  std::lock_guard lock(g_registry.guard);
  return g_registry.places[board][slot].record;
}

void XferSlotRegistryClear(std::uint32_t board, std::uint32_t slot, const XferRecord* record) {
  if (!InRange(board, slot)) return;
  std::unique_lock lock(g_registry.guard);
  RegistryPlace& place = g_registry.places[board][slot];
  if (place.record != record) return;
  place.record = nullptr;
  g_registry.unpinned.wait(lock, [&place] { return place.pins == 0; });
}
