// Opening and closing devices across processes, reclaiming a device whose
// owner died, the transfer-connected flag and acquisition control.
#include <cstdio>

#include "qellib/QelLog.h"
#include "qellib/QelSharedMutex.h"
#include "qellib/QelWinProcess.h"
#include "source/QelAPI/QelClients.h"
#include "source/QelAPI/QelRequestOrigin.h"
#include "source/QelAcq/devices/AcqDetect.h"
#include "source/QelAcq/devices/AcqDeviceHandles.h"
#include "source/QelAcq/AcqModule.h"
#include "source/QelAcq/AcqOwnerTokens.h"
#include "source/qelacqmonitor/acqmonitor.h"
#include "source/QelXfer/acqbuffers/YatAcqBuffers.h"
#include "source/firmware/HostFirmwareModules.h"

namespace {

bool InRange(std::uint32_t board, std::uint32_t device) {
  return board < kAcqMaxBoards && device < AcqGetDeviceCount(board);
}

bool IsOpen(std::uint32_t board, std::uint32_t device) {
  return (AcqGetSharedTables()->openSet[board] & (1u << device)) != 0;
}

AcqOwnerTag& DeviceOwner(std::uint32_t board, std::uint32_t device) {
  return AcqSharedOwnerTags(AcqGetSharedTables(), board, device)->device;
}

AcqOwnerTag& ClientOwner(std::uint32_t board, std::uint32_t device) {
  return AcqSharedOwnerTags(AcqGetSharedTables(), board, device)->client;
}

// The client of another process that asked for the device, none when the
// owner asked for itself.
AcqOwnerTag RequestingClient() {
  const plat::ProcessIdentity client = QelRequestClient();
  const AcqOwnerTag tag{client.pid, 0, client.start_time};
  return AcqOwnerTagIsThisProcess(tag) ? AcqOwnerTag{} : tag;
}

// The client a device of this process was opened for (this process when none).
plat::ProcessIdentity DeviceClientOf(std::uint32_t board, std::uint32_t device) {
  const AcqOwnerTag& client = ClientOwner(board, device);
  return client.processId != 0 ? plat::ProcessIdentity{client.processId, 0, client.startTime}
                               : plat::current_process();
}

// An owner named by id and start time; a record written without its start
// time falls back to the id alone. A device asked for by a client of another
// process lives only as long as that client too.
bool OwnerLives(std::uint32_t board, std::uint32_t device) {
  const AcqOwnerTag& client = ClientOwner(board, device);
  if (client.processId != 0 && !AcqOwnerTagIsLive(client)) return false;
  const AcqOwnerTag& tag = DeviceOwner(board, device);
  if (tag.processId != 0) return AcqOwnerTagIsLive(tag);
  const std::uint32_t pid = AcqGetShadowRecord(board, device)->ownerProcessId;
  return pid != 0 && IsProcessAlive(pid) != 0;
}

void ForgetOwner(AcqDeviceRecord* record) {
  record->ownerProcessId = 0;
  record->xferConnected = 0;
  record->routedEventMask = 0;
  AcqDeviceOwnerTags* tags = AcqRecordOwnerTags(AcqGetSharedTables(), record);
  tags->device = AcqOwnerTag{};
  tags->client = AcqOwnerTag{};
  AcqClearLock(record);
  AcqClearCallbackFields(record);
  AcqMonitorSetUserDataOf(record->boardIndex, record->slotIndex, nullptr);
  // The dead owner's on-board memory went back with its process.
  record->prm70c = 0;
  record->prm70d = 0;
  YatAcqForgetBuffers(record->boardIndex, record->slotIndex, LowestBitIndex(record->resourceMask));
}

// Before an open, under the board mutex: the registrations of the device's
// connector that no live process holds are given back, so that a dead owner's
// device, or a slot left registered without its open bit (its opener killed
// between the two), does not keep the connector for good.
void ReclaimConnector(std::uint32_t board, std::uint32_t device) {
  const AcqDetectionTables& t = AcqGetSharedTables()->detection;
  const std::uint32_t mask = t.resourceMask[board][device];
  for (std::uint32_t slot = 0; slot < AcqGetDeviceCount(board); ++slot) {
    if ((t.resourceMask[board][slot] & mask) == 0) continue;
    if (IsOpen(board, slot)) {
      AcqRecoverHandle(board, slot);
    } else if (t.registration[board][slot] == 1 &&
               acqDropUnheldRegistration(board, slot, AcqGetOthStruct(board, slot)) == 0) {
      LogPutLog(kQelLogNotice, __FILE__, __LINE__,
                "QELACQ: registration of device %u on board %u held by no open device given back.", slot, board);
    }
  }
}

}  // namespace

AcqBoardMutex::AcqBoardMutex(std::uint32_t board) {
  char name[64];
  std::snprintf(name, sizeof name, "%s_ACQ_%u", kAcqBoardName, board);
  handle_ = SharedMutexLock(name, kAcqModuleLabel);
}

AcqBoardMutex::~AcqBoardMutex() {
  if (handle_ == plat::kNullHandle) return;
  plat::release_mutex(handle_);
  plat::close_handle(handle_);
}

AcqDeviceRecord* AcqGetShadowRecord(std::uint32_t board, std::uint32_t device) {
  return AcqSharedRecord(AcqGetSharedTables(), board, device);
}

QelStatus AcqOpenDevice(std::uint32_t board, std::uint32_t device, std::uint32_t open, std::uint32_t* conflict) {
  if (!InRange(board, device)) return kAcqNoSuchDevice;
  AcqBoardMutex mutex(board);
  if (!mutex.held()) return kAcqBoardMutexMissed;
  const othStruct table = *AcqGetOthStruct(board, device);
  if (open != 0) ReclaimConnector(board, device);
  const QelStatus status = acqRegisterDevice(board, device, open != 0 ? 1 : 0, conflict, &table);
  if (status != 0) return status;
  AcqSharedTables* shared = AcqGetSharedTables();
  AcqDeviceRecord* record = AcqGetShadowRecord(board, device);
  if (open != 0) {
    // The owner first: an open bit never names a stale owner, even when this
    // process dies before it sets it.
    const AcqOwnerTag self = AcqOwnerTagOfThisProcess();
    record->ownerProcessId = static_cast<std::uint32_t>(self.processId);
    DeviceOwner(board, device) = self;
    ClientOwner(board, device) = RequestingClient();
    QelClientsNote(DeviceClientOf(board, device));
    shared->openSet[board] |= 1u << device;
  } else {
    shared->openSet[board] &= ~(1u << device);
    record->ownerProcessId = 0;
    DeviceOwner(board, device) = AcqOwnerTag{};
    ClientOwner(board, device) = AcqOwnerTag{};
  }
  return 0;
}

bool AcqRecoverHandle(std::uint32_t board, std::uint32_t device) {
  if (!InRange(board, device) || !IsOpen(board, device)) return false;
  if (OwnerLives(board, device)) return true;
  // The client this process opened it for died: this process holds the
  // device's handles and releases it as the client's release would.
  if (AcqOwnerTagIsThisProcess(DeviceOwner(board, device))) {
    LogPutLog(kQelLogNotice, __FILE__, __LINE__,
              "QELACQ: Client process %d that had Acq handle for device %d, on board %d terminated abnormally.",
              static_cast<int>(ClientOwner(board, device).processId), device, board);
    AcqReleaseForDeadClient(board, device);
    return IsOpen(board, device);
  }
  LogPutLog(kQelLogNotice, __FILE__, __LINE__,
            "QELACQ: Process that had Acq handle for device %d, on board %d terminated abnormally.", device, board);
  const othStruct table = *AcqGetOthStruct(board, device);
  std::uint32_t conflict = 0;
  if (acqRegisterDevice(board, device, 0, &conflict, &table) != 0) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "QELACQ: Could not recover acq handle.");
    return true;
  }
  AcqGetSharedTables()->openSet[board] &= ~(1u << device);
  LogPutLog(kQelLogTrace, __FILE__, __LINE__, "QELACQ: acq handle was recovered successfully..");
  ForgetOwner(AcqGetShadowRecord(board, device));
  return false;
}

bool AcqHeldByOtherLiveProcess(std::uint32_t board, std::uint32_t device) {
  if (!InRange(board, device)) return false;
  AcqBoardMutex mutex(board);
  return mutex.held() && AcqRecoverHandle(board, device) && !AcqIsOwnDevice(board, device);
}

bool AcqIsOwnDevice(std::uint32_t board, std::uint32_t device) {
  return InRange(board, device) && IsOpen(board, device) && AcqOwnerTagIsThisProcess(DeviceOwner(board, device)) &&
         QelRequestReaches(DeviceClientOf(board, device));
}

bool AcqGiveBackClient(const plat::ProcessIdentity& client) {
  bool whole = true;
  for (std::uint32_t board = 0; board < kAcqMaxBoards; ++board)
    for (std::uint32_t device = 0; device < AcqGetDeviceCount(board); ++device) {
      const auto clients = [&] { return IsOpen(board, device) && QelSameProcess(DeviceClientOf(board, device), client); };
      if (!clients()) continue;
      AcqBoardMutex mutex(board);
      if (!mutex.held()) {
        whole = false;
        continue;
      }
      // Its client ended: the device is released as its release would.
      if (clients()) whole = !AcqRecoverHandle(board, device) && whole;
    }
  return whole;
}

QelStatus AcqIsDeviceOpen(std::uint32_t board, std::uint32_t device, std::uint8_t* out) {
  if (!InRange(board, device)) return kAcqNoSuchDevice;
  AcqBoardMutex mutex(board);
  if (!mutex.held()) return kAcqBoardMutexMissed;
  const bool open = AcqRecoverHandle(board, device);
  if (out != nullptr) *out = open ? 1 : 0;
  return 0;
}

QelStatus AcqGetXferConnected(std::uint32_t board, std::uint32_t device, std::uint8_t* out) {
  if (!InRange(board, device)) return kAcqNoSuchDevice;
  if (out == nullptr) return 0;
  AcqBoardMutex mutex(board);
  if (!mutex.held()) return kAcqBoardMutexMissed;
  *out = AcqRecoverHandle(board, device) ? AcqGetShadowRecord(board, device)->xferConnected : 0;
  return 0;
}

QelStatus AcqSetXferConnected(std::uint32_t board, std::uint32_t device, std::uint8_t value) {
  if (!InRange(board, device)) return kAcqNoSuchDevice;
  AcqBoardMutex mutex(board);
  if (!mutex.held()) return kAcqBoardMutexMissed;
  if (!AcqRecoverHandle(board, device)) return kAcqNotOpen;
  // A transfer connects only a device its client opened.
  if (value != 0 && !AcqIsOwnDevice(board, device)) return kAcqNotOpen;
  AcqGetShadowRecord(board, device)->xferConnected = value;
  return 0;
}

QelStatus AcqModAcquisitionControl(std::uint32_t board, std::uint32_t device, std::int32_t frames,
                                   std::uint32_t flags, std::uint32_t resourceMask) {
  if (!InRange(board, device)) return kAcqNoSuchDevice;
  // A transfer's start, stop and abort come here under the transfer's lock,
  // which comes before the board mutex: a dead owner's device is reclaimed
  // under the mutex, as on every other road, and the device stays open (or
  // closed) until its control is done.
  AcqBoardMutex mutex(board);
  if (!mutex.held()) return kAcqBoardMutexMissed;
  if (!AcqRecoverHandle(board, device)) return kAcqNotOpen;
  const othStruct* table = AcqGetOthStruct(board, device);
  if (table->acquisitionControl == nullptr) return kAcqStatusNotSupported;
  std::int32_t answer = static_cast<std::int32_t>(flags);
  return table->acquisitionControl(board, resourceMask, frames, &answer);
}

QelStatus AcqControlDevice(std::uint32_t board, std::uint32_t device, std::int32_t frames, std::uint32_t flags) {
  const AcqDeviceRecord* record = AcqGetShadowRecord(board, device);
  if (record == nullptr) return kAcqNoSuchDevice;
  return AcqModAcquisitionControl(board, device, frames, flags, record->resourceMask);
}

namespace {

// One field of the record a handle of this process names.
QelStatus RecordField(const QelHandle* handle, std::uint32_t AcqDeviceRecord::*field, std::uint32_t* out) {
  AcqDeviceRecord* record = nullptr;
  const QelStatus status = AcqGetDeviceRecord(handle, &record);
  if (status == 0 && out != nullptr) *out = record->*field;
  return status;
}

}  // namespace

QelStatus AcqGetDeviceIndex(const QelHandle* handle, std::uint32_t* out) {
  return RecordField(handle, &AcqDeviceRecord::slotIndex, out);
}

QelStatus AcqGetBoardIndex(const QelHandle* handle, std::uint32_t* out) {
  return RecordField(handle, &AcqDeviceRecord::boardIndex, out);
}

QelStatus AcqGetConnectorMask(const QelHandle* handle, std::uint32_t* out) {
  return RecordField(handle, &AcqDeviceRecord::resourceMask, out);
}

QelStatus AcqGetConnector(const QelHandle* handle, std::uint32_t* out) {
  std::uint32_t mask = 0;
  const QelStatus status = AcqGetConnectorMask(handle, &mask);
  if (status != 0 || out == nullptr) return status;
  *out = 0;
  for (std::uint32_t bit = 0; bit < 5; ++bit)
    if ((mask & (1u << bit)) != 0) {
      *out = bit;
      break;
    }
  return 0;
}

void AcqSetHandleServer(std::uint32_t server, std::uint32_t board, std::uint32_t device) {
  if (QelHandle* handle = AcqGetHandle(board, device)) handle->server = server;
}

QelStatus Pow2(std::uint32_t n, std::uint32_t* out) {
  if (n == 0 || out == nullptr || n > 31) return 12886;
  *out = 1u << n;
  return 0;
}
