// Owner words: a shared-section object (a general I/O unit, a serial port)
// names the process that owns it by one 64-bit word, its process id in the
// low half and the low 32 bits of its start time in the high half, so a
// reused process id is never taken for the process that died. A word is
// claimed by compare-and-swap, so of two racing processes exactly one wins.
#pragma once

#include <atomic>
#include <cstdint>

using QelOwnerWord = std::atomic<std::uint64_t>;
static_assert(sizeof(QelOwnerWord) == 8 && QelOwnerWord::is_always_lock_free);

// This process's word (never 0).
std::uint64_t QelOwnerOfThisProcess();
std::int32_t QelOwnerProcessId(std::uint64_t owner);
// True while the named process runs (0 names none).
bool QelOwnerIsLive(std::uint64_t owner);

enum class QelClaim : std::uint8_t {
  kTaken,          // the word was free and is now this process's
  kTakenFromDead,  // it named a process that has ended; *deadPid tells which
  kHeld,           // a living process (this one included) holds it
};
// Claims the word for this process.
QelClaim QelOwnerClaim(QelOwnerWord& word, std::int32_t* deadPid);
// Frees the word when this process holds it.
void QelOwnerRelease(QelOwnerWord& word);
