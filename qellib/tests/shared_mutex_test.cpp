/*
 * Tests the named mutex shared between processes. A helper child takes the mutex under a given
 * name, prints "ready" and "locked", and on "release" prints "released". The tests cover an
 * abandoned mutex after its holder is killed, a wait that expires while the mutex is held, a
 * request of the wrong size, and the security attributes used with the mutex.
 */
#include <chrono>
#include <string>

#include "platform/testing/child_process.h"
#include "platform/win/objects/objects.h"
#include "qellib/QelSharedMutex.h"
#include "qellib_test_support.h"

namespace {

using namespace std::chrono_literals;
using plat::testing::ChildProcess;
using qellib_test::LogLineWith;

constexpr const char* kHelper = "qellib-helper-mutex";
constexpr const char* kMutexName = "HABRIX_QELYATCLFOLVA4X_DLL_MUTEX";

class SharedMutexTest : public qellib_test::LoggedMachineTest {};

TEST_F(SharedMutexTest, HolderKilledLetsTheWaiterTakeItAsAbandoned) {
  ChildProcess holder(kHelper, {kMutexName, "HolderA"});
  ASSERT_TRUE(holder.wait_for_line("locked"));

  ChildProcess waiter(kHelper, {kMutexName, "WaiterB"});
  ASSERT_TRUE(waiter.wait_for_line("ready"));
  // An empty line after 300 ms means the waiter printed nothing while the holder still had the
  // mutex.
  EXPECT_EQ(waiter.read_line(300ms), "") << "the waiter must not get a held mutex";

  holder.kill_hard();
  ASSERT_TRUE(waiter.wait_for_line("locked"));
  std::string line = LogLineWith("WaiterB,  Mutex abandonned ");
  // The abandoned mutex is still granted, and it is logged with the L3 prefix.
  EXPECT_EQ(line.rfind("L3 ", 0), 0u) << line;

  waiter.write_line("release");
  EXPECT_TRUE(waiter.wait_for_line("released"));
  EXPECT_EQ(waiter.wait(), 0);
  // Released properly this time: the next taker sees no abandoned mutex.
  plat::Handle mutex = SharedMutexLock(kMutexName, "Tester");
  ASSERT_NE(mutex, plat::kNullHandle);
  EXPECT_TRUE(LogLineWith("Tester,  Mutex abandonned ").empty());
  EXPECT_TRUE(plat::release_mutex(mutex));
  plat::close_handle(mutex);
}

TEST_F(SharedMutexTest, ExpiredWaitGetsNoHandle) {
  ChildProcess holder(kHelper, {kMutexName, "HolderA"});
  ASSERT_TRUE(holder.wait_for_line("locked"));

  // The first field must be the request's own size. The wait of 200 expires because the holder
  // keeps the mutex.
  SharedMutexRequest request{sizeof(SharedMutexRequest), kMutexName, "Tester", 200};
  EXPECT_EQ(SharedMutexCreate(&request), plat::kNullHandle);
  std::string line = LogLineWith("Tester,  WaitForSingleObject Failed ");
  EXPECT_EQ(line.rfind("L0 ", 0), 0u) << line;

  holder.write_line("release");
  EXPECT_TRUE(holder.wait_for_line("released"));
}

TEST_F(SharedMutexTest, MalformedRequestGetsNoHandle) {
  // A size field of 4 instead of sizeof(SharedMutexRequest) is refused, and so is a null request.
  SharedMutexRequest request{4, kMutexName, "Tester", 200};
  EXPECT_EQ(SharedMutexCreate(&request), plat::kNullHandle);
  EXPECT_EQ(SharedMutexCreate(nullptr), plat::kNullHandle);
}

TEST_F(SharedMutexTest, SecurityAttributesCarryANullDacl) {
  plat::SecurityAttributes* attributes = nullptr;
  plat::SecurityDescriptor* descriptor = nullptr;
  ASSERT_NE(CreateSecurityAttributes(&attributes, &descriptor, "Tester"), 0);
  EXPECT_EQ(attributes->descriptor, descriptor);
  EXPECT_EQ(attributes->inherit_handle, 0u);
  // The descriptor marks a DACL as present but leaves its pointer null.
  EXPECT_EQ(descriptor->dacl_present, 1u);
  EXPECT_EQ(descriptor->dacl, nullptr);
  FreeSecurityAttributes(attributes, descriptor);

  // A null descriptor returns 0 and logs a line with the caller's label.
  EXPECT_EQ(InitSecurityDesc(nullptr, "Tester"), 0);
  EXPECT_FALSE(LogLineWith("Tester, InitSecurityDesc Failed, WinErr ").empty());
}

}  // namespace
