// What "Drosk.dll" tells of the system: file versions from our binaries'
// version records, the machine's processor count, and an environment
// variable that a program started afterwards sees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "install/tests/install_machine.h"
#include "platform/testing/child_process.h"
#include "platform/win/machine/machine.h"
#include "platform/win/machine/machine_records.h"
#include "platform/win/machine/processor.h"
#include "platform/win/registry/registry.h"

namespace drosk_test {
namespace {

// The four parts of a file version, compared member by member through the defaulted equality, so
// one EXPECT_EQ checks all four.
struct Version {
  std::uint32_t major, minor, build, revision;
  bool operator==(const Version&) const = default;
};

// Lets googletest print a mismatch as major.minor.build.revision instead of as raw bytes.
void PrintTo(const Version& v, std::ostream* out) {
  *out << v.major << "." << v.minor << "." << v.build << "." << v.revision;
}

TEST(DroskSystemTest, GetFileVersionReadsTheFourNumbersOfOurBinaries) {
  InstallMachine machine;
  std::filesystem::create_symlink(plat::testing::sibling_program("Drosk.dll"),
                                  std::filesystem::path(plat::system_dir()) / "Drosk.dll");
  const struct {
    std::string file;
    Version version;
  } cases[] = {
      {plat::testing::sibling_program("QelLog.dll"), {3, 2, 0, 7}},
      {plat::testing::sibling_program("groupord.exe"), {1, 0, 0, 100}},
      {"C:\\Windows\\System32\\Drosk.dll", {1, 0, 0, 100}},
  };
  for (const auto& test : cases) {
    Version version{};
    EXPECT_EQ(machine.drosk().GetFileVersion(test.file.c_str(), &version.major, &version.minor, &version.build,
                                             &version.revision),
              0)
        << test.file;
    EXPECT_EQ(version, test.version) << test.file;
  }
}

TEST(DroskSystemTest, GetFileVersionWithoutARecordOrAPlaceToWriteTo) {
  InstallMachine machine;
  const DroskExports& drosk = machine.drosk();
  // A fill value that no version part holds in these cases, so any write into the outputs would
  // show up in the final comparison.
  constexpr std::uint32_t kUntouched = 0xA5A5A5A5u;
  Version version{kUntouched, kUntouched, kUntouched, kUntouched};
  const Version untouched = version;
  // A binary with no version record and a path to no file both return kDroskVersionNoInformation
  // and write nothing.
  for (const std::string& file : {plat::testing::sibling_program("drosk-test-helper"), std::string("C:\\none.dll")}) {
    EXPECT_EQ(drosk.GetFileVersion(file.c_str(), &version.major, &version.minor, &version.build, &version.revision),
              kDroskVersionNoInformation)
        << file;
  }
  EXPECT_EQ(version, untouched);
  const std::string drosk_dll = plat::testing::sibling_program("Drosk.dll");
  const char* file = drosk_dll.c_str();
  // A null file, or any single null output, returns 1. The comparison after these five calls shows
  // that no output was written.
  EXPECT_EQ(drosk.GetFileVersion(nullptr, &version.major, &version.minor, &version.build, &version.revision), 1);
  EXPECT_EQ(drosk.GetFileVersion(file, nullptr, &version.minor, &version.build, &version.revision), 1);
  EXPECT_EQ(drosk.GetFileVersion(file, &version.major, nullptr, &version.build, &version.revision), 1);
  EXPECT_EQ(drosk.GetFileVersion(file, &version.major, &version.minor, nullptr, &version.revision), 1);
  EXPECT_EQ(drosk.GetFileVersion(file, &version.major, &version.minor, &version.build, nullptr), 1);
  EXPECT_EQ(version, untouched);
}

TEST(DroskSystemTest, GetNbProcessorsIsTheMachinesCount) {
  {
    InstallMachine machine;
    // A fresh machine reports the host's processor count.
    EXPECT_EQ(machine.drosk().GetNbProcessors(), static_cast<std::int32_t>(plat::processor_count()));
  }
  // A machine whose records name three processors has three.
  InstallMachine machine;
  plat::RegistryKey* processors = nullptr;
  ASSERT_EQ(plat::reg_open_key(plat::RegistryRoot::kLocalMachine, plat::kCentralProcessorKey, &processors), 0u);
  // Removes the per-processor subkeys named 0 to count-1, then adds three, each with an Identifier
  // value. The answer of 3 therefore comes from the records, not from the host.
  for (std::uint32_t n = 0; n < plat::processor_count(); ++n) plat::reg_delete_key(processors, std::to_string(n).c_str());
  plat::reg_close_key(processors);
  for (int n = 0; n < 3; ++n)
    WriteValue(std::string(plat::kCentralProcessorKey) + "\\" + std::to_string(n), "Identifier", 1, Text("Test"));
  EXPECT_EQ(machine.drosk().GetNbProcessors(), 3);
}

TEST(DroskSystemTest, AnEnvironmentVariableSetThroughTheLibraryIsSeenByAProgramStartedAfter) {
  InstallMachine machine;
  const DroskExports& drosk = machine.drosk();
  // The helper prints <unset> for an absent variable, so this first run shows the name starts out
  // clear.
  EXPECT_EQ(RunProgram("drosk-test-helper", "environment YATFOLVA4XDIR_TEST").output, "<unset>\n");
  EXPECT_EQ(drosk.SetProcessEnvironmentVariable("YATFOLVA4XDIR_TEST", "C:\\Program Files\\Habrix\\Driver"), 0);
  EXPECT_EQ(RunProgram("drosk-test-helper", "environment YATFOLVA4XDIR_TEST").output,
            "C:\\Program Files\\Habrix\\Driver\n");
  // A null name, a null value and an empty name each return -1. The run that follows shows the
  // earlier value untouched.
  EXPECT_EQ(drosk.SetProcessEnvironmentVariable(nullptr, "x"), -1);
  EXPECT_EQ(drosk.SetProcessEnvironmentVariable("YATFOLVA4XDIR_TEST", nullptr), -1);
  EXPECT_EQ(drosk.SetProcessEnvironmentVariable("", "x"), -1);
  EXPECT_EQ(RunProgram("drosk-test-helper", "environment YATFOLVA4XDIR_TEST").output,
            "C:\\Program Files\\Habrix\\Driver\n");
  ::unsetenv("YATFOLVA4XDIR_TEST");
}

}  // namespace
}  // namespace drosk_test
