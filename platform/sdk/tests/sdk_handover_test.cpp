// A message that lies in an inbox between two processes, one of them killed:
// what a third process allocates meanwhile is never taken for it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "platform/sdk/tests/sdk_fixture.h"
#include "platform/testing/kernel_host.h"

namespace {

using plat::testing::ChildProcess;
using qelapi::testing::AccountInboxes;
using qelapi::testing::Client;
using qelapi::testing::SdkMachine;
using namespace std::chrono_literals;

// One SDK worker per process: a process handles what reaches it in order.
void one_worker_each() {
  plat::RegistryKey* key = nullptr;
  ASSERT_EQ(plat::reg_create_key(plat::RegistryRoot::kLocalMachine, qelapi::kSettingsKey, &key), 0u);
  const std::uint32_t one = 1;
  plat::reg_set_value(key, "Messaging Number Of Threads", plat::kRegDword, &one, sizeof one);
  plat::reg_close_key(key);
}

// A request lies in the inbox of its server's process, which is stopped; its
// sender, or that server's process, is killed. A third process then maps the
// message pool (which frees what dead processes held) and allocates messages
// of the request's size: they stay as it wrote them and its own, whether the
// server goes on and reads its inbox, or the dead server's inbox is cleared
// by a lookup of another process (which logs the message it dropped).
TEST(SdkHandOver, AMessageInAnInboxIsNeverTakenForAMessageAllocatedAfterADeath) {
  for (const bool kill_sender : {true, false}) {
    SCOPED_TRACE(kill_sender ? "the sender killed" : "the server's process killed");
    SdkMachine sdk;
    one_worker_each();
    Client server, sender, other;
    ASSERT_TRUE(server.ready() && sender.ready() && other.ready());
    ASSERT_EQ(server.ask("open"), "0");
    const pid_t server_pid = server.process().pid();
    AccountInboxes inboxes;
    ASSERT_EQ(::kill(server_pid, SIGSTOP), 0);
    const std::int64_t before = inboxes.written(server_pid);
    sender.send("call Tramond-CL_RZ6_1 1 " + std::string(200, 's'));  // 269 bytes, in a block of 512
    ASSERT_TRUE(inboxes.wait_written(server_pid, before));
    (kill_sender ? sender : server).process().kill_hard();

    ChildProcess third("plat-helper-qelmem", {});
    ASSERT_TRUE(third.wait_for_line("ready"));
    third.write_line("hold 64 269");
    ASSERT_EQ(third.read_line(), "held 64");
    if (kill_sender) {
      ASSERT_EQ(::kill(server_pid, SIGCONT), 0);
      // With one worker, the dead sender's request was handled before this one.
      EXPECT_EQ(other.ask("call Tramond-CL_RZ6_1 1 after"), "0 0 pid " + std::to_string(server_pid) + " after");
    } else {
      EXPECT_EQ(other.ask("count"), "0 0");  // the dead server's inbox and servers go
      EXPECT_TRUE(plat::testing::machine_log_shows(
          {"sent to process " + std::to_string(server_pid) + " is not in its block any more: dropped"}, 5s));
    }
    third.write_line("check");
    EXPECT_EQ(third.read_line(), "checked 0");
  }
}

}  // namespace
