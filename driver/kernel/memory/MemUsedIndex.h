// The used ranges of a range manager by their start, found in constant time
// however many there are (a chain of descriptor buckets holds tens of
// thousands): a table of slots, a power of two of them, each a chain through
// the ranges' sameSlot links, made twice as large whenever the used ranges
// outnumber its slots. While no table could be made, the used list is walked.
#pragma once

#include <cstdint>

#include "driver/kernel/memory/MemManager.h"

// A range just put into the used list.
void MemIndexAdd(YatMemManager* manager, YatMemRange* range);
// A range about to leave the used list.
void MemIndexRemove(YatMemManager* manager, YatMemRange* range);
YatMemRange* MemIndexFind(const YatMemManager* manager, std::uint64_t start);
void MemIndexDelete(YatMemManager* manager);
