// What a machine says about itself: its Windows version and processors as
// its records give them, its memory, who administers it, and the restarts
// asked of it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "platform/support/machine_log.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/accounts/administrator.h"
#include "platform/win/machine/errors.h"
#include "platform/win/machine/machine_records.h"
#include "platform/win/accounts/privileges.h"
#include "platform/win/machine/processor.h"
#include "platform/win/registry/registry.h"
#include "platform/win/machine/shutdown.h"
#include "platform/win/machine/system_info.h"

namespace plat {
namespace {

using testing::ScopedMachine;

// Creates or opens the key under the local-machine root and stores the text as a string value
// whose size counts the terminating null, so "2600" is stored as 5 bytes. An ASSERT_EQ failure
// here returns only from this helper, and the calling test carries on.
void set_text(const char* path, const char* name, const std::string& text) {
  RegistryKey* key = nullptr;
  ASSERT_EQ(reg_create_key(RegistryRoot::kLocalMachine, path, &key), kErrorSuccess);
  reg_set_value(key, name, kRegSz, text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
  reg_close_key(key);
}

// Same path as set_text, but stores a 32-bit number value of sizeof value bytes.
void set_dword(const char* path, const char* name, std::uint32_t value) {
  RegistryKey* key = nullptr;
  ASSERT_EQ(reg_create_key(RegistryRoot::kLocalMachine, path, &key), kErrorSuccess);
  reg_set_value(key, name, kRegDword, &value, sizeof value);
  reg_close_key(key);
}

std::string text_of(const std::string& path, const char* name) {
  RegistryKey* key = nullptr;
  if (reg_open_key(RegistryRoot::kLocalMachine, path.c_str(), &key) != kErrorSuccess) return "<no key>";
  // Zero-filled, so a value shorter than the buffer reads back as a terminated string.
  char text[256] = {};
  std::uint32_t type = 0, size = sizeof text;
  const std::uint32_t status = reg_query_value(key, name, &type, text, &size);
  reg_close_key(key);
  return status == kErrorSuccess ? text : "<none>";
}

// The first reads come from a fresh machine before any record is written. write_machine_records
// then writes the records but keeps the CSDVersion set just before it. The edits after that change
// what os_version_info and os_version report, so both answer from the records at each call.
TEST(MachineRecordsTest, TheVersionRecordIsWrittenOnceAndReadBackAsTheMachineHoldsIt) {
  ScopedMachine machine;
  OsVersionInfo info = os_version_info();
  EXPECT_EQ(info.major, 6u);
  EXPECT_EQ(info.minor, 1u);
  EXPECT_EQ(info.build, 7601u);
  EXPECT_EQ(info.platform_id, kPlatformNt);
  EXPECT_STREQ(info.service_pack, "Service Pack 1");
  EXPECT_EQ(info.service_pack_major, 1u);
  EXPECT_EQ(info.product_type, kNtWorkstation);

  // A value set before the machine is made stays.
  set_text(kCurrentVersionKey, "CSDVersion", "Service Pack 3");
  // Must come after the set_text above, because the test checks that the earlier CSDVersion
  // survives the write.
  ASSERT_TRUE(write_machine_records());
  EXPECT_EQ(text_of(kCurrentVersionKey, "CurrentBuildNumber"), "7601");
  EXPECT_EQ(text_of(kProductOptionsKey, "ProductType"), "WinNT");
  EXPECT_EQ(text_of(kCurrentVersionKey, "CSDVersion"), "Service Pack 3");

  // The major version is read as a number value, while the build and product type are read as
  // text. The service pack number 3 is taken from the CSDVersion text "Service Pack 3", and
  // ProductType "ServerNT" becomes kNtServer.
  set_dword(kCurrentVersionKey, "CurrentMajorVersionNumber", 5);
  set_text(kCurrentVersionKey, "CurrentBuildNumber", "2600");
  set_text(kProductOptionsKey, "ProductType", "ServerNT");
  info = os_version_info();
  EXPECT_EQ(info.major, 5u);
  EXPECT_EQ(info.build, 2600u);
  EXPECT_STREQ(info.service_pack, "Service Pack 3");
  EXPECT_EQ(info.service_pack_major, 3u);
  EXPECT_EQ(info.product_type, kNtServer);
  EXPECT_EQ(os_version().major, 5u);
}

// With no processor keys set beforehand, one subkey is written per processor, numbered 0 to
// processor_count()-1, each with the same Identifier. In the second machine two subkeys already
// exist, so write_machine_records adds nothing: the count follows those two subkeys, and no
// VendorIdentifier is written for them.
TEST(MachineRecordsTest, EveryProcessorGetsItsDescriptionUnlessTheMachineHasSome) {
  {
    ScopedMachine machine;
    ASSERT_TRUE(write_machine_records());
    EXPECT_EQ(system_processor_count(), processor_count());
    const std::string first = std::string(kCentralProcessorKey) + "\\0";
    EXPECT_NE(text_of(first, "Identifier").find(" Family "), std::string::npos) << text_of(first, "Identifier");
    EXPECT_NE(text_of(first, "VendorIdentifier"), "<none>");
    // The last subkey is numbered count-1; with 8 processors it is "\\7".
    const std::string last = std::string(kCentralProcessorKey) + "\\" + std::to_string(processor_count() - 1);
    EXPECT_EQ(text_of(last, "Identifier"), text_of(first, "Identifier"));
  }
  ScopedMachine machine;
  set_text((std::string(kCentralProcessorKey) + "\\0").c_str(), "Identifier", "Test Family 1");
  set_text((std::string(kCentralProcessorKey) + "\\1").c_str(), "Identifier", "Test Family 1");
  ASSERT_TRUE(write_machine_records());
  EXPECT_EQ(system_processor_count(), 2u);
  EXPECT_EQ(text_of(std::string(kCentralProcessorKey) + "\\0", "VendorIdentifier"), "<none>");
}

// memory_status reports the host's own figures until machine.ini in the machine folder has a
// [Memory] section. From then on, Total and Available are returned exactly as written, here 8 GiB
// total.
TEST(MachineRecordsTest, MemoryIsTheComputersUnlessTheMachineFixesIt) {
  ScopedMachine machine;
  const MemoryStatus own = memory_status();
  EXPECT_GT(own.total_physical, 0u);
  EXPECT_LE(own.available_physical, own.total_physical);
  testing::write_file(machine.path("machine.ini"), "[Memory]\nTotal=8589934592\nAvailable=4000000000\n");
  const MemoryStatus fixed = memory_status();
  EXPECT_EQ(fixed.total_physical, 8589934592u);
  EXPECT_EQ(fixed.available_physical, 4000000000u);
}

// Runs only with effective uid 0. is_administrator then follows each set_root_administrator call,
// switched off and back on.
TEST(MachineRecordsTest, RootIsAnAdministratorUnlessTheMachineSaysOtherwise) {
  if (::geteuid() != 0) GTEST_SKIP() << "root's own rights";
  ScopedMachine machine;
  EXPECT_TRUE(is_administrator());
  ASSERT_TRUE(set_root_administrator(false));
  EXPECT_FALSE(is_administrator());
  ASSERT_TRUE(set_root_administrator(true));
  EXPECT_TRUE(is_administrator());
}

// Without the shutdown privilege the call fails with kErrorPrivilegeNotHeld, and with it a machine
// name "OTHER" fails with kErrorBadNetPath; neither records anything. A null or empty machine name
// means this machine. Each request becomes one line: the fourth argument gives force, and the last
// argument picks restart (true) or shutdown (false). The message's line break is shown as a blank.
TEST(MachineRecordsTest, ARestartIsRecordedOnlyWithTheShutdownPrivilegeAndNeverCarriedOut) {
  ScopedMachine machine;
  ASSERT_TRUE(adjust_process_privilege(kSeShutdownPrivilege, false));
  EXPECT_FALSE(initiate_system_shutdown(nullptr, nullptr, 0, false, true));
  EXPECT_EQ(last_error(), kErrorPrivilegeNotHeld);
  ASSERT_TRUE(adjust_process_privilege(kSeShutdownPrivilege, true));
  EXPECT_FALSE(initiate_system_shutdown("OTHER", nullptr, 0, false, true));
  EXPECT_EQ(last_error(), kErrorBadNetPath);
  EXPECT_EQ(read_shutdown_requests(), "");

  EXPECT_TRUE(initiate_system_shutdown(nullptr, nullptr, 0, false, true));
  EXPECT_TRUE(initiate_system_shutdown("", "going\ndown", 30, true, false));
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(read_shutdown_requests(),
            "restart pid=" + pid + " program=plat_win_tests timeout=0 force=0 message=\n"
            "shutdown pid=" + pid + " program=plat_win_tests timeout=30 force=1 message=going down\n");
  // The restart also leaves a line in the machine log.
  EXPECT_NE(support::read_machine_log().find("computer restart pid=" + pid), std::string::npos);
  // Drops the privilege again so it does not carry into later tests of this process.
  adjust_process_privilege(kSeShutdownPrivilege, false);
}

}  // namespace
}  // namespace plat
