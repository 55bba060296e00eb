/*
 * Keeps the manager's process-slot table under a single mutex. A nonzero entry is a registered
 * process id or the closing mark, and openCounts counts the opens of each slot. AddProcessID
 * reuses a process's slot or takes the first zero entry. RemoveProcessID counts a close down and,
 * when the count reaches zero, marks the slot closing and runs CloseProcessSlot after releasing
 * the lock.
 */
#include "driver/kernel/dispatch/ProcessTable.h"

#include "driver/kernel/messages/MessageQueues.h"
#include "driver/kernel/core/StavroLog.h"

using namespace plat::kernel;

YatProcessTableLock::YatProcessTableLock(YatManagerExtension* manager) : mutex_(&manager->processTableLock) {
  // Waits with no time-out and holds the mutex until the destructor runs, so the scope of the lock
  // object bounds the locked section.
  wait_for_object(mutex_, nullptr);
}

YatProcessTableLock::~YatProcessTableLock() { release_mutex(mutex_); }

std::uint32_t FindProcessSlotLocked(const YatManagerExtension* manager, std::uint64_t processId) {
  // Id 0 marks a free entry, so a lookup of 0 would otherwise match a free slot.
  if (processId == 0) return kYatNoProcessSlot;
  for (std::uint32_t slot = 0; slot < kYatProcessSlots; ++slot) {
    if (manager->processTable[slot] == processId) return slot;
  }
  return kYatNoProcessSlot;
}

std::uint32_t FindProcessSlot(YatManagerExtension* manager, std::uint64_t processId) {
  YatProcessTableLock lock(manager);
  return FindProcessSlotLocked(manager, processId);
}

std::uint32_t AddProcessID(YatManagerExtension* manager, std::uint64_t processId) {
  YatProcessTableLock lock(manager);
  std::uint32_t slot = FindProcessSlotLocked(manager, processId);
  if (slot != kYatNoProcessSlot) {
    ++manager->openCounts[slot];
    return slot;
  }
  for (slot = 0; slot < kYatProcessSlots; ++slot) {
    // Only an entry that is exactly 0 is taken, and CloseProcessSlot restores 0 only at its very
    // end.
    if (manager->processTable[slot] != 0) continue;
    manager->processTable[slot] = processId;
    manager->openCounts[slot] = 1;
    manager->processRecords[slot] = YatProcessRecord{1, {}, 0};
    // What the slot's last process left unread is not the new one's.
    ResetProcessQueues(manager, slot);
    return slot;
  }
  STAVRO_LOG(kLogError, "%s: >AddProcessID< No free process ID");
  return kYatNoProcessSlot;
}

void RemoveProcessID(YatManagerExtension* manager, std::uint64_t processId) {
  std::uint32_t slot = kYatNoProcessSlot;
  {
    YatProcessTableLock lock(manager);
    slot = FindProcessSlotLocked(manager, processId);
    if (slot == kYatNoProcessSlot) return;
    // The guard keeps a count that is already zero from wrapping around.
    if (manager->openCounts[slot] > 0) --manager->openCounts[slot];
    if (manager->openCounts[slot] != 0) return;
    // From here on no request finds the slot, and no open takes it.
    manager->processTable[slot] = kYatSlotClosing;
  }
  CloseProcessSlot(manager, slot, processId);
}

bool AnyProcessRegistered(YatManagerExtension* manager) {
  YatProcessTableLock lock(manager);
  for (std::uint64_t id : manager->processTable) {
    // A slot that is still closing counts as registered.
    if (id != 0) return true;
  }
  return false;
}
