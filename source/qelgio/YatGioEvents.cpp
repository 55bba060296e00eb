// Input-line events of the general I/O units: the callback of each line
// (slots 7, 8 and 9 of the board's table), the routes that bring a line's
// edges to this process as driver messages of class 2, and the dispatch of
// those messages on the process's class-2 event thread
// (source/QelAPI/QelClassEventThread.*), which drains them under the API
// lock and is ended within its bound by the instance's close. Edges are
// routed per line: the event kind 1 selects the rising edge, any other the
// falling one. Each routed line holds the thread once.
//
// Lock order: the event state's guard (registrations, routes, the thread's
// starts and stops), taken with the API lock given back; then the records'
// lock (the callback records), which the dispatch also takes inside the API
// lock and lets go before it sends a callback.
#include <array>
#include <cstring>
#include <mutex>

#include "driver/user/library/Pardow.h"
#include "driver/user/gpio/YatGpio.h"
#include "firmware/win32/QuilletShared.h"
#include "source/QelAPI/QelApi.h"
#include "source/QelAPI/capi/QelCapiCallback.h"
#include "source/QelAPI/QelClassEventThread.h"
#include "source/QelAPI/QelHandle.h"
#include "source/qelgio/GioShared.h"

namespace {

constexpr std::uint32_t kMessageClass = 2;
constexpr std::uint32_t kRouteMain = 6, kRouteIo = 8;
constexpr std::uint32_t kRisingKind = 1;

void Dispatch(const std::uint8_t* message);

struct EventState {
  std::mutex guard;
  std::mutex records;
  QelClassEventThread thread{kMessageClass, Dispatch};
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

// The callbacks one message asks for: words 16 (kind) and 20 (level), each
// when non-zero, for the record of line word 24.
std::uint32_t Deliveries(const std::uint8_t* message, std::array<Delivery, 2>* out) {
  std::uint32_t kind = 0, level = 0, line = 0;
  std::memcpy(&kind, message + 16, 4);
  std::memcpy(&level, message + 20, 4);
  std::memcpy(&line, message + 24, 4);
  const std::uint32_t board = message[28] >> 4, unit = (message[28] & 1) == 0 ? 1 : 3;
  if (board >= kGioBoards || line >= kGioLinesPerUnit) return 0;
  const std::lock_guard lock(State().records);
  GioCallbackRecord& record = Records(board, unit)[line];
  std::uint32_t count = 0;
  for (const std::uint32_t value : {kind, level}) {
    if (value == 0 || record.function == 0) continue;
    record.value = value;
    Delivery& delivery = (*out)[count++];
    delivery = Delivery{{}, record.function, record.context, value, ++record.counter};
    std::memcpy(&delivery.server, record.descriptor, sizeof delivery.server);
    if (!HandleHasTag(&delivery.server, kQelTagServer) && GetLocalServerHandle() != nullptr)
      delivery.server = *GetLocalServerHandle();
  }
  return count;
}

// One 32-byte message (byte 28: the board in the high nibble, bit 0 the I/O
// board's group), with the API lock held.
void Dispatch(const std::uint8_t* message) {
  std::array<Delivery, 2> deliveries;
  const std::uint32_t count = Deliveries(message, &deliveries);
  for (std::uint32_t i = 0; i < count; ++i) {
    const Delivery& d = deliveries[i];
    QelManSendCallback(&d.server, 0, d.function, d.context, d.value, d.counter);
  }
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

// Clears one line's callback, its route and its hold of the thread: 0, or
// 86 when the thread, stopped by this line, did not end in time.
QelStatus DropLine(EventState& s, std::uint32_t board, std::uint32_t unit, std::uint32_t line) {
  {
    const std::lock_guard lock(s.records);
    GioCallbackRecord& record = Records(board, unit)[line];
    record.function = record.context = 0;
    record.value = 0;
  }
  std::uint32_t& routed = s.routed[board][InputIndex(unit)];
  if ((routed & (1u << line)) == 0) return QEL_OK;
  routed &= ~(1u << line);
  Unroute(board, unit, line);
  return QelClassEventThreadStop(s.thread);
}

// Drops every line of `unit` whose callback `matches`: 0, 86 when the thread
// did not end in time, 565 when no line matched.
template <typename Matches>
QelStatus DropLines(std::uint32_t board, std::uint32_t unit, Matches&& matches) {
  const QelApiLockGivenBack unlocked;
  EventState& s = State();
  const std::lock_guard lock(s.guard);
  bool found = false;
  QelStatus stopped = QEL_OK;
  for (std::uint32_t line = 0; line < kGioLinesPerUnit; ++line) {
    if (!matches(Records(board, unit)[line].function)) continue;
    found = true;
    if (const QelStatus status = DropLine(s, board, unit, line); status != QEL_OK) stopped = status;
  }
  if (QelClassEventThreadStarts(s.thread) == 0) s.queueCleared[board] = false;
  return !found ? kGioKindNotOffered : stopped;
}

bool InputUnit(std::uint32_t board, std::uint32_t unit) { return board < kGioBoards && (unit == 1 || unit == 3); }

}  // namespace

// A mask that meets a line with a callback already, or lines the unit does
// not have, changes nothing: 821.
QelStatus YatGioRegisterCallback(std::uint32_t board, std::uint32_t unit, std::uint32_t kind, std::uint32_t lines,
                                 std::uint64_t function, std::uint64_t context, const void* descriptor) {
  if (!InputUnit(board, unit)) return kGioKindWrongUnit;
  if ((lines & ~LinesOf(unit)) != 0) return kGioKindLineTaken;
  const QelApiLockGivenBack unlocked;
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
    if (QelClassEventThreadStart(s.thread, board) != QEL_OK) return kGioKindNoThread;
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
  return DropLines(board, unit, [function](std::uint64_t f) { return f == function; });
}

// Every line goes, whatever the thread's stop answers: the unit is closed
// after this, and a thread let go ends on its own.
QelStatus YatGioUnregisterAll(std::uint32_t board, std::uint32_t unit) {
  if (InputUnit(board, unit)) DropLines(board, unit, [](std::uint64_t f) { return f != 0; });
  return QEL_OK;
}

void GioForgetUnitCallbacks(std::uint32_t board, std::uint32_t unit) {
  if (!InputUnit(board, unit)) return;
  const QelApiLockGivenBack unlocked;
  EventState& s = State();
  const std::lock_guard lock(s.guard);
  const std::lock_guard records_lock(s.records);
  for (std::uint32_t line = 0; line < kGioLinesPerUnit; ++line) Records(board, unit)[line] = GioCallbackRecord{};
}
