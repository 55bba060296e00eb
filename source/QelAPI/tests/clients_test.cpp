// The clients of other processes known to a server and the give-back of what
// an ended one left, driven with a real client process killed hard.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/testing/child_process.h"
#include "platform/win/processes/process.h"
#include "source/QelAPI/QelClients.h"
#include "source/QelAPI/QelRequestOrigin.h"

namespace {

using namespace std::chrono_literals;

plat::ProcessIdentity g_client{};
std::atomic<int> g_givenBack{0};

bool CountGiveBack(const plat::ProcessIdentity& client) {
  if (QelSameProcess(client, g_client)) ++g_givenBack;
  return true;
}

// A close that did not happen after all (its mutex was not had) forgets no
// client: one that ends afterwards is still given back, once.
TEST(Clients, AClientKnownBeforeACloseThatDidNotHappenIsGivenBackOnceItEnds) {
  plat::testing::ChildProcess client("/bin/cat", {});
  g_client = plat::ProcessIdentity{client.pid(), 0, plat::process_start_time(client.pid())};
  ASSERT_NE(g_client.start_time, 0u);
  QelClientsStart(QelClientGiveBacks{CountGiveBack});
  QelClientsNote(g_client);
  ASSERT_TRUE(QelClientsEnd());
  QelClientsResume();

  client.kill_hard();
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;
       g_givenBack.load() == 0 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(g_givenBack.load(), 1);
  QelClientsEnd();
}

}  // namespace
