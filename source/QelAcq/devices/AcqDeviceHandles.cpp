/*
 * Keeps one heap handle object per (board, slot) in a process-wide table guarded by a single
 * mutex, and resolves caller handles to shared device records. AcqAllocHandle points a slot's
 * object at that slot's shared record, and AcqFreeHandle retires it. AcqGetDeviceRecord then
 * accepts a handle only while some live object carries the same record address, so a handle whose
 * slot was freed stops resolving. AcqGetContext and the device operations build on that lookup.
 * Each function holds the mutex only for its own table access.
 */
#include "source/QelAcq/devices/AcqDeviceHandles.h"

#include <mutex>

#include "source/QelAcq/devices/AcqDetect.h"
#include "source/QelAcq/devices/AcqKeptHandles.h"

namespace {

// The table and its mutex outlive static teardown: a board event thread may
// still look a handle up while the process ends. Its objects are never
// deleted (AcqKeptHandles.h).
struct HandleTable {
  std::mutex mutex;
  AcqKeptHandles handles;
};

HandleTable& Table() {
  // A function-local static is initialised once even under concurrent first calls, so all threads
  // share one table.
  static auto* table = new HandleTable;
  return *table;
}

// The slot's place in the table, kAcqDeviceRecordCount when out of range.
std::uint32_t Slot(std::uint32_t board, std::uint32_t slot) {
  // Slots are laid out board-major: board b, slot s sits at b * kAcqSlotsPerBoard + s.
  if (board >= kAcqMaxBoards || slot >= kAcqSlotsPerBoard) return kAcqDeviceRecordCount;
  return board * kAcqSlotsPerBoard + slot;
}

}  // namespace

QelHandle* AcqGetHandle(std::uint32_t board, std::uint32_t slot) {
  const std::uint32_t at = Slot(board, slot);
  if (at == kAcqDeviceRecordCount) return nullptr;
  std::lock_guard<std::mutex> lock(Table().mutex);
  // The pointer outlives the lock. It stays valid because retired objects are kept, not deleted.
  return Table().handles.live[at].get();
}

QelHandle* AcqAllocHandle(std::uint32_t board, std::uint32_t slot) {
  const std::uint32_t at = Slot(board, slot);
  if (at == kAcqDeviceRecordCount) return nullptr;
  // The shared record's address is fetched before the lock is taken and is stored in the handle as
  // a 64-bit integer.
  const auto record = reinterpret_cast<std::uint64_t>(AcqSharedRecord(AcqGetSharedTables(), board, slot));
  std::lock_guard<std::mutex> lock(Table().mutex);
  return Table().handles.Bring(at, record);
}

void AcqFreeHandle(std::uint32_t board, std::uint32_t slot) {
  const std::uint32_t at = Slot(board, slot);
  if (at == kAcqDeviceRecordCount) return;
  std::lock_guard<std::mutex> lock(Table().mutex);
  Table().handles.Retire(at);
}

bool AcqIsDeviceTag(std::uint32_t tag) {
  return tag == kQelTagAcqDevice || tag == kQelTagAcqSourceB || tag == kQelTagSecondaryAcq;
}

QelStatus AcqGetDeviceRecord(const QelHandle* handle, AcqDeviceRecord** record) {
  if (handle == nullptr) return kAcqNoSuchDevice;
  std::lock_guard<std::mutex> lock(Table().mutex);
  // A linear scan over live objects that matches on the record address, not the handle's own
  // address. A zero record field never matches, so a zeroed handle resolves to nothing.
  for (const std::unique_ptr<QelHandle>& own : Table().handles.live)
    if (own != nullptr && own->record != 0 && own->record == handle->record) {
      if (record != nullptr) *record = reinterpret_cast<AcqDeviceRecord*>(own->record);
      return 0;
    }
  return kAcqNoSuchDevice;
}

QelStatus AcqGetContext(const QelHandle* handle, AcqValidationContext* context) {
  if (context == nullptr) return 54;
  AcqDeviceRecord* record = nullptr;
  const QelStatus status = AcqGetDeviceRecord(handle, &record);
  // On failure the module part is ORed into the lookup status and *context is left unchanged.
  if (status != 0) return status | kQelModuleAcquisition;
  *context = AcqRecordContext(record);
  return 0;
}

std::uint32_t AcqGetDeviceCount(std::uint32_t board) {
  // An out-of-range board, or one this process failed to detect, reports no devices, so callers
  // that loop over the count do nothing.
  if (board >= kAcqMaxBoards || AcqDetectFailed(board)) return 0;
  return AcqGetSharedTables()->deviceCount[board];
}
