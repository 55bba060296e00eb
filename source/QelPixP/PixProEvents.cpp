// The callback records are read and changed under this process's records
// lock (registration, unregistration, the dispatch), and the dispatch holds
// the delivery lock from its look at a record until the callback has gone:
// an unregistration clears the record, then waits (bounded) for a delivery
// under way, so that no callback of its record goes out after it.
// Lock order: the API lock, the delivery lock, the records lock; the
// unregistration waits for the delivery lock with the API lock given back
// and no other lock held.
#include "source/QelPixP/PixProEvents.h"

#include <chrono>
#include <cstring>
#include <mutex>

#include "driver/user/library/Pardow.h"
#include "source/QelAPI/capi/QelCapiCallback.h"
#include "source/QelAPI/QelClassEventThread.h"

namespace {

constexpr std::uint32_t kRouteNoSource = 9;

std::mutex& RecordsLock() {
  static auto* lock = new std::mutex;  // never destroyed: the event thread may outlive the statics
  return *lock;
}

std::timed_mutex& DeliveryLock() {
  static auto* lock = new std::timed_mutex;
  return *lock;
}

// A delivery under way ends before this returns. A callback that unregisters
// itself from inside its delivery finds its own delivery under way: it waits
// no longer than the event thread's bound.
void AwaitDeliveries() {
  const QelApiLockGivenBack unlocked;
  std::unique_lock<std::timed_mutex> delivery(DeliveryLock(), std::defer_lock);
  (void)delivery.try_lock_for(std::chrono::milliseconds(kQelClassThreadWaitMs));
}

QelClassEventThread& Thread() {
  static auto* thread = new QelClassEventThread{kPixProMessageClass, PixProDispatchMessage};
  return *thread;
}

PixProCallbackSender& Sender() {
  static PixProCallbackSender sender = QelManSendCallback;
  return sender;
}

PixProCallbackRecord& Record(std::uint32_t board, std::uint32_t device) {
  return PixProSharedBlock()->callbacks[board][device];
}

bool IsMine(const PixProCallbackRecord& record) {
  const plat::ProcessIdentity me = plat::current_process();
  return record.registrant.pid == me.pid && record.registrant.start_time == me.start_time;
}

QelStatus Board(QelHwStatus status) { return status == QELHW_OK ? 0 : PixProTagged(TranslateStatus(status)); }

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
  {
    const std::lock_guard records(RecordsLock());
    if (record.function != 0) return kPixProKindTaken;
    record = {};
    if (callback.descriptor != nullptr) std::memcpy(record.descriptor, callback.descriptor, sizeof record.descriptor);
    record.function = callback.function;
    record.context = callback.context;
    record.eventValue = callback.eventValue;
    record.registrant = plat::current_process();
  }
  const bool cleared = Yat_Event_ClearMessageQueue(board, kPixProMessageClass) == QELHW_OK;
  QelStatus status = QelClassEventThreadStart(Thread(), board);
  if (status == 0) {
    status = Board(Yat_Event_Route(board, device, kRouteNoSource, callback.eventValue));
    if (status != 0) QelClassEventThreadStop(Thread());
  }
  const std::lock_guard records(RecordsLock());
  if (status != 0) record = {};
  else record.queueCleared = cleared ? 1 : 0;
  return status;
}

QelStatus YatPixProUnregisterCallback(std::uint32_t board, std::uint32_t device, std::uint64_t function) {
  if (board >= kPixProBoards) return kPixProKindBadBoard;
  if (device >= kPixProMaxDevices) return kPixProKindBadDevice;
  PixProCallbackRecord& record = Record(board, device);
  {
    const std::lock_guard records(RecordsLock());
    if (record.function == 0 || record.function != function || !IsMine(record)) return kPixProKindBadDevice;
    record = {};
  }
  AwaitDeliveries();
  const QelStatus unrouted = Board(Yat_Event_UnRoute(board, device, kRouteNoSource, 0));
  const QelStatus stopped = QelClassEventThreadStop(Thread());
  return stopped != 0 ? stopped : unrouted;
}

void PixProDropCallback(std::uint32_t board, std::uint32_t device) {
  if (board >= kPixProBoards || device >= kPixProMaxDevices) return;
  PixProCallbackRecord& record = Record(board, device);
  std::uint64_t mine = 0;
  {
    const std::lock_guard records(RecordsLock());
    if (record.function == 0) return;
    if (IsMine(record)) mine = record.function;
    else if (!plat::is_process_alive(record.registrant)) record = {};
  }
  if (mine != 0) YatPixProUnregisterCallback(board, device, mine);
}

PixProCallbackSender PixProSetCallbackSender(PixProCallbackSender sender) {
  const PixProCallbackSender previous = Sender();
  Sender() = sender;
  return previous;
}

void PixProDispatchMessage(const std::uint8_t* message) {
  const std::uint32_t board = message[28] >> 4, device = WordOf(message, 24);
  if (board >= kPixProBoards || device >= kPixProMaxDevices) return;
  const std::lock_guard delivery(DeliveryLock());
  PixProCallbackRecord copy{};
  {
    const std::lock_guard records(RecordsLock());
    PixProCallbackRecord& record = Record(board, device);
    if (record.function == 0 || !IsMine(record)) return;
    record.eventValue = WordOf(message, 16);
    ++record.counter;
    copy = record;
  }
  Sender()(reinterpret_cast<const QelHandle*>(copy.descriptor), 0, copy.function, copy.context, copy.eventValue,
           copy.counter);
}

std::uint32_t PixProEventThreadStarts() { return QelClassEventThreadStarts(Thread()); }
