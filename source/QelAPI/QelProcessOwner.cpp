/*
 * Packs a process's id and start time into one 64-bit owner word and claims or releases a shared
 * word atomically with it. A word whose process has ended, or whose id was reused by a later
 * process, can be taken over.
 */
#include "source/QelAPI/QelProcessOwner.h"

#include "platform/win/processes/process.h"

namespace {

std::uint64_t Word(std::int32_t pid, std::uint64_t startTime) {
  // Start time's low 32 bits go high and the pid goes low: pid 1234 with start 0x100000005 gives
  // 0x00000005000004D2.
  return (startTime & 0xFFFFFFFFull) << 32 | static_cast<std::uint32_t>(pid);
}

}  // namespace

std::uint64_t QelOwnerOfThisProcess() {
  const plat::ProcessIdentity self = plat::current_process();
  return Word(self.pid, self.start_time);
}

std::int32_t QelOwnerProcessId(std::uint64_t owner) { return static_cast<std::int32_t>(owner & 0xFFFFFFFFu); }

bool QelOwnerIsLive(std::uint64_t owner) {
  const std::int32_t pid = QelOwnerProcessId(owner);
  if (pid == 0) return false;
  const std::uint64_t start = plat::process_start_time(pid);
  // A reused pid has a different start time, so its word does not match and reads as not live.
  return start != 0 && Word(pid, start) == owner;
}

QelClaim QelOwnerClaim(QelOwnerWord& word, std::int32_t* deadPid) {
  const std::uint64_t self = QelOwnerOfThisProcess();
  std::uint64_t seen = word.load();
  for (;;) {
    if (seen == self || (seen != 0 && QelOwnerIsLive(seen))) return QelClaim::kHeld;
    // A failed exchange reloads `seen`: another claimer came first, look again.
    if (!word.compare_exchange_strong(seen, self)) continue;
    if (seen == 0) return QelClaim::kTaken;
    if (deadPid != nullptr) *deadPid = QelOwnerProcessId(seen);
    return QelClaim::kTakenFromDead;
  }
}

void QelOwnerRelease(QelOwnerWord& word) {
  std::uint64_t self = QelOwnerOfThisProcess();
  // Clears the word only while it still holds this process's own value.
  word.compare_exchange_strong(self, 0);
}
