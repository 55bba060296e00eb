// The relay's queues with dispatchers that do not run: the FIFO holds its
// size and refuses the next message with its log line, and the first message
// waits for threads that never started. With its threads running: messages
// that find every worker busy.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/sdk/qelapi.h"
#include "platform/support/machine_log.h"
#include "platform/win/loader/library.h"
#include "platform/win/registry/registry.h"
#include "platform/testing/machine_fixture.h"
#include "qellib/QelLog.h"
#include "source/vkm/VkmRelay.h"

namespace {

// A relay whose three thread groups are records only, in the given state:
// started but held (they never take a message), or never started.
class HeldRelay {
 public:
  explicit HeldRelay(MsgThreadState state) {
    for (std::size_t i = 0; i < pools_.size(); ++i) {
      pools_[i].count = 1;
      pools_[i].threads.reset(new MsgThreadRecord[1]);
      pools_[i].threads[0].state = state;
    }
    relay.workers = &pools_[0];
    relay.parentDispatcher = &pools_[1];
    relay.childDispatcher = &pools_[2];
  }
  ~HeldRelay() {
    // The queued "messages" are the test's: taken out before the FIFOs close.
    void* message = nullptr;
    for (VkmMessageFifo* fifo : {&relay.parent, &relay.child})
      while (VkmTakeMessage(*fifo, &message)) {
      }
    VkmCloseFifos(relay);
  }

  VkmRelay relay;

 private:
  std::array<MsgThreadPool, 3> pools_;
};

class Relay : public ::testing::Test {
 protected:
  void SetUp() override { LoadQelLog(); }
  void TearDown() override { UnloadQelLog(); }
  static bool LogShows(const std::string& text) {
    return plat::support::read_machine_log().find(text) != std::string::npos;
  }
  plat::testing::ScopedMachine machine_;
};

TEST_F(Relay, The129thMessageQueuedWhileTheDispatchersAreHeldIsRefusedWith86) {
  HeldRelay held(MsgThreadState::kRunning);
  ASSERT_EQ(held.relay.fifoSize, 128u);
  ASSERT_EQ(VkmOpenFifos(held.relay), 0);
  std::vector<std::uint64_t> messages(129);
  for (std::size_t i = 0; i < 128; ++i) {
    ASSERT_EQ(VkmQueueFromParent(held.relay, &messages[i]), 0u) << i;
    ASSERT_EQ(VkmQueueFromChild(held.relay, &messages[i]), 0u) << i;
  }
  EXPECT_FALSE(LogShows("Message fifo full"));
  EXPECT_EQ(VkmQueueFromParent(held.relay, &messages[128]), 86u);
  EXPECT_TRUE(LogShows("Ormel.VKM: ReceiveMessageFromParent => Message fifo full"));
  EXPECT_EQ(VkmQueueFromChild(held.relay, &messages[128]), 86u);
  EXPECT_TRUE(LogShows("Ormel.VKM: ReceiveMsgFromChild => Message fifo full"));
  // The 128 come out in their order; then there is room again.
  void* message = nullptr;
  for (std::size_t i = 0; i < 128; ++i) {
    ASSERT_TRUE(VkmTakeMessage(held.relay.parent, &message));
    EXPECT_EQ(message, &messages[i]);
  }
  EXPECT_FALSE(VkmTakeMessage(held.relay.parent, &message));
  EXPECT_EQ(VkmQueueFromParent(held.relay, &messages[128]), 0u);
}

// The SDK's setting 1 ("Messaging Fifo Size" in its registry key), read
// through the SDK's library as the messaging set-up reads it.
TEST_F(Relay, TheFifoSizeComesFromTheSetting) {
  plat::RegistryKey* key = nullptr;
  ASSERT_EQ(plat::reg_create_key(plat::RegistryRoot::kLocalMachine, qelapi::kSettingsKey, &key), 0u);
  const std::uint32_t three = 3;
  ASSERT_EQ(plat::reg_set_value(key, "Messaging Fifo Size", plat::kRegDword, &three, sizeof three), 0u);
  plat::reg_close_key(key);
  const plat::ModuleHandle sdk = plat::load_library(qelapi::kLibraryName);
  ASSERT_NE(sdk, nullptr);
  HeldRelay held(MsgThreadState::kRunning);
  EXPECT_TRUE(VkmReadSettings(held.relay));
  plat::free_library(sdk);
  EXPECT_EQ(held.relay.fifoSize, 3u);
  ASSERT_EQ(VkmOpenFifos(held.relay), 0);
  std::uint64_t messages[4] = {};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(VkmQueueFromParent(held.relay, &messages[i]), 0u) << i;
  EXPECT_EQ(VkmQueueFromParent(held.relay, &messages[3]), 86u);
  void* message = nullptr;
  std::size_t taken = 0;
  while (VkmTakeMessage(held.relay.parent, &message)) ++taken;
  EXPECT_EQ(taken, 3u);
}

TEST_F(Relay, ThreadsThatDidNotStartAnswer98ToTheFirstMessageOnly) {
  HeldRelay held(MsgThreadState::kCreated);
  ASSERT_EQ(VkmOpenFifos(held.relay), 0);
  std::uint64_t first = 0, second = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(VkmQueueFromParent(held.relay, &first), 98u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kVkmThreadStartWaitMs));
  EXPECT_TRUE(LogShows("Ormel.VKM: ReceiveMessageFromParent => Timeout waiting for threads to start."));
  EXPECT_EQ(VkmQueueFromParent(held.relay, &second), 0u);
  void* message = nullptr;
  ASSERT_TRUE(VkmTakeMessage(held.relay.parent, &message));
  EXPECT_EQ(message, &second);
}

TEST_F(Relay, ThreadsThatStartedTakeTheFirstMessageAtOnce) {
  HeldRelay held(MsgThreadState::kRunning);
  ASSERT_EQ(VkmOpenFifos(held.relay), 0);
  std::uint64_t first = 0;
  EXPECT_EQ(VkmQueueFromParent(held.relay, &first), 0u);
  EXPECT_FALSE(LogShows("Timeout waiting for threads to start."));
}

TEST_F(Relay, AClosedFifoRefusesWith86) {
  HeldRelay held(MsgThreadState::kRunning);
  std::uint64_t message = 0;
  EXPECT_EQ(VkmQueueFromChild(held.relay, &message), 86u);
  EXPECT_EQ(VkmQueueFromParent(held.relay, &message), 86u);
}

// A route that notes each message as it starts and holds it until the gate opens.
class HeldRoute {
 public:
  static HeldRoute& instance() {
    static HeldRoute route;
    return route;
  }
  static void route(QelMessageHeader* message) {
    HeldRoute& self = instance();
    std::unique_lock lock(self.guard_);
    self.started_.push_back(message);
    self.changed_.notify_all();
    self.changed_.wait(lock, [&self] { return self.open_; });
  }
  // Waits (10 s at most) until `count` messages started; they are answered.
  std::vector<QelMessageHeader*> started(std::size_t count) {
    std::unique_lock lock(guard_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return started_.size() >= count; });
    return started_;
  }
  void open() {
    std::lock_guard lock(guard_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex guard_;
  std::condition_variable changed_;
  std::vector<QelMessageHeader*> started_;
  bool open_ = false;
};

bool SomeMessageWaitsForAWorker(VkmRelay& relay) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(relay.handOver);
      if (relay.waiting != nullptr) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Both dispatchers meet two busy workers: their messages wait for the next
// worker that finishes, and each is routed once, none lost or repeated.
TEST_F(Relay, MessagesThatFindEveryWorkerBusyAreEachRoutedOnceAWorkerFinishes) {
  VkmRelay& relay = VkmProcessRelay();
  relay.threadCount = 1;  // two workers
  relay.route = HeldRoute::route;
  ASSERT_EQ(VkmOpenFifos(relay), 0);
  ASSERT_TRUE(VkmStartThreads(relay));
  std::vector<QelMessageHeader> messages(8);
  for (std::size_t i = 0; i < messages.size(); ++i)
    ASSERT_EQ(i % 2 == 0 ? VkmQueueFromParent(relay, &messages[i]) : VkmQueueFromChild(relay, &messages[i]), 0u);
  EXPECT_EQ(HeldRoute::instance().started(2).size(), 2u);
  EXPECT_TRUE(SomeMessageWaitsForAWorker(relay));
  HeldRoute::instance().open();
  const std::vector<QelMessageHeader*> started = HeldRoute::instance().started(messages.size());
  // Nothing more arrives once every message was routed.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  VkmStopThreads(relay);
  VkmCloseFifos(relay);
  relay.route = VkmRouteMessage;
  relay.threadCount = 4;
  relay.startChecked = false;
  const std::vector<QelMessageHeader*> all = HeldRoute::instance().started(0);
  EXPECT_EQ(all.size(), messages.size());
  std::set<QelMessageHeader*> expected;
  for (QelMessageHeader& message : messages) expected.insert(&message);
  EXPECT_EQ(std::set<QelMessageHeader*>(started.begin(), started.end()), expected);
}

std::atomic<int> g_routed{0};
void CountRoute(QelMessageHeader*) { ++g_routed; }

// A stop right after messages were queued: each is routed before the threads
// end, none dropped by a thread that had not woken yet when told to end.
TEST_F(Relay, AStopRightAfterMessagesWereQueuedRoutesEachOfThemFirst) {
  VkmRelay& relay = VkmProcessRelay();
  relay.route = CountRoute;
  std::vector<QelMessageHeader> messages(8);  // one per worker
  for (int round = 0; round < 40; ++round) {
    g_routed = 0;
    ASSERT_EQ(VkmOpenFifos(relay), 0);
    ASSERT_TRUE(VkmStartThreads(relay));
    for (std::size_t i = 0; i < messages.size(); ++i)
      ASSERT_EQ(i % 2 == 0 ? VkmQueueFromParent(relay, &messages[i]) : VkmQueueFromChild(relay, &messages[i]), 0u);
    VkmStopThreads(relay);
    VkmCloseFifos(relay);
    relay.startChecked = false;
    ASSERT_EQ(g_routed.load(), static_cast<int>(messages.size())) << "round " << round;
  }
  relay.route = VkmRouteMessage;
}

}  // namespace
