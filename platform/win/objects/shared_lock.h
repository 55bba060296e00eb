// A lock that lies in a section of one account's own (account_sections.h):
// a robust mutex every process of the account that maps the section takes,
// whose holder's death (or a thread's end) leaves it to the next taker, who
// learns it, as it learns of an abandoned mutex of the object table. Nothing
// of it is in the machine's shared object table, so no other account can
// hold it, free it or cut it away.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace plat {

struct SharedLock {
  pthread_mutex_t mutex;
};
static_assert(sizeof(SharedLock) == 40);

// Makes the lock in a section just started afresh (before any other process
// can see it).
void shared_lock_init(SharedLock& lock);

enum class SharedLockResult {
  kTaken,
  kTakenFromDeadHolder,  // the last holder ended holding it: what it guards may be half written
  kTimedOut,
  kFailed,
};
SharedLockResult shared_lock_take(SharedLock& lock, std::uint32_t timeout_ms);
void shared_lock_give(SharedLock& lock);

// Waits on a word of a section that processes share, until it differs from
// `expected`, a wake, or `timeout_ms`; wakes every waiter on the word.
// The word is read and changed only atomically (std::atomic_ref).
void shared_word_wait(std::uint32_t* word, std::uint32_t expected, std::uint32_t timeout_ms);
void shared_word_wake(std::uint32_t* word);

}  // namespace plat
