/*
 * Tests process and thread identity, the process end watch, per-thread errors and security
 * descriptors. A ProcessIdentity pairs a pid with its start time, so a later process that reuses a
 * pid is not taken for the earlier one. An end watch is created, given identities, polled with
 * ended_processes, narrowed with unwatch_process_end and destroyed last. Child processes come from
 * helper programs, and forked children check that identity answers keep working after system calls
 * are refused.
 */
#include "platform/win/processes/process.h"
#include "platform/win/processes/process_end_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/machine/errors.h"
#include "platform/win/objects/security.h"
#include "platform/win/tests/refused_calls.h"

namespace plat {
namespace {

using testing::ChildProcess;
using testing::ScopedMachine;

TEST(ProcessTest, IdentityTellsALivingProcessFromADeadOne) {
  ScopedMachine machine;
  ProcessIdentity self = current_process();
  EXPECT_TRUE(is_process_alive(self));
  // A start time one past the real one stands for a different process that had the same pid, so it
  // counts as not alive.
  EXPECT_FALSE(is_process_alive(ProcessIdentity{self.pid, 0, self.start_time + 1})) << "a reused pid";
  ChildProcess child("plat-helper-objects", {});
  ProcessIdentity other{child.pid(), 0, process_start_time(child.pid())};
  EXPECT_NE(other.start_time, 0u);
  EXPECT_TRUE(is_process_alive(other));
  EXPECT_TRUE(is_process_id_alive(other.pid));
  // The same, for a set of processes at once.
  const ProcessIdentity reused{self.pid, 0, self.start_time + 1};
  ProcessEndWatch* ends = create_process_end_watch();
  // other is added twice; after the single unwatch below it no longer shows, so the duplicate add
  // leaves no second entry behind.
  for (const ProcessIdentity& watched : {self, other, reused, other}) watch_process_end(ends, watched);
  const auto ended = [ends] {
    std::vector<std::int32_t> pids;
    for (const ProcessIdentity& process : ended_processes(ends)) pids.push_back(process.pid);
    return pids;
  };
  // While the child lives only the reused identity has ended, and it is reported with self's pid
  // because it shares that pid.
  EXPECT_EQ(ended(), std::vector<std::int32_t>{self.pid}) << "the reused pid's process only";
  child.kill_hard();
  EXPECT_FALSE(is_process_alive(other));
  EXPECT_FALSE(is_process_id_alive(other.pid));
  // A negative pid has no start time and is answered with 0.
  EXPECT_EQ(process_start_time(-5), 0u);
  std::vector<std::int32_t> both = ended();
  std::sort(both.begin(), both.end());
  // The list is sorted first so the comparison does not depend on the order ended_processes
  // reports in.
  EXPECT_EQ(both, (std::vector<std::int32_t>{std::min(self.pid, other.pid), std::max(self.pid, other.pid)}));
  unwatch_process_end(ends, other);
  unwatch_process_end(ends, reused);
  // With other and reused taken out nothing has ended; self is still watched and alive.
  EXPECT_TRUE(ended().empty());
  destroy_process_end_watch(ends);
}

// A process taken out of a set is gone from it, though a child forked just
// then (before it runs its program) still holds the descriptor the set
// watched it by: its end is never taken for the end of a process the set
// watches afterwards, which the system may give the same descriptor number.
TEST(ProcessTest, AProcessTakenOutOfAnEndWatchIsGoneFromItWhileAForkedChildHoldsItsDescriptor) {
  ScopedMachine machine;
  ChildProcess first("plat-helper-objects", {});
  ChildProcess second("plat-helper-objects", {});
  const ProcessIdentity unwatched{first.pid(), 0, process_start_time(first.pid())};
  const ProcessIdentity watched{second.pid(), 0, process_start_time(second.pid())};
  ProcessEndWatch* ends = create_process_end_watch();
  watch_process_end(ends, unwatched);
  // The forked child inherits the watch's descriptors and pauses, so it keeps the descriptor for
  // unwatched open while the parent drops that identity and adds watched.
  const pid_t forked = ::fork();
  if (forked == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(forked, 0);
  unwatch_process_end(ends, unwatched);
  watch_process_end(ends, watched);
  first.kill_hard();
  // first is dead, yet nothing is reported: its descriptor is out of the set though the child
  // still holds a copy, and second is still alive.
  EXPECT_TRUE(ended_processes(ends).empty());
  ::kill(forked, SIGKILL);
  ::waitpid(forked, nullptr, 0);
  destroy_process_end_watch(ends);
}

// Identity is kept once asked: a forked child answers its own, and once it
// has asked it answers again with the system refusing to tell.
TEST(ProcessTest, IdentityIsKeptOnceAskedAndAForkedChildHasItsOwn) {
  const ProcessIdentity parent = current_process();
  const std::uint32_t parent_thread = current_thread_id();
  ASSERT_NE(current_thread_start_time(), 0u);
  // In the child, each nonzero return names the first check that failed, from 1 to 7.
  const int answer = testing::in_forked_child([&] {
    const ProcessIdentity self = current_process();
    const std::uint32_t thread = current_thread_id();
    const std::uint64_t thread_start = current_thread_start_time();
    if (self.pid != ::getpid() || self.pid == parent.pid || self.start_time != process_start_time(self.pid)) return 1;
    if (thread != static_cast<std::uint32_t>(::gettid()) || thread == parent_thread) return 2;
    if (thread_start == 0 || thread_start != thread_start_time(thread)) return 3;
    // From here getpid, gettid, open and openat fail with ENOSYS, so the answers below must come
    // from values kept when this child first asked.
    if (!testing::refuse_system_calls({SYS_getpid, SYS_gettid, SYS_open, SYS_openat})) return 4;
    // A getpid that still gave the real pid would mean the filter was not in place.
    if (::getpid() == self.pid) return 5;  // the refusal holds
    // Asked three times to show the kept answers stay the same on every call, not only on the
    // first.
    for (int i = 0; i < 3; ++i) {
      const ProcessIdentity again = current_process();
      if (again.pid != self.pid || again.start_time != self.start_time || !is_process_alive(self)) return 6;
      if (current_thread_id() != thread || current_thread_start_time() != thread_start) return 7;
    }
    return 0;
  });
  EXPECT_EQ(answer, 0);
  // The child's asking leaves the parent's own identity and thread id as they were.
  EXPECT_EQ(current_process().pid, parent.pid);
  EXPECT_EQ(current_thread_id(), parent_thread);
}

TEST(ProcessTest, ThreadsHaveMachineWideIdsAndTheirOwnPriorities) {
  std::atomic<std::uint32_t> other_id{0};
  std::atomic<bool> listed{false};
  std::atomic<bool> done{false};
  // The main thread lowers its own priority; the worker then starts at normal, so a new thread
  // does not take its creator's priority.
  ASSERT_TRUE(set_thread_priority(kThreadPriorityBelowNormal));
  std::thread worker([&] {
    other_id = current_thread_id();
    EXPECT_EQ(thread_priority(), kThreadPriorityNormal);
    EXPECT_TRUE(set_thread_priority(kThreadPriorityIdle));
    EXPECT_EQ(thread_priority(), kThreadPriorityIdle);
    while (!done) std::this_thread::yield();
  });
  while (other_id == 0) std::this_thread::yield();
  // The worker spins until done, so it is still alive while the threads are listed and its start
  // time is read.
  auto threads = list_process_threads();
  // Exactly one entry for the worker shows each thread id is listed once.
  listed = std::count(threads.begin(), threads.end(), other_id.load()) == 1;
  EXPECT_NE(thread_start_time(other_id), 0u);
  done = true;
  worker.join();
  EXPECT_TRUE(listed);
  EXPECT_EQ(std::count(threads.begin(), threads.end(), current_thread_id()), 1);
  EXPECT_EQ(thread_priority(), kThreadPriorityBelowNormal);
  // A priority of 16 is refused with invalid parameter.
  EXPECT_FALSE(set_thread_priority(16));
  EXPECT_EQ(last_error(), kErrorInvalidParameter);
  // The main thread's priority is put back to normal for later tests.
  set_thread_priority(kThreadPriorityNormal);
}

TEST(ErrorTest, LastErrorIsPerThreadAndHasTheSystemText) {
  set_last_error(kErrorAlreadyExists);
  // A fresh thread starts with success, not the error set in this one.
  std::thread([] { EXPECT_EQ(last_error(), kErrorSuccess); }).join();
  EXPECT_EQ(last_error(), kErrorAlreadyExists);
  EXPECT_EQ(error_text(kErrorFileNotFound), "The system cannot find the file specified.");
  EXPECT_EQ(error_text(kErrorNotOwner), "Attempt to release mutex not owned by caller.");
  // Even a code with no known meaning gets some text.
  EXPECT_FALSE(error_text(0x12345).empty());
}

TEST(SecurityTest, DescriptorWithNullDacl) {
  SecurityDescriptor descriptor{};
  // Setting a DACL on a descriptor that was never initialised fails.
  EXPECT_FALSE(set_security_descriptor_dacl(&descriptor, true, nullptr, false)) << "not initialised";
  // Revision 2 is refused with invalid parameter; only kSecurityDescriptorRevision is accepted
  // below.
  EXPECT_FALSE(initialize_security_descriptor(&descriptor, 2));
  EXPECT_EQ(last_error(), kErrorInvalidParameter);
  EXPECT_FALSE(initialize_security_descriptor(nullptr, kSecurityDescriptorRevision));
  ASSERT_TRUE(initialize_security_descriptor(&descriptor, kSecurityDescriptorRevision));
  ASSERT_TRUE(set_security_descriptor_dacl(&descriptor, true, nullptr, false));
  // A present but null DACL is recorded as dacl_present 1 with a null dacl.
  EXPECT_EQ(descriptor.dacl_present, 1u);
  EXPECT_EQ(descriptor.dacl, nullptr);
}

}  // namespace
}  // namespace plat
