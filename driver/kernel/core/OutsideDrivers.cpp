/*
 * Binds to the outside log and memory drivers and calls the memory driver's services. Each link is
 * opened by device name and asked once, by an internal control request, for its interface or
 * function table. The table is kept in a global whose bound flag is set only after the table is
 * stored and is cleared before the reference is dropped. Every memory service looks its entry up
 * through that flag, so an unbound link or an empty entry makes the call do nothing or return
 * null, 0 or false.
 */
#include "driver/kernel/core/OutsideDrivers.h"

#include <cstring>

#include "driver/kernel/core/StavroGlobals.h"
#include "driver/kernel/core/StavroLog.h"
#include "platform/kernel/io/irp.h"
#include "platform/kernel/io/kstring.h"

using namespace plat::kernel;

StavroMemoryLink g_StavroMemory{};

namespace {

constexpr std::uint64_t k4GB = 0x100000000ull;

// Opens a named device and asks it, by a synchronous internal request, for the
// interface it hands to other drivers.
bool QueryOutsideDriver(const wchar_t* deviceName, std::uint32_t code, void* answer, std::uint32_t size,
                        FileObject** file, DeviceObject** device) {
  KernelString name{};
  init_kernel_string(&name, deviceName);
  // On success this holds a file reference. Any later failure here drops it, and otherwise the
  // link keeps it until disconnect.
  if (!plat::nt_success(get_device_object_pointer(&name, kFileAllAccess, file, device))) return false;
  KernelEvent event{};
  initialize_event(&event, EventType::kNotification, false);
  IoStatusBlock ioStatus{};
  Irp* irp = build_device_io_control_request(code, *device, nullptr, 0, answer, size, true, &event, &ioStatus);
  // The answer counts only when the lower driver filled at least size bytes, so a shorter
  // interface is never taken.
  if (irp != nullptr && plat::nt_success(send_and_wait(*device, irp, &event, &ioStatus)) &&
      ioStatus.information >= size) {
    return true;
  }
  dereference_object(*file);
  *file = nullptr;
  *device = nullptr;
  return false;
}

template <typename Fn>
Fn Entry(int index) {
  // Gives null while the memory link is unbound, whatever the stored table still holds.
  if (!g_StavroMemory.bound.load()) return nullptr;
  return reinterpret_cast<Fn>(g_StavroMemory.table.entry[index]);
}

}  // namespace

bool QelLogConnect() {
  QelLogInterface face{};
  if (!QueryOutsideDriver(kQelLogDeviceName, kQelLogGetInterface, &face, sizeof face, &g_StavroLog.file,
                          &g_StavroLog.device)) {
    return false;
  }
  // The interface is stored before bound is set, so a logger that sees bound also sees the
  // interface.
  g_StavroLog.face = face;
  g_StavroLog.bound = true;
  return true;
}

std::uint8_t QelMemConnect() {
  QelMemFunctionTable table{};
  if (!QueryOutsideDriver(kQelMemDeviceName, kQelMemGetFunctionTable, &table, sizeof table,
                          &g_StavroMemory.file, &g_StavroMemory.device)) {
    return 0;
  }
  g_StavroMemory.table = table;
  g_StavroMemory.bound = true;
  return 1;
}

void QelLogDisconnect() {
  // The exchange lets only the first caller drop the reference. A second call, or one on a link
  // that was never bound, returns at once.
  if (!g_StavroLog.bound.exchange(false)) return;
  dereference_object(g_StavroLog.file);
  g_StavroLog.file = nullptr;
  g_StavroLog.device = nullptr;
}

void QelMemDisconnect() {
  if (!g_StavroMemory.bound.exchange(false)) return;
  dereference_object(g_StavroMemory.file);
  g_StavroMemory.file = nullptr;
  g_StavroMemory.device = nullptr;
}

std::uint64_t QelMemScatterGatherLockEx(void* context, QelMemLockRecord* record, std::uint64_t argument1,
                                        std::uint64_t argument2) {
  if (record == nullptr) return 0;
  // The old size member must be zero on entry; the size is given in buffer_size alone.
  if (record->nbBytesMax4G != 0) {
    STAVRO_LOG(kLogError, "%s: QelMemScatterGatherLockEx => Obsolete member nbBytesMax4G != 0");
    return 0;
  }
  if (auto lockEx = Entry<QelMemLockExFn>(kQelMemLockEx)) return lockEx(context, record, argument1, argument2);
  auto lock = Entry<QelMemLockFn>(kQelMemLock);
  if (lock == nullptr) return 0;
  // The old entry takes a 32-bit size: 0xFFFFFFFF bytes still pass, while 0x100000000 is refused.
  if (record->buffer_size >= k4GB) {
    STAVRO_LOG(kLogError, "%s: QelMemScatterGatherLockEx not available and Buffer Size >= 4 GB");
    return 0;
  }
  // The old form knows only the first 44 bytes and takes the size in nbBytesMax4G.
  QelMemLockRecord copy{};
  std::memcpy(&copy, record, kQelMemOldLockRecordSize);
  copy.nbBytesMax4G = static_cast<std::uint32_t>(record->buffer_size);
  std::uint64_t result = lock(context, 0, &copy);
  // Only the low 32 bits of the result decide success. The first kQelMemOldLockRecordSize bytes
  // then go back to the caller, and the size member is cleared again.
  if (static_cast<std::uint32_t>(result) != 0) {
    std::memcpy(record, &copy, kQelMemOldLockRecordSize);
    record->nbBytesMax4G = 0;
  }
  return result;
}

plat::NtStatus QelMemScatterGatherUnlockEx(QelMemLockRecord* record) {
  if (record == nullptr) return 0;
  if (auto unlockEx = Entry<QelMemUnlockFn>(kQelMemUnlockEx)) return unlockEx(record);
  auto unlock = Entry<QelMemUnlockFn>(kQelMemUnlock);
  if (unlock == nullptr) return 0;
  if (record->buffer_size >= k4GB) {
    STAVRO_LOG(kLogError, "%s: QelMemScatterGatherUnlockEx not available and Buffer Size >= 4 GB");
    return 0;
  }
  QelMemLockRecord copy{};
  std::memcpy(&copy, record, kQelMemOldLockRecordSize);
  copy.nbBytesMax4G = static_cast<std::uint32_t>(record->buffer_size);
  plat::NtStatus status = unlock(&copy);
  // Unlike the lock, the record is copied back whatever the status.
  std::memcpy(record, &copy, kQelMemOldLockRecordSize);
  record->nbBytesMax4G = 0;
  return status;
}

void* QelMemAllocPages(std::uint32_t size) {
  auto allocate = Entry<QelMemAllocateZeroedPagesFn>(kQelMemAllocateZeroedPages);
  if (allocate == nullptr || size == 0) return nullptr;
  void* block = allocate(size);
  // The block is zeroed here after allocation, whatever the entry itself did.
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

void QelMemFreePages(void* address) {
  auto release = Entry<QelMemFreeZeroedPagesFn>(kQelMemFreeZeroedPages);
  if (release != nullptr && address != nullptr) release(address);
}

bool QelMemAllocate(int entry, std::uint32_t size, std::uint64_t* physical, void** systemAddress) {
  auto allocate = Entry<QelMemAllocateFn>(entry);
  if (allocate == nullptr) return false;
  // Asks for 4096-byte alignment. Success needs both a nonzero answer and a system address.
  return allocate(size, 4096, 0, physical, systemAddress) != 0 && *systemAddress != nullptr;
}

void QelMemFree(void* systemAddress) {
  if (auto release = Entry<QelMemFreeFn>(kQelMemFree)) release(systemAddress);
}

std::uint64_t QelMemPhysicalAddress(const void* systemAddress) {
  auto physical = Entry<QelMemPhysicalAddressFn>(kQelMemPhysicalAddress);
  return physical == nullptr ? 0 : physical(systemAddress);
}

bool QelMemHasEntry(int entry) { return Entry<void*>(entry) != nullptr; }
