/*
 * Wraps a robust, process-shared pthread mutex and a futex word for memory that several processes
 * map. shared_lock_init runs once on fresh memory; after that, shared_lock_take and
 * shared_lock_give pair up. A take from a dead holder repairs the mutex before returning.
 */
#include "platform/win/objects/shared_lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>

namespace plat {

static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);

void shared_lock_init(SharedLock& lock) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&lock.mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

SharedLockResult shared_lock_take(SharedLock& lock, std::uint32_t timeout_ms) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  // The deadline is absolute on the monotonic clock. For example, now at 5.9 s plus 250 ms gives
  // tv_nsec 1.15e9, which carries to 6.15 s.
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    ++deadline.tv_sec;
    deadline.tv_nsec -= 1000000000L;
  }
  int r;
  // Retrying keeps the same absolute deadline, so interruptions do not lengthen the wait.
  do r = pthread_mutex_clocklock(&lock.mutex, CLOCK_MONOTONIC, &deadline);
  while (r == EINTR);
  switch (r) {
    case 0:
      return SharedLockResult::kTaken;
    case EOWNERDEAD:
      // Marking it consistent makes the mutex usable again; otherwise its next unlock would leave
      // it unrecoverable.
      pthread_mutex_consistent(&lock.mutex);
      return SharedLockResult::kTakenFromDeadHolder;
    case ETIMEDOUT:
      return SharedLockResult::kTimedOut;
    default:
      return SharedLockResult::kFailed;
  }
}

void shared_lock_give(SharedLock& lock) { pthread_mutex_unlock(&lock.mutex); }

void shared_word_wait(std::uint32_t* word, std::uint32_t expected, std::uint32_t timeout_ms) {
  // The timeout is relative. kInfinite becomes about 4294967 s, not forever, and the wait returns
  // at once if the word no longer equals expected.
  timespec timeout{static_cast<time_t>(timeout_ms / 1000), static_cast<long>(timeout_ms % 1000) * 1000000L};
  // The word lies in memory other processes map: never a private futex.
  ::syscall(SYS_futex, word, FUTEX_WAIT, expected, &timeout, nullptr, 0);
}

// INT_MAX wakes every waiter on the word, not just one.
void shared_word_wake(std::uint32_t* word) {
  ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace plat
