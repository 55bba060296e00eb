// Waits that give the API lock back: when another thread keeps the lock past
// every retake, each wait answers the lost lock and touches nothing the lock
// guards (quillet-helper-relock: the SDK's host, its lock the machine-wide
// one, on the road's machine).
#include <chrono>
#include <sstream>
#include <string>

#include "source/firmware/tests/road_test_support.h"

namespace {

using namespace std::chrono_literals;

class LostLock : public road_test::Road {};

constexpr std::uint64_t kLockLost = 0x3000462;

// The waits run at once under one holder of the lock: two monitor requests
// (one waiting for its answer, one for the channel the first holds), the
// monitor event thread's refresh, the monitor's end waiting for its threads,
// and the memory test's wait for its end. Each answers the lost lock without
// the lock, and the monitor's channel is free afterwards.
TEST_F(LostLock, EachWaitThatCannotTakeTheLockBackAnswersTheLostLockAndLeavesNothingTaken) {
  road_test::ChildProcess& helper = Start("quillet-helper-relock");
  helper.write_line("lost");
  std::istringstream reply(helper.read_line(150s));
  std::string word;
  reply >> word;
  ASSERT_EQ(word, "lost");
  struct Case {
    const char* wait;
    std::uint64_t status = 0;
    std::uint64_t held = 0;
  };
  Case cases[] = {{"monitor request waiting for its answer"},
                  {"monitor request waiting for the channel"},
                  {"monitor event thread's refresh"},
                  {"monitor's end"},
                  {"memory test's wait"}};
  for (Case& c : cases) reply >> c.status;
  for (Case& c : cases) reply >> c.held;
  for (const Case& c : cases) {
    EXPECT_EQ(c.status, kLockLost) << c.wait;
    EXPECT_EQ(c.held, 0u) << c.wait;
  }
  std::uint64_t channelFree = 0;
  reply >> channelFree;
  EXPECT_EQ(channelFree, 1u);
  const std::string retakes = "API lock not taken back in 6 tries";
  EXPECT_TRUE(plat::testing::machine_log_shows({retakes, retakes, retakes, retakes, retakes}, 0s));
}

}  // namespace
