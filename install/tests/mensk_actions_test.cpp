// The INF installer's actions with and without a board, its output
// arguments, the INF named by a string id, and INF texts read right or
// answered with their status.
#include <string>

#include <gtest/gtest.h>

#include "install/tests/install_machine.h"
#include "install/tests/mensk_machine.h"
#include "platform/win/machine/file_operations.h"

namespace mensk_test {
namespace {

// The message for an INF with no model for the machine's boards. Both the query without a board
// and the "no models section" case answer it.
const char* const kNoBoardMessage = "Error: You must install a board before installing this driver.";

// Replaces only the first occurrence. A missing `from` fails the test and returns the text
// unchanged, so a case built on a pattern the package lacks is flagged instead of silently testing
// the unaltered package.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(MenskActions, WithoutABoardTheIdsAreRefusedAndTheInstallStillGoesIn) {
  MenskMachine machine({});
  SetupRun query = RunSetup(kPackageInf, kMenskActionQueryIds);
  // With no board, the id query answers kMenskNoBoard and leaves the ids empty.
  EXPECT_EQ(query.status, kMenskNoBoard) << query.output;
  EXPECT_EQ(query.message, kNoBoardMessage);
  EXPECT_EQ(query.ids, "");
  EXPECT_EQ(RunSetup(kPackageInf, kMenskActionQueryIdsToo).status, kMenskNoBoard);

  // Without a board, action 4 answers kMenskNoBoardId rather than the kMenskInvalidAction it gets
  // when a board is present.
  SetupRun invalid = RunSetup(kPackageInf, 4);
  EXPECT_EQ(invalid.status, kMenskNoBoardId) << invalid.output;
  EXPECT_EQ(invalid.message, "Error: No ID for this board in INF file.");

  // Installing succeeds with exit code 0 even though there is no board.
  SetupRun install = RunSetup(kPackageInf, kMenskActionInstall);
  EXPECT_EQ(install.status, kMenskOk) << install.output;
  EXPECT_EQ(install.exitCode, 0u);
  EXPECT_EQ(install.message, "Installing Device Driver Stavro.");
  // The package waits in the store for a board to come.
  EXPECT_EQ(PublishedInfs(machine), std::vector<std::string>{"oem0.inf"});
  EXPECT_EQ(StoreEntries().size(), 1u);
  EXPECT_FALSE(DriverLoaded());
}

TEST(MenskActions, OtherActionsAreRefusedWithABoard) {
  MenskMachine machine({"FolvantX4Dual"});
  // Each of these values, 4 and 7 among them, is refused with exit code 1 and publishes no INF.
  for (int action : {0, 1, 4, 7, 100}) {
    SCOPED_TRACE(action);
    SetupRun run = RunSetup(kPackageInf, action);
    EXPECT_EQ(run.status, kMenskInvalidAction) << run.output;
    EXPECT_EQ(run.message, "Error: Invalid 'action' parameter to application.");
    EXPECT_EQ(run.exitCode, 1u);
  }
  EXPECT_TRUE(PublishedInfs(machine).empty());
}

TEST(MenskActions, ANativePathOnTheMachinesDrivesNamesItsFileAndOneOutsideIsRefused) {
  MenskMachine machine({"FolvantX4Dual"});
  // The package's path as Native maps it onto the machine's drives is accepted the same way its
  // Windows path is.
  const std::string native = machine.Native(kPackageInf);
  SetupRun query = RunSetup(native, kMenskActionQueryIds);
  EXPECT_EQ(query.status, kMenskOk) << query.output;
  EXPECT_EQ(query.ids, "0x11EC 0x0C42");
  SetupRun invalid = RunSetup(native, 7);
  EXPECT_EQ(invalid.status, kMenskInvalidAction) << invalid.output;
  EXPECT_EQ(invalid.message, "Error: Invalid 'action' parameter to application.");

  // An INF at the machine's root lies outside its drives folder. It is refused before any action
  // runs: exit code 2 and a single line naming both paths.
  const std::string outside = machine.machine().path("Stavro.inf");
  plat::testing::write_file(outside, PackageInfText());
  const drosk_test::ShellRun refused = drosk_test::RunFromAShell("mensk-setup", "'" + outside + "' 2");
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(refused.output, "mensk-setup: the INF '" + outside + "' lies outside the machine's drives (" +
                                machine.machine().path("drives") +
                                ") (mensk-setup --help tells how to run it)\n");
  EXPECT_TRUE(PublishedInfs(machine).empty());
}

TEST(MenskActions, IdsGoOnlyWhereThereIsAnArgument) {
  MenskMachine machine({"FolvantX4Dual"});
  MenskLibrary mensk;
  ASSERT_NE(mensk.startSetupEx, nullptr);
  // Both output pointers may be null, and then nothing is written.
  EXPECT_EQ(mensk.startSetupEx(kPackageInf, kMenskActionQueryIds, nullptr, nullptr), kMenskOk);
  // device starts at a sentinel, so the later check proves that the call wrote it.
  std::uint32_t vendor = 0, device = 0xDEAD;
  EXPECT_EQ(mensk.startSetupEx(kPackageInf, kMenskActionQueryIds, &vendor, nullptr), kMenskOk);
  EXPECT_EQ(vendor, 0x11ECu);
  // The second query action with only the device pointer writes the Dual board's 0x0C42.
  EXPECT_EQ(mensk.startSetupEx(kPackageInf, kMenskActionQueryIdsToo, nullptr, &device), kMenskOk);
  EXPECT_EQ(device, 0x0C42u);
  // The plain export asks the same and writes nothing.
  EXPECT_EQ(mensk.startSetup(kPackageInf, kMenskActionQueryIds), kMenskOk);
}

TEST(MenskActions, TheInfIsNamedByTheLibrarysString) {
  MenskMachine machine({"FolvantX4Full"});
  // "#1" names the INF by the library's string 1, and the Full board then answers device 0x0C41.
  SetupRun query = RunSetup("#1", kMenskActionQueryIds);
  EXPECT_EQ(query.status, kMenskOk) << query.output;
  EXPECT_EQ(query.ids, "0x11EC 0x0C41");
  // A string the library lacks names no file.
  SetupRun missing = RunSetup("#2", kMenskActionQueryIds);
  EXPECT_EQ(missing.status, kMenskNoInfClass);
  EXPECT_EQ(missing.message, "Unable to get inf class");
}

TEST(MenskActions, TheDecoratedModelsSectionIsRead) {
  // An undecorated [Models] names the other board; the manufacturer line's
  // "Models, NTamd64" makes the Full board's section the one read.
  const std::string inf = PackageInfText() + "\n[Models]\n%FolvantX4Dual.Description% = Stavro_Install, "
                                             "PCI\\VEN_11EC&DEV_0C42\n";
  // With both boards present, the device tells which section was read: 0x0C41 comes from
  // [Models.NTamd64] and 0x0C42 from the undecorated [Models].
  MenskMachine machine({"FolvantX4Full", "FolvantX4Dual"}, inf);
  MenskLibrary mensk;
  std::uint32_t vendor = 0, device = 0;
  EXPECT_EQ(mensk.startSetupEx(kPackageInf, kMenskActionQueryIds, &vendor, &device), kMenskOk);
  EXPECT_EQ(device, 0x0C41u);
  // The same library object answers differently after the INF is rewritten, so each call reads the
  // file again.
  machine.WriteInf(Replace(inf, "%Maker% = Models, NTamd64", "%Maker% = Models"));
  EXPECT_EQ(mensk.startSetupEx(kPackageInf, kMenskActionQueryIds, &vendor, &device), kMenskOk);
  EXPECT_EQ(device, 0x0C42u);
}

// One altered INF and its expected status. device is checked only for kMenskOk, and message only
// for other statuses.
struct InfCase {
  const char* what;
  std::string text;
  std::int32_t status;
  std::uint32_t device;     // for status 0
  const char* message;      // for other statuses
};

TEST(MenskActions, InfTextsAreReadOrAnsweredWithTheirStatus) {
  const std::string inf = PackageInfText();
  const std::string fullLine = "%FolvantX4Full.Description% = Stavro_Install, PCI\\VEN_11EC&DEV_0C41";
  const std::string missing = "Error: Missing Information in INF file.";
  // Each case changes one thing in the package. The first five still yield the Full board's
  // 0x0C41, and the rest answer kMenskNoBoardId, kMenskNoBoard or kMenskNoInfClass along with the
  // lastMessage shown.
  const std::vector<InfCase> cases = {
      {"the package as it is", inf, kMenskOk, 0x0C41, nullptr},
      {"a model line continued over two lines, comments on both",
       Replace(inf, fullLine, "%FolvantX4Full.Description% = Stavro_Install, \\ ; the install section\n"
                              "   PCI\\VEN_11EC&DEV_0C41  ; the Full board"),
       kMenskOk, 0x0C41, nullptr},
      {"a quoted comma and semicolon in a description",
       Replace(inf, fullLine, "\"Tramond, Full; first\" = Stavro_Install, PCI\\VEN_11EC&DEV_0C41"), kMenskOk, 0x0C41,
       nullptr},
      {"the hardware id from a string key",
       Replace(inf, "PCI\\VEN_11EC&DEV_0C41", "%FullId%") + "FullId = \"PCI\\VEN_11EC&DEV_0C41\"\n", kMenskOk, 0x0C41,
       nullptr},
      {"the service from a string key",
       Replace(inf, "AddService = Stavro,", "AddService = %Service%,") + "Service = Stavro\n", kMenskOk, 0x0C41,
       nullptr},
      {"no [Manufacturer]", Replace(inf, "[Manufacturer]", "[Makers]"), kMenskNoBoardId, 0, missing.c_str()},
      {"no models section", Replace(inf, "[Models.NTamd64]", "[Models.NTx86]"), kMenskNoBoard, 0, kNoBoardMessage},
      {"no Services section", Replace(inf, "[Stavro_Install.Services]", "[Stavro_Services]"), kMenskNoBoardId, 0,
       missing.c_str()},
      {"a model line without its hardware id", Replace(inf, fullLine, "%FolvantX4Full.Description% = Stavro_Install"),
       kMenskNoBoardId, 0, missing.c_str()},
      {"a hardware id longer than its 256-byte record",
       Replace(inf, "PCI\\VEN_11EC&DEV_0C41", "PCI\\VEN_11EC&DEV_0C41" + std::string(240, 'X')), kMenskNoBoardId, 0,
       missing.c_str()},
      {"a class name longer than its 32-byte record", Replace(inf, "Class       = MEDIA", "Class = " + std::string(32, 'M')),
       kMenskNoInfClass, 0, "Unable to get inf class"},
      {"no ClassGUID", Replace(inf, "ClassGUID", "ClassGuide"), kMenskNoInfClass, 0, "Unable to get inf class"},
      {"a line longer than an INF line may be", inf + "[Long]\n" + std::string(5000, 'L') + "\n", kMenskNoInfClass, 0,
       "Unable to get inf class"},
      {"no signature", Replace(inf, "$Windows NT$", "$Windows 3$"), kMenskNoInfClass, 0, "Unable to get inf class"},
  };
  // Only the Full board is present, so any readable case answers device 0x0C41.
  MenskMachine machine({"FolvantX4Full"});
  MenskLibrary mensk;
  ASSERT_NE(mensk.startSetupEx, nullptr);
  for (const InfCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case overwrites the INF before its query, so no case builds on the one before it.
    machine.WriteInf(c.text);
    std::uint32_t vendor = 0, device = 0;
    EXPECT_EQ(mensk.startSetupEx(kPackageInf, kMenskActionQueryIds, &vendor, &device), c.status);
    if (c.status == kMenskOk) {
      EXPECT_EQ(vendor, 0x11ECu);
      EXPECT_EQ(device, c.device);
    } else {
      EXPECT_STREQ(mensk.lastMessage(), c.message);
    }
  }
  // A malformed INF installs nothing, nor does one with no model for this machine.
  machine.WriteInf(cases[7].text);
  // cases[7] renames the Services section. Installing with it answers kMenskNoBoardId, just as its
  // query did.
  EXPECT_EQ(mensk.startSetup(kPackageInf, kMenskActionInstall), kMenskNoBoardId);
  machine.WriteInf(cases[6].text);
  // cases[6] has no models section. Its query answered kMenskNoBoard, yet installing with it
  // answers kMenskNoBoardId with the "No ID" message.
  EXPECT_EQ(mensk.startSetup(kPackageInf, kMenskActionInstall), kMenskNoBoardId);
  EXPECT_STREQ(mensk.lastMessage(), "Error: No ID for this board in INF file.");
  // Neither refused install publishes an INF or loads the driver.
  EXPECT_TRUE(PublishedInfs(machine).empty());
  EXPECT_FALSE(DriverLoaded());
}

}  // namespace
}  // namespace mensk_test
