/*
 * Wraps the memory library's contiguous buffers, scatter-gather locks, mappings, port I/O and
 * physical page blocks. Each library failure becomes a layer status, and most buffer and I/O
 * failures also write a log line. Null or out-of-range arguments are refused with their argument
 * number before the library is called. Output pointers are cleared or nulled where a failed call
 * must not leave a stale value.
 */
#include "firmware/win32/QelMemBinding.h"
#include "platform/win/machine/system_info.h"
#include "source/QelHost/QelHostInternal.h"

namespace {

// Port I/O goes only by 1, 2 or 4 bytes. Any other width is refused as argument 2 before the port
// is touched.
bool ValidWidth(std::uint32_t width) { return width == 1 || width == 2 || width == 4; }

}  // namespace

QelStatus HOSTALLOCCONTIGBUFFER(std::uint32_t size, std::uint64_t* physical, void** address) {
  if (physical == nullptr) return HostNullArgument(2);
  if (address == nullptr) return HostNullArgument(3);
  std::uint64_t user = 0;
  // On failure only the address is nulled; the physical address is left as the library left it.
  if (!QelMemAllocBuffer(size, &user, physical)) {
    HOST_LOG(kQelLogWarning, "QELHOST: HOSTALLOCCONTIGBUFFER => No contiguous memory (%d)", size);
    *address = nullptr;
    return kHostNoMemory;
  }
  *address = reinterpret_cast<void*>(user);
  return QEL_OK;
}

QelStatus HOSTALLOCCONTIGBUFFEREX(std::uint32_t size, std::uint32_t lowest, std::uint32_t highest,
                                  std::uint64_t* physical, void** address) {
  if (physical == nullptr) return HostNullArgument(4);
  if (address == nullptr) return HostNullArgument(5);
  qelmem::QelMemContigBuffer buffer{};
  if (!QelMemAllocBufferEx(size, lowest, highest, 0, &buffer)) {
    HOST_LOG(kQelLogWarning, "QELHOST: HOSTALLOCCONTIGBUFFEREX => No contiguous memory(%d 0x%x 0x%x)", size, lowest,
             highest);
    *address = nullptr;
    return kHostNoMemory;
  }
  *physical = buffer.physical_address;
  *address = reinterpret_cast<void*>(buffer.user_address);
  return QEL_OK;
}

QelStatus HOSTFREECONTIGBUFFER(void* address) {
  if (address == nullptr) return HostNullArgument(1);
  // A buffer the library does not know is refused as an invalid first argument, not as a memory
  // failure.
  if (!QelMemFreeBuffer(address)) {
    HOST_LOG(kQelLogError, "QELHOST: HOSTFREECONTIGBUFFER => Invalid argument (0x%x)",
             static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(address)));
    return HostInvalidArgument(1);
  }
  return QEL_OK;
}

QelStatus HOSTLOCKSGBUFFER(std::uint64_t buffer, void* address, std::uint32_t size, qelmem::QelMemSgList** list) {
  if (list == nullptr) return HostNullArgument(4);
  *list = nullptr;
  // The list is nulled first and checked afterwards. A call the library reports as done but
  // without a list still fails, and every failure leaves the caller a null list.
  if (!QelMemLockSGBuffer(buffer, address, size, 0, 0, list) || *list == nullptr) {
    HOST_LOG(kQelLogWarning, "QELHOST: HOSTLOCKSGBUFFER => No scatter gather memory (%d 0x%x %d)",
             static_cast<int>(buffer), static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(address)), size);
    *list = nullptr;
    return kHostNoMemory;
  }
  return QEL_OK;
}

QelStatus HOSTUNLOCKSGBUFFER(qelmem::QelMemSgList* list) {
  if (list == nullptr) return HostNullArgument(1);
  return QelMemUnlockSGBuffer(list) ? QEL_OK : HostInvalidArgument(1);
}

// Answers 0 whatever the library did.
QelStatus HOSTUNLOCKALLSGBUFFER() {
  QelMemUnlockAllSGBuffer();
  return QEL_OK;
}

// A mapping the library cannot make comes back null and answers no memory; the null stays in
// *address.
QelStatus HOSTMAPBUFFER(std::uint64_t physical, std::uint64_t size, void** address) {
  if (address == nullptr) return HostNullArgument(3);
  *address = QelMemMapBuffer(physical, size);
  if (*address == nullptr) {
    HOST_LOG(kQelLogWarning, "QELHOST: HOSTMAPBUFFER => Unable to map physical memory (0x%x %d)",
             static_cast<unsigned>(physical), static_cast<int>(size));
    return kHostNoMemory;
  }
  return QEL_OK;
}

QelStatus HOSTMAPBUFFEREX(std::uint64_t physical, std::uint64_t size, std::uint64_t flags, void** address) {
  if (address == nullptr) return HostNullArgument(3);
  *address = QelMemMapBufferEx(physical, size, flags);
  if (*address == nullptr) {
    HOST_LOG(kQelLogWarning, "QELHOST: HOSTMAPBUFFEREX => Unable to map physical memory (0x%x %d 0x%x)",
             static_cast<unsigned>(physical), static_cast<int>(size), static_cast<unsigned>(flags));
    return kHostNoMemory;
  }
  return QEL_OK;
}

QelStatus HOSTUNMAPBUFFER(void* address) {
  if (address == nullptr) return HostNullArgument(1);
  if (!QelMemUnmapBuffer(address)) {
    HOST_LOG(kQelLogError, "QELHOST: HOSTUNMAPBUFFER => Unable to unmap virtual memory (0x%x)",
             static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(address)));
    return HostInvalidArgument(1);
  }
  return QEL_OK;
}

QelStatus HOSTVIRTUALTOPHYS(const void* address, std::uint64_t* physical) {
  if (physical == nullptr) return HostNullArgument(1);
  *physical = QelMemLinearToPhys(address);
  // Memory the library does not know has no physical address.
  return *physical != 0 ? QEL_OK : HostInvalidArgument(1);
}

QelStatus HOSTREADIO(std::uint32_t port, std::uint32_t width, std::uint32_t* value) {
  if (value == nullptr) return HostNullArgument(3);
  if (!ValidWidth(width)) return HostInvalidArgument(2);
  // On failure the log shows *value as the library left it.
  if (!QelMemReadIo(port, width, value)) {
    HOST_LOG(kQelLogError, "QELHOST: HOSTREADIO => Hardware error (%p %d 0x%x)",
             reinterpret_cast<void*>(static_cast<std::uintptr_t>(port)), width, *value);
    return kHostHardwareError;
  }
  return QEL_OK;
}

QelStatus HOSTWRITEIO(std::uint32_t port, std::uint32_t width, std::uint32_t value) {
  if (!ValidWidth(width)) return HostInvalidArgument(2);
  if (!QelMemWriteIo(port, width, value)) {
    HOST_LOG(kQelLogError, "QELHOST: HOSTWRITEIO => Hardware error (%p %d %d)",
             reinterpret_cast<void*>(static_cast<std::uintptr_t>(port)), width, value);
    return kHostHardwareError;
  }
  return QEL_OK;
}

QelStatus HOSTALLOCPHYSMEMORY(std::uint64_t lowest, std::uint64_t highest, std::uint64_t flags,
                              std::uint64_t* count, std::uint64_t* pages, qelmem::QelMemPhysHandle* memory) {
  // Null outputs here answer invalid argument rather than null argument, unlike the buffer calls.
  if (count == nullptr) return HostInvalidArgument(4);
  if (pages == nullptr) return HostInvalidArgument(5);
  if (memory == nullptr) return HostInvalidArgument(6);
  *memory = 0;
  // The handle is zeroed before the version check, so every failure below leaves 0 in it. Systems
  // with a major version below 5 are refused.
  if (plat::os_version().major < 5) return kHostNotSupported;
  std::uint64_t granted = 0;
  if (!QelMemAllocPhysMemory(*count, lowest, highest, flags, &granted, memory) || *memory == 0) {
    *memory = 0;
    return kHostNoMemory;
  }
  // pages has room for only *count entries, so a larger grant is freed instead of written past.
  // Otherwise the granted page numbers are read from the block's first page. Example: with 16
  // wanted and 10 granted, pages[0..9] is filled and *count becomes 10; with 20 granted, the block
  // is freed and the call answers no memory.
  if (granted > *count || !QelMemGetPhysMemory(*memory, pages, static_cast<std::uint32_t>(granted), 0)) {
    QelMemFreePhysMemory(*memory);
    *memory = 0;
    return kHostNoMemory;
  }
  *count = granted;
  return QEL_OK;
}

QelStatus HOSTFREEPHYSMEMORY(qelmem::QelMemPhysHandle memory) {
  if (memory == 0) return HostInvalidArgument(1);
  // A library refusal to free, map or unmap a block answers the general failure 86, not an
  // argument error.
  return QelMemFreePhysMemory(memory) ? QEL_OK : kHostGeneralFailure;
}

QelStatus HOSTMAPPHYSMEMORY(qelmem::QelMemPhysHandle memory, std::uint64_t* address) {
  if (memory == 0) return HostInvalidArgument(1);
  if (address == nullptr) return HostInvalidArgument(2);
  return QelMemMapPhysMemory(memory, address) ? QEL_OK : kHostGeneralFailure;
}

QelStatus HOSTUNMAPPHYSMEMORY(qelmem::QelMemPhysHandle memory, void* address) {
  if (memory == 0) return HostInvalidArgument(1);
  if (address == nullptr) return HostInvalidArgument(2);
  return QelMemUnmapPhysMemory(memory, address) ? QEL_OK : kHostGeneralFailure;
}

QelStatus HOSTGETPHYSMEMORY(qelmem::QelMemPhysHandle memory, std::uint64_t* pages, std::uint32_t count,
                            std::uint32_t* returned) {
  // Gives all or nothing, reading count pages from the block's first. A count the library rejects
  // is answered as invalid argument 3, and *returned stays 0.
  if (memory == 0) return HostInvalidArgument(1);
  if (pages == nullptr) return HostInvalidArgument(2);
  if (count == 0) return HostInvalidArgument(3);
  if (returned == nullptr) return HostInvalidArgument(4);
  *returned = 0;
  if (!QelMemGetPhysMemory(memory, pages, count, 0)) return HostInvalidArgument(3);
  *returned = count;
  return QEL_OK;
}
