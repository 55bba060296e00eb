/*
 * Tests the message-thread pool. BeginMsgThread starts a fixed number of worker threads, and each
 * has a record with an argument slot and a work_event. The test places a WorkSeen pointer in the
 * slot and sets the event, then takes the slot going back to null as the sign that the work has
 * run. ThreadListed reads the process's thread list to show that each worker exists before
 * QelWinCloseThreads and is gone after it. TearDown calls FreeMsgThreadLock before the base
 * TearDown, so every test starts without a pool lock.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "platform/win/objects/objects.h"
#include "platform/win/processes/process.h"
#include "qellib/QelMsgThread.h"
#include "qellib/QelWinProcess.h"
#include "qellib_test_support.h"

namespace {

using qellib_test::LogLineWith;

// What one piece of work saw: the thread it ran on and that thread's priority.
struct WorkSeen {
  // Both fields are written by a worker and read by the test thread, hence atomic.
  std::atomic<std::uint32_t> thread_id{0};
  // The start value -100 is no priority the pool sets, so work that never ran cannot match the
  // expected priority.
  std::atomic<int> priority{-100};
};

// Runs on a worker with the WorkSeen pointer placed in the record's argument slot, and records
// that thread's priority and id.
std::int32_t RecordWork(void* argument) {
  auto* seen = static_cast<WorkSeen*>(argument);
  seen->priority = plat::thread_priority();
  seen->thread_id = plat::current_thread_id();
  return 0;
}

// Polls every millisecond for up to 20 seconds and returns false on timeout, so a stuck worker
// fails an ASSERT instead of hanging the test.
bool WaitUntilFree(const MsgThreadRecord& record) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (record.argument.load() != nullptr) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// count goes in as the capacity of 256 and comes back as the thread total, which can exceed the
// capacity. The resize keeps only the ids actually written: with 300 threads only the first 256
// are searched.
bool ThreadListed(std::uint32_t thread_id) {
  std::vector<std::uint32_t> ids(256);
  auto count = static_cast<std::uint32_t>(ids.size());
  if (QelWinListThreads(&count, ids.data()) != QELHW_OK) return false;
  ids.resize(std::min<std::size_t>(count, ids.size()));
  return std::find(ids.begin(), ids.end(), thread_id) != ids.end();
}

class MsgThreadTest : public qellib_test::LoggedMachineTest {
 protected:
  void TearDown() override {
    FreeMsgThreadLock();
    LoggedMachineTest::TearDown();
  }
};

TEST_F(MsgThreadTest, EachThreadRunsItsWorkAtThePoolPriorityAndStops) {
  // The priority is set before the pool exists so that its threads start with it.
  SetMsgThreadPriority(plat::kThreadPriorityBelowNormal);
  MsgThreadPool* pool = BeginMsgThread(3, RecordWork, nullptr);
  ASSERT_NE(pool, nullptr);
  ASSERT_EQ(pool->count, 3u);

  WorkSeen seen[3];
  for (std::uint32_t i = 0; i < 3; ++i) {
    // The argument is placed before the event is set, so the worker never wakes to an empty slot.
    pool->threads[i].argument = &seen[i];
    ASSERT_TRUE(plat::set_event(pool->threads[i].work_event));
  }
  std::set<std::uint32_t> workers;
  for (std::uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(WaitUntilFree(pool->threads[i]));
    EXPECT_EQ(seen[i].priority.load(), plat::kThreadPriorityBelowNormal);
    workers.insert(seen[i].thread_id.load());
  }
  // Three distinct ids prove that each record is served by its own thread.
  ASSERT_EQ(workers.size(), 3u);
  // No work may have run on the test's own thread.
  EXPECT_EQ(workers.count(plat::current_thread_id()), 0u);
  for (std::uint32_t worker : workers) EXPECT_TRUE(ThreadListed(worker));

  QelWinCloseThreads(pool);
  // After the close, no worker is listed, so each one has ended and been joined.
  for (std::uint32_t worker : workers) EXPECT_FALSE(ThreadListed(worker));
}

TEST_F(MsgThreadTest, NamedExitEventEndsEveryThread) {
  // The exit event must exist before the pool, because a name that cannot be opened makes
  // BeginMsgThread refuse the pool, as the last test shows.
  plat::Handle exit_event = plat::create_event(nullptr, true, false, "QelTestMsgExit");
  ASSERT_NE(exit_event, plat::kNullHandle);
  MsgThreadPool* pool = BeginMsgThread(2, RecordWork, "QelTestMsgExit");
  ASSERT_NE(pool, nullptr);
  WorkSeen seen;
  pool->threads[1].argument = &seen;
  plat::set_event(pool->threads[1].work_event);
  ASSERT_TRUE(WaitUntilFree(pool->threads[1]));

  ASSERT_TRUE(plat::set_event(exit_event));
  // After the exit event is set, each thread's started_event is expected within 20 seconds,
  // whether or not that thread ever received work.
  for (std::uint32_t i = 0; i < 2; ++i)
    EXPECT_EQ(plat::wait_for_object(pool->threads[i].started_event, 20000), plat::kWaitObject0);
  QelWinCloseThreads(pool);
  // Only thread 1 ran work, so its id is the only one that can be checked.
  EXPECT_FALSE(ThreadListed(seen.thread_id.load()));
  plat::close_handle(exit_event);
}

// The machine's shared object table cut short by its owner under a pool
// whose threads wait for work (another account may not write it): the close
// still reaches every thread and joins it, and none runs on.
TEST_F(MsgThreadTest, ACutOfTheSharedTableKeepsNoThreadFromTheClose) {
  ASSERT_EQ(::chmod(machine_.dir().c_str(), 0755), 0);
  MsgThreadPool* pool = BeginMsgThread(2, RecordWork, nullptr);
  ASSERT_NE(pool, nullptr);
  WorkSeen seen[2];
  for (std::uint32_t i = 0; i < 2; ++i) {
    pool->threads[i].argument = &seen[i];
    ASSERT_TRUE(plat::set_event(pool->threads[i].work_event));
    ASSERT_TRUE(WaitUntilFree(pool->threads[i]));
  }
  // Creating any event makes sure the table file exists before it is cut.
  const plat::Handle shared = plat::create_event(nullptr, true, false, nullptr);  // the table is there
  ASSERT_NE(shared, plat::kNullHandle);
  // Truncating to zero bytes empties the table while the workers still wait on their events.
  ASSERT_EQ(::truncate(machine_.path("objects.table").c_str(), 0), 0);
  // The close must still report success and reach both threads.
  EXPECT_TRUE(QelWinCloseThreads(pool));
  for (const WorkSeen& worker : seen) EXPECT_FALSE(ThreadListed(worker.thread_id.load()));
}

TEST_F(MsgThreadTest, PoolsThatCannotBeMadeAreRefusedWithALine) {
  // Zero threads is refused, and the log line names the requested count.
  EXPECT_EQ(BeginMsgThread(0, RecordWork, nullptr), nullptr);
  EXPECT_FALSE(LogLineWith(": BeginMsgThread => Cannot create all data structures (0 threads)")
                   .empty());
  // An exit-event name that does not exist fails the pool as a whole.
  EXPECT_EQ(BeginMsgThread(2, RecordWork, "QelNoSuchExitEvent"), nullptr);
  EXPECT_FALSE(LogLineWith(": BeginMsgThread => Cannot create all message events").empty());
  QelWinCloseThreads(nullptr);
}

}  // namespace
