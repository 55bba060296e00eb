// The monitor's shared records, monitor handles, callback registration and
// the acquiring side's event pushes.
#include "source/qelacqmonitor/acqmonitor.h"

#include <array>
#include <cstring>
#include <memory>
#include <mutex>

#include "firmware/win32/QuilletShared.h"
#include "qellib/QelLog.h"
#include "source/QelAPI/QelApi.h"
#include "source/QelAPI/QelClients.h"
#include "source/QelAPI/QelRequestOrigin.h"
#include "source/QelAcq/AcqApi.h"
#include "source/QelAcq/devices/AcqDeviceHandles.h"
#include "source/QelAcq/devices/AcqKeptHandles.h"
#include "source/QelAcq/AcqModule.h"
#include "source/QelAcq/AcqOwnerTokens.h"
#include "source/qelacqmonitor/acqmonitor_threads.h"
#include "source/firmware/HostFirmwareModules.h"

namespace {

constexpr QelStatus kWrongSize = 1074;
constexpr QelStatus kNullBuffer = 822;
constexpr QelStatus kUnknownCode = 70;

// The guard is taken alone. Its objects are never deleted (AcqKeptHandles.h).
// A handle this process holds is the client's that took it (this process
// for its own requests).
struct MonitorHandles {
  // Serialises this process's reads and writes of kept and clients; the shared records and owner
  // tags are not under it.
  std::mutex guard;
  // Per slot, this process's handle object; live[slot] null means the slot has no handle.
  AcqKeptHandles kept;
  // Per slot, the client whose request took the monitor handle; an empty identity after a release
  // or a free.
  std::array<plat::ProcessIdentity, kAcqDeviceRecordCount> clients{};
};

// Allocated once and never freed, so the table is still reachable from any thread during static
// destruction at exit.
MonitorHandles& Handles() {
  static auto* handles = new MonitorHandles;
  return *handles;
}

// Row-major index, for example board 2, device 3 gives 2 * kAcqSlotsPerBoard + 3; it checks no
// range, so it is only meaningful for board below kAcqMaxBoards and device below
// kAcqSlotsPerBoard.
std::uint32_t Slot(std::uint32_t board, std::uint32_t device) { return board * kAcqSlotsPerBoard + device; }

// The slot of this process's monitor handle at `self`; kAcqDeviceRecordCount
// when no slot has it.
std::uint32_t SlotOfHandleAt(std::uint64_t self) {
  MonitorHandles& h = Handles();
  std::lock_guard guard(h.guard);
  // Compares each live object's address with `self` without dereferencing `self`, so any 64-bit
  // value, including one read from a command input, can be looked up.
  for (std::uint32_t slot = 0; slot < kAcqDeviceRecordCount; ++slot)
    if (h.kept.live[slot] != nullptr && reinterpret_cast<std::uint64_t>(h.kept.live[slot].get()) == self) return slot;
  return kAcqDeviceRecordCount;
}

// The slot's handle, its server named at its first hand-out since the start.
QelHandle* HandOut(std::uint32_t slot, const QelHandle* local) {
  MonitorHandles& h = Handles();
  std::lock_guard guard(h.guard);
  QelHandle* handle = h.kept.live[slot].get();
  // The server is filled only while it is still 0, so the first hand-out with a local server names
  // it and later hand-outs keep that value.
  if (handle != nullptr && handle->server == 0 && local != nullptr) handle->server = local->server;
  return handle;
}

// The owner tags sit in the shared section, so every process sees them; the local guard does not
// cover them.
AcqOwnerTag& OwnerOf(std::uint32_t board, std::uint32_t device) {
  return AcqMonitorGetShared()->owners[Slot(board, device)];
}

// Copies the identity out under the guard, so the caller holds no reference into the table after
// unlocking.
plat::ProcessIdentity MonitorClientOf(std::uint32_t board, std::uint32_t device) {
  MonitorHandles& h = Handles();
  std::lock_guard guard(h.guard);
  return h.clients[Slot(board, device)];
}

void SetMonitorClient(std::uint32_t board, std::uint32_t device, const plat::ProcessIdentity& client) {
  MonitorHandles& h = Handles();
  std::lock_guard guard(h.guard);
  h.clients[Slot(board, device)] = client;
}

// Held by this process, and for the client whose request this thread serves.
bool OwnMonitor(std::uint32_t board, std::uint32_t device) {
  // The shared tag must name this process and the current request must reach the client recorded
  // at the take, so a handle one client took cannot be released or re-registered by another client
  // this process serves.
  return AcqOwnerTagIsThisProcess(OwnerOf(board, device)) && QelRequestReaches(MonitorClientOf(board, device));
}

template <typename T>
T Field(const void* input, std::uint32_t at) {
  // memcpy from a byte offset allows unaligned reads, for example Field<std::uint64_t>(input, 12)
  // reads bytes 12 to 19.
  T value{};
  std::memcpy(&value, static_cast<const std::uint8_t*>(input) + at, sizeof value);
  return value;
}

}  // namespace

// The records live inside the shared data block, so every process attached to it reads and writes
// the same records.
AcqMonitorShared* AcqMonitorGetShared() { return &QuilletGetSharedData()->acqMonitor; }

AcqMonitorRecord* AcqMonitorRecordOf(std::uint32_t board, std::uint32_t device) {
  // An out-of-range board or device gives null rather than an index past the array; device equal
  // to kAcqSlotsPerBoard is refused.
  if (board >= kAcqMaxBoards || device >= kAcqSlotsPerBoard) return nullptr;
  return &AcqMonitorGetShared()->records[Slot(board, device)];
}

// ---- Handles ------------------------------------------------------------------------------
QelStatus AcqMonitorInitHandles() {
  MonitorHandles& h = Handles();
  std::lock_guard guard(h.guard);
  // Every slot of every board is brought with its shared record's address, whether or not the
  // device exists; AcqMonitorGetHandle checks the device count later.
  for (std::uint32_t board = 0; board < kAcqMaxBoards; ++board)
    for (std::uint32_t device = 0; device < kAcqSlotsPerBoard; ++device)
      h.kept.Bring(Slot(board, device), reinterpret_cast<std::uint64_t>(AcqMonitorRecordOf(board, device)));
  return 0;
}

// A release that lost the API lock ends the walk: the other records are the
// lock holder's. The handle objects are this process's and go all the same.
QelStatus AcqMonitorFreeHandles() {
  QelStatus status = 0;
  // The walk stops at the first release answering kQelApiLockLost; any other release status is
  // overwritten by the next release and is not returned.
  for (std::uint32_t slot = 0; slot < kAcqDeviceRecordCount && status != kQelApiLockLost; ++slot) {
    const std::uint32_t board = slot / kAcqSlotsPerBoard, device = slot % kAcqSlotsPerBoard;
    // Slots held by other processes, or by this process for a client the current request does not
    // reach, are skipped and their shared records are left as they are.
    if (!OwnMonitor(board, device)) continue;
    if (QelHandle* handle = AcqMonitorHandleOf(board, device)) status = AcqMonitorReleaseHandle(handle);
  }
  MonitorHandles& h = Handles();
  std::lock_guard guard(h.guard);
  // Every slot is retired however the walk ended, and every client identity is emptied.
  for (std::uint32_t slot = 0; slot < kAcqDeviceRecordCount; ++slot) h.kept.Retire(slot);
  h.clients.fill(plat::ProcessIdentity{});
  // Only a lost lock is reported; every other outcome ends as 0.
  return status == kQelApiLockLost ? status : 0;
}

QelHandle* AcqMonitorHandleOf(std::uint32_t board, std::uint32_t device) {
  if (board >= kAcqMaxBoards || device >= kAcqSlotsPerBoard) return nullptr;
  // The pointer is used after the guard is dropped, which holds because the kept objects are never
  // deleted.
  std::lock_guard guard(Handles().guard);
  return Handles().kept.live[Slot(board, device)].get();
}

QelHandle* AcqMonitorHandleAt(std::uint64_t self) {
  // `self` becomes a pointer only after it matched a live slot's address, so a value that names no
  // handle is never cast and handed out.
  return SlotOfHandleAt(self) == kAcqDeviceRecordCount ? nullptr : reinterpret_cast<QelHandle*>(self);
}

// The slot comes from the table, not from the object: a handle the module's
// end took out names nothing.
QelStatus AcqMonitorFindHandle(const QelHandle* handle, std::uint32_t* board, std::uint32_t* device) {
  if (handle == nullptr) return kAcqMonitorNoHandle;
  const std::uint32_t slot = SlotOfHandleAt(reinterpret_cast<std::uint64_t>(handle));
  // On failure `board` and `device` are left untouched; they are written only when the handle was
  // found.
  if (slot == kAcqDeviceRecordCount) return kAcqMonitorNoHandle;
  *board = slot / kAcqSlotsPerBoard;
  *device = slot % kAcqSlotsPerBoard;
  return 0;
}

bool AcqMonitorIsHandle(const QelHandle* handle) {
  std::uint32_t board = 0, device = 0;
  return AcqMonitorFindHandle(handle, &board, &device) == 0;
}

AcqDeviceRecord* AcqMonitorGetAcqHandle(const QelHandle* handle) {
  std::uint32_t board = 0, device = 0;
  if (AcqMonitorFindHandle(handle, &board, &device) != 0) return nullptr;
  // The acquiring side's shadow record of the same board and device, not the monitor record.
  return AcqGetShadowRecord(board, device);
}

// ---- Ownership ----------------------------------------------------------------------------
namespace {

struct OwnerCheck {
  // The record has an owner whose tag is still live; the registration flags are then always false.
  bool live = false;
  // What the monitor that died had registered; its record no longer has it.
  bool acqRegistered = false;
  bool xferRegistered = false;
};

// The dead monitor's registrations go with it; the acquiring side stops pushing.
OwnerCheck ReleaseDeadOwner(std::uint32_t board, std::uint32_t device) {
  AcqMonitorRecord* record = AcqMonitorRecordOf(board, device);
  // No record, or no owner id: nothing is live and nothing needs telling.
  if (record == nullptr || record->ownerProcessId == 0) return {};
  // A live owner returns only live = true, so TellAcquirer sends nothing for it.
  if (AcqOwnerTagIsLive(OwnerOf(board, device))) return {true};
  LogPutLog(kQelLogNotice, __FILE__, __LINE__,
            "QELACQ: monitor handle released for abnormally terminated process (ProcessId = %d)",
            record->ownerProcessId);
  // The registration counts are read before the memset below wipes them.
  const OwnerCheck released{false, record->acqRegistrations != 0, record->xferRegistrations != 0};
  // Zeroes the first 84 bytes, from server through xferRegistrations, and leaves the user data and
  // its owner tag alone.
  std::memset(record, 0, offsetof(AcqMonitorRecord, userData));
  // With the tag and the id both cleared, the next check returns early at the ownerProcessId test.
  OwnerOf(board, device) = AcqOwnerTag{};
  return released;
}

// The acquiring process is told as the monitor's own unregistration would
// tell it (masks of 0), so that the events routed for the monitor alone go.
// The acquiring side that finds the death itself routes its own mask anew.
void TellAcquirer(std::uint32_t board, std::uint32_t device, const OwnerCheck& released) {
  const std::uint32_t none = 0;
  // Only the kinds that were registered are told; a dead monitor with only a transfer callback
  // leads to a single message 4 carrying mask 0.
  if (released.acqRegistered)
    AcqMonitorSendMessage(board, device, kAcqMonitorMsgAcqMask, &none, sizeof none, nullptr, 0);
  if (released.xferRegistered)
    AcqMonitorSendMessage(board, device, kAcqMonitorMsgXferMask, &none, sizeof none, nullptr, 0);
}

}  // namespace

// Checking has a side effect: a dead owner's record is wiped here, without the mask messages
// TellAcquirer would send.
bool AcqMonitorCheckOwner(std::uint32_t board, std::uint32_t device) { return ReleaseDeadOwner(board, device).live; }

QelStatus AcqMonitorGetHandle(std::uint32_t board, std::uint32_t device, QelHandle** out) {
  // A null `out` returns at once and nothing is written.
  if (out == nullptr) return kQelModuleAcquisition | 0x336;
  *out = nullptr;
  AcqMonitorRecord* record = AcqMonitorRecordOf(board, device);
  // The device must exist on the board now, not only fit the table.
  if (record == nullptr || device >= AcqGetDeviceCount(board)) return kAcqMonitorNoHandle;
  const OwnerCheck owner = ReleaseDeadOwner(board, device);
  // Any live owner, this process included, makes the take fail, so asking twice from the same
  // process gives kAcqMonitorHandleTaken.
  if (owner.live) return kAcqMonitorHandleTaken;
  // Runs before the new ownership is written, so the acquirer drops the dead monitor's masks
  // before a new registration can send its own.
  TellAcquirer(board, device, owner);
  const QelHandle* local = GetLocalServerHandle();
  QelHandle* handle = HandOut(Slot(board, device), local);
  if (handle == nullptr) return kAcqMonitorNoHandle;
  const AcqOwnerTag self = AcqOwnerTagOfThisProcess();
  // The id in the record is what the callbacks and ReleaseDeadOwner test against 0; the tag
  // decides whether the owner still runs.
  record->ownerProcessId = static_cast<std::uint32_t>(self.processId);
  OwnerOf(board, device) = self;
  // Recording the client lets OwnMonitor later accept releases and registrations only on that
  // client's behalf.
  const plat::ProcessIdentity client = QelRequestClient();
  SetMonitorClient(board, device, client);
  QelClientsNote(client);
  // The record gets an empty server handle when this process has no local server.
  record->server = local != nullptr ? *local : QelHandle{};
  *out = handle;
  return 0;
}

QelStatus AcqMonitorReleaseHandle(QelHandle* handle) {
  std::uint32_t board = 0, device = 0;
  if (const QelStatus status = AcqMonitorFindHandle(handle, &board, &device); status != 0) return status;
  if (!OwnMonitor(board, device)) return kAcqMonitorNoHandle;
  AcqMonitorRecord* record = AcqMonitorRecordOf(board, device);
  // An unregistration that lost the API lock leaves the record to the lock's holder.
  if (record->acqRegistrations != 0 && AcqMonitorRegisterAcqCallback(handle, 0, 0, 0) == kQelApiLockLost)
    return kQelApiLockLost;
  if (record->xferRegistrations != 0 && AcqMonitorRegisterXferCallback(handle, 0, 0, 0) == kQelApiLockLost)
    return kQelApiLockLost;
  // Other failures of the unregistrations do not stop the release; only a lost lock keeps
  // ownership in place.
  record->ownerProcessId = 0;
  OwnerOf(board, device) = AcqOwnerTag{};
  SetMonitorClient(board, device, plat::ProcessIdentity{});
  return 0;
}

bool AcqMonitorGiveBackClient(const plat::ProcessIdentity& client) {
  // Turns false on any failed release, but the loop still releases the remaining slots.
  bool whole = true;
  for (std::uint32_t slot = 0; slot < kAcqDeviceRecordCount; ++slot) {
    const std::uint32_t board = slot / kAcqSlotsPerBoard, device = slot % kAcqSlotsPerBoard;
    // Matches on the client recorded at the take rather than on the current request.
    if (!AcqOwnerTagIsThisProcess(OwnerOf(board, device)) || !QelSameProcess(MonitorClientOf(board, device), client)) continue;
    // The release is evaluated before `&& whole`, so it still runs after an earlier failure.
    if (QelHandle* handle = AcqMonitorHandleOf(board, device)) whole = AcqMonitorReleaseHandle(handle) == 0 && whole;
  }
  return whole;
}

// ---- Manager control ------------------------------------------------------------------------
QelStatus AcqMonitorCommand(std::uint32_t board, std::uint32_t code, const void* input, std::uint32_t inputSize,
                            void* output, std::uint32_t outputSize) {
  // Only the four consecutive monitor codes are served; any other is refused before the buffers
  // are looked at.
  if (code < kAcqMonitorGetHandleCode || code > kAcqMonitorXferCallbackCode) return kUnknownCode;
  // A null input is refused for every code, even though get-handle reads only 4 bytes of it.
  if (input == nullptr) return kNullBuffer;
  if (code == kAcqMonitorGetHandleCode) {
    // The device is the uint32 at offset 0 and the board comes from the argument; a larger input
    // is accepted.
    if (inputSize < 4) return kWrongSize;
    if (output == nullptr || outputSize < 8) return kNullBuffer;
    QelHandle* handle = nullptr;
    const QelStatus status = AcqMonitorGetHandle(board, Field<std::uint32_t>(input, 0), &handle);
    const auto address = reinterpret_cast<std::uint64_t>(handle);
    // The address is written whatever the status, so a failed take writes 0.
    std::memcpy(output, &address, sizeof address);
    return status;
  }
  if (code == kAcqMonitorReleaseHandleCode) {
    // The input is exactly the handle's 8-byte address.
    if (inputSize != 8) return kWrongSize;
    return AcqMonitorReleaseHandle(AcqMonitorHandleAt(Field<std::uint64_t>(input, 0)));
  }
  // Packed layout: the handle address at 0, the mask at 8, the callback at 12 and the context at
  // 20, so 8 + 4 + 8 + 8 = 28 bytes.
  if (inputSize != 28) return kWrongSize;
  // An address naming no handle gives null, which Register refuses through AcqMonitorFindHandle.
  QelHandle* handle = AcqMonitorHandleAt(Field<std::uint64_t>(input, 0));
  const std::uint32_t mask = Field<std::uint32_t>(input, 8);
  const std::uint64_t callback = Field<std::uint64_t>(input, 12), context = Field<std::uint64_t>(input, 20);
  // Only kAcqMonitorXferCallbackCode reaches the second branch, since the range check and the two
  // branches above leave no other code.
  return code == kAcqMonitorAcqCallbackCode ? AcqMonitorRegisterAcqCallback(handle, mask, callback, context)
                                            : AcqMonitorRegisterXferCallback(handle, mask, callback, context);
}

// ---- Registration -----------------------------------------------------------------------------
namespace {

// The fields of one kind of callback, by offset: the shared records are
// packed, and every other one starts off an 8-byte boundary, so they are read
// and written through byte copies rather than typed pointers.
struct Fields {
  std::uint32_t mask;
  std::uint32_t callback;
  std::uint32_t context;
  std::uint32_t registrations;
  std::uint32_t message;
  // Log format for a second registration; it takes the module label and the board.
  const char* already;
};

constexpr Fields kAcqFields{offsetof(AcqMonitorRecord, acqMask), offsetof(AcqMonitorRecord, acqCallback),
                            offsetof(AcqMonitorRecord, acqContext), offsetof(AcqMonitorRecord, acqRegistrations),
                            kAcqMonitorMsgAcqMask, "%s, Board %d, Monitor Acq callback is already registered"};
constexpr Fields kXferFields{offsetof(AcqMonitorRecord, xferMask), offsetof(AcqMonitorRecord, xferCallback),
                             offsetof(AcqMonitorRecord, xferContext), offsetof(AcqMonitorRecord, xferRegistrations),
                             kAcqMonitorMsgXferMask, "%s, Board %d, Monitor xfer callback is already registered"};

template <typename T>
void Put(AcqMonitorRecord* record, std::uint32_t at, T value) {
  // The width written is the deduced T, so callers spell out std::uint64_t where a 0 must clear an
  // 8-byte field.
  std::memcpy(reinterpret_cast<std::uint8_t*>(record) + at, &value, sizeof value);
}

// kAcqMonitorNoAcquirer (0x600071) has 0x71 as its low byte, so a mask message that finds no
// acquiring process still counts as success.
bool Accepted(QelStatus status) { return status == 0 || (status & 0xFF) == 0x71; }

QelStatus Register(const Fields& f, QelHandle* handle, std::uint32_t mask, std::uint64_t callback,
                   std::uint64_t context) {
  std::uint32_t board = 0, device = 0;
  if (const QelStatus status = AcqMonitorFindHandle(handle, &board, &device); status != 0) return status;
  if (!OwnMonitor(board, device)) return kAcqMonitorNoHandle;
  AcqMonitorRecord* record = AcqMonitorRecordOf(board, device);
  // Re-reads the count from the record each time it is called.
  const auto registrations = [&] { return Field<std::uint32_t>(record, f.registrations); };
  // Both a non-zero mask and a non-zero callback register; either one at zero unregisters, for
  // example mask 5 with callback 0.
  if (mask != 0 && callback != 0) {
    // One registration per kind and device; a second is logged and refused and the record stays
    // unchanged.
    if (registrations() != 0) {
      LogPutLog(kQelLogError, __FILE__, __LINE__, f.already, kAcqModuleLabel, board);
      return kAcqApiInUse;
    }
    // Resources are created before anything is written, so a failure here leaves the kind
    // unregistered.
    if (const QelStatus status = AcqMonitorCreateFifoResources(board, device); status != 0) return status;
    Put<std::uint32_t>(record, f.registrations, 1);
    Put(record, f.mask, mask);
    Put(record, f.callback, callback);
    Put(record, f.context, context);
    AcqMonitorRefreshEventThread(false);
    // The acquirer learns the mask only after the record and the event thread are ready; a failed
    // send is returned but the registration stays.
    const QelStatus sent = AcqMonitorSendMessage(board, device, f.message, &mask, sizeof mask, nullptr, 0);
    return Accepted(sent) ? 0 : sent;
  }
  // Unregistering when nothing is registered returns 0 and sends nothing.
  if (registrations() == 0) return 0;
  // The record is cleared before the message, so AcqMonitorGetAcqEventMask and
  // AcqMonitorGetXferEventMask read 0 even if the message fails.
  Put<std::uint32_t>(record, f.mask, 0);
  Put<std::uint64_t>(record, f.callback, 0);
  Put<std::uint64_t>(record, f.context, 0);
  Put<std::uint32_t>(record, f.registrations, 0);
  const std::uint32_t none = 0;
  const QelStatus sent = AcqMonitorSendMessage(board, device, f.message, &none, sizeof none, nullptr, 0);
  // A lost lock returns before the thread refresh and the FIFO free, with the record already
  // cleared.
  if (sent == kQelApiLockLost) return sent;
  if (const QelStatus refreshed = AcqMonitorRefreshEventThread(true); refreshed != 0) return refreshed;
  // The FIFO resources belong to the device, so they are freed only when neither kind is
  // registered.
  if (record->acqRegistrations == 0 && record->xferRegistrations == 0) AcqMonitorFreeFifoResourcesOf(board, device);
  return Accepted(sent) ? 0 : sent;
}

}  // namespace

QelStatus AcqMonitorRegisterAcqCallback(QelHandle* handle, std::uint32_t mask, std::uint64_t callback,
                                        std::uint64_t context) {
  return Register(kAcqFields, handle, mask, callback, context);
}

QelStatus AcqMonitorRegisterXferCallback(QelHandle* handle, std::uint32_t mask, std::uint64_t callback,
                                         std::uint64_t context) {
  return Register(kXferFields, handle, mask, callback, context);
}

QelStatus AcqMonitorClearFifo(QelHandle* handle, std::uint32_t which) {
  std::uint32_t board = 0, device = 0;
  if (const QelStatus status = AcqMonitorFindHandle(handle, &board, &device); status != 0) return status;
  // When QelRequestFromClient is false the owner check is skipped and any handle found in the
  // table may clear.
  if (QelRequestFromClient() && !OwnMonitor(board, device)) return kAcqMonitorNoHandle;
  // `which` is passed through unchecked to the acquiring process.
  return AcqMonitorSendMessage(board, device, kAcqMonitorMsgClearFifo, &which, sizeof which, nullptr, 0);
}

// ---- The acquiring side ---------------------------------------------------------------------------
std::uint32_t AcqMonitorGetAcqEventMask(std::uint32_t board, std::uint32_t device) {
  const AcqMonitorRecord* record = AcqMonitorRecordOf(board, device);
  // Checking the owner also wipes a dead monitor's record, which then yields mask 0; unlike the
  // transfer mask below, this also requires the device to exist.
  if (record == nullptr || device >= AcqGetDeviceCount(board) || !AcqMonitorCheckOwner(board, device)) return 0;
  return record->acqRegistrations != 0 ? record->acqMask : 0;
}

std::uint32_t AcqMonitorGetXferEventMask(std::uint32_t board, std::uint32_t device) {
  const AcqMonitorRecord* record = AcqMonitorRecordOf(board, device);
  if (record == nullptr || !AcqMonitorCheckOwner(board, device)) return 0;
  return record->xferRegistrations != 0 ? record->xferMask : 0;
}

void AcqMonitorAcqCallback(std::uint32_t board, std::uint32_t device, const AcqMonitorAcqEvent* event) {
  const AcqMonitorRecord* record = AcqMonitorRecordOf(board, device);
  // No owner id or no callback in the shared record means no monitor listens, so nothing is
  // pushed.
  if (record == nullptr || event == nullptr || record->ownerProcessId == 0 || record->acqCallback == 0) return;
  // Only bits in both words go; for example events 0b0110 with mask 0b0011 gives 0b0010.
  const std::uint32_t events = event->events & record->acqMask;
  if (events == 0 || !AcqMonitorFifoMapped(board, device)) return;
  // Kind 0, with the event count in words[0] and every other word zero.
  AcqMonitorEvent pushed{kAcqMonitorRecordSize, board, device, 0, events, {event->count, 0, 0, 0}, {}};
  // Logged only when the overflow count is exactly 1, which is the first lost record since the
  // last reset and not every later loss.
  if (!AcqMonitorFifoPut(board, device, pushed) && AcqMonitorFifoOverflows(board, device) == 1)
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: QELACQ: monitor acqCallback, fifo overflow brd=%d, acq=%d",
              kAcqModuleLabel, board, device);
}

void AcqMonitorXferCallback(std::uint32_t board, std::uint32_t device, const std::uint32_t* message) {
  const AcqMonitorRecord* record = AcqMonitorRecordOf(board, device);
  if (record == nullptr || message == nullptr || record->ownerProcessId == 0 || record->xferCallback == 0) return;
  // The transfer's record: its size, then the SDK event word, then the lost-data flags.
  const std::uint32_t events = message[1] & record->xferMask;
  // A record is pushed even with no masked events when the lost-data flags in message[2] are
  // non-zero.
  if ((events == 0 && message[2] == 0) || !AcqMonitorFifoMapped(board, device)) return;
  // Kind 1: the words carry message[1] to message[4], with the unmasked event word in words[0].
  AcqMonitorEvent pushed{kAcqMonitorRecordSize, board, device, 1, events, {message[1], message[2], message[3], message[4]}, {}};
  // The quads take 16 bytes from words 6 to 9, the end of the 40-byte, 10-word message; word 5 is
  // not copied.
  std::memcpy(pushed.quads, message + 6, 16);
  // A full transfer FIFO drops the record with no log here.
  AcqMonitorFifoPut(board, device, pushed);
}

void AcqMonitorSetUserDataOf(std::uint32_t board, std::uint32_t device, const void* data) {
  AcqMonitorRecord* record = AcqMonitorRecordOf(board, device);
  if (record == nullptr) return;
  // The user-data tag is kept apart from the monitor owner tag, so wiping a dead monitor does not
  // touch it.
  AcqOwnerTag& owner = AcqMonitorGetShared()->userDataOwners[Slot(board, device)];
  if (data == nullptr) {
    std::memset(record->userData, 0, sizeof record->userData);
    owner = AcqOwnerTag{};
    return;
  }
  // Copies exactly the 32 bytes of userData from `data`.
  std::memcpy(record->userData, data, sizeof record->userData);
  // Tagging the writer lets a reader tell when the process that wrote the data has ended.
  owner = AcqOwnerTagOfThisProcess();
}

QelStatus AcqMonitorGetUserData(std::uint32_t board, std::uint32_t device, void* out) {
  AcqMonitorRecord* record = AcqMonitorRecordOf(board, device);
  if (record == nullptr || out == nullptr) return kAcqInvalidHandle;
  std::uint64_t present = 0;
  // Bytes 12 to 19 of the user data are read through memcpy because they sit at record offset 96
  // inside a packed record.
  std::memcpy(&present, record->userData + 12, sizeof present);
  // If the data is absent or its writer has ended, the output is zeroed, so a caller never
  // receives stale bytes.
  if (present == 0 || !AcqOwnerTagIsLive(AcqMonitorGetShared()->userDataOwners[Slot(board, device)])) {
    std::memset(out, 0, sizeof record->userData);
    return kAcqInvalidHandle;
  }
  std::memcpy(out, record->userData, sizeof record->userData);
  return 0;
}
