// Devices: the module's start and end in an instance, the device count, open
// and close with the owner claim, reset and the release of a board's devices.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "firmware/win32/QuilletShared.h"
#include "qellib/QelLog.h"
#include "source/QelAPI/QelClassEventThread.h"
#include "source/QelAPI/QelRequestOrigin.h"
#include "source/QelPixP/PixPro.h"
#include "source/QelPixP/PixProEvents.h"
#include "source/firmware/HostFirmwareModules.h"

namespace {

// Returned by PixProOpen when the caller gives no place for the handle; unlike the failures after
// it, it is not reported.
constexpr QelStatus kNullHandleOut = 0x5800236;
// Device count InitBoard assumes when the table has no getDeviceCount; a getDeviceCount that fails
// gives 0 devices instead.
constexpr std::uint32_t kEmptySlotDevices = 2;
// PixProReset copies this many bytes from description word 1 onward (26 four-byte words), so word
// 0, the device index, is kept.
constexpr std::size_t kDescriptionWords = 104;  // bytes 4-107: words 1-26

// Set by each PixProInit from the shared lastStamp, so every init across processes gets the next
// value; PixProOpen writes it into the slot it opens.
std::uint32_t g_stamp = 0;  // this instance's stamp

// Recursive, so a thread that already holds PixProGuard can take it again; it is heap-allocated
// and never destroyed.
std::recursive_mutex& Guard() {
  static auto* guard = new std::recursive_mutex;
  return *guard;
}

// Set by PixProInit and cleared by PixProFree; most entry points return kPixProNoTable or do
// nothing while it is null.
const PixProFunctionTable*& Table() {
  static const PixProFunctionTable* table = nullptr;
  return table;
}

// No bounds check here: every caller validates board and device first.
PixProDeviceSlot& Slot(std::uint32_t board, std::uint32_t device) {
  return PixProSharedBlock()->boards[board].devices[device];
}

// Per-device owner word in the shared section; storing 0 gives the device back, as Open's failures
// and Close do.
QelOwnerWord& Claim(std::uint32_t board, std::uint32_t device) { return PixProSharedBlock()->claims[board][device]; }

bool ClaimIsMine(std::uint32_t board, std::uint32_t device) {
  return Claim(board, device).load() == QelOwnerOfThisProcess();
}

// Only the owner fields are cleared; the description from the board's defaults stays for the next
// open.
void ClearOwner(PixProDeviceSlot& slot) {
  slot.referenceCount = 0;
  slot.stamp = 0;
  slot.ownerHandle = 0;
  slot.ownerProcessId = 0;
}

// The device for this process: false while a living process holds it; a
// dead owner's device is taken over with its line, its owner and callback cleared.
bool Take(std::uint32_t board, std::uint32_t device) {
  // Receives the dead owner's process id, used only in the notice below.
  std::int32_t dead = 0;
  const QelClaim claim = QelOwnerClaim(Claim(board, device), &dead);
  if (claim == QelClaim::kHeld) return false;
  if (claim == QelClaim::kTakenFromDead) {
    LogPutLog(kQelLogNotice, __FILE__, __LINE__,
              "QELPIXP: PixPro handle released for abnormally terminated process (ProcessId = %d)",
              static_cast<int>(dead));
    // Without these two steps the new owner would inherit the dead process's reference count and
    // its callback record.
    ClearOwner(Slot(board, device));
    PixProDropCallback(board, device);
  }
  return true;
}

// Logs a nonzero status at the caller's line and passes it through, so a failure can be reported
// and returned in one expression.
QelStatus Reported(QelStatus status, int line) {
  if (status != 0) ManReportStatus(status, __FILE__, line);
  return status;
}

// The record is removed from the registry before it is freed, so a later lookup by handle finds
// nothing rather than freed memory.
void Destroy(PixProObject* object) {
  HandleRegistryRemove(kQelTagPixelProcessor, object);
  delete object->handle;
  delete object;
}

// Needs Table() set. Runs only for the first process, so later processes keep the shared state.
// Example: no getDeviceCount gives 2 devices, clamped to kPixProMaxDevices.
void InitBoard(std::uint32_t board) {
  const PixProFunctionTable& table = *Table();
  PixProBoardRecord& record = PixProSharedBlock()->boards[board];
  record = {};
  PixProSharedBlock()->claims[board][0] = PixProSharedBlock()->claims[board][1] = 0;
  std::uint32_t count = kEmptySlotDevices;
  if (table.getDeviceCount != nullptr && table.getDeviceCount(board, &count) != 0) count = 0;
  record.deviceCount = std::min(count, kPixProMaxDevices);
  for (std::uint32_t device = 0; device < record.deviceCount; ++device) {
    // These defaults become the description that PixProReset copies into every object opened on
    // the device.
    if (table.getDefaults != nullptr) table.getDefaults(board, device, &record.devices[device].description);
    ClearOwner(record.devices[device]);
    if (table.reset != nullptr) table.reset(board, device);
  }
}

}  // namespace

PixProGuard::PixProGuard() { Guard().lock(); }
PixProGuard::~PixProGuard() { Guard().unlock(); }

PixProShared* PixProSharedBlock() { return &QuilletGetSharedData()->pixpro; }

PixProObject* PixProObjectOf(const QelHandle* handle) {
  return static_cast<PixProObject*>(HandleRecordOf(handle, kQelTagPixelProcessor));
}

// A missing table returns before the process counter moves, so a failed init leaves no count for
// PixProFree to undo.
QelStatus PixProInit(std::uint32_t boardCount) {
  PixProGuard held;
  Table() = GetPixProFunctions();
  if (Table() == nullptr) return kPixProNoTable;
  PixProShared& shared = *PixProSharedBlock();
  // atomic_ref because the counter lives in memory shared by processes; fetch_add returns the old
  // value, so 0 becomes 1 and marks the first process.
  const std::int32_t processes = std::atomic_ref<std::int32_t>(shared.processCounter).fetch_add(1) + 1;
  g_stamp = std::atomic_ref<std::uint32_t>(shared.lastStamp).fetch_add(1) + 1;
  // Boards above kPixProBoards are ignored; with boardCount 0 nothing is initialized and every
  // device count stays as found.
  if (processes == 1)
    for (std::uint32_t board = 0; board < std::min(boardCount, kPixProBoards); ++board) InitBoard(board);
  return 0;
}

// Runs at the instance's close, which holds the API lock: it is given back
// first, as a command's handler gives it back, since a device's close may end
// the event thread, which drains under it.
QelStatus PixProFree() {
  const QelApiLockGivenBack unlocked;
  PixProGuard held;
  // Never initialized or already freed: the process counter is left alone.
  if (Table() == nullptr) return 0;
  PixProShared& shared = *PixProSharedBlock();
  const std::int32_t processes = std::atomic_ref<std::int32_t>(shared.processCounter).fetch_sub(1) - 1;
  QelStatus status = 0;
  // Stops at the first failing board; the later boards stay open and the shared state is not
  // wiped.
  for (std::uint32_t board = 0; board < kPixProBoards && status == 0; ++board)
    status = PixProReleaseBoardHandles(board, nullptr);
  // Only the last process (count now 0 or below) wipes the records, claims and callback records of
  // every board.
  if (status == 0 && processes <= 0)
    for (std::uint32_t board = 0; board < kPixProBoards; ++board) {
      shared.boards[board] = {};
      shared.claims[board][0] = shared.claims[board][1] = 0;
      shared.callbacks[board][0] = shared.callbacks[board][1] = {};
    }
  // Cleared even on failure, so a second PixProFree returns 0 at once.
  Table() = nullptr;
  return PixProTagged(status);
}

// Needs no table: it reads the shared count, which stays 0 for a board InitBoard never set.
QelStatus PixProGetCount(std::uint32_t board, std::uint32_t* count) {
  if (board >= kPixProBoards) return kPixProOutOfRange;
  if (count == nullptr) return kPixProNullOutput;
  *count = PixProSharedBlock()->boards[board].deviceCount;
  return 0;
}

QelStatus PixProOpen(std::uint32_t board, std::uint32_t device, QelHandle** handle) {
  if (Table() == nullptr) return kPixProNoTable;
  if (board >= kPixProBoards || device >= kPixProMaxDevices ||
      device >= PixProSharedBlock()->boards[board].deviceCount)
    return kPixProOutOfRange;
  if (handle == nullptr) return kNullHandleOut;
  // Take claims the owner word; from here each failure path stores 0 to give the claim back.
  if (!Take(board, device)) return kPixProInUse;
  auto* object = new (std::nothrow) PixProObject{};
  // The handle is allocated only if the object was, and the returned status tells which allocation
  // failed.
  auto* made = object != nullptr ? new (std::nothrow) QelHandle{} : nullptr;
  if (made == nullptr) {
    delete object;
    Claim(board, device).store(0);
    return Reported(object == nullptr ? kPixProNoMemory : kPixProNoHandleMemory, __LINE__);
  }
  // Word 0 carries the device index that Reset, Close and the parameter calls read back.
  object->record.words[0] = device;
  object->board = board;
  object->handle = made;
  made->server = GetLocalServerHandle() != nullptr ? GetLocalServerHandle()->server : 0;
  // record and self hold raw addresses; PixProReleaseBoardHandles turns the slot's ownerHandle
  // back into this QelHandle.
  made->record = reinterpret_cast<std::uint64_t>(object);
  made->tag = kQelTagPixelProcessor;
  made->self = reinterpret_cast<std::uint64_t>(made);
  // Registered before PixProReset, which finds the object through the handle.
  HandleRegistryAdd(kQelTagPixelProcessor, object);
  PixProDeviceSlot& slot = Slot(board, device);
  slot.ownerHandle = made->self;
  slot.ownerProcessId = static_cast<std::uint32_t>(QelOwnerProcessId(QelOwnerOfThisProcess()));
  // A failed reset undoes every step above in reverse, so no half-opened device stays claimed.
  if (const QelStatus status = PixProReset(made); status != 0) {
    ClearOwner(slot);
    Destroy(object);
    Claim(board, device).store(0);
    return status;
  }
  // Counted and stamped only once the open has succeeded.
  ++slot.referenceCount;
  slot.stamp = g_stamp;
  *handle = made;
  return 0;
}

// Brings the object back to the slot's description (words 1-26 and the parameter block), then
// resets the board; with no reset function the result is 0.
QelStatus PixProReset(const QelHandle* handle) {
  PixProObject* object = PixProObjectOf(handle);
  if (object == nullptr) return Reported(kPixProBadHandle, __LINE__);
  const std::uint32_t device = object->record.words[0];
  const PixProRecord& description = Slot(object->board, device).description;
  std::memcpy(&object->record.words[1], &description.words[1], kDescriptionWords);
  object->record.block = description.block;
  const PixProFunctionTable* table = Table();
  return PixProTagged(table != nullptr && table->reset != nullptr ? table->reset(object->board, device) : 0);
}

QelStatus PixProClose(const QelHandle* handle) {
  PixProObject* object = PixProObjectOf(handle);
  if (object == nullptr) return Reported(kPixProBadHandle, __LINE__);
  const std::uint32_t board = object->board, device = object->record.words[0];
  PixProDeviceSlot& slot = Slot(board, device);
  // A slot that is not open answers kPixProNoReference before the release function is called.
  if (slot.referenceCount == 0) return kPixProNoReference;
  // A failed release is logged but does not stop the close.
  if (Table() != nullptr && Table()->release != nullptr) Reported(PixProTagged(Table()->release(board, device)), __LINE__);
  // Each close calls release, but only the close that brings the count to 0 frees the object.
  if (--slot.referenceCount != 0) return 0;
  ClearOwner(slot);
  PixProDropCallback(board, device);
  delete[] reinterpret_cast<std::uint8_t*>(object->record.block.descriptorCopy);
  Destroy(object);
  // The claim goes last, so another process cannot take the device while its object is still being
  // torn down.
  Claim(board, device).store(0);
  return 0;
}

bool PixProGiveBackClient(const plat::ProcessIdentity& client) {
  const PixProGuard held;
  if (Table() == nullptr) return true;
  bool whole = true;
  for (const void* record : HandleRegistryRecordsOf(kQelTagPixelProcessor, client))
    whole = PixProClose(static_cast<const PixProObject*>(record)->handle) == 0 && whole;
  return whole;
}

// Closes only devices this process has claimed; with a client, only those whose record the
// registry gives to that client. Returns the first failing close.
QelStatus PixProReleaseBoardHandles(std::uint32_t board, const plat::ProcessIdentity* client) {
  if (board >= kPixProBoards) return kPixProOutOfRange;
  for (std::uint32_t device = 0; device < kPixProMaxDevices; ++device) {
    if (!ClaimIsMine(board, device)) continue;
    const auto* handle = reinterpret_cast<const QelHandle*>(Slot(board, device).ownerHandle);
    plat::ProcessIdentity owner{};
    if (client != nullptr &&
        (!HandleRegistryOwner(kQelTagPixelProcessor, reinterpret_cast<const void*>(handle->record), &owner) ||
         !QelSameProcess(owner, *client)))
      continue;
    if (const QelStatus status = PixProClose(handle); status != 0) return status;
  }
  return 0;
}
