// The manager client stubs against the servers of a whole instance serving two
// boards (quillet-helper-capiroad): a callback sent to the board that is not
// the library's current one, and the wait for a ready server.
#include <chrono>
#include <thread>
#include <utility>

#include "platform/support/machine_log.h"
#include "source/firmware/tests/road_test_support.h"

namespace {

using namespace road_test;
using plat::testing::ChildProcess;

class CapiManagerRoad : public Road {
 protected:
  ChildProcess& Instance() {
    ChildProcess& process = Start("quillet-helper-capiroad");
    EXPECT_EQ(Ask(process, "host"), "host 0");
    return process;
  }
  // A request to board b's server makes b the library's current board.
  static void MakeCurrent(ChildProcess& process, std::uint32_t board) {
    const std::string server = Word(0x01DE0000u | ((board + 1) << 8)) + Word(0) + Word(0) + Quad(0) +
                               Word(0xcccc0040) + Quad(0);
    ASSERT_EQ(Ask(process, "send " + std::to_string(board) + " 4000 " + server).substr(0, 11), "answer 0 0 ");
  }
};

// The library answers for one board at a time; a callback to the other
// board's server goes up to the SDK, which brings it back to that server, and
// the client's function runs.
TEST_F(CapiManagerRoad, ACallbackToTheBoardThatIsNotCurrentReachesTheClient) {
  ChildProcess& process = Instance();
  struct Case {
    std::uint32_t current;
    std::uint32_t target;
    const char* expected;
  };
  const Case cases[] = {{0, 0, "callback 0 1 42 3 7"}, {1, 0, "callback 0 2 42 3 7"}, {0, 1, "callback 0 3 43 3 7"},
                        {1, 1, "callback 0 4 43 3 7"}};
  for (const Case& c : cases) {
    MakeCurrent(process, c.current);
    EXPECT_EQ(Ask(process, "callback " + std::to_string(c.target)), c.expected) << c.current << " " << c.target;
  }
}

// A posted request is the road's: the stubs' exchanges through a child port
// (a callback to the other board's server, which the SDK brings back), and
// through port 0 to another process's server (once answered busy, so posted
// again), give every message back and free none that another owner holds.
TEST_F(CapiManagerRoad, RoutedExchangesGiveEveryMessageBackAndFreeNoneOfAnotherOwner) {
  ChildProcess& process = Instance();
  ChildProcess& other = Start("quillet-helper-capiroad");
  ASSERT_EQ(Ask(other, "host 223 Other_"), "host 0");
  constexpr std::uint32_t kOtherServer = 0x01DF0100;
  const std::string baseline = Ask(process, "blocks");
  ASSERT_EQ(Ask(process, "churn start"), "churn");
  const auto atBaseline = [&] {
    for (int attempt = 0; attempt < 500; ++attempt) {
      if (Ask(process, "blocks") == baseline) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  for (int round = 0; round < 10; ++round) {
    for (const auto& [current, target] : {std::pair{1u, 0u}, std::pair{0u, 1u}}) {
      MakeCurrent(process, current);
      EXPECT_EQ(Ask(process, "callback " + std::to_string(target)).substr(0, 11), "callback 0 ") << round;
    }
    EXPECT_TRUE(atBaseline()) << "callbacks, round " << round;
    ASSERT_EQ(Ask(other, "script 0x80006B 0"), "script");
    EXPECT_EQ(Ask(process, "exchange " + std::to_string(kOtherServer) + " 1"), "exchange 0 42") << round;
    EXPECT_TRUE(atBaseline()) << "busy exchange, round " << round;
    ASSERT_EQ(Ask(other, "script 0"), "script");
    EXPECT_EQ(Ask(process, "exchange " + std::to_string(kOtherServer) + " 0"), "exchange 0 42") << round;
    EXPECT_TRUE(atBaseline()) << "exchange, round " << round;
  }
  const std::string churn = Ask(process, "churn stop");
  EXPECT_EQ(churn.substr(churn.rfind(' ')), " 0") << churn;
  EXPECT_EQ(plat::support::read_machine_log().find("release refused"), std::string::npos);
}

// Board servers of an opened instance answer the ready probe at once.
TEST_F(CapiManagerRoad, TheServersOfAnOpenedInstanceAreReady) {
  ChildProcess& process = Instance();
  EXPECT_EQ(Ask(process, "ready 0 5"), "ready 0");
  EXPECT_EQ(Ask(process, "ready 1 5"), "ready 0");
}

}  // namespace
