// The INF installer on the road before Windows 6, taken when the machine's
// version is lowered: Windows 5.1 updates a present board's driver through
// "newdev.dll" or leaves the INF in the store for a board to come; Windows
// 4.0 makes a root device for the service.
#include <string>

#include <gtest/gtest.h>

#include "install/tests/install_machine.h"
#include "install/tests/mensk_machine.h"
#include "platform/win/devices/device_nodes.h"
#include "platform/win/machine/errors.h"
#include "platform/win/machine/file_operations.h"
#include "platform/win/registry/registry.h"
#include "platform/win/machine/system_info.h"

namespace mensk_test {
namespace {

using drosk_test::Dword;
using drosk_test::KeyExists;
using drosk_test::ReadValue;
using drosk_test::RegistryValue;
using drosk_test::Text;

constexpr const char* kOldSetupLog = "C:\\Windows\\System32\\StavroSetup.log";
constexpr const char* kQelPciKey = "SYSTEM\\CurrentControlSet\\Services\\QelPci";
constexpr const char* kFirstRootNode = "ROOT\\LEGACY_STAVRO\\0000";
constexpr const char* kSecondRootNode = "ROOT\\LEGACY_STAVRO\\0001";

void WriteMachineFile(const MenskMachine& machine, const std::string& windowsPath) {
  ASSERT_EQ(plat::create_folders(windowsPath.substr(0, windowsPath.rfind('\\'))), plat::kErrorSuccess);
  plat::testing::write_file(machine.Native(windowsPath), "left by an earlier setup\n");
}

TEST(MenskLegacy, Windows5UpdatesThePresentBoardAndRemovesOnlyFilesOfTheWindowsFolder) {
  // [RemoveFile] lines that would leave the Windows folder are refused.
  const std::string inf = PackageInfText() + "\n[RemoveFile]\n..\\Users\\kept.txt\nC:\\Users\\drive.txt\n"
                                             "\\Users\\rooted.txt\n";
  MenskMachine machine({"FolvantX4Full", "FolvantX4Dual"}, inf);
  ASSERT_TRUE(plat::set_os_version(5, 1, 2600));
  for (const char* file : {kOldSetupLog, "C:\\Users\\kept.txt", "C:\\Users\\drive.txt", "C:\\Users\\rooted.txt"})
    WriteMachineFile(machine, file);
  drosk_test::WriteValue(kQelPciKey, "Start", plat::kRegDword, Dword(3));

  SetupRun install = RunSetup(kPackageInf, kMenskActionInstall);
  EXPECT_EQ(install.status, kMenskOk) << install.output;
  EXPECT_EQ(install.message, "Device driver has been installed");
  EXPECT_EQ(ReadValue(kQelPciKey, "Start"), (RegistryValue{plat::kRegDword, Dword(0)}));
  // The update was for the Full board's hardware id, the one found present.
  EXPECT_EQ(NodeService(kFullNode), "Stavro");
  EXPECT_EQ(NodeService(kDualNode), "");
  EXPECT_TRUE(DriverLoaded());
  EXPECT_NE(PardowBoards().find("Boards: 1 (status 0, QELHW_OK)"), std::string::npos);
  EXPECT_FALSE(plat::file_exists(kOldSetupLog));
  for (const char* file : {"C:\\Users\\kept.txt", "C:\\Users\\drive.txt", "C:\\Users\\rooted.txt"})
    EXPECT_TRUE(plat::file_exists(file)) << file;
}

TEST(MenskLegacy, Windows5WithoutABoardLeavesTheInfInTheStoreAndReenumerates) {
  MenskMachine machine({});
  ASSERT_TRUE(plat::set_os_version(5, 1, 2600));
  SetupRun install = RunSetup(kPackageInf, kMenskActionInstall);
  EXPECT_EQ(install.status, kMenskOk) << install.output;
  EXPECT_EQ(PublishedInfs(machine), std::vector<std::string>{"oem0.inf"});
  EXPECT_EQ(plat::testing::read_file(machine.Native("C:\\Windows\\inf\\oem0.inf")), PackageInfText());
  EXPECT_TRUE(plat::testing::machine_log_shows({"the device tree was re-enumerated"}));
  EXPECT_FALSE(KeyExists(kServiceKey));

  // That package names the installer's folder as its files' source, which the
  // kernel host does not take files from: a board that comes is not driven.
  machine.StopHost();
  machine.StartHost({"FolvantX4Full"});
  EXPECT_EQ(NodeService(kFullNode), "");
  EXPECT_FALSE(KeyExists(kServiceKey));
  EXPECT_FALSE(DriverLoaded());
}

TEST(MenskLegacy, Windows4MakesARootDeviceForEachModelAndRemovesThem) {
  MenskMachine machine({});
  ASSERT_TRUE(plat::set_os_version(4, 0, 1381));
  WriteMachineFile(machine, kOldSetupLog);

  SetupRun install = RunSetup(kPackageInf, kMenskActionInstall);
  EXPECT_EQ(install.status, kMenskOk) << install.output;
  EXPECT_EQ(NodeService(kFirstRootNode), "Stavro");
  EXPECT_EQ(plat::device_nodes::node_hardware_ids(kFirstRootNode),
            std::vector<std::string>{"PCI\\VEN_11EC&DEV_0C41"});
  EXPECT_EQ(plat::device_nodes::node_hardware_ids(kSecondRootNode),
            std::vector<std::string>{"PCI\\VEN_11EC&DEV_0C42"});
  EXPECT_EQ(ReadValue(kServiceKey, "ImagePath"),
            (RegistryValue{plat::kRegExpandSz, Text("System32\\drivers\\Stavro.SYS")}));
  // The software section ran into the service's key.
  EXPECT_EQ(ReadValue(std::string(kServiceKey) + "\\Parameters", "TraceFlags"),
            (RegistryValue{plat::kRegDword, Dword(0)}));
  EXPECT_EQ(ReadValue(std::string(kServiceKey) + "\\Device0", "DeviceDesc"),
            (RegistryValue{plat::kRegSz, Text("Tramond-CL_RZ6 Dual/Medium")}));
  EXPECT_FALSE(plat::file_exists(kOldSetupLog));

  SetupRun remove = RunSetup(kPackageInf, kMenskActionRemove);
  EXPECT_EQ(remove.status, kMenskOk) << remove.output;
  EXPECT_EQ(remove.message, "Driver is removed.");
  EXPECT_FALSE(plat::device_nodes::node_exists(kFirstRootNode));
  EXPECT_FALSE(plat::device_nodes::node_exists(kSecondRootNode));
  EXPECT_FALSE(KeyExists(kServiceKey));
  EXPECT_FALSE(plat::file_exists("C:\\Windows\\System32\\drivers\\Stavro.SYS"));
}

TEST(MenskLegacy, AVersionThatCannotBeReadEndsTheCall) {
  MenskMachine machine({}, PackageInfText(), false);
  ASSERT_TRUE(plat::set_os_version(0, 0, 0));
  MenskLibrary mensk;
  EXPECT_EQ(mensk.startSetup(kPackageInf, kMenskActionQueryIds), kMenskNoOsVersion);
  EXPECT_STREQ(mensk.lastMessage(), "Unable to get OS version");
}

}  // namespace
}  // namespace mensk_test
