// The launcher's command line: modes, options and values, and which program
// a "-f" value names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/Keldon.h"
#include "launcher/KeldonCommandLine.h"
#include "launcher/KeldonPaths.h"
#include "launcher/tests/keldon_machine.h"
#include "platform/support/machine_log.h"
#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"
#include "qellib/QelLog.h"

namespace {

TEST(KeldonCommandLine, TheModeIsFoundBySubstringOutsideQuotes) {
  struct Case {
    const char* line;
    KeldonMode mode;
  };
  const Case cases[] = {
      {"Keldon.exe -qellaunch -f C:\\app.exe", KeldonMode::kLauncher},
      {"Keldon.exe -l -f C:\\app.exe", KeldonMode::kLauncher},
      {"Keldon.exe -QELLAUNCH", KeldonMode::kLauncher},
      {"Keldon.exe -qelmaint -u", KeldonMode::kMaintenance},
      // "-l" inside a file name of the arguments still selects launcher mode.
      {"Keldon.exe -qelmaint -a C:\\my-lib\\x.dat", KeldonMode::kLauncher},
      // A quoted program path hides what it holds.
      {"\"C:\\my-lib\\Keldon.exe\" -qelmaint -i", KeldonMode::kMaintenance},
      {"\"C:\\my-lib\\Keldon.exe\"", KeldonMode::kService},
      {"Keldon.exe \"-qellaunch\" \"-qelmaint\"", KeldonMode::kService},
      {"", KeldonMode::kService},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseKeldonMode(ReadKeldonCommandLine(c.line)), c.mode) << c.line;
}

TEST(KeldonCommandLine, ValuesAreTakenFromTheLineAsGiven) {
  struct Case {
    const char* line;
    const char* option;
    bool restOfLine;
    QelHwStatus status;
    const char* value;
  };
  const Case cases[] = {
      {"k -f C:\\App.exe -a x y", "-f", false, QELHW_OK, " C:\\App.exe"},
      {"k -f C:\\App.exe -a x y", "-a", true, QELHW_OK, " x y"},
      {"k -f\"C:\\Program Files\\App.exe\" -a \"a b\"", "-f", false, QELHW_OK, "C:\\Program Files\\App.exe"},
      {"k -f\"C:\\Program Files\\App.exe\" -a \"a b\"", "-a", true, QELHW_OK, " \"a b\""},
      {"k -a\"a b\" c", "-a", true, QELHW_OK, "a b"},
      {"k -F C:\\X.exe", "-f", false, QELHW_OK, " C:\\X.exe"},
      {"k -a x -f y", "-a", true, QELHW_OK, " x -f y"},
      {"k -a x", "-f", false, QELHW_ERROR_DATA_NOT_AVAILABLE, ""},
      // Quoted stretches hide options.
      {"k -a \"-f C:\\x\"", "-f", false, QELHW_ERROR_DATA_NOT_AVAILABLE, ""},
      // A quote without its partner: the rest is searched as it is.
      {"k -f\"C:\\x", "-f", false, QELHW_OK, "C:\\x"},
  };
  for (const Case& c : cases) {
    std::string value = "left over";
    EXPECT_EQ(GetOptionValue(ReadKeldonCommandLine(c.line), c.option, c.restOfLine, &value), c.status) << c.line;
    EXPECT_EQ(value, c.value) << c.line << " " << c.option;
    EXPECT_EQ(FindOption(ReadKeldonCommandLine(c.line), c.option), c.status) << c.line;
  }
}

TEST(KeldonCommandLine, AQuoteWithoutItsPartnerIsLogged) {
  plat::testing::ScopedMachine machine;
  ASSERT_TRUE(LoadQelLog());
  ReadKeldonCommandLine("Keldon.exe -qellaunch -f\"C:\\x");
  ReadKeldonCommandLine("Keldon.exe -qellaunch -f\"C:\\y\"");
  UnloadQelLog();
  const std::string log = plat::support::read_machine_log();
  EXPECT_NE(log.find("Keldon: Could not find ending quotes in command line -Keldon.exe -qellaunch -f\"C:\\x"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("C:\\y"), std::string::npos) << log;
}

TEST(KeldonCommandLine, AProgramIsLookedForBesideTheLauncherUnlessItsPathIsAbsolute) {
  keldon_test::KeldonMachine keldon;
  const std::string folder = keldon_test::kKeldonFolder;
  struct Case {
    std::string value;
    std::string path;
  };
  const Case cases[] = {
      {"C:\\Tools\\x.exe", "C:\\Tools\\x.exe"},
      {" c:/tools/x.exe  ", "c:/tools/x.exe"},
      {"KeldonTestApp.exe", folder + "KeldonTestApp.exe"},
      {"..\\KeldonTestApp.exe", folder + "KeldonTestApp.exe"},
      {" .\\/KeldonTestApp.exe", folder + "KeldonTestApp.exe"},
      {"missing.exe", "missing.exe"},
      {"..\\missing.exe", "missing.exe"},
      {"\\\\server\\share\\x.exe", "server\\share\\x.exe"},
      {"C:", "C:"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveProgramPath(c.value, folder), c.path) << c.value;
  std::string path = "\t..\\C:\\x";
  EXPECT_TRUE(IsAbsolutePath(&path));
  EXPECT_EQ(path, "C:\\x");
}

// Typed in a terminal, the program tells on standard error what it did: its
// usage in service mode (the service manager did not start it), the reason
// of a launch refused; its exit codes stay the statuses' low bytes.
TEST(KeldonCommandLine, TypedInATerminalItTellsWhatItDidOnStandardError) {
  keldon_test::KeldonMachine keldon;
  const std::string errors = keldon.machine().path("stderr.txt");
  struct Case {
    const char* options;
    int exitCode;
    std::vector<const char*> told;
    const char* logged;
  };
  const char* usage = "usage:\n  Keldon.exe -qellaunch -f <program> [-a <arguments>] [-d] [-y]\n";
  const char* notServed = "Keldon: StartServiceCtrlDispatcher failed.";
  const Case cases[] = {
      {"--help", 0, {usage}, notServed},
      {"", 0, {usage}, notServed},
      {"--bogus", 0, {usage}, notServed},
      {"-qellaunch", 116, {"Keldon: No application given (-f).\n", usage}, "Keldon: No application given (-f)."},
      {"-qellaunch -f 'C:\\Tools\\missing.exe'", 138,
       {"Keldon ERROR: Error executing application 'C:\\Tools\\missing.exe '.\nErrorCode = QELHW_ERROR_FILE_INVALID\n"},
       "Keldon: Signature is not valid QELHW_ERROR_FILE_INVALID"},
  };
  for (const Case& c : cases) {
    plat::testing::ChildProcess shell(
        "/bin/sh", {"-c", "exec '" + keldon.Native(keldon_test::kKeldon) + "' " + c.options + " 2>'" + errors + "'"});
    EXPECT_EQ(shell.wait(), c.exitCode) << c.options;
    const std::string told = plat::testing::read_file(errors);
    for (const char* text : c.told) EXPECT_NE(told.find(text), std::string::npos) << c.options << "\n" << told;
    EXPECT_NE(keldon.Log().find(c.logged), std::string::npos) << c.options << "\n" << keldon.Log();
  }
}

}  // namespace
