// The client's event callback of a device, its event routes, the dispatch of
// board events to the client and the monitor, the monitor's registrations
// (a connected transfer connected again for the monitor's transfer events),
// and the parameter lock.
//
// The callback fields of a record hold tokens of the registering process
// (AcqOwnerTokens.h): only that process resolves them; every other process
// sees whether that process still lives and, when it does not, clears them.
#include <cstdio>
#include <memory>

#include "qellib/QelLog.h"
#include "qellib/QelSharedMutex.h"
#include "source/QelAPI/QelApi.h"
#include "source/QelAPI/capi/QelCapiCallback.h"
#include "source/QelAcq/devices/AcqDeviceHandles.h"
#include "source/QelAcq/AcqModule.h"
#include "source/QelAcq/AcqOwnerTokens.h"
#include "source/qelacqmonitor/acqmonitor.h"
#include "source/QelXfer/XferManager.h"
#include "source/QelXfer/XferStatus.h"

namespace {

AcqDeviceOwnerTags* TagsOf(const AcqDeviceRecord* record) { return AcqRecordOwnerTags(AcqGetSharedTables(), record); }

std::uint64_t Resolve(const AcqOwnerTag& tag, AcqToken token) {
  std::uint64_t value = 0;
  return AcqResolveToken(tag, token, &value) ? value : 0;
}

struct Callback {
  QelHandle client{};
  std::uint64_t function = 0;
  std::uint64_t context = 0;
};

// The record's callback as this process registered it; false otherwise.
bool OwnCallback(const AcqDeviceRecord* record, Callback* out) {
  const AcqOwnerTag& tag = TagsOf(record)->callback;
  if (record->callbackToken == 0 || !AcqOwnerTagIsThisProcess(tag)) return false;
  out->function = Resolve(tag, record->callbackToken);
  out->context = Resolve(tag, record->contextToken);
  if (const auto* copy = reinterpret_cast<const QelHandle*>(Resolve(tag, record->clientHandleToken))) out->client = *copy;
  return out->function != 0;
}

QelStatus RecordOf(const QelHandle* handle, AcqDeviceRecord** record) {
  const QelStatus status = AcqGetDeviceRecord(handle, record);
  return status == 0 ? 0 : status | kQelModuleAcquisition;
}

std::uint32_t MonitorMask(const AcqDeviceRecord* record) {
  return AcqMonitorGetAcqEventMask(record->boardIndex, record->slotIndex);
}

bool SamePair(const AcqDeviceRecord* record, const void* vic, const void* cam) {
  const AcqOwnerTag& tag = TagsOf(record)->lock;
  return AcqOwnerTagIsThisProcess(tag) && Resolve(tag, record->lockOwnerVic) == reinterpret_cast<std::uint64_t>(vic) &&
         Resolve(tag, record->lockOwnerCam) == reinterpret_cast<std::uint64_t>(cam);
}

}  // namespace

// ---- The parameter lock -------------------------------------------------------------
bool AcqIsLocked(AcqDeviceRecord* record) {
  if (record->lockOwnerVic == 0 && record->lockOwnerCam == 0) return false;
  if (AcqOwnerTagIsLive(TagsOf(record)->lock)) return true;
  AcqClearLock(record);  // its holder died
  return false;
}

void AcqClearLock(AcqDeviceRecord* record) {
  AcqDeviceOwnerTags* tags = TagsOf(record);
  if (AcqOwnerTagIsThisProcess(tags->lock)) {
    AcqRetireToken(record->lockOwnerVic);
    AcqRetireToken(record->lockOwnerCam);
  }
  record->lockOwnerVic = 0;
  record->lockOwnerCam = 0;
  tags->lock = AcqOwnerTag{};
}

QelStatus AcqLockPrms(AcqDeviceRecord* record, const void* vicObject, const void* camObject) {
  if (AcqIsLocked(record)) return SamePair(record, vicObject, camObject) ? 0 : kAcqLockHeldByOther;
  record->lockOwnerVic = AcqIssueToken(reinterpret_cast<std::uint64_t>(vicObject));
  record->lockOwnerCam = AcqIssueToken(reinterpret_cast<std::uint64_t>(camObject));
  TagsOf(record)->lock = AcqOwnerTagOfThisProcess();
  return 0;
}

QelStatus AcqUnlockPrms(AcqDeviceRecord* record, const void* vicObject, const void* camObject) {
  if (AcqIsLocked(record) && !SamePair(record, vicObject, camObject)) return kAcqLockHeldByOther;
  AcqClearLock(record);
  return 0;
}

// ---- Callback fields ----------------------------------------------------------------
void AcqClearCallbackFields(AcqDeviceRecord* record) {
  AcqDeviceOwnerTags* tags = TagsOf(record);
  if (AcqOwnerTagIsThisProcess(tags->callback)) {
    delete reinterpret_cast<QelHandle*>(Resolve(tags->callback, record->clientHandleToken));
    AcqRetireToken(record->clientHandleToken);
    AcqRetireToken(record->callbackToken);
    AcqRetireToken(record->contextToken);
  }
  record->clientHandleToken = 0;
  record->callbackToken = 0;
  record->contextToken = 0;
  record->eventMask = 0;
  record->eventCount = 0;
  tags->callback = AcqOwnerTag{};
}

bool AcqHasOwnCallback(const AcqDeviceRecord* record) {
  Callback callback;
  return OwnCallback(record, &callback);
}

QelStatus AcqModRegisterCallback(QelHandle* handle, std::uint32_t mask, std::uint64_t callback,
                                 std::uint64_t context, const QelHandle* client) {
  AcqDeviceRecord* record = nullptr;
  if (const QelStatus status = RecordOf(handle, &record); status != 0) return status;
  std::lock_guard<std::recursive_mutex> section(AcqBoardSection(record->boardIndex));
  const othStruct* table = AcqGetOthStructOf(record);
  if (table->setEventMask == nullptr) return kAcqStatusNotSupported;
  const std::uint32_t routed = mask | MonitorMask(record);
  if (const QelStatus status = table->setEventMask(handle, routed, record); status != 0) return status;
  record->routedEventMask = routed;
  AcqClearCallbackFields(record);
  auto copy = std::make_unique<QelHandle>();
  if (client != nullptr) *copy = *client;
  record->clientHandleToken = AcqIssueToken(reinterpret_cast<std::uint64_t>(copy.release()));
  record->callbackToken = AcqIssueToken(callback);
  record->contextToken = AcqIssueToken(context);
  record->eventMask = mask;
  record->eventCount = 0;
  TagsOf(record)->callback = AcqOwnerTagOfThisProcess();
  return 0;
}

QelStatus AcqModUnregisterCallback(QelHandle* handle) {
  AcqDeviceRecord* record = nullptr;
  if (const QelStatus status = RecordOf(handle, &record); status != 0) return status;
  std::lock_guard<std::recursive_mutex> section(AcqBoardSection(record->boardIndex));
  const othStruct* table = AcqGetOthStructOf(record);
  if (table->setEventMask == nullptr) return kAcqStatusNotSupported;
  const std::uint32_t monitor = MonitorMask(record);
  if (const QelStatus status = table->setEventMask(handle, monitor, record); status != 0) return status;
  record->routedEventMask = monitor;
  AcqClearCallbackFields(record);
  return 0;
}

QelStatus AcqModRemoveEventRoutes(QelHandle* handle) {
  AcqDeviceRecord* record = nullptr;
  if (const QelStatus status = RecordOf(handle, &record); status != 0) return status;
  std::lock_guard<std::recursive_mutex> section(AcqBoardSection(record->boardIndex));
  const othStruct* table = AcqGetOthStructOf(record);
  QelStatus status = 0;
  if (table->unrouteEvents != nullptr)
    status = table->unrouteEvents(handle, record->eventMask | MonitorMask(record) | record->routedEventMask, record);
  else if (table->setEventMask != nullptr)
    status = table->setEventMask(handle, 0, record);
  if (status != 0) return status;
  record->routedEventMask = 0;
  AcqClearCallbackFields(record);
  return 0;
}

// The client's callback first (its failure ends the dispatch), then the
// monitor. The callback is sent outside the board's critical section: the
// client's function may itself ask this module for something.
QelStatus AcqModEventDispatch(std::uint32_t board, std::uint32_t device, std::uint32_t events) {
  AcqDeviceRecord* record = AcqGetShadowRecord(board, device);
  if (record == nullptr || AcqGetHandle(board, device) == nullptr) return kAcqNoSuchDevice;
  Callback callback;
  std::uint32_t delivered = 0, count = 0;
  {
    std::lock_guard<std::recursive_mutex> section(AcqBoardSection(board));
    delivered = events & record->eventMask;
    if (delivered != 0 && OwnCallback(record, &callback)) count = ++record->eventCount;
  }
  if (count != 0)
    if (const QelStatus status =
            QelManSendCallback(&callback.client, 0, callback.function, callback.context, delivered, count);
        status != 0)
      return status;
  if (events == 0) return 0;
  std::lock_guard<std::recursive_mutex> section(AcqBoardSection(board));
  const AcqMonitorAcqEvent event{28, events, record->eventCount, {}};
  AcqMonitorAcqCallback(board, device, &event);
  return 0;
}

// ---- The monitor's entry points ---------------------------------------------------------
QelStatus RegisterMonitorAcqEvent(std::uint32_t board, std::uint32_t device, std::uint32_t mask) {
  AcqDeviceRecord* record = AcqGetShadowRecord(board, device);
  QelHandle* handle = AcqGetHandle(board, device);
  if (record == nullptr || handle == nullptr) return kAcqNoSuchDevice;
  std::lock_guard<std::recursive_mutex> section(AcqBoardSection(board));
  if (const QelStatus status = AcqMonitorCreateFifoResources(board, device); status != 0) return status;
  const othStruct* table = AcqGetOthStructOf(record);
  if (table->setEventMask == nullptr) return 0;
  const std::uint32_t routed = record->eventMask | mask;
  const QelStatus status = table->setEventMask(handle, routed, record);
  if (status == 0) record->routedEventMask = routed;
  return status;
}

namespace {

constexpr QelStatus kChangeWhileGrabbing = 0x20805D;

// The monitor's message thread asks with the device's board mutex held,
// while a transfer's lock comes before every lock of this module
// (AcqModule.h): the mutex is given up around the reconnect and taken back
// after it. A mutex not had back in the shared wait is told to the caller,
// which then answers without it.
class BoardMutexGap {
 public:
  explicit BoardMutexGap(std::uint32_t board) {
    char name[64];
    std::snprintf(name, sizeof name, "%s_ACQ_%u", kAcqBoardName, board);
    handle_ = plat::open_mutex(name);
    released_ = handle_ != plat::kNullHandle && plat::release_mutex(handle_);
  }
  // True when the mutex is held again (an abandoned one counts as taken).
  bool Retake() {
    if (!released_) return true;
    released_ = false;
    const std::uint32_t result = plat::wait_for_object(handle_, kSharedMutexWaitMs);
    return result == plat::kWaitObject0 || result == plat::kWaitAbandoned0;
  }
  ~BoardMutexGap() {
    Retake();
    if (handle_ != plat::kNullHandle) plat::close_handle(handle_);
  }
  BoardMutexGap(const BoardMutexGap&) = delete;
  BoardMutexGap& operator=(const BoardMutexGap&) = delete;

 private:
  plat::Handle handle_ = plat::kNullHandle;
  bool released_ = false;
};

// The device's connected transfer, as the monitor keeps it, connected again
// so that its host elements take the monitor's new events; a transfer that
// grabs keeps its events (a mask of 0 asks for nothing).
QelStatus ReconnectForMonitor(const QelHandle& xfer, std::uint32_t mask) {
  const XferPin object(&xfer);
  if (!object) return 0;
  std::lock_guard lock(object.get()->lock);
  if (!XferIsConnected(&xfer)) return 0;
  if (XferWait(&xfer, 0) == kXferTimeout) {
    if (mask == 0) return 0;
    LogPutLog(kQelLogError, __FILE__, __LINE__, "QELACQ: RegisterMonXferEvent, cannot change events while grabbing.");
    return kChangeWhileGrabbing;
  }
  QelStatus status = XferDisconnect(&xfer);
  if (status != 0) {
    LogPutLog(kQelLogNotice, __FILE__, __LINE__, "QELACQ: RegisterMonXferEvent, could not disconnect xfer. 0x%x", status);
    return status;
  }
  status = XferConnect(&xfer);
  if (status != 0)
    LogPutLog(kQelLogNotice, __FILE__, __LINE__, "QELACQ: RegisterMonXferEvent, could not reconnect xfer. 0x%x", status);
  return status;
}

}  // namespace

// This board's table leaves the operation empty (slot 44): the transfer
// takes the monitor's events into its host elements when it connects, so a
// connected transfer of the device is connected again.
QelStatus ModRegisterMonitorXferEvent(std::uint32_t board, std::uint32_t device, std::uint32_t mask) {
  AcqDeviceRecord* record = AcqGetShadowRecord(board, device);
  if (record == nullptr || AcqGetHandle(board, device) == nullptr) return kAcqNoSuchDevice;
  QelHandle xfer{};
  {
    std::lock_guard<std::recursive_mutex> section(AcqBoardSection(board));
    if (const QelStatus status = AcqMonitorCreateFifoResources(board, device); status != 0) return status;
    const othStruct* table = AcqGetOthStructOf(record);
    if (table->registerMonitorXferEvent != nullptr) {
      const QelStatus status = table->registerMonitorXferEvent(board, device, mask);
      if (status == 0) return 0;
      if ((status & 0xFFu) != 0x46) {
        LogPutLog(kQelLogError, __FILE__, __LINE__,
                  "QELACQ: ModRegisterMonitorXferEvent, othStruct.RegisterMonitorXferEvent() failed (status=x%x)",
                  status);
        return status;
      }
    }
    if (AcqMonitorGetUserData(board, device, &xfer) != 0) return 0;
  }
  BoardMutexGap gap(board);
  const QelStatus status = ReconnectForMonitor(xfer, mask);
  if (gap.Retake()) return status;
  LogPutLog(kQelLogError, __FILE__, __LINE__, "QELACQ: RegisterMonXferEvent, board mutex not had back.");
  return kAcqBoardMutexMissed;
}

QelStatus AcqModClearFifo(std::uint32_t board, std::uint32_t device, std::uint32_t which) {
  if (which == 1) AcqMonitorResetAcqFifo(board, device);
  if (which == 19) AcqMonitorResetXferFifo(board, device);
  return 0;
}
