/*
 * A first-fit allocator and a coalescing release over sorted start-to-length maps. take_range
 * carves a request from the lowest-starting run that fits below the limit and leaves any remainder
 * in the map. give_back_range merges a returned run with the free runs that touch it on either
 * side.
 */
#include "platform/kernel/memory/physical_memory_internal.h"

namespace plat::kernel::physmem_detail {

bool take_range(FreeRanges& ranges, std::uint64_t length, std::uint64_t limit,
                std::uint64_t* start) {
  for (auto it = ranges.begin(); it != ranges.end(); ++it) {
    auto [first, count] = *it;
    // Runs are sorted by start, so once one starts too late to fit below the limit, no later run
    // can.
    if (first >= limit || limit - first < length) return false;  // later ranges start higher
    if (count < length) continue;
    ranges.erase(it);
    if (count > length) ranges[first + length] = count - length;
    *start = first;
    return true;
  }
  return false;
}

// Example: with {0:2, 5:3} free, giving back start 2, length 3 first absorbs 5:3 (length 6), then
// extends 0:2 to {0:8}.
void give_back_range(FreeRanges& ranges, std::uint64_t start, std::uint64_t length) {
  auto next = ranges.lower_bound(start);
  if (next != ranges.end() && start + length == next->first) {
    length += next->second;
    next = ranges.erase(next);
  }
  if (next != ranges.begin()) {
    auto previous = std::prev(next);
    if (previous->first + previous->second == start) {
      previous->second += length;
      return;
    }
  }
  ranges[start] = length;
}

}  // namespace plat::kernel::physmem_detail
