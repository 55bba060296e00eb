/*
 * Keeps the process's reserved ranges in a map keyed by start. reserve_address_space maps
 * inaccessible pages and records them. commit_address_space makes pages read-write only inside one
 * recorded range and reports them to known_memory. release_address_space unmaps a whole recorded
 * range. A mutex guards the map, and once the map is destroyed at exit, releases are refused.
 */
#include "platform/win/memory/address_space.h"

#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/win/machine/errors.h"
#include "platform/win/memory/known_memory.h"

namespace plat {
namespace {

// Reservations of this module's copy, by start, with their length. Once
// they are destroyed at the process's exit, a release that still comes (a
// library closing at exit) is refused: the ranges go with the process.
std::mutex reservations_guard;
constinit bool reservations_gone = false;
struct Reservations {
  std::map<void*, std::size_t> ranges;
  ~Reservations() { reservations_gone = true; }
};
std::map<void*, std::size_t>& reservations() {
  static Reservations all;
  return all.ranges;
}

std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

}  // namespace

void* reserve_address_space(std::size_t size) {
  if (size == 0) {
    set_last_error(kErrorInvalidParameter);
    return nullptr;
  }
  // Rounds up to whole pages: with 4096-byte pages, 5000 bytes reserve 8192.
  const std::size_t length = (size + page_size() - 1) / page_size() * page_size();
  void* address = ::mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (address == MAP_FAILED) {
    set_last_error(kErrorNotEnoughMemory);
    return nullptr;
  }
  std::lock_guard lock(reservations_guard);
  // Once exit has destroyed the map, the range is still returned but never recorded, so it cannot
  // be released.
  if (!reservations_gone) reservations()[address] = length;
  return address;
}

bool commit_address_space(void* address, std::size_t size) {
  // Only the start is rounded down to its page. mprotect still covers whole pages, so address
  // 0x1010 with size 0x10 makes the page from 0x1000 usable.
  const auto start = reinterpret_cast<std::uintptr_t>(address) / page_size() * page_size();
  const auto end = reinterpret_cast<std::uintptr_t>(address) + size;
  bool inside = false;
  if (!reservations_gone) {
    std::lock_guard lock(reservations_guard);
    // upper_bound followed by one step back finds the last reservation starting at or below start.
    // Size 0 or an end that wraps is refused.
    auto found = reservations().upper_bound(reinterpret_cast<void*>(start));
    if (found != reservations().begin() && size != 0 && end > start) {
      --found;
      const auto base = reinterpret_cast<std::uintptr_t>(found->first);
      inside = start >= base && end <= base + found->second;
    }
  }
  if (!inside || ::mprotect(reinterpret_cast<void*>(start), end - start, PROT_READ | PROT_WRITE) != 0) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  remember_made_memory(reinterpret_cast<void*>(start), end - start);
  return true;
}

bool release_address_space(void* address) {
  std::size_t length = 0;
  if (reservations_gone) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  {
    std::lock_guard lock(reservations_guard);
    auto found = reservations().find(address);
    if (found == reservations().end()) {
      set_last_error(kErrorInvalidParameter);
      return false;
    }
    length = found->second;
    reservations().erase(found);
  }
  forget_made_memory(address, length);
  ::munmap(address, length);
  return true;
}

}  // namespace plat
