// Records found by a key in constant time however many there are: a table
// of slots, a power of two of them, each the head of a chain through the
// records' `sameSlot` link. The range manager's used ranges and the block
// lists are indexed so.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/kernel/memory/memory.h"

// A table of `slots` empty chains; null when memory is short.
template <typename Record>
Record** YatNewSlotTable(std::uint64_t slots, std::uint32_t tag) {
  auto** table = static_cast<Record**>(
      plat::kernel::allocate_pool(plat::kernel::PoolType::kNonPaged, slots * sizeof(Record*), tag));
  if (table != nullptr) std::memset(table, 0, slots * sizeof(Record*));
  return table;
}

// Puts `record` at the head of its chain.
template <typename Record>
void YatChainPush(Record*& head, Record* record) {
  record->sameSlot = head;
  head = record;
}

// Takes `record` out of the chain that starts at `head`, when it is there.
template <typename Record>
void YatChainRemove(Record*& head, Record* record) {
  for (Record** at = &head; *at != nullptr; at = &(*at)->sameSlot) {
    if (*at != record) continue;
    *at = record->sameSlot;
    break;
  }
  record->sameSlot = nullptr;
}
