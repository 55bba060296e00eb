// The memory library's machine-wide message pool, between real processes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/support/machine_log.h"
#include "platform/support/qelmem_entries.h"
#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/loader/library.h"
#include "platform/win/processes/process.h"

namespace {

using plat::testing::ChildProcess;
using plat::testing::ScopedMachine;
using namespace qelmem;

std::string after(const std::string& line, const std::string& word) {
  return line.rfind(word + " ", 0) == 0 ? line.substr(word.size() + 1) : "";
}

// Sends a command and answers the reply's value.
std::string ask(ChildProcess& helper, const std::string& command, const std::string& word) {
  helper.write_line(command);
  return after(helper.read_line(), word);
}

struct Helper {
  ChildProcess process{"plat-helper-qelmem", {}};
  bool ready() { return process.wait_for_line("ready"); }
};

TEST(QelMemPool, MessageWrittenInOneProcessIsReadAndFreedInAnother) {
  ScopedMachine machine;
  Helper a, b;
  ASSERT_TRUE(a.ready());
  ASSERT_TRUE(b.ready());
  std::string reference = ask(a.process, "alloc hello from a", "ref");
  ASSERT_NE(reference, "0");
  EXPECT_EQ(ask(b.process, "status", "blocks"), "1");
  EXPECT_EQ(ask(b.process, "read " + reference, "text"), "hello from a");
  EXPECT_EQ(ask(b.process, "free " + reference, "freed"), "1");
  EXPECT_EQ(ask(a.process, "status", "blocks"), "0");
  // The freed reference is stale: nobody can take it over or free it again.
  a.process.write_line("read " + reference);
  EXPECT_EQ(a.process.read_line(), "none");
}

// A message taken over by another process is that process's: its first
// owner's release is refused and logged, and the message stays whole.
TEST(QelMemPool, AReleaseByAProcessThatHandedTheMessageOnIsRefusedAndLogged) {
  ScopedMachine machine;
  Helper a, b;
  ASSERT_TRUE(a.ready());
  ASSERT_TRUE(b.ready());
  const std::string reference = ask(a.process, "alloc handed on", "ref");
  EXPECT_EQ(ask(b.process, "read " + reference, "text"), "handed on");
  EXPECT_EQ(ask(a.process, "drop " + reference, "dropped"), "0");
  EXPECT_EQ(ask(a.process, "status", "blocks"), "1");
  EXPECT_NE(plat::support::read_machine_log().find("belongs to process"), std::string::npos);
  EXPECT_EQ(ask(b.process, "read " + reference, "text"), "handed on");
  EXPECT_EQ(ask(b.process, "drop " + reference, "dropped"), "1");
  EXPECT_EQ(ask(a.process, "status", "blocks"), "0");
}

TEST(QelMemPool, DeadOwnersMessagesAreReclaimedButTakenOverOnesStay) {
  ScopedMachine machine;
  Helper a, b;
  ASSERT_TRUE(a.ready());
  ASSERT_TRUE(b.ready());
  std::string kept = ask(a.process, "alloc kept", "ref");
  ask(a.process, "alloc lost 1", "ref");
  ask(a.process, "alloc lost 2", "ref");
  EXPECT_EQ(ask(b.process, "read " + kept, "text"), "kept");  // b owns it now
  a.process.kill_hard();
  Helper c;  // a process that maps the pool first sweeps it
  ASSERT_TRUE(c.ready());
  EXPECT_EQ(ask(c.process, "status", "blocks"), "1");
  EXPECT_EQ(ask(c.process, "read " + kept, "text"), "kept");
}

TEST(QelMemPool, EntriesRefuseBadArgumentsAndPortIo) {
  ScopedMachine machine;
  plat::ModuleHandle module = plat::load_library("QELMEM.DLL");
  ASSERT_NE(module, nullptr);
  auto get = [&](const char* name) { return plat::get_proc_address(module, name); };
  auto alloc = reinterpret_cast<QelMemAllocMsgFn>(get("QelMemAllocMsg"));
  auto free_msg = reinterpret_cast<QelMemFreeMsgFn>(get("QelMemFreeMsg"));
  auto to_kernel = reinterpret_cast<QelMemMapUserToKernelFn>(get("QelMemMapUserToKernel"));
  auto size_of = reinterpret_cast<QelMemGetMsgSizeFn>(get("QelMemGetMsgSize"));
  auto to_user = reinterpret_cast<QelMemMapKernelToUserFn>(get("QelMemMapKernelToUser"));
  auto read_io = reinterpret_cast<QelMemReadIoFn>(get("QelMemReadIo"));
  auto write_io = reinterpret_cast<QelMemWriteIoFn>(get("QelMemWriteIo"));
  void* message = nullptr;
  std::uint64_t reference = 0;
  EXPECT_EQ(alloc(0, &message, &reference), 0);
  EXPECT_EQ(alloc(9 << 20, &message, &reference), 0);
  EXPECT_EQ(alloc(16, nullptr, &reference), 0);
  ASSERT_EQ(alloc(100, &message, &reference), 1);
  EXPECT_EQ(to_kernel(message), reference);
  EXPECT_EQ(to_user(reference), message);
  EXPECT_EQ(to_user(kQelMemPoolKernelBase + (64ull << 20)), nullptr);
  int local = 0;
  EXPECT_EQ(free_msg(&local), 0);
  EXPECT_EQ(free_msg(static_cast<char*>(message) + 8), 0);  // not a message's start
  // A message's size is what it was allocated with, not the block's room.
  EXPECT_EQ(size_of(message), 100u);
  EXPECT_EQ(size_of(static_cast<char*>(message) + 8), 0u);
  EXPECT_EQ(size_of(&local), 0u);
  EXPECT_EQ(free_msg(message), 1);
  EXPECT_EQ(free_msg(message), 0);
  EXPECT_EQ(size_of(message), 0u);

  // A message given to another process is that process's: this one can
  // neither give nor free it again, and it is taken in only as that
  // process's, never as another's.
  auto give = reinterpret_cast<QelMemGiveMsgFn>(get("QelMemGiveMsg"));
  auto take = reinterpret_cast<QelMemTakeMsgFn>(get("QelMemTakeMsg"));
  ASSERT_NE(give, nullptr);
  ASSERT_NE(take, nullptr);
  const plat::ProcessIdentity me = plat::current_process();
  const plat::ProcessIdentity parent{::getppid(), 0, plat::process_start_time(::getppid())};
  ASSERT_EQ(alloc(100, &message, &reference), 1);
  EXPECT_EQ(take(reference, parent.pid, parent.start_time), nullptr);  // still ours
  EXPECT_EQ(give(message, parent.pid, parent.start_time), 1);
  EXPECT_EQ(give(message, me.pid, me.start_time), 0);
  EXPECT_EQ(free_msg(message), 0);
  EXPECT_EQ(take(reference, me.pid, me.start_time), nullptr);
  EXPECT_EQ(take(reference, parent.pid, parent.start_time), message);  // ours again
  EXPECT_EQ(free_msg(message), 1);
  EXPECT_EQ(take(reference, me.pid, me.start_time), nullptr);  // freed: nobody's
  int outside = 0;
  EXPECT_EQ(give(&outside, parent.pid, parent.start_time), 0);
  EXPECT_EQ(take(kQelMemPoolKernelBase + (64ull << 20), me.pid, me.start_time), nullptr);
  std::uint32_t value = 7;
  EXPECT_EQ(read_io(0x378, 1, &value), 0);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(write_io(0x378, 1, 0), 0);

  // Many sizes at once, then all freed: the pool is whole again.
  std::vector<void*> messages;
  for (std::uint32_t size = 1; size < 70000; size = size * 3 + 1) {
    ASSERT_EQ(alloc(size, &message, &reference), 1) << size;
    messages.push_back(message);
  }
  for (void* m : messages) EXPECT_EQ(free_msg(m), 1);
  EXPECT_EQ(alloc((8u << 20) - 32, &message, &reference), 1);
  EXPECT_EQ(free_msg(message), 1);
  plat::free_library(module);
}

}  // namespace
