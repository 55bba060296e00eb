// The threads of the machine that wait for a named mutex, read from the
// machine's object table: a test sees a road wait for a lock another process
// holds, without timing it. The count may not start at 0 (a thread killed in
// a wait stays counted, on whichever object takes its slot later): a test
// counts from what it read before the road began.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/win/objects/object_table.h"

namespace acq_mutex_waiters {

inline std::uint32_t Waiters(const char* name) {
  plat::object_table::Table* table = plat::object_table::current();
  if (table == nullptr) return 0;
  plat::object_table::Lock lock(*table);
  const plat::object_table::Slot* slot =
      plat::object_table::find_named(*table, plat::object_table::NameSpace::kObjects, name);
  return slot == nullptr ? 0 : slot->waiters.load();
}

// True once `count` threads wait for the named mutex; false when `instead`
// holds first, or after two minutes.
inline bool AwaitWaiters(const char* name, std::uint32_t count, const std::function<bool()>& instead = {}) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (Waiters(name) < count) {
    if ((instead && instead()) || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace acq_mutex_waiters
