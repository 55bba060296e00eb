/*
 * Tests the machine's named waitable objects (events, mutexes and semaphores), which live in a
 * per-machine object table shared by every process of that machine. Every test first makes a
 * ScopedMachine, so names and handles belong to that machine's table, and one handle value names
 * the same object in every process. Helper drives a child process that reads one command line and
 * answers one line. Tests compare those answers with local calls such as wait_for_object and
 * wait_for_objects. The cases cover wait results, ownership and abandonment, reference counts,
 * reclaiming after killed processes, and a process surviving when the table or a section file is
 * cut short.
 */
#include "platform/win/objects/objects.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"
#include "platform/testing/other_account.h"
#include "platform/win/machine/errors.h"
#include "platform/win/loader/library.h"
#include "platform/win/objects/object_table.h"
#include "platform/win/objects/sections.h"
#include "platform/win/objects/security.h"

namespace plat {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ScopedMachine;

// Timeout for waits that are expected to end well before it.
constexpr std::uint32_t kLongWaitMs = 20000;

// A helper process of the machine, driven line by line.
class Helper {
 public:
  // Starts the helper program with no arguments; it lives as long as this Helper.
  Helper() : process_("plat-helper-objects", {}) {}

  // Writes one command and blocks for its single answer line. Commands whose answer comes later
  // use send and answer instead.
  std::string ask(const std::string& command) {
    process_.write_line(command);
    return process_.read_line();
  }
  // Sends a command whose answer comes later (a wait).
  void send(const std::string& command) { process_.write_line(command); }
  // Tests treat an empty answer as nothing having come before the timeout.
  std::string answer(std::chrono::milliseconds timeout = 20s) { return process_.read_line(timeout); }
  // The handle value of a "handle <value> <last error>" answer.
  Handle ask_handle(const std::string& command) {
    // Only an answer whose first word is "handle" yields a handle; any other answer gives
    // kNullHandle.
    std::istringstream words(ask(command));
    std::string tag;
    Handle handle = kNullHandle;
    words >> tag >> handle;
    return tag == "handle" ? handle : kNullHandle;
  }
  // Used to end a helper abruptly while it still holds objects.
  void kill() { process_.kill_hard(); }

 private:
  ChildProcess process_;
};

// Helper command "wait <timeout ms> <handle>", answered as "wait <result>".
std::string waits(Handle h, std::uint32_t timeout = kLongWaitMs) {
  return "wait " + std::to_string(timeout) + " " + std::to_string(h);
}

// The helper opens the event by name and gets the same handle value. The auto-reset event is
// consumed by the one waiter, so a zero-timeout wait afterwards times out.
TEST(EventTest, SetInOneProcessWakesWaiterInAnother) {
  ScopedMachine machine;
  Handle event = create_event(nullptr, false, false, "Frame.Ready");
  ASSERT_NE(event, kNullHandle);
  Helper waiter;
  Handle opened = waiter.ask_handle("open-event Frame.Ready");
  EXPECT_EQ(opened, event) << "one handle value names the object in every process";
  waiter.send(waits(opened));
  ASSERT_TRUE(set_event(event));
  EXPECT_EQ(waiter.answer(), "wait 0");
  EXPECT_EQ(wait_for_object(event, 0), kWaitTimeout) << "the auto-reset event was consumed";
}

// With wait-any, the result is kWaitObject0 plus the index of the signalled handle, here 2 for
// events[2]. The events are manual-reset, so once all three are set they stay set, and wait-any
// then reports index 0.
TEST(EventTest, WaitOnSeveralAnswersIndexOfTheSignalledOne) {
  ScopedMachine machine;
  std::vector<Handle> events;
  for (int i = 0; i < 3; ++i) events.push_back(create_event(nullptr, true, false, nullptr));
  Helper signaller;
  std::thread later([&] {
    std::this_thread::sleep_for(50ms);
    signaller.ask("set " + std::to_string(events[2]));
  });
  EXPECT_EQ(wait_for_objects(events, false, kLongWaitMs), kWaitObject0 + 2);
  later.join();
  EXPECT_EQ(wait_for_objects(events, true, 0), kWaitTimeout);
  for (Handle e : events) set_event(e);
  EXPECT_EQ(wait_for_objects(events, true, 0), kWaitObject0);
  EXPECT_EQ(wait_for_objects(events, false, 0), kWaitObject0) << "the lowest index wins";
}

// A wait for all that cannot take everything takes nothing: the initially set auto-reset event is
// still set after the timed-out attempt. Once the semaphore is released, one wait takes both,
// resetting the event and bringing the semaphore back to 0.
TEST(EventTest, WaitForAllTakesEverythingAtOnce) {
  ScopedMachine machine;
  Handle event = create_event(nullptr, false, true, nullptr);
  Handle semaphore = create_semaphore(nullptr, 0, 5, nullptr);
  std::vector<Handle> both{event, semaphore};
  EXPECT_EQ(wait_for_objects(both, true, 20), kWaitTimeout);
  EXPECT_EQ(wait_for_object(event, 0), kWaitObject0) << "a failed wait for all took nothing";
  set_event(event);
  std::thread releaser([&] {
    std::this_thread::sleep_for(30ms);
    release_semaphore(semaphore, 1, nullptr);
  });
  EXPECT_EQ(wait_for_objects(both, true, kLongWaitMs), kWaitObject0);
  releaser.join();
  EXPECT_EQ(wait_for_object(event, 0), kWaitTimeout);
  EXPECT_EQ(wait_for_object(semaphore, 0), kWaitTimeout);
}

// One set must wake exactly one of four waiting threads. The 200 ms pause after the first wake
// gives a second, wrongly woken thread time to show in the count.
TEST(EventTest, AutoResetEventWakesExactlyOneOfSeveralThreads) {
  ScopedMachine machine;
  Handle event = create_event(nullptr, false, false, nullptr);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (wait_for_object(event, kLongWaitMs) == kWaitObject0) ++woken;
    });
  }
  std::this_thread::sleep_for(100ms);
  set_event(event);
  // Polls about 20 seconds at most for the first wake.
  for (int spins = 0; woken.load() == 0 && spins < 20000; ++spins) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(woken.load(), 1);
  // Setting an event that is still set changes nothing, so each further
  // waiter gets its own set once the previous one has gone.
  for (int expected = 2; expected <= 4; ++expected) {
    set_event(event);
    for (int spins = 0; woken.load() < expected && spins < 20000; ++spins) std::this_thread::sleep_for(1ms);
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);
}

// Three helpers wait on one named auto-reset event. Each is polled with a 10 ms timeout, for up to
// 400 rounds, until one answers "wait 0". Every other helper must then stay silent for 300 ms, and
// the event is left unset.
TEST(EventTest, AutoResetEventWakesExactlyOneOfSeveralProcesses) {
  ScopedMachine machine;
  Handle event = create_event(nullptr, false, false, "Wake.One");
  std::vector<std::unique_ptr<Helper>> helpers;
  for (int i = 0; i < 3; ++i) {
    helpers.push_back(std::make_unique<Helper>());
    Handle h = helpers.back()->ask_handle("open-event Wake.One");
    ASSERT_EQ(h, event);
    helpers.back()->send(waits(h));
  }
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(set_event(event));
  int first = -1;
  for (int round = 0; round < 400 && first < 0; ++round) {
    for (std::size_t i = 0; i < helpers.size() && first < 0; ++i) {
      if (helpers[i]->answer(10ms) == "wait 0") first = static_cast<int>(i);
    }
  }
  ASSERT_GE(first, 0);
  for (std::size_t i = 0; i < helpers.size(); ++i) {
    if (static_cast<int>(i) == first) continue;
    EXPECT_EQ(helpers[i]->answer(300ms), "") << "helper " << i;
  }
  EXPECT_EQ(wait_for_object(event, 0), kWaitTimeout);
}

// Three objects that cannot be taken: an unset manual-reset event, a semaphore at count 0, and a
// mutex owned by a helper. Zero and 60 ms timeouts both give kWaitTimeout, singly and together.
TEST(ObjectWaitTest, TimeOutsAnswerWaitTimeout) {
  ScopedMachine machine;
  Helper owner;
  // "create-mutex <name> 1" asks for initial ownership; with 0 an existing mutex is opened
  // unowned.
  Handle held = owner.ask_handle("create-mutex Held 1");
  ASSERT_NE(held, kNullHandle);
  struct Case {
    const char* what;
    Handle handle;
  } cases[] = {
      {"unset event", create_event(nullptr, true, false, nullptr)},
      {"empty semaphore", create_semaphore(nullptr, 0, 1, nullptr)},
      {"mutex of another process", open_mutex("Held")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wait_for_object(c.handle, 0), kWaitTimeout) << c.what;
    EXPECT_EQ(wait_for_object(c.handle, 60), kWaitTimeout) << c.what;
  }
  std::vector<Handle> all{cases[0].handle, cases[1].handle, cases[2].handle};
  EXPECT_EQ(wait_for_objects(all, false, 60), kWaitTimeout);
}

// A null handle, a closed handle and two other values fail every call, and the wait sets
// kErrorInvalidHandle. set_last_error(0) first keeps a stale code from passing the check. An empty
// handle list fails with kErrorInvalidParameter instead.
TEST(ObjectWaitTest, BadHandlesFail) {
  ScopedMachine machine;
  Handle event = create_event(nullptr, true, true, nullptr);
  ASSERT_TRUE(close_handle(event));
  for (Handle bad : {kNullHandle, event, Handle{0x3FFFFFFF}, Handle{0xFFFFFFFFFFFFFFFF}}) {
    set_last_error(0);
    EXPECT_EQ(wait_for_object(bad, 0), kWaitFailed);
    EXPECT_EQ(last_error(), kErrorInvalidHandle);
    EXPECT_FALSE(set_event(bad));
    EXPECT_FALSE(close_handle(bad));
  }
  std::vector<Handle> none;
  EXPECT_EQ(wait_for_objects(none, false, 0), kWaitFailed);
  EXPECT_EQ(last_error(), kErrorInvalidParameter);
}

// The waiter opens the mutex the first helper holds, and its wait stays unanswered. Killing the
// holder ends that wait and gives the mutex to the waiter, whose release succeeds. After that
// release this process takes it with a plain kWaitObject0.
TEST(MutexTest, HolderKilledIsTakenAsAbandonedByWaiterInAnotherProcess) {
  ScopedMachine machine;
  Helper holder;
  ASSERT_NE(holder.ask_handle("create-mutex HABRIX_TEST_MUTEX 1"), kNullHandle);
  Helper waiter;
  Handle mutex = waiter.ask_handle("create-mutex HABRIX_TEST_MUTEX 0");
  ASSERT_NE(mutex, kNullHandle);
  waiter.send(waits(mutex));
  EXPECT_EQ(waiter.answer(200ms), "") << "held by the first process";
  holder.kill();
  EXPECT_EQ(waiter.answer(), "wait 128");
  EXPECT_EQ(waiter.ask("release-mutex " + std::to_string(mutex)), "release 1");
  Handle mine = open_mutex("HABRIX_TEST_MUTEX");
  EXPECT_EQ(wait_for_object(mine, 0), kWaitObject0) << "released cleanly, not abandoned again";
  EXPECT_TRUE(release_mutex(mine));
}

// The thread takes the mutex and ends without releasing it. The next wait, at index 1 of the set,
// returns kWaitAbandoned0 + 1 and makes this thread the owner, so its release succeeds.
TEST(MutexTest, ThreadThatEndsHoldingItAbandonsIt) {
  ScopedMachine machine;
  Handle mutex = create_mutex(nullptr, false, nullptr);
  std::thread([&] { EXPECT_EQ(wait_for_object(mutex, 0), kWaitObject0); }).join();
  std::vector<Handle> set{create_event(nullptr, true, false, nullptr), mutex};
  EXPECT_EQ(wait_for_objects(set, false, kLongWaitMs), kWaitAbandoned0 + 1);
  EXPECT_TRUE(release_mutex(mutex));
}

// Created owned and then waited on once more, so it is held twice. Another thread can neither take
// nor release it. Another process opening it by name gets the same handle, but not ownership, so
// its release fails with kErrorNotOwner. Two releases free it, a third fails, and the helper then
// takes it at once.
TEST(MutexTest, RecursiveForTheOwnerAndReleasedOnlyByIt) {
  ScopedMachine machine;
  Handle mutex = create_mutex(nullptr, true, "Recursive");
  ASSERT_NE(mutex, kNullHandle);
  EXPECT_EQ(wait_for_object(mutex, 0), kWaitObject0);
  std::thread([&] {
    EXPECT_EQ(wait_for_object(mutex, 30), kWaitTimeout);
    EXPECT_FALSE(release_mutex(mutex));
    EXPECT_EQ(last_error(), kErrorNotOwner);
  }).join();
  Helper other;
  Handle theirs = other.ask_handle("create-mutex Recursive 1");
  EXPECT_EQ(theirs, mutex);
  EXPECT_EQ(other.ask("release-mutex " + std::to_string(theirs)),
            "release 0 " + std::to_string(kErrorNotOwner));
  EXPECT_TRUE(release_mutex(mutex));
  EXPECT_TRUE(release_mutex(mutex));
  EXPECT_FALSE(release_mutex(mutex));
  EXPECT_EQ(last_error(), kErrorNotOwner);
  EXPECT_EQ(other.ask(waits(theirs)), "wait 0") << "free once released as often as taken";
}

// A 100 ms wait times out while the helper holds the mutex. "release 1" is the helper's successful
// release, after which the long wait succeeds.
TEST(MutexTest, WaiterWithShortTimeOutTimesOutWhileHeld) {
  ScopedMachine machine;
  Helper holder;
  Handle mutex = holder.ask_handle("create-mutex Busy 1");
  ASSERT_NE(mutex, kNullHandle);
  EXPECT_EQ(wait_for_object(mutex, 100), kWaitTimeout);
  EXPECT_EQ(holder.ask("release-mutex " + std::to_string(mutex)), "release 1");
  EXPECT_EQ(wait_for_object(mutex, kLongWaitMs), kWaitObject0);
  EXPECT_TRUE(release_mutex(mutex));
}

// Short holds, so that waiters mostly see the mutex freed while they watch
// it, and sometimes sleep: either way one thread at a time holds it.
TEST(MutexTest, ThreadsTakingItInTurnNeverHoldItTogether) {
  ScopedMachine machine;
  Handle mutex = create_mutex(nullptr, false, nullptr);
  constexpr int kThreads = 4;
  constexpr int kRounds = 3000;
  // A lost update here would show as count falling short of the total.
  int count = 0;  // guarded by the mutex alone
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(wait_for_object(mutex, kLongWaitMs), kWaitObject0);
        // holders counts threads inside the held section; an increment that finds it non-zero is
        // an overlap.
        if (holders.fetch_add(1) != 0) ++overlaps;
        ++count;
        // Every seventh round yields while holding, so some waiters find the mutex taken and sleep
        // instead of seeing it freed.
        if (round % 7 == 0) std::this_thread::yield();
        holders.fetch_sub(1);
        ASSERT_TRUE(release_mutex(mutex));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  // No increment lost: 4 × 3000 = 12000.
  EXPECT_EQ(count, kThreads * kRounds);
  EXPECT_EQ(wait_for_object(mutex, 0), kWaitObject0);
  EXPECT_TRUE(release_mutex(mutex));
}

// Created with count 1 and maximum 3. Releasing 2 reports previous 1 and brings the count to 3, so
// releasing one more fails with kErrorTooManyPosts. The helper opens it by name with its own count
// and maximum ignored, takes it three times, and then no longer gets "wait 0". The next release
// reports previous 0. A release of 0 fails, and so does a create whose initial count exceeds its
// maximum.
TEST(SemaphoreTest, CountsUpToItsMaximum) {
  ScopedMachine machine;
  Handle semaphore = create_semaphore(nullptr, 1, 3, "Counted");
  ASSERT_NE(semaphore, kNullHandle);
  std::int32_t previous = -1;
  EXPECT_TRUE(release_semaphore(semaphore, 2, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_FALSE(release_semaphore(semaphore, 1, &previous));
  EXPECT_EQ(last_error(), kErrorTooManyPosts);
  Helper other;
  Handle theirs = other.ask_handle("create-semaphore Counted 0 1");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(other.ask(waits(theirs, 0)), "wait 0") << i;
  EXPECT_EQ(other.ask(waits(theirs, 0)), "wait 258");
  EXPECT_TRUE(release_semaphore(semaphore, 1, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(release_semaphore(semaphore, 0, nullptr));
  EXPECT_EQ(create_semaphore(nullptr, 2, 1, nullptr), kNullHandle);
  EXPECT_EQ(last_error(), kErrorInvalidParameter);
}

// A second create with the same name returns the first handle and sets kErrorAlreadyExists,
// ignoring its own reset and state arguments. A create or open of another kind under that name
// fails, and names match only with the same case. Two unnamed creates give two different handles.
TEST(ObjectTableTest, NamesOpenTheSameObjectOfTheSameKindOnly) {
  ScopedMachine machine;
  Handle event = create_event(nullptr, true, false, "Shared.Name");
  EXPECT_EQ(last_error(), kErrorSuccess);
  EXPECT_EQ(create_event(nullptr, false, true, "Shared.Name"), event);
  EXPECT_EQ(last_error(), kErrorAlreadyExists);
  EXPECT_EQ(wait_for_object(event, 0), kWaitTimeout) << "opening ignores the initial state";
  EXPECT_EQ(create_mutex(nullptr, false, "Shared.Name"), kNullHandle);
  EXPECT_EQ(last_error(), kErrorInvalidHandle);
  EXPECT_EQ(open_mutex("Shared.Name"), kNullHandle);
  EXPECT_EQ(open_event("shared.name"), kNullHandle) << "names are case-sensitive";
  EXPECT_EQ(last_error(), kErrorFileNotFound);
  EXPECT_EQ(object_kind(event), ObjectKind::kEvent);
  EXPECT_NE(create_event(nullptr, true, false, nullptr), create_event(nullptr, true, false, nullptr));
}

// Create, duplicate and open by name each add a reference, so the object needs three closes to be
// freed. A fourth close then fails with kErrorInvalidHandle, the name no longer opens, and a new
// object under the name gets a different handle value.
TEST(ObjectTableTest, EachReferenceIsClosedOnceAndTheLastCloseFreesTheObject) {
  ScopedMachine machine;
  Handle event = create_event(nullptr, true, false, "Counted.Refs");
  Handle copy = duplicate_handle(event);
  ASSERT_NE(copy, kNullHandle);
  EXPECT_EQ(open_event("Counted.Refs"), event);
  EXPECT_TRUE(close_handle(event));
  EXPECT_TRUE(close_handle(copy));
  EXPECT_TRUE(set_event(event)) << "one reference is left";
  EXPECT_TRUE(close_handle(event));
  EXPECT_FALSE(close_handle(event));
  EXPECT_EQ(last_error(), kErrorInvalidHandle);
  EXPECT_EQ(object_kind(event), ObjectKind::kNone);
  EXPECT_EQ(open_event("Counted.Refs"), kNullHandle);
  Handle again = create_event(nullptr, true, false, "Counted.Refs");
  EXPECT_NE(again, event) << "a stale handle never names a later object";
}

// An object held only by killed processes is gone, so "Lone" no longer opens. The mutex this
// process opened twice (here and at 717) survives under the same handle. Its owner was killed, so
// the wait reports kWaitAbandoned0. Only after two closes does the name stop opening.
TEST(ObjectTableTest, ObjectsOfKilledProcessesAreReclaimed) {
  ScopedMachine machine;
  Helper lone, shared;
  ASSERT_NE(lone.ask_handle("create-event Lone 1 0"), kNullHandle);
  Handle kept = shared.ask_handle("create-mutex Kept 1");
  ASSERT_NE(kept, kNullHandle);
  Handle mine = open_mutex("Kept");
  ASSERT_EQ(mine, kept);
  lone.kill();
  shared.kill();
  EXPECT_EQ(open_event("Lone"), kNullHandle) << "nobody living held it";
  EXPECT_EQ(last_error(), kErrorFileNotFound);
  EXPECT_EQ(open_mutex("Kept"), kept) << "this process still holds it";
  EXPECT_EQ(wait_for_object(kept, kLongWaitMs), kWaitAbandoned0);
  EXPECT_TRUE(release_mutex(kept));
  EXPECT_TRUE(close_handle(kept));
  EXPECT_TRUE(close_handle(kept));
  EXPECT_EQ(open_mutex("Kept"), kNullHandle);
}

// The inner machine has its own table: the outer name is unknown there, and a create under it
// makes a new object without kErrorAlreadyExists. Once the inner machine ends, the outer object is
// found again, still set.
TEST(ObjectTableTest, EachMachineHasItsOwnTable) {
  ScopedMachine outer;
  Handle event = create_event(nullptr, true, true, "Per.Machine");
  {
    ScopedMachine inner;
    EXPECT_EQ(open_event("Per.Machine"), kNullHandle);
    EXPECT_NE(create_event(nullptr, true, false, "Per.Machine"), kNullHandle);
    EXPECT_EQ(last_error(), kErrorSuccess);
  }
  EXPECT_EQ(open_event("Per.Machine"), event);
  EXPECT_EQ(wait_for_object(event, 0), kWaitObject0);
}

// The holder writes into the shared table's header, and a helper started after that still creates
// objects. While the holder keeps the table lock, another helper's create fails with kErrorTimeout
// after at least object_table::kSharedLockWaitMs instead of blocking. After the holder is killed,
// its lock is taken over and the create succeeds.
TEST(ObjectTableTest, WhatAnyAccountMayWriteInTheSharedTableStallsNoOneAndDecidesNothing) {
  ScopedMachine machine;
  Helper holder, asker;
  ASSERT_NE(asker.ask_handle("create-event Early 1 0"), kNullHandle);
  ASSERT_EQ(holder.ask("scribble-header"), "scribble-header 1");
  {
    Helper fresh;  // maps the table after the change
    EXPECT_NE(fresh.ask_handle("create-event Scribbled 1 0"), kNullHandle);
  }
  ASSERT_EQ(holder.ask("hold-table-lock"), "hold-table-lock 1");
  const auto asked = std::chrono::steady_clock::now();
  asker.send("create-event Stalled 1 0");
  EXPECT_EQ(asker.answer(), "handle 0 " + std::to_string(kErrorTimeout));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(object_table::kSharedLockWaitMs));
  holder.kill();
  EXPECT_NE(asker.ask_handle("create-event Stalled 1 0"), kNullHandle) << "a dead holder's lock is taken over";
}

// The command with the helper's handle in the place of "%h".
std::string with_handle(std::string command, Handle handle) {
  // Replaces only the first "%h"; a command without it is returned unchanged.
  if (const auto at = command.find("%h"); at != std::string::npos) command.replace(at, 2, std::to_string(handle));
  return command;
}

// Files cut short under a process that maps them: the shared object table,
// by its owner (another account's cut is refused: only the machine's owner
// and root may write it), and the sections open to every account, by another
// account. The process lives on: a wait on an object of the table ends
// failed, the table's objects are refused, what a view held reads as zeros
// and takes the process's own writes, and the machine's objects serve on. The
// process's own events are not in the table: the cut does not reach them. A
// table cut to half its size, which the process's view never finds short, is
// replaced by the next process that maps it: the process follows the new
// table there, its wait on the old one ended failed.
TEST(ObjectTableTest, AProcessMappingATableOrSectionLivesOnWhenItsFileIsCutShort) {
  ScopedMachine machine;
  // Opens the machine folder to other accounts, so that another account's cut can reach its files.
  ASSERT_EQ(::chmod(machine.dir().c_str(), 0755), 0);
  const std::string failed_wait = "wait " + std::to_string(kWaitFailed);
  struct Cut {
    const char* name;
    // The helper's commands before the cut, each with how its answer begins;
    // the handle one answers is the object "%h" stands for.
    std::vector<std::pair<std::string, std::string>> before;
    std::string pending;  // sent before the cut, answered after it
    const char* file;     // in the machine folder; a folder: its files every account may write
    std::vector<std::pair<std::string, std::string>> after;  // commands and their answers
    bool by_owner = false;  // cut by the file's owner (this test's account), else by another account
    bool lands = true;      // whether the cut reaches the file
    bool to_half = false;   // cut to half its size, and a fresh process makes "Replacing" there, kept
  };
  // An event made, and a wait on it without end.
  const std::vector<std::pair<std::string, std::string>> waited = {{"create-event Waited 1 0", "handle "}};
  const std::string forever = "wait 4294967295 %h";
  const Cut cuts[] = {
      {"the shared object table, under a wait without end",
       waited,
       forever,
       "objects.table",
       {{"set %h", "set 0"}, {"wait 0 %h", failed_wait}},
       true},
      {"the shared object table, beside a process-private event",
       {{"create-event Beside 1 0", "handle "}, {"create-private-event 0 1", "handle "}},
       "",
       "objects.table",
       {{"wait 0 %h", "wait 0"},
        {"wait 0 %h", "wait 258"},
        {"set %h", "set 1"},
        {"wait 0 %h", "wait 0"},
        {"open-event Beside", "handle 0 " + std::to_string(kErrorFileNotFound)}},
       true},
      {"a section open to every account, under its view",
       {{"section Cut.Open 65536 open", "section 0 1"}, {"write HELLO", "write 1"}},
       "",
       "sections",
       {{"read 5", "read ....."}, {"write howdy", "write 1"}, {"read 5", "read howdy"}}},
      {"the shared object table, by another account",
       {{"create-event Kept 1 0", "handle "}},
       "",
       "objects.table",
       {{"set %h", "set 1"}, {"wait 0 %h", "wait 0"}},
       false,
       false},
      {"the shared object table cut to half its size, under a wait without end",
       waited,
       forever,
       "objects.table",
       {{"set %h", "set 0"}, {"open-event Replacing", "handle "}},
       true,
       true,
       true},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    if (!cut.lands && ::geteuid() != 0) continue;  // the other account is the owner: only root has one
    Helper helper;
    Handle made = kNullHandle;
    // Each answer must begin with its expected prefix. The handle of every "handle " answer is
    // stored in made, and the last one wins. In the second case that is the private event, so "set
    // %h" and the waits act on the event the cut does not reach.
    for (const auto& [command, answer] : cut.before) {
      const std::string got = helper.ask(command);
      ASSERT_EQ(got.rfind(answer, 0), 0u) << command << ": " << got;
      if (answer == "handle ") std::istringstream(got.substr(answer.size())) >> made;
    }
    if (!cut.pending.empty()) {
      helper.send(with_handle(cut.pending, made));
      // Gives the helper time to block in the pending wait before the file is cut.
      std::this_thread::sleep_for(200ms);  // asleep in it
    }
    const std::string path = machine.path(cut.file);
    // to_half keeps half the file; every other case cuts the file to empty.
    const off_t kept = cut.to_half ? static_cast<off_t>(std::filesystem::file_size(path) / 2) : 0;
    // The owner truncates the file directly, while other cuts go through another account. Either
    // way the outcome must equal lands, so the other account's refused cut is the expected result
    // there.
    ASSERT_EQ(cut.by_owner ? ::truncate(path.c_str(), kept) == 0 : testing::cut_short_as_other_account(path), cut.lands);
    std::optional<Helper> replacer;
    // A new process maps the halved table and creates "Replacing"; the first helper must then see
    // its old wait end failed and open "Replacing" in the new table.
    if (cut.to_half) {
      replacer.emplace();
      ASSERT_NE(replacer->ask_handle("create-event Replacing 1 0"), kNullHandle);
    }
    if (!cut.pending.empty()) {
      EXPECT_EQ(helper.answer(10s), failed_wait);
    }
    for (const auto& [command, answer] : cut.after) {
      const std::string got = helper.ask(with_handle(command, made));
      // "handle ": a handle of an object, whichever.
      if (answer == "handle ") {
        // A handle answer counts only with a non-zero value; "handle 0 <error>" is how a failure
        // answers.
        EXPECT_TRUE(got.rfind(answer, 0) == 0 && got.rfind("handle 0 ", 0) != 0) << command << ": " << got;
      } else {
        EXPECT_EQ(got, answer) << command;
      }
    }
    // After every cut, both the cut helper and a process started afterwards can still create
    // objects.
    EXPECT_NE(helper.ask_handle("create-event After 1 0"), kNullHandle) << "the helper makes objects again";
    Helper fresh;
    EXPECT_NE(fresh.ask_handle("create-event After 1 0"), kNullHandle) << "a fresh process makes objects";
  }
}

// Each deliverable's copy of the platform guards its views with a handler of
// its own, which passes what is not its own to the handler it found. A copy
// unloaded out of turn leaves no handler passing to code that is gone.
TEST(ObjectTableTest, CopiesOfThePlatformUnloadedOutOfTurnKeepGuardingTheRest) {
  // Loads two libraries that each bring their own copy of the platform, then frees the earlier one
  // first. read_after_cut maps a view, writes 'x', has another account cut the sections file, and
  // reads the first byte back. '\0' means the cut page read as zeros through a handler chain that
  // still works, both before and after the second copy is gone. If mapping or cutting fails it
  // returns 'x', which fails the check.
  ScopedMachine machine;
  ASSERT_EQ(::chmod(machine.dir().c_str(), 0755), 0);
  // What the test's own copy reads in a view once another account cut its file.
  const auto read_after_cut = [&machine](const char* name) {
    const Handle section = create_file_mapping(everyone_attributes(), kAllocationGranularity, name);
    auto* view = static_cast<volatile char*>(map_view_of_file(section, 0));
    if (view == nullptr) return 'x';
    view[0] = 'x';
    const char seen = testing::cut_short_as_other_account(machine.path("sections")) ? view[0] : 'x';
    unmap_view_of_file(const_cast<char*>(view));
    close_handle(section);
    return seen;
  };
  const ModuleHandle first = load_library("QelLog.dll");
  const ModuleHandle second = load_library("TestMod.DLL");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(free_library(first));
  EXPECT_EQ(find_loaded_library("QelLog.dll"), nullptr) << "the later copy's handler passed to the first's";
  EXPECT_EQ(read_after_cut("Cut.Early"), '\0');
  EXPECT_TRUE(free_library(second));
  EXPECT_EQ(read_after_cut("Cut.Late"), '\0');
}

// Every handle the closer receives, in order, for the test to compare.
std::vector<Handle> closed_devices;
bool close_device(Handle handle) {
  closed_devices.push_back(handle);
  return true;
}

// Five rounds of a helper that exits while its threads still wait on objects. Each round must
// answer "exiting" and end with status 0.
TEST(ObjectTableTest, ThreadsStillWaitingWhenTheProgramExitsFindTheTable) {
  ScopedMachine machine;
  for (int round = 0; round < 5; ++round) {
    ChildProcess helper("plat-helper-objects", {});
    helper.write_line("exit-while-waiting");
    EXPECT_EQ(helper.read_line(), "exiting");
    EXPECT_EQ(helper.wait(), 0) << "round " << round;
  }
}

// A handle in the device range fails to close while no closer is installed. With close_device
// installed, close_handle passes the handle on and succeeds. The closer is removed again before
// the checks, and the device handle never appears as a table object.
TEST(ObjectTableTest, DeviceHandlesGoToTheDeviceCloser) {
  ScopedMachine machine;
  closed_devices.clear();
  Handle device = kFirstDeviceHandle | 7;
  EXPECT_FALSE(close_handle(device));
  set_device_handle_closer(&close_device);
  EXPECT_TRUE(close_handle(device));
  set_device_handle_closer(nullptr);
  EXPECT_EQ(closed_devices, std::vector<Handle>{device});
  EXPECT_EQ(object_kind(device), ObjectKind::kNone);
}

}  // namespace
}  // namespace plat
