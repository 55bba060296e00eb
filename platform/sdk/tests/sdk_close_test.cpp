// Closes made under the manager lock, and children forked from a process
// whose SDK is open.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "platform/sdk/tests/sdk_fixture.h"

namespace {

using qelapi::testing::AccountInboxes;
using qelapi::testing::Client;
using qelapi::testing::SdkMachine;
using namespace std::chrono_literals;

// Requests of another process wait, queued, for the server's handlers while
// the server closes its SDK from a handler of its own (which holds the
// manager lock) or from a thread that took the lock, and another handler of
// the server (its lock let go) holds the close's end up: the close answers
// the queued requests at once (95), and a third process that asked for the
// lock gets it while the close waits for that handler.
TEST(SdkClose, ACloseUnderTheManagerLockAnswersTheQueuedRequestsAtOnce) {
  for (const bool from_handler : {true, false}) {
    SCOPED_TRACE(from_handler ? "closed from a handler" : "closed by a thread holding the lock");
    SdkMachine sdk;
    Client server, blocked, client, other;
    ASSERT_TRUE(server.ready() && blocked.ready() && client.ready() && other.ready());
    ASSERT_EQ(server.ask("open"), "0");
    blocked.send("call Tramond-CL_RZ6_1 2 wait");
    ASSERT_TRUE(sdk.handler_blocked());
    if (from_handler) {
      ASSERT_EQ(server.ask("handler-close"), "started");
      ASSERT_TRUE(sdk.file_made("closing"));
    } else {
      ASSERT_EQ(server.ask("lock"), "1");
    }
    const pid_t server_pid = server.process().pid();
    AccountInboxes inboxes;
    const std::int64_t before = inboxes.written(server_pid);
    client.send("calls 6 Tramond-CL_RZ6_1 1");
    ASSERT_TRUE(inboxes.wait_taken(server_pid, before, 6));
    other.send("lock");
    const auto closing = std::chrono::steady_clock::now();
    if (from_handler) std::ofstream(sdk.machine().path("close-now")).put('\n');
    else server.send("close");
    EXPECT_EQ(client.reply(), "95 95 95 95 95 95");
    EXPECT_EQ(other.reply(), "1");
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 5s);
    EXPECT_EQ(other.ask("unlock"), "1");
    std::ofstream(sdk.machine().path("release")).put('\n');
    EXPECT_EQ(blocked.reply(), "0 0 released");
    if (from_handler) {
      EXPECT_EQ(server.ask("handler-closed"), "closed 0");
    } else {
      EXPECT_EQ(server.reply(), "0");
      EXPECT_EQ(server.ask("unlock"), "1");  // the close took the lock back to its depth
    }
  }
}

// A child forked from a process whose SDK is open starts with the SDK closed:
// it ends at once; a request of its own is served on threads of its own (by
// the parent's server, or its own once it opened the SDK afresh); its close
// touches nothing of the parent's, which serves on.
TEST(SdkFork, AForkedChildStartsWithTheSdkClosedAndEndsAtOnce) {
  struct Case {
    const char* variant;
    std::vector<std::string> child_lines;
  };
  const Case cases[] = {
      {"exit", {}},
      {"request", {"child 0 0 parent child", "child-close 122"}},
      {"open", {"child-open 0", "child 0 0 self child", "child-close 0"}},
  };
  SdkMachine sdk;
  Client parent, client;
  ASSERT_TRUE(parent.ready() && client.ready());
  ASSERT_EQ(parent.ask("open"), "0");
  const std::string parent_pid = std::to_string(parent.process().pid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    parent.send(std::string("fork ") + c.variant);
    for (const std::string& line : c.child_lines) EXPECT_EQ(parent.process().read_line(), line);
    EXPECT_EQ(parent.reply(), "0");
    EXPECT_EQ(client.ask("call Tramond-CL_RZ6_1 1 after"), "0 0 pid " + parent_pid + " after");
  }
  EXPECT_EQ(parent.ask("close"), "0");
}

}  // namespace
