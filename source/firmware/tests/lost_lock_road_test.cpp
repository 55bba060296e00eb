// Waits that give the API lock back: when another thread keeps the lock past
// every retake, each wait answers the lost lock and touches nothing the lock
// guards (quillet-helper-relock: the SDK's host, its lock the machine-wide
// one, on the road's machine).
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "source/firmware/tests/road_test_support.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kLockLost = 0x3000462;

class LostLock : public road_test::Road {};

// Each run's waits run at once under one holder of the lock, in a process of
// their own: two monitor requests (one waiting for its answer, one for the
// channel the first holds), the monitor event thread's refresh, the monitor's
// end waiting for its threads, and the memory test's wait for its end; then
// the monitor's end releasing a monitor handle whose unregistration waits for
// the refresh. Each answers the lost lock without the lock, the retake's
// failure is logged, and the monitor's channel is free afterwards.
TEST_F(LostLock, EachWaitThatCannotTakeTheLockBackAnswersTheLostLockAndLeavesNothingTaken) {
  struct Run {
    const char* command;
    std::vector<const char*> waits;
  };
  const Run runs[] = {{"lost",
                       {"monitor request waiting for its answer", "monitor request waiting for the channel",
                        "monitor event thread's refresh", "monitor's end", "memory test's wait"}},
                      {"release", {"monitor's end releasing a handle"}}};
  const std::string retakes = "API lock not taken back in 6 tries";
  std::vector<std::string> logged;
  for (const Run& run : runs) {
    road_test::ChildProcess& helper = Start("quillet-helper-relock");
    helper.write_line(run.command);
    const std::string line = helper.read_line(150s);
    std::istringstream reply(line);
    std::string word;
    reply >> word;
    ASSERT_EQ(word, run.command) << line;
    std::vector<std::uint64_t> statuses(run.waits.size()), held(run.waits.size());
    for (std::uint64_t& status : statuses) reply >> status;
    for (std::uint64_t& flag : held) reply >> flag;
    for (std::size_t i = 0; i < run.waits.size(); ++i) {
      EXPECT_EQ(statuses[i], kLockLost) << run.waits[i];
      EXPECT_EQ(held[i], 0u) << run.waits[i];
      logged.push_back(retakes);
    }
    std::uint64_t channelFree = 0;
    reply >> channelFree;
    EXPECT_EQ(channelFree, 1u) << run.command;
    EXPECT_TRUE(plat::testing::machine_log_shows(logged, 0s)) << run.command;
  }
}

}  // namespace
