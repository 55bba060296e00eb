// Maintenance mode with real processes: the service installed, started,
// asked about, stopped and removed through the launcher's own command line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/tests/keldon_machine.h"
#include "platform/win/machine/errors.h"
#include "platform/win/dialogs/message_box.h"
#include "platform/win/registry/registry.h"
#include "platform/win/services/services.h"
#include "platform/win/loader/version.h"

namespace {

using keldon_test::KeldonMachine;

// This is the unsigned form of -2011, compared against the exit code of each maintenance run that
// is refused.
constexpr std::uint32_t kRefused = static_cast<std::uint32_t>(-2011);

// When the key or the value cannot be read, type stays kRegNone, number stays 0 and text stays
// empty, so a check against an expected entry fails instead of crashing.
struct RegistryValue {
  std::uint32_t type = plat::kRegNone;
  std::string text;
  std::uint32_t number = 0;
};

RegistryValue ServiceValue(const char* name) {
  RegistryValue value;
  plat::RegistryKey* key = nullptr;
  if (plat::reg_open_key(plat::RegistryRoot::kLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\Keldon", &key) !=
      plat::kErrorSuccess)
    return value;
  // The buffer is zero-filled, so a string value shorter than 512 bytes ends at a terminator for
  // the assignment to text.
  char data[512] = {};
  std::uint32_t size = sizeof data;
  if (plat::reg_query_value(key, name, &value.type, data, &size) == plat::kErrorSuccess) {
    // For a DWORD only its first four bytes are copied into number and text stays empty; for any
    // other type the bytes are read as text and number stays 0.
    if (value.type == plat::kRegDword) std::memcpy(&value.number, data, sizeof value.number);
    else value.text = data;
  }
  plat::reg_close_key(key);
  return value;
}

TEST(KeldonMaintenance, InstallCreatesAndStartsTheServiceAndRemoveStopsAndDeletesIt) {
  KeldonMachine keldon;
  ASSERT_TRUE(keldon.InstallService());
  struct Expected {
    const char* value;
    std::uint32_t type;
    std::uint32_t number;
    std::string text;
  };
  // Each row sets only the field that matters for its type; the other field holds the default that
  // ServiceValue leaves, so all three comparisons hold for every row.
  const Expected values[] = {
      {"Type", plat::kRegDword, 0x10, ""},
      {"Start", plat::kRegDword, 2, ""},
      {"ErrorControl", plat::kRegDword, 1, ""},
      {"ImagePath", plat::kRegExpandSz, 0, std::string("\"") + keldon_test::kKeldon + "\""},
      {"DisplayName", plat::kRegSz, 0, "Marvanti Brenk Application Launcher"},
      {"ObjectName", plat::kRegSz, 0, "LocalSystem"},
      {"Description", plat::kRegSz, 0,
       "Provides administrator privileges to firmware upgrade utility used with Marvanti Brenk frame grabbers"},
  };
  for (const Expected& e : values) {
    const RegistryValue value = ServiceValue(e.value);
    EXPECT_EQ(value.type, e.type) << e.value;
    EXPECT_EQ(value.number, e.number) << e.value;
    EXPECT_EQ(value.text, e.text) << e.value;
  }
  // Without a changed version text, the start line shows the version record's numbers joined with
  // dots.
  EXPECT_NE(keldon.Log().find("Keldon Service (1.0.0.100) started"), std::string::npos) << keldon.Log();
  // A second installation finds the service there.
  EXPECT_EQ(keldon.RunKeldon("-qelmaint -i"), kRefused);
  EXPECT_NE(keldon.Log().find("Keldon: Could not create service."), std::string::npos);

  EXPECT_EQ(keldon.RunKeldon("-qelmaint -u"), 0u);
  EXPECT_FALSE(keldon.ServiceExists());
  EXPECT_NE(keldon.Log().find("Keldon Service Stopped"), std::string::npos);
  // Removing a service that is already gone is refused, and the log shows the status of the failed
  // open.
  EXPECT_EQ(keldon.RunKeldon("-qelmaint -u"), kRefused);
  EXPECT_NE(keldon.Log().find("Keldon: Error opening service. (status=1060)"), std::string::npos);

  // Both options: the removal comes first.
  ASSERT_TRUE(keldon.InstallService());
  // With both options the run answers 0 and leaves no service behind.
  EXPECT_EQ(keldon.RunKeldon("-qelmaint -u -i"), 0u);
  EXPECT_FALSE(keldon.ServiceExists());
}

TEST(KeldonMaintenance, TheStartLineNamesTheProductVersionTextOfTheVersionRecord) {
  KeldonMachine keldon;
  // Only the text changes; the read below shows that the fourth product version number is still
  // 100, yet the start line names the text rather than the numbers.
  keldon.SetProductVersionText(keldon_test::kKeldon, "1.0 (build 100)");
  plat::VersionRecord record{};
  ASSERT_TRUE(plat::read_file_version(keldon_test::kKeldon, &record));
  EXPECT_EQ(record.product_version[3], 100u);
  ASSERT_TRUE(keldon.InstallService());
  EXPECT_NE(keldon.Log().find("Keldon Service (1.0 (build 100)) started"), std::string::npos) << keldon.Log();
  EXPECT_EQ(keldon.Log().find("Keldon Service (1.0.0.100) started"), std::string::npos);
}

TEST(KeldonMaintenance, WithoutOptionsTheUserIsAskedWhatToDo) {
  KeldonMachine keldon;
  const char* startQuestion = "message box \"Keldon Maintenance\" [Yes/No]: The Keldon Service is NOT RUNNING. "
                              "Do you want to start it?";
  // Each queued answer is used by the next message box, so this No applies to the start question
  // of the run that follows.
  ASSERT_TRUE(plat::queue_message_box_answer(plat::kIdNo));
  EXPECT_EQ(keldon.RunKeldon("-qelmaint"), 0u);
  EXPECT_FALSE(keldon.ServiceExists());
  EXPECT_NE(keldon.Log().find(std::string(startQuestion) + " -> No (queued)"), std::string::npos) << keldon.Log();

  ASSERT_TRUE(plat::queue_message_box_answer(plat::kIdYes));
  EXPECT_EQ(keldon.RunKeldon("-qelmaint"), 0u);
  // ServiceReaches waits, because the running state is reported after the start request has
  // already answered.
  EXPECT_TRUE(keldon.ServiceReaches(plat::kServiceRunning));
  EXPECT_NE(keldon.Log().find("Keldon Service (1.0.0.100) started"), std::string::npos);

  // The same Yes, given to the stop question, leaves no service installed.
  ASSERT_TRUE(plat::queue_message_box_answer(plat::kIdYes));
  EXPECT_EQ(keldon.RunKeldon("-qelmaint"), 0u);
  EXPECT_FALSE(keldon.ServiceExists());
  EXPECT_NE(keldon.Log().find("The Keldon Service is currently RUNNING. Do you want to stop it? -> Yes (queued)"),
            std::string::npos);

  // Installed but stopped, the service is offered a start that installs it
  // again: refused, and said so.
  ASSERT_TRUE(keldon.InstallService());
  // The service is stopped directly through the control manager, so it stays installed but not
  // running for the maintenance run below.
  const plat::Handle manager = plat::open_sc_manager(nullptr, nullptr, plat::kScManagerAllAccess);
  const plat::Handle service = plat::open_service(manager, "Keldon", plat::kServiceAllAccess);
  plat::ServiceStatus status{};
  ASSERT_TRUE(plat::control_service(service, plat::kServiceControlStop, &status));
  plat::close_service_handle(service);
  plat::close_service_handle(manager);
  ASSERT_TRUE(plat::queue_message_box_answer(plat::kIdYes));
  EXPECT_EQ(keldon.RunKeldon("-qelmaint"), kRefused);
  EXPECT_NE(keldon.Log().find("message box \"ERROR\" [OK]: Error performing maintenance. See the log viewer -> OK"),
            std::string::npos)
      << keldon.Log();

  // A caller who is not an administrator may neither remove nor install it.
  const long other = keldon_test::OtherUserId();
  if (other < 0) GTEST_SKIP() << "needs root and a second account";
  // The non-administrator's removal is refused and the service survives; root then removes it, so
  // the install attempt that follows starts from no service.
  EXPECT_EQ(keldon.RunKeldon("-qelmaint -u", other), kRefused);
  EXPECT_TRUE(keldon.ServiceExists());
  ASSERT_EQ(keldon.RunKeldon("-qelmaint -u"), 0u);
  EXPECT_EQ(keldon.RunKeldon("-qelmaint -i", other), kRefused);
  EXPECT_FALSE(keldon.ServiceExists());
}

}  // namespace
