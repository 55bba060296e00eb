// Services created through "Drosk.dll" on a fresh machine: what the service
// manager and the service's key hold afterwards, and the refusals with their
// boxes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>

#include "install/tests/install_machine.h"
#include "platform/win/accounts/administrator.h"
#include "platform/win/registry/registry.h"
#include "platform/win/services/services.h"

namespace drosk_test {
namespace {

// Key path for the service, taken under the local-machine root by ReadValue, WriteValue and
// KeyExists.
const std::string kStavroKey = "SYSTEM\\CurrentControlSet\\Services\\Stavro";
// The box caption exactly as the machine log writes it, quotes included, so a search can join it
// with the button and text that follow it.
constexpr const char* kCaption = "\"Installation Setup Error\"";

// Expected-value builders. Each pairs a registry type with the encoded bytes, the same form
// ReadValue returns, so a wrong type fails the comparison just as wrong data does.
RegistryValue DwordValue(std::uint32_t value) { return {plat::kRegDword, Dword(value)}; }
RegistryValue TextValue(const char* text) { return {plat::kRegSz, Text(text)}; }
RegistryValue ExpandValue(const char* text) { return {plat::kRegExpandSz, Text(text)}; }

// How many message boxes the machine log holds.
std::size_t BoxCount(const std::string& log) {
  std::size_t count = 0;
  // Each search resumes one past the last hit, so every occurrence is counted: a log with two
  // boxes gives 2, and an empty log gives 0.
  for (std::size_t at = log.find("message box"); at != std::string::npos; at = log.find("message box", at + 1)) ++count;
  return count;
}

// The service is made twice. The second call's new start type, file and tag replace the old
// values, and DisplayName and Group are written back over the edits, but the edited Type and
// ErrorControl survive.
TEST(DroskCreateTest, CreateServiceExMakesAKernelDriverInTheGroupAndKeepsTypeAndErrorControlOfAnExistingOne) {
  InstallMachine machine;
  const DroskExports& drosk = machine.drosk();
  // Demand start is stored as Start 3 and tag 1 as Tag 1. The image path is relative to the system
  // root, unlike the "%SystemRoot%" path CreateService writes.
  ASSERT_EQ(drosk.CreateServiceEx("Stavro", "Stavro.sys", plat::kServiceDemandStart, 1), 0);
  EXPECT_EQ(ReadValue(kStavroKey, "Start"), DwordValue(3));
  EXPECT_EQ(ReadValue(kStavroKey, "DisplayName"), TextValue("Stavro"));
  EXPECT_EQ(ReadValue(kStavroKey, "Type"), DwordValue(1));
  EXPECT_EQ(ReadValue(kStavroKey, "ErrorControl"), DwordValue(1));
  EXPECT_EQ(ReadValue(kStavroKey, "ImagePath"), ExpandValue("System32\\Drivers\\Stavro.sys"));
  EXPECT_EQ(ReadValue(kStavroKey, "Tag"), DwordValue(1));
  EXPECT_EQ(ReadValue(kStavroKey, "Group"), TextValue("Habrix drivers"));
  EXPECT_EQ(ServiceState("Stavro"), plat::kServiceStopped);  // no kernel host has loaded it

  // These edits go straight into the key between the two calls, so the second call's result shows
  // which values it rewrites and which it keeps.
  WriteValue(kStavroKey, "Type", plat::kRegDword, Dword(plat::kServiceFileSystemDriver));
  WriteValue(kStavroKey, "ErrorControl", plat::kRegDword, Dword(plat::kServiceErrorCritical));
  WriteValue(kStavroKey, "DisplayName", plat::kRegSz, Text("Old name"));
  WriteValue(kStavroKey, "Group", plat::kRegSz, Text("Base"));
  ASSERT_EQ(drosk.CreateServiceEx("Stavro", "Stavro2.sys", plat::kServiceSystemStart, 7), 0);
  EXPECT_EQ(ReadValue(kStavroKey, "Start"), DwordValue(1));
  EXPECT_EQ(ReadValue(kStavroKey, "DisplayName"), TextValue("Stavro"));
  EXPECT_EQ(ReadValue(kStavroKey, "Type"), DwordValue(plat::kServiceFileSystemDriver));
  EXPECT_EQ(ReadValue(kStavroKey, "ErrorControl"), DwordValue(plat::kServiceErrorCritical));
  EXPECT_EQ(ReadValue(kStavroKey, "ImagePath"), ExpandValue("System32\\Drivers\\Stavro2.sys"));
  EXPECT_EQ(ReadValue(kStavroKey, "Tag"), DwordValue(7));
  EXPECT_EQ(ReadValue(kStavroKey, "Group"), TextValue("Habrix drivers"));
  // Neither call puts up a box, the update included.
  EXPECT_EQ(BoxCount(machine.Log()), 0u);
}

// The image path names DroskTestService.exe in the system folder, even though the service itself
// is called DroskTestSvc.
TEST(DroskCreateTest, CreateUserServiceMakesAProgramServiceInTheSystemFolder) {
  InstallMachine machine;
  ASSERT_EQ(machine.drosk().CreateUserService("DroskTestSvc", kServiceProgram, plat::kServiceAutoStart, 4), 0);
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\DroskTestSvc";
  EXPECT_EQ(ReadValue(key, "Type"), DwordValue(plat::kServiceWin32OwnProcess));
  EXPECT_EQ(ReadValue(key, "Start"), DwordValue(plat::kServiceAutoStart));
  EXPECT_EQ(ReadValue(key, "ImagePath"), ExpandValue("%SystemRoot%\\System32\\DroskTestService.exe"));
  EXPECT_EQ(ReadValue(key, "Tag"), DwordValue(4));
  EXPECT_EQ(ReadValue(key, "Group"), TextValue("Habrix drivers"));
  EXPECT_EQ(ServiceState("DroskTestSvc"), plat::kServiceStopped);
}

// Indexes 0, 1 and 2 pick demand, auto and system start. Indexes 3 and -1 are out of range: they
// return -1, log the error 87 box and leave no key.
TEST(DroskCreateTest, CreateServiceTakesItsStartTypeFromTheIndexAndLeavesAnExistingServiceAsItIs) {
  const struct {
    std::int32_t index;
    std::int32_t result;
    std::uint32_t startType;
  } cases[] = {{0, 0, plat::kServiceDemandStart}, {1, 0, plat::kServiceAutoStart},
               {2, 0, plat::kServiceSystemStart}, {3, -1, 0}, {-1, -1, 0}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.index);
    // Each case gets a fresh machine, so a refused case cannot see a key left by an earlier one.
    InstallMachine machine;
    EXPECT_EQ(machine.drosk().CreateService("Stavro", "Stavro.sys", test.index), test.result);
    if (test.result != 0) {
      EXPECT_FALSE(KeyExists(kStavroKey));
      EXPECT_NE(machine.Log().find(std::string(kCaption) +
                                   " [OK]: Error(87): Cannot create the Stavro service. You may not have the "
                                   "required privilege."),
                std::string::npos)
          << machine.Log();
      continue;
    }
    EXPECT_EQ(ReadValue(kStavroKey, "Start"), DwordValue(test.startType));
    EXPECT_EQ(ReadValue(kStavroKey, "Type"), DwordValue(plat::kServiceKernelDriver));
    EXPECT_EQ(ReadValue(kStavroKey, "ErrorControl"), DwordValue(plat::kServiceErrorNormal));
    EXPECT_EQ(ReadValue(kStavroKey, "ImagePath"), ExpandValue("%SystemRoot%\\System32\\Drivers\\Stavro.sys"));
    // CreateService, unlike the Ex form, writes no Group value.
    EXPECT_FALSE(ReadValue(kStavroKey, "Group").has_value());
    // A second call with another file and another start type must leave the whole registry text
    // unchanged, byte for byte. For example, index 2 becomes (2+1)%3 = 0.
    const std::string before = machine.RegistryText();
    EXPECT_EQ(machine.drosk().CreateService("Stavro", "Other.sys", (test.index + 1) % 3), 0);
    EXPECT_EQ(machine.RegistryText(), before);
    EXPECT_EQ(BoxCount(machine.Log()), 0u);
  }
}

// For a 66-character name, both create calls return 123 and stop returns -1, with nothing written.
// A 65-character name still works.
TEST(DroskCreateTest, ANameWhoseKeyPathDoesNotFitIsRefusedBeforeAnythingChanges) {
  InstallMachine machine;
  const DroskExports& drosk = machine.drosk();
  // "SYSTEM\CurrentControlSet\Services\" is 34 characters: 65 more fill the
  // 100 bytes with the terminator.
  const std::string longest(65, 'S'), tooLong(66, 'S');
  // One snapshot is taken before all three refusals and compared once after them.
  const std::string before = machine.RegistryText();
  EXPECT_EQ(drosk.CreateServiceEx(tooLong.c_str(), "Stavro.sys", plat::kServiceDemandStart, 1), 123);
  EXPECT_EQ(drosk.CreateUserService(tooLong.c_str(), kServiceProgram, plat::kServiceDemandStart, 1), 123);
  EXPECT_EQ(drosk.StopServiceEx(tooLong.c_str()), -1);
  EXPECT_EQ(machine.RegistryText(), before);
  const std::string log = machine.Log();
  const std::string refused = "Error(123): Cannot access " + tooLong + " Registry Key. You may not have the required "
                              "privilege.";
  EXPECT_NE(log.find(refused), std::string::npos) << log;
  // Searching again from one past the first hit proves that both create calls logged the access
  // error, not just one of them.
  EXPECT_NE(log.find(refused, log.find(refused) + 1), std::string::npos) << log;
  EXPECT_NE(log.find("Error: Cannot stop the " + tooLong + " service."), std::string::npos) << log;
  // Two access boxes plus the one stop box.
  EXPECT_EQ(BoxCount(log), 3u);

  EXPECT_EQ(drosk.CreateServiceEx(longest.c_str(), "Stavro.sys", plat::kServiceDemandStart, 1), 0);
  EXPECT_EQ(ReadValue("SYSTEM\\CurrentControlSet\\Services\\" + longest, "Group"), TextValue("Habrix drivers"));
}

// Runs only as root, so that root's administrator standing can be switched off. Each entry point
// then fails and logs the connect message: CreateServiceEx with 5 and CreateService with -1.
TEST(DroskCreateTest, ANonAdministratorIsToldItCannotReachTheServiceManager) {
  if (::geteuid() != 0) GTEST_SKIP() << "root's own rights";
  InstallMachine machine;
  ASSERT_TRUE(plat::set_root_administrator(false));
  const DroskExports& drosk = machine.drosk();
  EXPECT_EQ(drosk.CreateServiceEx("Stavro", "Stavro.sys", plat::kServiceDemandStart, 1), 5);
  // The plain form reports the same refusal as -1 rather than as the error number.
  EXPECT_EQ(drosk.CreateService("Stavro", "Stavro.sys", 0), -1);
  EXPECT_FALSE(KeyExists(kStavroKey));
  const std::string log = machine.Log();
  const std::string connect = "Error(5): Cannot connect to the service manager. You may not have the required "
                              "privilege.";
  EXPECT_NE(log.find(connect), std::string::npos) << log;
  EXPECT_NE(log.find(connect, log.find(connect) + 1), std::string::npos) << log;
  // Restores root's administrator standing for the tests that follow in this process.
  EXPECT_TRUE(plat::set_root_administrator(true));
}

}  // namespace
}  // namespace drosk_test
