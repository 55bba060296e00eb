#include "driver/kernel/memory/MemManager.h"

#include <array>

#include "driver/kernel/memory/MemUsedIndex.h"
#include "driver/kernel/core/StavroGlobals.h"
#include "driver/kernel/core/StavroLog.h"
#include "platform/kernel/memory/memory.h"

using namespace plat::kernel;

namespace {

constexpr std::uint32_t kTagMemManager = StavroPoolTag('M');

YatMemRange* NewRange(std::uint64_t start, std::uint64_t size) {
  auto* range = static_cast<YatMemRange*>(allocate_pool(PoolType::kNonPaged, sizeof(YatMemRange), kTagMemManager));
  if (range == nullptr) return nullptr;
  *range = YatMemRange{};
  range->start = start;
  range->size = size;
  return range;
}

void Unlink(YatMemRange** head, YatMemRange* range) {
  if (range->previous != nullptr) range->previous->next = range->next;
  else *head = range->next;
  if (range->next != nullptr) range->next->previous = range->previous;
  range->previous = range->next = nullptr;
}

void PushFront(YatMemRange** head, YatMemRange* range) {
  range->previous = nullptr;
  range->next = *head;
  if (*head != nullptr) (*head)->previous = range;
  *head = range;
}

void InsertAfter(YatMemRange* at, YatMemRange* range) {
  range->previous = at;
  range->next = at->next;
  if (at->next != nullptr) at->next->previous = range;
  at->next = range;
}

// Takes a range out of the free list and frees it; the insertion hint moves
// to a neighbour.
void DropFree(YatMemManager* manager, YatMemRange* range) {
  if (manager->lastFreed == range) manager->lastFreed = range->previous != nullptr ? range->previous : range->next;
  Unlink(&manager->freeList, range);
  free_pool_with_tag(range, kTagMemManager);
}

// Merges `range` (in the free list) with the free range that ends at its start
// and the one that starts at its end, as long as there are such; answers the
// range that holds it afterwards.
YatMemRange* MergeWithNeighbours(YatMemManager* manager, YatMemRange* range) {
  for (;;) {
    YatMemRange* before = range->previous;
    YatMemRange* after = range->next;
    if (before != nullptr && before->start + before->size == range->start) {
      before->size += range->size;
      DropFree(manager, range);
      range = before;
    } else if (after != nullptr && range->start + range->size == after->start) {
      range->size += after->size;
      DropFree(manager, after);
    } else {
      return range;
    }
  }
}

void MergeTouchingFreeRanges(YatMemManager* manager) {
  for (YatMemRange* range = manager->freeList; range != nullptr; range = range->next)
    range = MergeWithNeighbours(manager, range);
}

void ReturnToFreeList(YatMemManager* manager, YatMemRange* range) {
  MemManagerUnlinkUsed(manager, range);
  MemManagerInsertFree(manager, range);
  MergeWithNeighbours(manager, range);
}

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

bool Qualifies(const YatMemRange* range, std::uint64_t size, std::uint64_t alignment) {
  if (range->size < size) return false;
  const std::uint64_t misalignment = range->start & (alignment - 1);
  return misalignment == 0 || range->size - size >= alignment - misalignment;
}

YatMemRange* BestFit(const YatMemManager* manager, std::uint64_t size, std::uint64_t alignment) {
  YatMemRange* best = nullptr;
  for (YatMemRange* range = manager->freeList; range != nullptr; range = range->next) {
    if (!Qualifies(range, size, alignment)) continue;
    if (best == nullptr || range->size < best->size) best = range;
    if (range->size == size) break;
  }
  return best;
}

// Cuts [usedStart, usedStart + size) out of `range`; answers false when the
// piece behind it cannot be recorded.
bool Carve(YatMemManager* manager, YatMemRange* range, std::uint64_t usedStart, std::uint64_t size) {
  const std::uint64_t end = range->start + range->size;
  if (usedStart == range->start) {
    range->start += size;
    range->size -= size;
    if (range->size == 0) DropFree(manager, range);
    return true;
  }
  const std::uint64_t behind = end - (usedStart + size);
  if (behind != 0) {
    YatMemRange* rest = NewRange(usedStart + size, behind);
    if (rest == nullptr) return false;
    InsertAfter(range, rest);
    MergeWithNeighbours(manager, rest);
  }
  range->size = usedStart - range->start;
  return true;
}

// Whether the owners of used ranges live, asked once per owner: a region
// holds tens of thousands of ranges of one process, each question costs a
// look at the system's process table, and the allocator's lock is held.
class OwnerVerdicts {
 public:
  bool Alive(const YatMemOwner& owner) {
    if (last_ < count_ && MemOwnerEquals(owners_[last_], owner)) return alive_[last_];
    for (std::size_t i = 0; i < count_; ++i) {
      if (!MemOwnerEquals(owners_[i], owner)) continue;
      last_ = i;
      return alive_[i];
    }
    const bool alive = plat::is_process_alive(owner);
    if (count_ < kKept) {
      owners_[count_] = owner;
      alive_[count_] = alive;
      last_ = count_++;
    }
    return alive;
  }

 private:
  // Ranges outlive their owners only until the owner's close gives them
  // back: a region rarely names more than a few owners.
  static constexpr std::size_t kKept = 32;
  std::array<YatMemOwner, kKept> owners_{};
  std::array<bool, kKept> alive_{};
  std::size_t count_ = 0;
  std::size_t last_ = 0;
};

}  // namespace

bool MemOwnerEquals(const YatMemOwner& a, const YatMemOwner& b) {
  return a.pid == b.pid && a.start_time == b.start_time;
}

YatMemManager* MemManagerNewManager(std::uint64_t start, std::uint64_t size) {
  auto* manager = static_cast<YatMemManager*>(allocate_pool(PoolType::kNonPaged, sizeof(YatMemManager), kTagMemManager));
  YatMemRange* range = manager ? NewRange(start, size) : nullptr;
  if (range == nullptr) {
    if (manager != nullptr) free_pool_with_tag(manager, kTagMemManager);
    KernelLogPrint(kLogError, __FILE__, __LINE__, "QELMEM.SYS: MemManagerNewManager = NULL");
    return nullptr;
  }
  *manager = YatMemManager{};
  manager->freeList = range;
  manager->granularity = kYatMemCreationGranularity;
  return manager;
}

void MemManagerDeleteManager(YatMemManager* manager) {
  if (manager == nullptr) return;
  for (YatMemRange** head : {&manager->freeList, &manager->usedList}) {
    while (*head != nullptr) {
      YatMemRange* range = *head;
      *head = range->next;
      free_pool_with_tag(range, kTagMemManager);
    }
  }
  MemIndexDelete(manager);
  free_pool_with_tag(manager, kTagMemManager);
}

bool MemManagerAllocate(YatMemManager* manager, std::uint64_t size, const YatMemOwner& owner,
                        std::uint32_t alignment, std::uint64_t* start, const void* key) {
  if (manager == nullptr || start == nullptr || size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0)
    return false;
  if (manager->usedList == nullptr) manager->bytesInUse = 0;
  if (manager->bytesInUse == 0 || manager->usedList == nullptr) {
    FreeUnusedMemory(manager);
    MergeTouchingFreeRanges(manager);
  }
  if (size > UINT64_MAX - 3) return false;
  size = (size + 3) & ~std::uint64_t{3};
  YatMemRange* range = BestFit(manager, size, alignment);
  if (range == nullptr) {
    FreeUnusedMemory(manager);
    MergeTouchingFreeRanges(manager);
    range = BestFit(manager, size, alignment);
    if (range == nullptr) return false;
  }
  const std::uint64_t usedStart = AlignUp(range->start, alignment);
  YatMemRange* used = NewRange(usedStart, size);
  if (used == nullptr) return false;
  if (!Carve(manager, range, usedStart, size)) {
    free_pool_with_tag(used, kTagMemManager);
    return false;
  }
  used->owner = owner;
  used->key = key;
  PushFront(&manager->usedList, used);
  MemIndexAdd(manager, used);
  manager->bytesInUse += size;
  *start = usedStart;
  return true;
}

void MemManagerFreeByOwner(YatMemManager* manager, const YatMemOwner& owner) {
  if (manager == nullptr) return;
  YatMemRange* range = manager->usedList;
  while (range != nullptr) {
    YatMemRange* next = range->next;
    if (MemOwnerEquals(range->owner, owner)) ReturnToFreeList(manager, range);
    range = next;
  }
}

void MemManagerFreeByProcessId(YatMemManager* manager, std::int32_t processId) {
  if (manager == nullptr || processId == 0) return;
  YatMemRange* range = manager->usedList;
  while (range != nullptr) {
    YatMemRange* next = range->next;
    if (range->owner.pid == processId) ReturnToFreeList(manager, range);
    range = next;
  }
}

void FreeUnusedMemory(YatMemManager* manager) {
  if (manager == nullptr) return;
  OwnerVerdicts verdicts;
  YatMemRange* range = manager->usedList;
  while (range != nullptr) {
    YatMemRange* next = range->next;
    if (!verdicts.Alive(range->owner)) {
      KernelLogPrint(kLogNotice, __FILE__, __LINE__,
                     "QELMEM.SYS: FREEUNUSEDMEMORY=> ProcessId: %lu Address: 0x%lx Size: 0x%lx",
                     static_cast<unsigned long>(range->owner.pid), static_cast<unsigned long>(range->start),
                     static_cast<unsigned long>(range->size));
      ReturnToFreeList(manager, range);
    }
    range = next;
  }
}

YatMemRange* MemManagerFindUsed(const YatMemManager* manager, std::uint64_t start) {
  return manager != nullptr ? MemIndexFind(manager, start) : nullptr;
}

void MemManagerUnlinkUsed(YatMemManager* manager, YatMemRange* range) {
  MemIndexRemove(manager, range);
  Unlink(&manager->usedList, range);
  manager->bytesInUse = range->size <= manager->bytesInUse ? manager->bytesInUse - range->size : 0;
  if (manager->usedList == nullptr) manager->bytesInUse = 0;
  range->owner = YatMemOwner{};
  range->key = nullptr;
}

// The walk starts from the range inserted last: from there it goes back
// while ranges lie above, then on while they lie below.
void MemManagerInsertFree(YatMemManager* manager, YatMemRange* range) {
  range->owner = YatMemOwner{};
  range->key = nullptr;
  YatMemRange* at = manager->lastFreed != nullptr ? manager->lastFreed : manager->freeList;
  while (at != nullptr && range->start < at->start) at = at->previous;
  manager->lastFreed = range;
  if (at == nullptr) {
    PushFront(&manager->freeList, range);
    return;
  }
  while (at->next != nullptr && at->next->start < range->start) at = at->next;
  InsertAfter(at, range);
}
