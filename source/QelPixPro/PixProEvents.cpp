/*
 * Keeps one event-callback record per board and device in the shared block and turns board
 * messages of the module's message class into calls to the registered callback. Registering fills
 * the record, clears the board's queue for the class, starts the class event thread and routes the
 * device's events; unregistering clears the record, removes the route and stops the thread. The
 * event thread hands each message to PixProDispatchMessage, which delivers only to records that
 * the current process registered, through a sender that can be replaced. Because the records sit
 * in shared memory, another process may own one; dropping a record clears it when its owner has
 * ended.
 */
#include "source/QelPixPro/PixProEvents.h"

#include <cstring>

#include "driver/user/Pardow.h"
#include "source/QelAPI/QelCapiCallback.h"
#include "source/QelAPI/QelClassEventThread.h"

namespace {

// Passed as the same argument to both route and unroute, so that unregistering removes exactly the
// route that registering made.
constexpr std::uint32_t kRouteNoSource = 9;

QelClassEventThread& Thread() {
  // Created on first use and never deleted, so the thread object stays valid even for calls made
  // during static destruction.
  static auto* thread = new QelClassEventThread{kPixProMessageClass, PixProDispatchMessage};
  return *thread;
}

PixProCallbackSender& Sender() {
  // Starts as QelManSendCallback; PixProSetCallbackSender replaces it, and every dispatch reads it
  // at call time.
  static PixProCallbackSender sender = QelManSendCallback;
  return sender;
}

PixProCallbackRecord& Record(std::uint32_t board, std::uint32_t device) {
  return PixProSharedBlock()->callbacks[board][device];
}

// Compares start time as well as pid, so a later process that reuses the pid of a dead registrant
// does not match.
bool IsMine(const PixProCallbackRecord& record) {
  const plat::ProcessIdentity me = plat::current_process();
  return record.registrant.pid == me.pid && record.registrant.start_time == me.start_time;
}

// Maps QELHW_OK to 0 and any other board status to its translated value carrying the module tag.
QelStatus Board(QelHwStatus status) { return status == QELHW_OK ? 0 : PixProTagged(TranslateStatus(status)); }

// memcpy reads the word at any byte offset without needing alignment.
std::uint32_t WordOf(const std::uint8_t* message, std::uint32_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, message + offset, sizeof value);
  return value;
}

}  // namespace

QelStatus YatPixProRegisterCallback(std::uint32_t board, std::uint32_t device, const PixProCallback& callback) {
  if (board >= kPixProBoards) return kPixProKindBadBoard;
  if (device >= kPixProMaxDevices) return kPixProKindBadDevice;
  PixProCallbackRecord& record = Record(board, device);
  // Only one registration per device: a non-zero function means taken, whichever process holds it.
  if (record.function != 0) return kPixProKindTaken;
  record = {};
  if (callback.descriptor != nullptr) std::memcpy(record.descriptor, callback.descriptor, sizeof record.descriptor);
  record.function = callback.function;
  record.context = callback.context;
  record.eventValue = callback.eventValue;
  record.registrant = plat::current_process();
  // A failed queue clear does not fail the registration; it only leaves queueCleared at 0.
  if (Yat_Event_ClearMessageQueue(board, kPixProMessageClass) == QELHW_OK) record.queueCleared = 1;
  QelStatus status = QelClassEventThreadStart(Thread(), board);
  if (status == 0) {
    // The route is made only after the thread has started; if routing fails, the start is undone.
    status = Board(Yat_Event_Route(board, device, kRouteNoSource, callback.eventValue));
    if (status != 0) QelClassEventThreadStop(Thread());
  }
  // On any failure the record is wiped, so the device can be registered again.
  if (status != 0) record = {};
  return status;
}

QelStatus YatPixProUnregisterCallback(std::uint32_t board, std::uint32_t device, std::uint64_t function) {
  if (board >= kPixProBoards) return kPixProKindBadBoard;
  if (device >= kPixProMaxDevices) return kPixProKindBadDevice;
  PixProCallbackRecord& record = Record(board, device);
  // A wrong function or a record owned by another process gets the same bad-device status as an
  // empty one.
  if (record.function == 0 || record.function != function || !IsMine(record)) return kPixProKindBadDevice;
  record = {};
  const QelStatus unrouted = Board(Yat_Event_UnRoute(board, device, kRouteNoSource, 0));
  const QelStatus stopped = QelClassEventThreadStop(Thread());
  // The record is already cleared, so the device is free even when unroute or stop fails; a stop
  // error is returned in preference to an unroute error.
  return stopped != 0 ? stopped : unrouted;
}

void PixProDropCallback(std::uint32_t board, std::uint32_t device) {
  if (board >= kPixProBoards || device >= kPixProMaxDevices) return;
  PixProCallbackRecord& record = Record(board, device);
  if (record.function == 0) return;
  // The owner takes the full unregister path; a dead owner's record is only cleared, and a live
  // foreign owner's record is left as it is.
  if (IsMine(record)) {
    YatPixProUnregisterCallback(board, device, record.function);
  } else if (!plat::is_process_alive(record.registrant)) {
    record = {};
  }
}

// Returns the previous sender so that the caller can put it back.
PixProCallbackSender PixProSetCallbackSender(PixProCallbackSender sender) {
  const PixProCallbackSender previous = Sender();
  Sender() = sender;
  return previous;
}

void PixProDispatchMessage(const std::uint8_t* message) {
  // The board is the high nibble of byte 28 and the device the word at offset 24; a byte 28 of
  // 0x31 gives board 3.
  const std::uint32_t board = message[28] >> 4, device = WordOf(message, 24);
  if (board >= kPixProBoards || device >= kPixProMaxDevices) return;
  PixProCallbackRecord& record = Record(board, device);
  // Messages for devices that are unregistered or registered by another process are dropped.
  if (record.function == 0 || !IsMine(record)) return;
  record.eventValue = WordOf(message, 16);
  // The counter counts the messages delivered to this record and goes to the callback together
  // with the new event value.
  ++record.counter;
  Sender()(reinterpret_cast<const QelHandle*>(record.descriptor), 0, record.function, record.context,
           record.eventValue, record.counter);
}

std::uint32_t PixProEventThreadStarts() { return QelClassEventThreadStarts(Thread()); }
