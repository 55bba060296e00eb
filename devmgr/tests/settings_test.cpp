// The application object's settings: the device manager's registry
// settings with the older key moved on the first write, its strings, the
// administrator test and the restart road.
#include <gtest/gtest.h>

#include <unistd.h>

#include "devmgr/VarnisStrings.h"
#include "devmgr/tests/varnis_test_support.h"
#include "platform/win/accounts/administrator.h"
#include "platform/win/machine/errors.h"
#include "platform/win/accounts/privileges.h"
#include "platform/win/registry/registry.h"
#include "platform/win/machine/shutdown.h"
#include "platform/win/machine/system_info.h"

namespace {

using namespace varnis_test;

// Device "Tramond-CL_RZ6_1" and subkey "Flash\\Main" fill the three %s of kStrSettingsKey to give
// this path. SetUp and the settings calls must use the same pair, or Value would not see what the
// application wrote.
constexpr char kNewKey[] = "Software\\Marvanti Brenk\\Device Manager\\Tramond-CL_RZ6_1\\Flash\\Main";
// This is the older location. Reads consult it before kNewKey, and a write of a value it holds
// moves all of its values.
constexpr char kOldKey[] = "Software\\Brenk\\Brenk Device Manager\\Tramond-CL_RZ6_1\\Flash\\Main";

// "<type> <bytes as text>" of a value, "none" when missing, "nokey" without its key.
std::string Value(const char* path, const char* name) {
  plat::RegistryKey* key = nullptr;
  // A failed open returns "nokey" before any query, which tells a missing key apart from a missing
  // value ("none").
  if (plat::reg_open_key(plat::RegistryRoot::kLocalMachine, path, &key) != plat::kErrorSuccess) return "nokey";
  char data[512] = {};
  // The size starts at the buffer's 512 bytes and comes back as the stored byte count. For text
  // that count includes the terminating NUL, which is why the expectations append '\0'.
  std::uint32_t type = 0, size = sizeof data;
  const std::uint32_t status = plat::reg_query_value(key, name, &type, data, &size);
  // The key is closed before the status is checked, so it is released on both paths.
  plat::reg_close_key(key);
  if (status != plat::kErrorSuccess) return "none";
  return std::to_string(type) + " " + std::string(data, size);
}

class Settings : public ::testing::Test {
 protected:
  plat::testing::ScopedMachine machine_;
  RecordedApp recorded_;
  // Members are initialized in declaration order, so recorded_ exists before app_ binds to its
  // application.
  CVarnisApp& app_ = recorded_.App();

  // The settings calls build their paths from the current device name, so each test starts on the
  // device the key constants name.
  void SetUp() override { app_.SetCurrentDeviceName("Tramond-CL_RZ6_1"); }

  std::string Read(const char* name, std::uint32_t size = 256) {
    // The buffer is prefilled with '#' so untouched bytes show. It has at least one byte, so a
    // size of 0 still yields "yes #". strnlen is bounded by the vector so a buffer without a NUL
    // is not overrun.
    std::vector<char> text(std::max<std::uint32_t>(size, 1), '#');
    const bool read = app_.ReadDeviceManagerSetting("Flash\\Main", name, text.data(), size);
    if (!read) return "no";
    return "yes " + std::string(text.data(), strnlen(text.data(), text.size()));
  }
};

TEST_F(Settings, AValueIsWrittenUnderTheNewKeyAndReadBackCutToTheBuffer) {
  EXPECT_EQ(Read("FileName"), "no");
  ASSERT_TRUE(app_.WriteDeviceManagerSetting("Flash\\Main", "FileName", "C:\\Firmware\\main.cbf"));
  EXPECT_EQ(Value(kNewKey, "FileName"), "1 C:\\Firmware\\main.cbf" + std::string(1, '\0'));
  EXPECT_EQ(Read("FileName"), "yes C:\\Firmware\\main.cbf");
  // "C:\\Firmware\\main.cbf" is 20 characters, and 21 bytes exactly fits them with the NUL. At 20
  // there is no room for the terminator, so the read fails rather than cut the text.
  EXPECT_EQ(Read("FileName", 21), "yes C:\\Firmware\\main.cbf");
  EXPECT_EQ(Read("FileName", 20), "no");
  // A value longer than the buffer is not given.
  EXPECT_EQ(Read("FileName", 10), "no");
  // A size of 0 finds the value and copies nothing.
  EXPECT_EQ(Read("FileName", 0), "yes #");
  // Another device's settings are its own.
  app_.SetCurrentDeviceName("Tramond-CL_RZ6_2");
  // A different device name gives a different path, which holds no value.
  EXPECT_EQ(Read("FileName"), "no");
}

TEST_F(Settings, TheOlderKeyIsReadFirstAndMovesWholeOnTheFirstWrite) {
  SetRegistryText(kOldKey, "FileName", "C:\\Old\\main.cbf");
  SetRegistryText(kOldKey, "Comment", "kept");
  const std::uint32_t word = 0x1234;
  SetRegistryValue(kOldKey, "Count", plat::kRegDword, &word, sizeof word);
  SetRegistryText(kNewKey, "FileName", "C:\\New\\main.cbf");
  // Both keys hold FileName, and the older key's text is returned.
  EXPECT_EQ(Read("FileName"), "yes C:\\Old\\main.cbf");

  // Writing another value leaves the older key as it is.
  ASSERT_TRUE(app_.WriteDeviceManagerSetting("Flash\\Main", "Other", "x"));
  EXPECT_EQ(Value(kOldKey, "Comment"), "1 kept" + std::string(1, '\0'));

  // Writing a value the older key holds moves the whole key. The older key disappears, not just
  // the value. Its DWORD and texts land under kNewKey, replacing the new key's FileName, while
  // "Other", written earlier, stays.
  ASSERT_TRUE(app_.WriteDeviceManagerSetting("Flash\\Main", "FileName", "C:\\Newest\\main.cbf"));
  EXPECT_EQ(Value(kOldKey, "FileName"), "nokey");
  EXPECT_EQ(Value(kNewKey, "FileName"), "1 C:\\Newest\\main.cbf" + std::string(1, '\0'));
  EXPECT_EQ(Value(kNewKey, "Comment"), "1 kept" + std::string(1, '\0'));
  // 0x1234 written with kRegDword reads back as type 4 with its bytes low first: 34 12 00 00.
  EXPECT_EQ(Value(kNewKey, "Count"), "4 " + std::string("\x34\x12\0\0", 4));
  EXPECT_EQ(Value(kNewKey, "Other"), "1 x" + std::string(1, '\0'));
  EXPECT_EQ(Read("FileName"), "yes C:\\Newest\\main.cbf");
}

TEST_F(Settings, StringsAreTheProgramsOwnWithTheirLineBreaks) {
  EXPECT_EQ(LoadVarnisString(kStrSettingsKey), "Software\\Marvanti Brenk\\%s\\%s\\%s");
  EXPECT_EQ(LoadVarnisString(kStrNoDeviceName), "Device name \"argument\" must be supplied.");
  EXPECT_NE(LoadVarnisString(kStrRestartQuestion).find("take effect.\n\nDo you want"), std::string::npos);
  EXPECT_EQ(LoadVarnisString(1), "");
  // Worked through: "a" fills the first %s and the null pointer gives nothing. "%%" becomes "%"
  // and "%d" stays as written. The "%s%s" pair takes "c" and then nothing, since only three texts
  // are passed.
  EXPECT_EQ(FormatTexts("%s and %s, %% %d %s%s", "a", nullptr, "c"), "a and , % %d c");
}

TEST_F(Settings, AnAdministratorIsWhoTheMachineSaysAndOlderSystemsLetEveryoneIn) {
  // The administrator checks act on root's standing, so the test needs an effective user id of 0.
  if (::geteuid() != 0) GTEST_SKIP() << "root's own rights";
  EXPECT_TRUE(app_.IsUserAdministrator());
  ASSERT_TRUE(plat::set_root_administrator(false));
  EXPECT_FALSE(app_.IsUserAdministrator());
  EXPECT_EQ(Value("Software\\Marvanti Brenk\\Device Manager\\Tramond-CL_RZ6_1\\Parameters", "Access"), "nokey");
  const std::uint32_t five = 5;
  // With major version 5, IsUserAdministrator answers true although root was demoted. It then
  // writes "Access" under the device's Parameters key as an empty text of type 1.
  SetRegistryValue(plat::kCurrentVersionKey, "CurrentMajorVersionNumber", plat::kRegDword, &five, sizeof five);
  EXPECT_TRUE(app_.IsUserAdministrator());
  EXPECT_EQ(Value("Software\\Marvanti Brenk\\Device Manager\\Tramond-CL_RZ6_1\\Parameters", "Access"),
            "1 " + std::string(1, '\0'));
}

TEST_F(Settings, ARestartIsAskedThenRecordedAndTheShutdownPrivilegeDroppedAgain) {
  recorded_.Answer("no");
  EXPECT_FALSE(app_.ConfirmAndReboot());
  ASSERT_FALSE(recorded_.Events().empty());
  // rfind(..., 0) == 0 is a starts-with test on the last recorded event.
  EXPECT_EQ(recorded_.Events().back().rfind("restart Your hardware configuration has changed.", 0), 0u);
  EXPECT_EQ(plat::read_shutdown_requests(), "");

  recorded_.Answer("yes");
  EXPECT_TRUE(app_.ConfirmAndReboot());
  EXPECT_EQ(plat::read_shutdown_requests().rfind("restart pid=" + std::to_string(::getpid()), 0), 0u);
  EXPECT_NE(plat::read_shutdown_requests().find("timeout=0 force=0"), std::string::npos);
  // The shutdown privilege is disabled again after the request is made.
  EXPECT_FALSE(plat::is_process_privilege_enabled(plat::kSeShutdownPrivilege));
}

TEST(SettingsNoPrompts, WithThePSwitchNoRestartIsAsked) {
  plat::testing::ScopedMachine machine;
  // This test has its own machine because the "/p" command line must be given when the RecordedApp
  // is constructed.
  RecordedApp recorded("Varnis.exe /p");
  // Without "/b" the start ends at once, its switches read.
  recorded.App().InitInstance();
  EXPECT_EQ(recorded.App().ExitInstance(), kExitNoDeviceName);
  // Events are cleared so the check sees only ConfirmAndReboot. Under "/p" it neither asks nor
  // requests a restart, though "yes" is queued.
  recorded.Events().clear();
  recorded.Answer("yes");
  EXPECT_FALSE(recorded.App().ConfirmAndReboot());
  EXPECT_TRUE(recorded.Events().empty());
  EXPECT_EQ(plat::read_shutdown_requests(), "");
}

}  // namespace
