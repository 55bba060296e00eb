/*
 * Keeps the manager's used ranges findable by their start. MemIndexAdd and MemIndexRemove must be
 * called as a range enters and leaves the used list, because a rebuild reads that list and the
 * count decides when the table grows. A range's slot is its start shifted right by 11 and masked
 * to the table size: with 64 slots, starts 0x1800 and 0x21800 both land in slot 3. A lookup walks
 * one slot's sameSlot chain, or the whole used list while no table exists.
 */
#include "driver/kernel/memory/MemUsedIndex.h"

#include "driver/kernel/core/StavroGlobals.h"
#include "driver/kernel/memory/SlotChains.h"
#include "platform/kernel/memory/memory.h"

using namespace plat::kernel;

namespace {

constexpr std::uint32_t kTagIndex = StavroPoolTag('I');
constexpr std::uint64_t kFirstSlots = 64;
// Used ranges start on 2048-byte boundaries: neighbours fall into neighbouring slots.
constexpr unsigned kStartShift = 11;

std::uint64_t SlotOf(std::uint64_t start, std::uint64_t slots) { return (start >> kStartShift) & (slots - 1); }

// A table of at least `slots` slots made from the used list; false (the old
// table kept) when memory is short.
bool Rebuild(YatMemManager* manager, std::uint64_t slots) {
  while (slots < manager->usedCount) slots *= 2;
  YatMemRange** table = YatNewSlotTable<YatMemRange>(slots, kTagIndex);
  if (table == nullptr) return false;
  for (YatMemRange* range = manager->usedList; range != nullptr; range = range->next)
    YatChainPush(table[SlotOf(range->start, slots)], range);
  // The old table is freed only after the new one is filled, so a failed allocation leaves lookups
  // working as before.
  if (manager->usedIndex != nullptr) free_pool_with_tag(manager->usedIndex, kTagIndex);
  manager->usedIndex = table;
  manager->indexSlots = slots;
  return true;
}

}  // namespace

void MemIndexAdd(YatMemManager* manager, YatMemRange* range) {
  ++manager->usedCount;
  if (manager->usedIndex == nullptr || manager->usedCount > manager->indexSlots) {
    // A successful rebuild has already chained the new range from the used list, so it is not
    // pushed again. A failed one keeps the old table, whose chains only grow longer, or leaves no
    // table, and then lookups walk the list.
    if (Rebuild(manager, manager->usedIndex == nullptr ? kFirstSlots : manager->indexSlots * 2)) return;
    if (manager->usedIndex == nullptr) return;
  }
  YatChainPush(manager->usedIndex[SlotOf(range->start, manager->indexSlots)], range);
}

void MemIndexRemove(YatMemManager* manager, YatMemRange* range) {
  // The count never goes below zero, even for a remove with no matching add.
  if (manager->usedCount > 0) --manager->usedCount;
  if (manager->usedIndex == nullptr) return;
  YatChainRemove(manager->usedIndex[SlotOf(range->start, manager->indexSlots)], range);
}

YatMemRange* MemIndexFind(const YatMemManager* manager, std::uint64_t start) {
  if (manager->usedIndex == nullptr) {
    for (YatMemRange* range = manager->usedList; range != nullptr; range = range->next)
      if (range->start == start) return range;
    return nullptr;
  }
  for (YatMemRange* range = manager->usedIndex[SlotOf(start, manager->indexSlots)]; range != nullptr;
       range = range->sameSlot)
    if (range->start == start) return range;
  return nullptr;
}

void MemIndexDelete(YatMemManager* manager) {
  if (manager->usedIndex != nullptr) free_pool_with_tag(manager->usedIndex, kTagIndex);
  manager->usedIndex = nullptr;
  manager->indexSlots = 0;
  manager->usedCount = 0;
}
