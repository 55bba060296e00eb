// The board event thread: one per process, started with the first device the
// process opens and ended after as many stops as starts. It drains the
// driver's messages of type 0 (a connector's acquisition events) and hands
// each to the transfer-connected device of that connector.
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "driver/user/library/Pardow.h"
#include "platform/win/processes/process.h"
#include "qellib/QelLog.h"
#include "source/QelAPI/QelConvert.h"
#include "source/QelAPI/QelThreadStop.h"
#include "source/QelAcq/devices/AcqDeviceHandles.h"
#include "source/QelAcq/AcqModule.h"
#include "source/QelAcq/board/YatBoardEvents.h"

namespace {

constexpr std::uint32_t kEventMessageType = 0;
constexpr std::uint32_t kMessageWords = 5;
constexpr std::uint32_t kStartWaitMs = 5000;
constexpr std::uint32_t kStopWaitMs = 5000;
constexpr QelStatus kNotStarted = 98;
constexpr QelStatus kNotStopped = 98;
constexpr QelStatus kNoResources = 121;

struct BoardEventThread {
  std::mutex guard;
  std::uint32_t board = 0;
  std::uint32_t starts = 0;
  plat::Handle started = plat::kNullHandle;
  plat::Handle stop = plat::kNullHandle;
  std::thread thread;
  std::shared_ptr<QelThreadControl> control;
};

BoardEventThread& State() {
  static auto* state = new BoardEventThread;
  return *state;
}

// The first device of the board with a context, the transfer-connected flag
// and the connector's bit.
void BoardEventDispatch(const std::uint32_t* message) {
  const std::uint32_t where = message[4] & 0xFFu;
  const std::uint32_t board = where >> 4, connector = where & 0xFu;
  for (std::uint32_t device = 0; device < kAcqSlotsPerBoard; ++device) {
    if (AcqGetHandle(board, device) == nullptr) return;
    const AcqDeviceRecord* record = AcqGetShadowRecord(board, device);
    if (record->xferConnected == 0 || (record->resourceMask & (1u << connector)) == 0) continue;
    AcqModEventDispatch(board, device, ConvEventMaskFromHw(message[0]));
    return;
  }
}

plat::Handle MessageEvent(std::uint32_t board) {
  std::uint64_t event = 0;
  if (Yat_Event_GetHandle(board, kEventMessageType, &event) == QELHW_OK && event != 0) return event;
  if (!Yat_Event_RegisterMsg(board, kEventMessageType)) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, Yat_Event_RegisterMsg Failed: 0x%x", kAcqBoardName, kNoResources);
    return plat::kNullHandle;
  }
  event = 0;
  if (Yat_Event_GetHandle(board, kEventMessageType, &event) != QELHW_OK || event == 0) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, Yat_Event_GetHandle Failed: 0x%x", kAcqBoardName, kNoResources);
    return plat::kNullHandle;
  }
  return event;
}

void Body(std::shared_ptr<QelThreadControl> control, std::uint32_t board, plat::Handle started, plat::Handle stop,
          plat::Handle messages) {
  const QelThreadEnd end(control);
  plat::set_thread_priority(15);
  Yat_Event_ClearMessageQueue(board, kEventMessageType);
  plat::set_event(started);
  std::uint32_t count = 2;
  while (!control->stopping) {
    const plat::Handle objects[2] = {stop, messages};
    const std::uint32_t wait = plat::wait_for_objects(std::span(objects, count), false, kQelThreadLookMs);
    if (wait == plat::kWaitObject0) return;
    // The driver's message event went with the shared object table another
    // account cut short: from then on the queue is read at each look, so no
    // device's events wait for a wake-up that never comes.
    if (wait == plat::kWaitFailed && count == 2) {
      LogPutLog(kQelLogWarning, __FILE__, __LINE__, "%s, board event thread: its message event is lost, messages read at each look",
                kAcqBoardName);
      count = 1;
    } else if (wait == plat::kWaitTimeout && count == 2) {
      continue;
    }
    std::uint32_t message[kMessageWords] = {};
    while (Yat_Event_GetMessage(board, kEventMessageType, message, sizeof message) == QELHW_OK) {
      BoardEventDispatch(message);
      std::this_thread::yield();
    }
  }
}

void Close(BoardEventThread& t) {
  for (plat::Handle* h : {&t.started, &t.stop}) {
    if (*h != plat::kNullHandle) plat::close_handle(*h);
    *h = plat::kNullHandle;
  }
}

// Within its bound; a thread that does not end in time is let go (it ends at
// its next look, or when its events are closed under its wait) and the stop
// answers 98.
QelStatus StopLocked(BoardEventThread& t) {
  const bool ended = QelStopThread(t.thread, t.control, t.stop, kStopWaitMs);
  t.control.reset();
  Close(t);
  Yat_Event_UnregisterMsg(0, kEventMessageType);
  if (ended) return 0;
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, board event thread did not stop within %u ms", kAcqBoardName,
            kStopWaitMs);
  return kNotStopped;
}

}  // namespace

QelStatus StartBoardEventThread(std::uint32_t board) {
  BoardEventThread& t = State();
  std::lock_guard guard(t.guard);
  if (t.starts++ != 0) return 0;
  t.board = board;
  t.started = plat::create_private_event(false, false);
  t.stop = plat::create_private_event(false, false);
  const plat::Handle messages =
      t.started != plat::kNullHandle && t.stop != plat::kNullHandle ? MessageEvent(board) : plat::kNullHandle;
  if (messages == plat::kNullHandle) {
    Close(t);
    t.starts = 0;
    return kNoResources;
  }
  t.control = std::make_shared<QelThreadControl>();
  t.thread = std::thread(Body, t.control, board, t.started, t.stop, messages);
  if (plat::wait_for_object(t.started, kStartWaitMs) != plat::kWaitObject0) {
    StopLocked(t);
    t.starts = 0;
    return kNotStarted;
  }
  return 0;
}

QelStatus StopBoardEventThread(std::uint32_t) {
  BoardEventThread& t = State();
  std::lock_guard guard(t.guard);
  if (t.starts == 0 || --t.starts != 0) return 0;
  return StopLocked(t);
}

std::uint32_t BoardEventThreadStarts() {
  std::lock_guard guard(State().guard);
  return State().starts;
}
