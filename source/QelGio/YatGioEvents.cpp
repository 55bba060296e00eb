// Input-line events of the general I/O units: the callback of each line
// (slots 7, 8 and 9 of the board's table), the routes that bring a line's
// edges to this process as driver messages of class 2, and the process's
// event thread that drains them and calls the clients back. Edges are routed per line: the event kind 1 selects the rising edge,
// any other the falling one.
//
// The thread drains under the records' lock rather than the API lock: the
// instance's close holds the API lock while it ends the thread, and a thread
// waiting for that lock could never end.
//
// Lock order: the event state's guard (registrations, the thread's start and
// end), then the records' lock (the callback records, taken by the thread
// alone); callbacks are sent with neither held.
#include <array>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/user/Pardow.h"
#include "driver/user/YatGpio.h"
#include "firmware/win32/QuilletShared.h"
#include "platform/win/objects.h"
#include "platform/win/process.h"
#include "source/QelAPI/QelApi.h"
#include "source/QelAPI/QelHandle.h"
#include "source/QelAPI/QelCapiCallback.h"
#include "source/QelGio/GioShared.h"

namespace {

constexpr std::uint32_t kMessageClass = 2;
constexpr std::uint32_t kMessageSize = 32;
constexpr std::uint32_t kStartWaitMs = 5000;
constexpr std::uint32_t kRouteMain = 6, kRouteIo = 8;
constexpr std::uint32_t kRisingKind = 1;

struct EventState {
  std::mutex guard;
  std::mutex records;
  std::uint32_t holds = 0;  // registrations that hold the thread
  plat::Handle started = plat::kNullHandle;
  plat::Handle stop = plat::kNullHandle;
  std::thread thread;
  std::array<std::array<std::uint32_t, 2>, kGioBoards> routed{};  // lines routed, per (board, input unit)
  std::array<bool, kGioBoards> queueCleared{};
};

EventState& State() {
  static auto* state = new EventState;  // never destroyed: a thread may outlive the statics
  return *state;
}

std::uint32_t InputIndex(std::uint32_t unit) { return unit == 1 ? 0 : 1; }
GioCallbackRecord* Records(std::uint32_t board, std::uint32_t unit) {
  return QuilletGetSharedData()->gio.callbacks[board][InputIndex(unit)];
}
std::uint32_t LinesOf(std::uint32_t unit) { return unit == 1 ? 0xF : 0xFF; }

struct Delivery {
  QelHandle server;
  std::uint64_t function, context;
  std::uint32_t value, counter;
};

// One 32-byte message: words 16 (kind), 20 (level) and 24 (line), byte 28 the
// board (high nibble) and the group (bit 0: the I/O board).
void Dispatch(const std::uint8_t* message, std::vector<Delivery>* out) {
  std::uint32_t kind = 0, level = 0, line = 0;
  std::memcpy(&kind, message + 16, 4);
  std::memcpy(&level, message + 20, 4);
  std::memcpy(&line, message + 24, 4);
  const std::uint32_t board = message[28] >> 4, unit = (message[28] & 1) == 0 ? 1 : 3;
  if (board >= kGioBoards || line >= kGioLinesPerUnit) return;
  GioCallbackRecord& record = Records(board, unit)[line];
  for (const std::uint32_t value : {kind, level}) {
    if (value == 0 || record.function == 0) continue;
    record.value = value;
    Delivery delivery{{}, record.function, record.context, value, ++record.counter};
    std::memcpy(&delivery.server, record.descriptor, sizeof delivery.server);
    if (!HandleHasTag(&delivery.server, kQelTagServer) && GetLocalServerHandle() != nullptr)
      delivery.server = *GetLocalServerHandle();
    out->push_back(delivery);
  }
}

void Body(plat::Handle started, plat::Handle stop, plat::Handle messages) {
  plat::set_thread_priority(15);
  plat::set_event(started);
  const plat::Handle objects[2] = {messages, stop};
  for (;;) {
    if (plat::wait_for_objects(objects, false, plat::kInfinite) != plat::kWaitObject0) return;
    std::vector<Delivery> deliveries;
    std::uint8_t message[kMessageSize] = {};
    while (Yat_Event_GetMessage(0, kMessageClass, message, sizeof message) == QELHW_OK) {
      {
        const std::lock_guard lock(State().records);
        Dispatch(message, &deliveries);
      }
      std::this_thread::yield();
    }
    for (const Delivery& d : deliveries) QelManSendCallback(&d.server, 0, d.function, d.context, d.value, d.counter);
  }
}

void CloseEvents(EventState& s) {
  for (plat::Handle* h : {&s.started, &s.stop}) {
    if (*h != plat::kNullHandle) plat::close_handle(*h);
    *h = plat::kNullHandle;
  }
}

void EndThread(EventState& s) {
  plat::set_event(s.stop);
  if (s.thread.joinable()) s.thread.join();
  CloseEvents(s);
  Yat_Event_UnregisterMsg(0, kMessageClass);
}

// Holds the thread once more; the first hold starts it.
QelStatus HoldThread(EventState& s, std::uint32_t board) {
  if (s.holds++ != 0) return QEL_OK;
  s.started = plat::create_event(nullptr, false, false, nullptr);
  s.stop = plat::create_event(nullptr, false, false, nullptr);
  std::uint64_t messages = 0;
  const bool ready = s.started != plat::kNullHandle && s.stop != plat::kNullHandle &&
                     Yat_Event_RegisterMsg(board, kMessageClass) &&
                     Yat_Event_GetHandle(board, kMessageClass, &messages) == QELHW_OK && messages != 0;
  if (ready) {
    s.thread = std::thread(Body, s.started, s.stop, messages);
    if (plat::wait_for_object(s.started, kStartWaitMs) == plat::kWaitObject0) return QEL_OK;
    EndThread(s);
  }
  CloseEvents(s);
  s.holds = 0;
  return kGioKindNoThread;
}

void ReleaseThread(EventState& s) {
  if (s.holds == 0 || --s.holds != 0) return;
  EndThread(s);
}

QelStatus Route(std::uint32_t board, std::uint32_t unit, std::uint32_t line, std::uint32_t kind) {
  const std::uint32_t edge = kind == kRisingKind ? 1 : 0;
  if (unit == 1) {
    QelHwStatus status = Yat_Event_Route(board, line, kRouteMain, edge);
    if (status == QELHW_OK) status = Yat_GenPurposeIO_Input_TriggerDetection2(board, 1, 1u << line, edge);
    return TranslateStatus(status);
  }
  QelHwStatus status = Yat_Event_Route(board, line + 8, kRouteIo, edge);
  if (status == QELHW_OK) status = Yat_GenPurposeIO_Input_TriggerDetection(board, 0, 1u << line, edge);
  return TranslateStatus(status);
}

void Unroute(std::uint32_t board, std::uint32_t unit, std::uint32_t line) {
  if (unit == 1) Yat_Event_UnRoute(board, line, kRouteMain, 0);
  else Yat_Event_UnRoute(board, line + 8, kRouteIo, 0);
}

// Clears one line's callback, its route and its hold of the thread.
void DropLine(EventState& s, std::uint32_t board, std::uint32_t unit, std::uint32_t line) {
  {
    const std::lock_guard lock(s.records);
    GioCallbackRecord& record = Records(board, unit)[line];
    record.function = record.context = 0;
    record.value = 0;
  }
  std::uint32_t& routed = s.routed[board][InputIndex(unit)];
  if ((routed & (1u << line)) == 0) return;
  routed &= ~(1u << line);
  Unroute(board, unit, line);
  ReleaseThread(s);
}

bool InputUnit(std::uint32_t board, std::uint32_t unit) { return board < kGioBoards && (unit == 1 || unit == 3); }

}  // namespace

// A mask that meets a line with a callback already, or lines the unit does
// not have, changes nothing: 821.
QelStatus YatGioRegisterCallback(std::uint32_t board, std::uint32_t unit, std::uint32_t kind, std::uint32_t lines,
                                 std::uint64_t function, std::uint64_t context, const void* descriptor) {
  if (!InputUnit(board, unit)) return kGioKindWrongUnit;
  if ((lines & ~LinesOf(unit)) != 0) return kGioKindLineTaken;
  EventState& s = State();
  const std::lock_guard lock(s.guard);
  GioCallbackRecord* records = Records(board, unit);
  for (std::uint32_t line = 0; line < kGioLinesPerUnit; ++line)
    if ((lines & (1u << line)) != 0 && records[line].function != 0) return kGioKindLineTaken;
  if (!s.queueCleared[board]) {
    Yat_Event_ClearMessageQueue(board, kMessageClass);
    s.queueCleared[board] = true;
  }
  for (std::uint32_t line = 0; line < kGioLinesPerUnit; ++line) {
    if ((lines & (1u << line)) == 0) continue;
    if (HoldThread(s, board) != QEL_OK) return kGioKindNoThread;
    {
      const std::lock_guard records_lock(s.records);
      GioCallbackRecord& record = records[line];
      record = GioCallbackRecord{function, context, kind, 0, {}};
      if (descriptor != nullptr) std::memcpy(record.descriptor, descriptor, sizeof record.descriptor);
    }
    s.routed[board][InputIndex(unit)] |= 1u << line;
    if (const QelStatus status = Route(board, unit, line, kind); status != QEL_OK) {
      DropLine(s, board, unit, line);
      return status;
    }
  }
  return QEL_OK;
}

QelStatus YatGioUnregisterCallback(std::uint32_t board, std::uint32_t unit, std::uint64_t function) {
  if (!InputUnit(board, unit)) return kGioKindNotOffered;
  EventState& s = State();
  const std::lock_guard lock(s.guard);
  bool found = false;
  for (std::uint32_t line = 0; line < kGioLinesPerUnit; ++line) {
    if (Records(board, unit)[line].function != function) continue;
    DropLine(s, board, unit, line);
    found = true;
  }
  if (!found) return kGioKindNotOffered;
  if (s.holds == 0) s.queueCleared[board] = false;
  return QEL_OK;
}

QelStatus YatGioUnregisterAll(std::uint32_t board, std::uint32_t unit) {
  if (!InputUnit(board, unit)) return QEL_OK;
  EventState& s = State();
  const std::lock_guard lock(s.guard);
  for (std::uint32_t line = 0; line < kGioLinesPerUnit; ++line)
    if (Records(board, unit)[line].function != 0) DropLine(s, board, unit, line);
  if (s.holds == 0) s.queueCleared[board] = false;
  return QEL_OK;
}

void GioForgetUnitCallbacks(std::uint32_t board, std::uint32_t unit) {
  if (!InputUnit(board, unit)) return;
  EventState& s = State();
  const std::lock_guard lock(s.guard);
  const std::lock_guard records_lock(s.records);
  for (std::uint32_t line = 0; line < kGioLinesPerUnit; ++line) Records(board, unit)[line] = GioCallbackRecord{};
}

std::uint32_t GioEventThreadHolds() {
  EventState& s = State();
  const std::lock_guard lock(s.guard);
  return s.holds;
}
