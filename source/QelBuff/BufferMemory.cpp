// The memory of a root buffer, by kind: process heap, contiguous memory,
// pages of virtual memory locked for DMA, physical pages of the memory
// library, the caller's memory. Contiguous, scatter-gather and physical-page
// memory comes from the memory library, so the board's DMA reaches it.
#include <cstdlib>
#include <vector>

#include "firmware/win32/QelUtilSharedBuffer.h"
#include "platform/win/memory/address_space.h"
#include "platform/win/memory/memory_probe.h"
#include "platform/win/machine/system_info.h"
#include "qellib/QelLog.h"
#include "source/QelAPI/QelApi.h"
#include "source/QelBuff/BufferInternal.h"

namespace {

// Used to round physical-page allocations up to whole pages.
constexpr std::uint64_t kPageSize = 4096;
// This is the highest address below 4 GiB. It serves as the ceiling for contiguous allocations and
// as the boundary between the physical-page ranges.
constexpr std::uint64_t kBelow4G = 0xFFFFFFFFull;

// Every log line here is written at error level, tagged with the source file and line.
#define BUFFER_LOG(...) LogPutLog(kQelLogError, __FILE__, __LINE__, __VA_ARGS__)

// True only when every bit in flags is set, unlike the any-bit tests used elsewhere.
bool Has(std::uint32_t kind, std::uint32_t flags) { return (kind & flags) == flags; }

// What one allocation took, so that a failure gives it back.
struct Taken {
  void* block = nullptr;
  std::uint64_t physical = 0;
  // Scatter-gather and physical-page memory leave this at 0, so the descriptor records no first
  // physical entry for them.
  std::uint32_t entries = 0;  // 1: one scatter-gather entry (physical, size)
  qelmem::QelMemSgList* sgList = nullptr;
  qelmem::QelMemPhysHandle pages = 0;
  // When set, GiveBack releases the reservation; caller memory never sets it.
  bool reserved = false;      // the block is address space reserved here
};

// Without allocation, the caller's address and physical address are taken as given. Otherwise a
// block below 4 GiB is allocated, and the 32-bit size cast holds because BufferSizeFits ran first.
QelStatus Contiguous(const BufferMemoryRequest& request, std::uint64_t size, Taken* taken) {
  if (!request.allocate) {
    taken->block = BufferAddressOf(request.address);
    taken->physical = request.physical;
  } else if (QelManAllocContigBufferEx(static_cast<std::uint32_t>(size), 0, static_cast<std::uint32_t>(kBelow4G),
                                       &taken->physical, &taken->block) != QEL_OK) {
    return kQelApiNoMemory;
  }
  taken->entries = 1;
  return QEL_OK;
}

// Virtual memory locked page by page: reserved and committed here, or the
// caller's, which must be mapped for its whole size.
QelStatus ScatterGather(const BufferMemoryRequest& request, std::uint64_t size, const void* id, Taken* taken) {
  // The memory library locks 32-bit sizes: a larger one is never cut short.
  if (size > 0xFFFFFFFFull) return kQelApiNoMemory;
  // Caller memory is only probed for writability over its whole size; nothing is reserved, so
  // nothing is released on failure.
  if ((request.kind & kBufferKindCaller) != 0) {
    taken->block = BufferAddressOf(request.address);
    if (!plat::memory_writable(taken->block, size)) {
      BUFFER_LOG("%s: Cannot commit virtual memory", kBufferLabel);
      return kQelApiNoMemory;
    }
  } else {
    taken->block = plat::reserve_address_space(size);
    if (taken->block == nullptr) {
      BUFFER_LOG("%s: Cannot reserve virtual memory", kBufferLabel);
      return kQelApiNoMemory;
    }
    // This is set before the commit so that a failed commit still has its reservation released by
    // GiveBack.
    taken->reserved = true;
    if (!plat::commit_address_space(taken->block, size)) {
      BUFFER_LOG("%s: Cannot commit virtual memory", kBufferLabel);
      return kQelApiNoMemory;
    }
  }
  // The descriptor's address serves as the lock's id.
  if (QelManLockSGBuffer(reinterpret_cast<std::uint64_t>(id), taken->block, static_cast<std::uint32_t>(size),
                         &taken->sgList) != QEL_OK) {
    BUFFER_LOG("%s: QelManLockSGBuffer failed", kBufferLabel);
    return kQelApiNoMemory;
  }
  return QEL_OK;
}

// Physical pages of the memory library in [lowest, highest], all of them or none.
// *granted: the pages the memory library could give.
bool PagesIn(std::uint64_t lowest, std::uint64_t highest, std::uint64_t wanted, Taken* taken,
             std::uint64_t* granted) {
  // count goes in as the number of pages wanted and comes back as the number granted.
  std::vector<std::uint64_t> numbers(wanted);
  std::uint64_t count = wanted;
  *granted = 0;
  if (QelManAllocPhysMemory(lowest, highest, 0, &count, numbers.data(), &taken->pages) != QEL_OK) {
    taken->pages = 0;
    return false;
  }
  *granted = count;
  // A partial grant is freed at once, keeping the all-or-none rule.
  if (count == wanted) return true;
  if (QelManFreePhysMemory(taken->pages) != QEL_OK) BUFFER_LOG("%s: Cannot free physical memory", kBufferLabel);
  taken->pages = 0;
  return false;
}

QelStatus PhysicalPages(const BufferMemoryRequest& request, std::uint64_t size, Taken* taken) {
  // Rounds up to whole pages: 5000 bytes need 2 pages.
  const std::uint64_t wanted = (size + kPageSize - 1) / kPageSize;
  // The scatter-gather flag restricts pages to below 4 GiB. Otherwise pages above 4 GiB are tried
  // first, then any address.
  const bool below4G = (request.kind & kBufferKindScatterGather) != 0;
  std::uint64_t granted = 0;
  const bool all = below4G ? PagesIn(0, kBelow4G, wanted, taken, &granted)
                           : PagesIn(kBelow4G, ~0ull, wanted, taken, &granted) ||
                                 PagesIn(0, ~0ull, wanted, taken, &granted);
  if (!all) {
    BUFFER_LOG("%s: Cannot allocate enough physical memory", kBufferLabel);
    // The amount logged comes from the last attempt only.
    BUFFER_LOG("%s: Physical memory currently available: %llu", kBufferLabel,
               static_cast<unsigned long long>(granted * kPageSize));
    return kQelApiNoMemory;
  }
  std::uint64_t address = 0;
  // If mapping fails, block stays null, so GiveBack frees the pages without unmapping them.
  if (QelManMapPhysMemory(taken->pages, &address) != QEL_OK) {
    BUFFER_LOG("%s: Cannot map physical memory", kBufferLabel);
    return kQelApiNoMemory;
  }
  taken->block = BufferAddressOf(address);
  return QEL_OK;
}

QelStatus Heap(const BufferMemoryRequest& request, std::uint64_t size, Taken* taken) {
  taken->entries = 1;
  if (!request.allocate) {
    taken->block = BufferAddressOf(request.address);
    return QEL_OK;
  }
  // At least one byte is asked for, so a zero-size buffer still gets a non-null, zeroed block.
  taken->block = std::calloc(1, size == 0 ? 1 : size);
  if (taken->block == nullptr) {
    BUFFER_LOG("%s: Call to QelMalloc failed", kBufferLabel);
    return kQelApiNoMemory;
  }
  return QEL_OK;
}

// Example: scatter-gather with physical pages goes to PhysicalPages below 4 GiB, while adding the
// caller flag sends it to ScatterGather with the caller's memory.
bool LocksCallerPages(std::uint32_t kind) {
  return (kind & kBufferKindScatterGather) != 0 &&
         ((kind & kBufferKindPhysicalPages) == 0 || (kind & kBufferKindCaller) != 0);
}

// The order of the tests decides which path wins when several flags are set: no memory,
// contiguous, locked pages, physical pages, display-locked caller memory, then the heap.
QelStatus Take(const BufferMemoryRequest& request, std::uint64_t size, const void* id, Taken* taken) {
  const std::uint32_t kind = request.kind;
  // Only the physical address is recorded; block stays null.
  if ((kind & kBufferKindNoMemory) != 0) {
    taken->physical = request.physical;
    taken->entries = 1;
    return QEL_OK;
  }
  if ((kind & kBufferKindContiguous) != 0) return Contiguous(request, size, taken);
  if (LocksCallerPages(kind)) return ScatterGather(request, size, id, taken);
  if ((kind & kBufferKindPhysicalPages) != 0) {
    if ((kind & kBufferKindCaller) != 0) {
      taken->block = BufferAddressOf(request.address);
      return QEL_OK;
    }
    return PhysicalPages(request, size, taken);
  }
  if ((kind & (kBufferKindDisplayLocked | kBufferKindCaller)) == (kBufferKindDisplayLocked | kBufferKindCaller)) {
    // Contiguous memory given by its physical address, mapped by the caller.
    taken->block = BufferAddressOf(request.address);
    taken->physical = request.physical;
    taken->entries = 1;
    return QEL_OK;
  }
  return Heap(request, size, taken);
}

// Locks and reservations are undone first. The block itself is freed only when it was allocated
// here; scatter-gather and physical-page blocks are already covered by the reservation or the
// pages.
void GiveBack(std::uint32_t kind, bool allocated, const Taken& taken) {
  if (taken.sgList != nullptr) QelManUnlockSGBuffer(taken.sgList);
  if (taken.reserved) plat::release_address_space(taken.block);
  if (taken.pages != 0) {
    if (taken.block != nullptr) QelManUnmapPhysMemory(taken.pages, taken.block);
    QelManFreePhysMemory(taken.pages);
  }
  // Memory that was not allocated here belongs to the caller and is left alone.
  if (!allocated || taken.block == nullptr) return;
  if ((kind & kBufferKindContiguous) != 0) QelManFreeContigBuffer(taken.block);
  else if ((kind & (kBufferKindScatterGather | kBufferKindPhysicalPages)) == 0) std::free(taken.block);
}

// A null block is skipped, and a failure is only logged.
void Unmap(void* block, const char* failure) {
  if (block != nullptr && QelManUnmapBuffer(block) != QEL_OK) BUFFER_LOG("%s: BufferUnmap => %s", kBufferLabel, failure);
}

void ReleaseShared(BufferDescriptor* descriptor) {
  auto* shared = reinterpret_cast<QelUtilSharedBuffer*>(static_cast<std::uintptr_t>(descriptor->sharedObject));
  // An unmap failure is logged, and the shared object is still freed and deleted.
  QelUtilSharedWindow window{BufferAddressOf(descriptor->sharedWindow)};
  if (window.view != nullptr && !QelUtilUnmapSharedBuffer(&window))
    BUFFER_LOG("%s: BufferUnmap => Cannot unmap shared buffer", kBufferLabel);
  if (shared != nullptr) {
    if (!QelUtilFreeSharedBuffer(shared)) BUFFER_LOG("%s: BufferUnmap => Cannot free shared buffer", kBufferLabel);
    delete shared;
  }
  // Both fields are cleared so the descriptor no longer names freed objects.
  descriptor->sharedObject = 0;
  descriptor->sharedWindow = 0;
}

void ReleasePages(BufferDescriptor* descriptor) {
  const auto pages = static_cast<qelmem::QelMemPhysHandle>(descriptor->memoryObject);
  // A handle of 0 means no pages were taken.
  if (pages == 0) return;
  if (QelManUnmapPhysMemory(pages, BufferAddressOf(descriptor->blockAddress)) != QEL_OK)
    BUFFER_LOG("%s: BufferUnmap => Cannot unmap physical memory", kBufferLabel);
  if (QelManFreePhysMemory(pages) != QEL_OK) BUFFER_LOG("%s: BufferUnmap => Cannot free physical memory", kBufferLabel);
}

// The release is chosen by kind flags in a fixed order. Each failure is logged and the rest still
// runs, and shared memory is released after whichever branch ran.
void ReleaseRoot(BufferDescriptor* descriptor) {
  const std::uint32_t kind = descriptor->memoryKind;
  void* block = BufferAddressOf(descriptor->blockAddress);
  const bool caller = (kind & kBufferKindCaller) != 0;
  if (Has(kind, kBufferKindDisplayLocked | kBufferKindDisplay | kBufferKindCaller)) {
    Unmap(block, "Cannot unmap buffer");
  } else if ((kind & kBufferKindContiguous) != 0) {
    // The caller's contiguous memory is only unmapped, never freed.
    if (caller) Unmap(block, "Cannot free unmap buffer");
    else if (QelManFreeContigBuffer(block) != QEL_OK)
      BUFFER_LOG("%s: BufferUnmap => Cannot free contiguous buffer", kBufferLabel);
  } else if (LocksCallerPages(kind)) {
    auto* list = reinterpret_cast<qelmem::QelMemSgList*>(static_cast<std::uintptr_t>(descriptor->memoryObject));
    if (list != nullptr && QelManUnlockSGBuffer(list) != QEL_OK)
      BUFFER_LOG("%s: BufferUnmap => Cannot unlock SG buffer", kBufferLabel);
    // The caller's memory was never reserved here, so only locked pages are undone for it.
    if (!caller) plat::release_address_space(block);
  } else if ((kind & kBufferKindPhysicalPages) != 0) {
    if (!caller) ReleasePages(descriptor);
  } else if ((kind & (kBufferKindCaller | kBufferKindNoMemory)) == 0) {
    std::free(block);
  }
  if ((kind & kBufferKindShared) != 0) ReleaseShared(descriptor);
}

}  // namespace

// Example: 5 GiB fails the 32-bit limit, and 3 GiB fails on a machine reporting 2 GiB.
bool BufferSizeFits(std::uint64_t bytes) {
  if (bytes > 0xFFFFFFFFull) return false;
  // A machine that cannot say what it holds is bounded by the 32 bits alone.
  const std::uint64_t machine = plat::memory_status().total_physical;
  // A total of 0 means the machine could not report its memory.
  return machine == 0 || bytes <= machine;
}

QelStatus BufferAllocMemory(const BufferMemoryRequest& request, BufferDescriptor** descriptor,
                            std::uint64_t* descriptorPhysical) {
  // The size is computed before the descriptor is allocated so that a descriptor failure can log
  // it.
  const std::uint64_t size = BufferMemorySize(request.width, request.height, request.format);
  // A failure here logs the request and returns the status unchanged, with no memory yet taken.
  if (const QelStatus status = BufferAllocDescriptor(descriptor, descriptorPhysical); status != QEL_OK) {
    char name[32] = {};
    QelManGetFormatName(request.format, name, sizeof name);
    BUFFER_LOG("infoSize: %lu numSGAlloc: %lu numSGUsed: %lu", static_cast<unsigned long>(sizeof(BufferDescriptor)),
               1ul, 1ul);
    BUFFER_LOG("Type: 0x%lx Width: %lu Height: %lu Format: %s Size: %lu", static_cast<unsigned long>(request.kind),
               static_cast<unsigned long>(request.width), static_cast<unsigned long>(request.height), name,
               static_cast<unsigned long>(size));
    return status;
  }
  Taken taken;
  // The size is checked after the descriptor exists, so a misfit goes through the cleanup below.
  QelStatus status = BufferSizeFits(size) ? QEL_OK : kQelApiNoMemory;
  // With nothing to allocate and no address given, no memory is taken, and the buffer gets one
  // entry with physical address 0.
  if (status == QEL_OK && (request.allocate || request.address != 0 || request.physical != 0))
    status = Take(request, size, *descriptor, &taken);
  else if (status == QEL_OK)
    taken.entries = 1;
  if (status != QEL_OK) {
    // Whatever Take took is given back from the partial record, and the failure is reported as
    // kQelApiNoMemory.
    GiveBack(request.kind, request.allocate, taken);
    BufferFreeDescriptor(*descriptor);
    *descriptor = nullptr;
    return kQelApiNoMemory;
  }
  BufferDescriptor* filled = *descriptor;
  BufferFillDescriptor(filled, request.width, request.height, request.format, request.kind,
                       reinterpret_cast<std::uint64_t>(taken.block));
  filled->sgEntriesAllocated = 1;
  filled->sgEntriesUsed = taken.entries;
  filled->sgFirstPhysical = taken.entries == 1 ? taken.physical : 0;
  // Only single-block kinds record their bus address and length. The 32-bit length cast holds
  // because BufferSizeFits passed.
  filled->sgFirstLength = taken.entries == 1 ? static_cast<std::uint32_t>(size) : 0;
  if (taken.sgList != nullptr) filled->memoryObject = reinterpret_cast<std::uint64_t>(taken.sgList);
  // memoryObject holds whichever lock or page handle was taken; ReleaseRoot reads it back.
  if (taken.pages != 0) filled->memoryObject = taken.pages;
  return QEL_OK;
}

// Checks run first and release comes after, so a refusal leaves the buffer untouched.
QelStatus BufferFreeMemory(BufferDescriptor* descriptor) {
  // The board may still write memory a transfer holds: it stays, and so do
  // the descriptors that name it.
  if (BufferMemoryHeld(descriptor)) return kBufferBusy;
  // A parent with children keeps its memory, since the children view it.
  if (descriptor->childCount != 0) return kBufferHasChildren;
  // A child owns no memory: freeing it only lowers the parent's child count.
  if (BufferDescriptor* parent = BufferParentOf(descriptor)) {
    --parent->childCount;
  } else if ((descriptor->memoryKind & (kBufferKindDisplay | kBufferKindDisplayContiguous)) != 0 &&
             BufferHasSurface(descriptor)) {
    // If the surface cannot be freed, the record is kept and the status returned.
    if (const QelStatus status = BufferFreeDisplay(descriptor); status != QEL_OK) return status;
  } else {
    ReleaseRoot(descriptor);
  }
  // The record and descriptor go last, after every memory branch.
  BufferDeleteRecord(descriptor);
  return QEL_OK;
}
