/*
 * Hands out equal descriptor slots from chains of host or on-board bucket pages and translates
 * slot addresses to physical or on-board ones. Each bucket's base field records its memory's
 * source: one of two host markers, or the on-board address. FreeBucket and the address lookups
 * branch on that field. GDrv_GetNextBucketObjectEx appends slots at the chain's end, linking a new
 * bucket of the last bucket's kind through next and previous when the last one is full.
 * FreePageForPCI frees a whole chain starting from its first bucket.
 */
#include "driver/kernel/dma/PageBucket.h"

#include <cstring>

#include "driver/kernel/memory/OnboardMemory.h"
#include "driver/kernel/core/OutsideDrivers.h"
#include "driver/kernel/core/StavroGlobals.h"
#include "driver/kernel/core/StavroLog.h"
#include "platform/kernel/memory/memory.h"

using namespace plat::kernel;

namespace {

// Upper bound for system contiguous memory, keeping host buckets below 4 GB.
constexpr std::uint64_t kBelow4GB = 0xFFFFFFFF;

// Any base other than the two markers is an on-board address; a 32-bit on-board address can never
// equal either marker.
bool IsHostBucket(const YatBucketHeader* bucket) {
  return bucket->base == kBucketSystemMemory || bucket->base == kBucketMemoryDriver;
}

std::uint32_t BucketSize(const YatBucketHeader* bucket) {
  return IsHostBucket(bucket) ? kHostBucketSize : kOnboardBucketSize;
}

YatBucketHeader* AsBucket(std::uint64_t address) { return reinterpret_cast<YatBucketHeader*>(address); }

YatBucketHeader* FirstBucket(YatBucketHeader* bucket) {
  while (bucket != nullptr && bucket->previous != 0) bucket = AsBucket(bucket->previous);
  return bucket;
}

// Descriptor pages come from the memory driver's pool first, then the system's.
YatBucketHeader* AllocateHostBucket() {
  void* memory = nullptr;
  std::uint64_t physical = 0;
  std::uint64_t marker = kBucketMemoryDriver;
  // Tried in order: the memory driver's descriptor pages, then system contiguous memory, then the
  // memory driver's general pool; marker records which source succeeded so FreeBucket uses the
  // matching free.
  if (!QelMemAllocate(kQelMemAllocateDescriptorPages, kHostBucketSize, &physical, &memory)) {
    memory = allocate_contiguous_memory(kHostBucketSize, kBelow4GB);
    marker = kBucketSystemMemory;
    if (memory == nullptr) {
      if (!QelMemAllocate(kQelMemAllocate, kHostBucketSize, &physical, &memory)) return nullptr;
      marker = kBucketMemoryDriver;
    }
  }
  // A zeroed header means usedSlots is 0 and next and previous are 0, marking the chain's ends.
  std::memset(memory, 0, kHostBucketSize);
  auto* bucket = static_cast<YatBucketHeader*>(memory);
  bucket->base = marker;
  return bucket;
}

YatBucketHeader* AllocateOnboardBucket(YatBoardExtension* board, std::uint32_t code) {
  void* page = allocate_pool(PoolType::kPaged, kOnboardBucketSize, kTagBucket);
  if (page == nullptr) {
    STAVRO_LOG(kLogError, "%s: GDrv_GetNextBucketObjectEx, Could not allocate Paged Pool for Bucket");
    return nullptr;
  }
  std::memset(page, 0, kOnboardBucketSize);
  std::uint32_t onboard = 0;
  // The host copy names its block: the bucket's free returns that block only.
  if (YatAllocOnboardBlock(board, code >> 3, code & 7, kOnboardBucketSize, page, &onboard) != QELHW_OK) {
    free_pool_with_tag(page, kTagBucket);
    STAVRO_LOG(kLogError, "%s: GDrv_GetNextBucketObjectEx, Could not allocate device memory.");
    return nullptr;
  }
  auto* bucket = static_cast<YatBucketHeader*>(page);
  // The host copy's base holds the on-board address that the copy mirrors.
  bucket->base = onboard;
  return bucket;
}

YatBucketHeader* AllocateBucket(YatBoardExtension* board, std::uint32_t kind, std::uint32_t slotSize,
                                std::uint32_t code) {
  // Any kind other than kBucketKindHost yields an on-board bucket.
  YatBucketHeader* bucket = kind == kBucketKindHost ? AllocateHostBucket() : AllocateOnboardBucket(board, code);
  if (bucket == nullptr) {
    if (kind == kBucketKindHost) {
      STAVRO_LOG(kLogError,
                 "%s: GDrv_GetNextBucketObjectEx, Could not allocate contiguous memory for Bucket using Velisk's "
                 "Buffer Object Memory Pool and/or Windows' function.");
    }
    return nullptr;
  }
  // Example: slotSize 16 gives header room 32, so a host bucket holds (65536 - 32) / 16 = 4094
  // slots and an on-board bucket holds 254.
  bucket->slotCapacity = static_cast<std::uint16_t>((BucketSize(bucket) - BucketHeaderRoom(slotSize)) / slotSize);
  return bucket;
}

void FreeBucket(YatBoardExtension* board, YatBucketHeader* bucket) {
  if (bucket->base == kBucketMemoryDriver) {
    QelMemFree(bucket);
  } else if (bucket->base == kBucketSystemMemory) {
    YatManagerExtension* manager = board ? ManagerOf(board->managerDevice) : nullptr;
    if (manager != nullptr && (manager->traceFlags & kTraceMemory)) {
      STAVRO_LOG(kLogTrace, "%s: >FreePageForPCI< Address = 0x%08x",
                 static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(bucket)));
    }
    free_contiguous_memory(bucket);
  } else {
    // The on-board block is returned before its host copy is freed.
    YatFreeOnboardBlock(board, static_cast<std::uint32_t>(bucket->base), 0, bucket);
    free_pool_with_tag(bucket, kTagBucket);
  }
}

std::uint64_t HostPhysicalOf(const YatBucketHeader* bucket, const void* address) {
  return bucket->base == kBucketMemoryDriver ? QelMemPhysicalAddress(address) : get_physical_address(address);
}

}  // namespace

void* GDrv_GetNextBucketObjectEx(YatBoardExtension* board, YatBucketHeader** list, std::uint32_t kind,
                                 std::uint32_t slotSize, std::uint32_t bankRegionCode) {
  // The header-room bound uses the smaller on-board size, so it also holds for host buckets.
  if (list == nullptr || slotSize == 0 || BucketHeaderRoom(slotSize) >= kOnboardBucketSize) {
    STAVRO_LOG(kLogError, "%s: GDrv_GetNextBucketObjectEx, Invalid Argument ppPageList and/or descSize.");
    return nullptr;
  }
  YatBucketHeader* bucket = *list;
  if (bucket == nullptr) {
    bucket = AllocateBucket(board, kind, slotSize, bankRegionCode);
    if (bucket == nullptr) return nullptr;
  }
  while (bucket->next != 0) bucket = AsBucket(bucket->next);
  if (bucket->usedSlots >= bucket->slotCapacity) {
    // The added bucket follows the last bucket's kind, not the kind argument; 0 selects on-board.
    std::uint32_t sameKind = IsHostBucket(bucket) ? kBucketKindHost : 0;
    YatBucketHeader* added = AllocateBucket(board, sameKind, slotSize, bankRegionCode);
    if (added == nullptr) return nullptr;
    added->previous = reinterpret_cast<std::uint64_t>(bucket);
    bucket->next = reinterpret_cast<std::uint64_t>(added);
    bucket = added;
  }
  *list = bucket;
  // Example: slotSize 16 with 3 slots used gives a slot at byte 32 + 48 = 80.
  auto* slot = reinterpret_cast<std::uint8_t*>(bucket) + BucketHeaderRoom(slotSize) +
               static_cast<std::size_t>(bucket->usedSlots) * slotSize;
  ++bucket->usedSlots;
  return slot;
}

std::uint64_t GetBucketPhysicalAddress(YatBoardExtension*, YatBucketHeader** list, const void* address) {
  if (list == nullptr || *list == nullptr || address == nullptr) return 0;
  if (IsHostBucket(*list)) return HostPhysicalOf(*list, address);
  auto at = reinterpret_cast<std::uintptr_t>(address);
  // A slot just taken lies in the chain's current bucket: found without a walk.
  const auto current = reinterpret_cast<std::uintptr_t>(*list);
  // The offset inside the host copy is added to the bucket's on-board base.
  if (at >= current && at < current + kOnboardBucketSize) return (*list)->base + (at - current);
  for (YatBucketHeader* bucket = FirstBucket(*list); bucket != nullptr; bucket = AsBucket(bucket->next)) {
    auto start = reinterpret_cast<std::uintptr_t>(bucket);
    if (at >= start && at < start + kOnboardBucketSize) return bucket->base + (at - start);
  }
  // 0 means the address lies in no bucket of the chain.
  return 0;
}

void* GetBucketAddressFromPhysical(YatBoardExtension*, YatBucketHeader** list, std::uint64_t physical) {
  if (list == nullptr || *list == nullptr) return nullptr;
  for (YatBucketHeader* bucket = FirstBucket(*list); bucket != nullptr; bucket = AsBucket(bucket->next)) {
    // A host bucket's range starts at the physical address of its own header.
    std::uint64_t start = IsHostBucket(bucket) ? HostPhysicalOf(bucket, bucket) : bucket->base;
    if (physical >= start && physical < start + BucketSize(bucket)) {
      *list = bucket;
      return reinterpret_cast<std::uint8_t*>(bucket) + (physical - start);
    }
  }
  return nullptr;
}

void FreePageForPCI(YatBoardExtension* board, YatBucketHeader** list) {
  if (list == nullptr) return;
  // Starting from the first bucket frees the whole chain even when *list points to a later one.
  YatBucketHeader* bucket = FirstBucket(*list);
  while (bucket != nullptr) {
    // next is read before the bucket is freed.
    YatBucketHeader* next = AsBucket(bucket->next);
    FreeBucket(board, bucket);
    bucket = next;
  }
  *list = nullptr;
}
