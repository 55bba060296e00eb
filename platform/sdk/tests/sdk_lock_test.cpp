// The manager lock between processes, its depth, and a dead holder's lock;
// the SDK of another account, and answers from a process not asked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/sdk/tests/sdk_fixture.h"
#include "platform/testing/kernel_host.h"
#include "platform/testing/other_account.h"
#include "platform/win/objects/account_sections.h"
#include "platform/win/loader/version.h"

namespace {

using qelapi::testing::Client;
using qelapi::testing::SdkMachine;
using namespace std::chrono_literals;

TEST(SdkLock, HeldByOneProcessAtATimeAndNamedByItsHolder) {
  SdkMachine sdk(false);
  Client a, b;
  ASSERT_TRUE(a.ready() && b.ready());
  std::string a_thread = a.ask("tid");
  EXPECT_EQ(b.ask("holder"), "0");
  EXPECT_EQ(a.ask("lock"), "1");
  EXPECT_EQ(b.ask("holder"), a_thread);
  b.send("lock");
  EXPECT_EQ(b.reply(300ms), "");  // waits while a holds it
  EXPECT_EQ(a.ask("unlock"), "1");
  EXPECT_EQ(b.reply(), "1");
  EXPECT_EQ(a.ask("holder"), b.ask("tid"));
  EXPECT_EQ(a.ask("unlock"), "0");  // a holds nothing
  EXPECT_EQ(b.ask("unlock"), "1");
  EXPECT_EQ(a.ask("holder"), "0");
}

TEST(SdkLock, RecursiveWithItsDepthReleasedAndRetakenWhole) {
  SdkMachine sdk(false);
  Client a;
  ASSERT_TRUE(a.ready());
  // taken 3 deep | held by me | released whole from depth 3 | free | retaken | mine |
  // three unlocks | free | a fourth unlock finds nothing
  EXPECT_EQ(a.ask("depth"), "1 1 3 0 1 1 3 0 0");
}

TEST(SdkLock, ADeadHoldersLockIsTakenWithALogLine) {
  SdkMachine sdk(false);
  Client a, b;
  ASSERT_TRUE(a.ready() && b.ready());
  std::string a_thread = a.ask("tid");
  // b knows the lock too (the last process that knows a lock takes it with it).
  EXPECT_EQ(b.ask("lock"), "1");
  EXPECT_EQ(b.ask("unlock"), "1");
  EXPECT_EQ(a.ask("lock"), "1");
  a.process().kill_hard();
  EXPECT_EQ(b.ask("holder"), "0");  // a dead holder holds nothing
  EXPECT_EQ(b.ask("lock"), "1");
  EXPECT_EQ(b.ask("holder"), b.ask("tid"));
  EXPECT_TRUE(plat::testing::machine_log_shows({"QELAPI: QelManLock => manager lock of dead thread " + a_thread}, 5s));
  EXPECT_EQ(b.ask("unlock"), "1");
}

// The SDK of another account is that account's own: its servers, locks,
// requests and answers never meet root's. Its client finds none of root's
// servers (95) and reaches none of root's addresses; a server it publishes
// under root's name draws none of root's requests; its locks hold none of
// root's calls; the answers it forges for every waiting request it can see
// reach no request of root's.
TEST(SdkAccounts, AnotherAccountsProcessesReachNothingOfRootsRoad) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  SdkMachine sdk;
  ::chmod(sdk.machine().dir().c_str(), 0755);  // the machine's folder is everyone's, as a real machine's is
  Client server, client;
  ASSERT_TRUE(server.ready() && client.ready());
  ASSERT_EQ(server.ask("open"), "0");
  const std::string root_server = std::to_string(server.process().pid());
  Client other("65534");
  ASSERT_TRUE(other.ready());
  EXPECT_EQ(other.ask("count"), "0 0");
  EXPECT_EQ(other.ask("find Tramond-CL_RZ6_1"), "95 0");
  EXPECT_EQ(other.ask("call Tramond-CL_RZ6_1 1 x"), "95 - -");
  EXPECT_EQ(other.ask("internal Tramond-CL_RZ6_2 2147483748 x"), "95 ");
  // Its own module's servers, under root's names, and a lock it keeps.
  ASSERT_EQ(other.ask("open"), "0");
  EXPECT_EQ(other.ask("count"), "0 2");
  ASSERT_EQ(other.ask("publish Tramond-CL_RZ6_3 " + std::to_string(0x01050000)), "0");
  ASSERT_EQ(other.ask("lock"), "1");
  EXPECT_EQ(client.ask("count"), "0 2");
  EXPECT_EQ(client.ask("find Tramond-CL_RZ6_3"), "95 0");
  EXPECT_EQ(client.ask("call Tramond-CL_RZ6_1 1 r"), "0 0 pid " + root_server + " r");
  client.send("call Tramond-CL_RZ6_2 2 wait");
  ASSERT_TRUE(sdk.handler_blocked());
  EXPECT_EQ(other.ask("forge"), "0");
  std::ofstream(sdk.machine().path("release")).put('\n');
  EXPECT_EQ(client.reply(), "0 0 released");
  EXPECT_EQ(other.ask("unlock"), "1");
  // Root's tables and message pool: files the other account can neither
  // write nor cut short.
  const std::string own = plat::account_sections_folder();
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(own)) {
    ++files;
    EXPECT_FALSE(plat::testing::cut_short_as_other_account(entry.path())) << entry.path();
  }
  EXPECT_EQ(files, 2);
}

// A process of the account that answers requests it was not asked (it sees
// them in the account's tables) reaches none: an answer is taken only from
// the process the request went to, and the log says one was dropped.
TEST(SdkAccounts, AnAnswerIsTakenOnlyFromTheProcessTheRequestWentTo) {
  SdkMachine sdk;
  Client server, client, forger;
  ASSERT_TRUE(server.ready() && client.ready() && forger.ready());
  ASSERT_EQ(server.ask("open"), "0");
  client.send("call Tramond-CL_RZ6_1 2 wait");
  ASSERT_TRUE(sdk.handler_blocked());
  EXPECT_EQ(forger.ask("forge"), "1");
  EXPECT_EQ(client.reply(300ms), "");  // still waits for its server
  std::ofstream(sdk.machine().path("release")).put('\n');
  EXPECT_EQ(client.reply(), "0 0 released");
  EXPECT_TRUE(plat::testing::machine_log_shows(
      {"from process " + std::to_string(forger.process().pid()) + ", to which the request did not go, dropped"}, 5s));
}

// Another account that makes an account's private folder first keeps that
// account's SDK from opening (86) only until a process of root's maps a
// section of its own: root puts the folder aside, and the account's next
// process opens its SDK.
TEST(SdkAccounts, AFolderAnotherAccountMadeUnderAnAccountsNameIsPutAsideByRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  SdkMachine sdk;
  ::chmod(sdk.machine().dir().c_str(), 0755);
  ASSERT_FALSE(plat::account_sections_folder().empty());  // root's own, in the folder every account uses
  const std::string taken = sdk.machine().path("private/65533");
  ASSERT_TRUE(plat::testing::as_other_account([&taken] { return ::mkdir(taken.c_str(), 0700) == 0; }));
  {
    Client victim("65533");
    ASSERT_TRUE(victim.ready());
    EXPECT_EQ(victim.ask("open"), "86");
  }
  ASSERT_FALSE(plat::account_sections_folder().empty());  // a process of root's comes by
  Client victim("65533");
  ASSERT_TRUE(victim.ready());
  EXPECT_EQ(victim.ask("open"), "0");
  EXPECT_EQ(victim.ask("count"), "0 2");  // its own module's servers
}

TEST(SdkIdentity, TheLibraryCarriesVersionAtLeast5_20) {
  SdkMachine sdk(false);
  plat::VersionRecord version{};
  ASSERT_TRUE(plat::read_file_version(plat::testing::sibling_program("QelApi.dll").c_str(), &version));
  EXPECT_GE(version.file_version[0] * 100u + version.file_version[1], 520u);
}

TEST(SdkSettings, RegistryValuesOrDefaults) {
  SdkMachine sdk(false);
  plat::RegistryKey* key = nullptr;
  ASSERT_EQ(plat::reg_create_key(plat::RegistryRoot::kLocalMachine, qelapi::kSettingsKey, &key), 0u);
  std::uint32_t zero = 0, two = 2;
  plat::reg_set_value(key, "Messaging Fifo Size", plat::kRegDword, &zero, 4);
  plat::reg_set_value(key, "Messaging Number Of Threads", plat::kRegDword, &two, 4);
  plat::reg_close_key(key);
  Client a;
  ASSERT_TRUE(a.ready());
  EXPECT_EQ(a.ask("setting 0"), "0 0");
  EXPECT_EQ(a.ask("setting 1"), "0 0");  // stored unchanged
  EXPECT_EQ(a.ask("setting 2"), "0 2");
  EXPECT_EQ(a.ask("setting 3"), "0 15");
  EXPECT_EQ(a.ask("setting 4"), "0 1024");
  EXPECT_EQ(a.ask("setting 5"), "0 15");
  EXPECT_EQ(a.ask("setting 6"), "563 0");
}

}  // namespace
