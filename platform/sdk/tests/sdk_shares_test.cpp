// Each process's share of the account's tables: one process that asks for
// more than its share is refused, and leaves the others theirs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/sdk/tests/sdk_fixture.h"
#include "platform/testing/kernel_host.h"

namespace {

using qelapi::testing::Client;
using qelapi::testing::SdkMachine;
using namespace std::chrono_literals;

// A process whose every transaction waits on a server that answers none: its
// next request is refused at once (71, logged), and another process's
// requests are served.
TEST(SdkShares, AProcessWithItsWholeShareOfRequestsWaitingLeavesTheOthersServed) {
  SdkMachine sdk(false);
  Client servers, flooder, other;
  ASSERT_TRUE(servers.ready() && flooder.ready() && other.ready());
  ASSERT_EQ(servers.ask("sink Sink " + std::to_string(0x01050000)), "0");
  ASSERT_EQ(servers.ask("publish Plain " + std::to_string(0x01060000)), "0");
  const std::string share = std::to_string(qelapi::sdk::kTransactionShare);
  ASSERT_EQ(flooder.ask("flood " + share + " Sink 1"), "started");
  for (int i = 0; i < 2000 && servers.ask("sunk") != share; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(servers.ask("sunk"), share);
  EXPECT_EQ(flooder.ask("call Sink 1 more"), "71 - -");
  EXPECT_TRUE(plat::testing::machine_log_shows(
      {"process " + std::to_string(flooder.process().pid()) + " holds its share of " + share + " transactions"}, 5s));
  EXPECT_EQ(other.ask("calls 8 Plain 42"), "0 0 0 0 0 0 0 0");
}

// A process that publishes name after name gets its share of the server
// database and is refused beyond it (71, logged); a server that starts then
// still publishes its boards and is found.
TEST(SdkShares, AProcessThatPublishesManyNamesLeavesOthersTheirServers) {
  SdkMachine sdk;
  Client many, server;
  ASSERT_TRUE(many.ready() && server.ready());
  const std::string share = std::to_string(qelapi::sdk::kServerShare);
  EXPECT_EQ(many.ask("many Name 1000"), share + " 71");
  EXPECT_TRUE(plat::testing::machine_log_shows(
      {"process " + std::to_string(many.process().pid()) + " holds its share of " + share + " servers"}, 5s));
  ASSERT_EQ(server.ask("open"), "0");
  EXPECT_EQ(server.ask("find Tramond-CL_RZ6_2"), "0 " + std::to_string(0x01DE0200));
  EXPECT_EQ(many.ask("call Tramond-CL_RZ6_1 1 x"), "0 0 pid " + std::to_string(server.process().pid()) + " x");
}

}  // namespace
