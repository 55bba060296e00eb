// The INF installer on the road from Windows 6 on: a fresh machine whose
// kernel host presents a Full and a Dual board with no driver installed for
// them gets the driver package through the platform's driver-package
// installer, and loses it again.
#include <elf.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "install/tests/install_machine.h"
#include "install/tests/mensk_machine.h"
#include "platform/testing/child_process.h"
#include "platform/support/setupapi.h"
#include "platform/win/devices/device_nodes.h"
#include "platform/win/devices/device.h"
#include "platform/win/machine/errors.h"
#include "platform/win/machine/file_operations.h"
#include "platform/win/registry/registry.h"
#include "platform/win/objects/objects.h"

namespace mensk_test {
namespace {

using drosk_test::Dword;
using drosk_test::KeyExists;
using drosk_test::ReadValue;
using drosk_test::RegistryValue;
using drosk_test::Text;

constexpr const char* kDriverFile = "C:\\Windows\\System32\\drivers\\Stavro.SYS";
// The Full board's driver key, the first of its class.
constexpr const char* kDriverKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";

std::string NodeText(const char* node, const char* name) { return plat::device_nodes::node_text(node, name); }

TEST(MenskPackage, FreshMachineGetsThePackageServesItsBoardsAndLosesItAgain) {
  MenskMachine machine({"FolvantX4Full", "FolvantX4Dual"});
  // Without the package the boards are nodes that nothing drives.
  EXPECT_FALSE(DriverLoaded());
  EXPECT_EQ(NodeService(kFullNode), "");
  EXPECT_EQ(plat::open_device("\\\\.\\STAVRO"), plat::kNullHandle);

  SetupRun query = RunSetup(kPackageInf, kMenskActionQueryIds);
  EXPECT_EQ(query.status, kMenskOk) << query.output;
  EXPECT_EQ(query.ids, "0x11EC 0x0C41");

  SetupRun install = RunSetup(kPackageInf, kMenskActionInstall);
  EXPECT_EQ(install.status, kMenskOk) << install.output;
  EXPECT_EQ(install.message, "Installing Device Driver Stavro.");
  EXPECT_FALSE(install.restart);
  EXPECT_EQ(PublishedInfs(machine), std::vector<std::string>{"oem0.inf"});
  EXPECT_EQ(plat::testing::read_file(machine.Native("C:\\Windows\\inf\\oem0.inf")), PackageInfText());
  EXPECT_EQ(ReadValue(kServiceKey, "Type"), (RegistryValue{plat::kRegDword, Dword(1)}));
  EXPECT_EQ(ReadValue(kServiceKey, "Start"), (RegistryValue{plat::kRegDword, Dword(3)}));
  EXPECT_EQ(ReadValue(kServiceKey, "ImagePath"),
            (RegistryValue{plat::kRegExpandSz, Text("System32\\drivers\\Stavro.SYS")}));
  EXPECT_EQ(ReadValue(kServiceKey, "Group"), (RegistryValue{plat::kRegSz, Text("Habrix drivers")}));
  EXPECT_EQ(NodeService(kFullNode), "Stavro");
  EXPECT_EQ(NodeService(kDualNode), "Stavro");
  // The installer waited until the kernel host had driven both boards.
  EXPECT_TRUE(DriverLoaded());
  const std::string boards = PardowBoards();
  EXPECT_NE(boards.find("Boards: 2 (status 0, QELHW_OK)"), std::string::npos) << boards;
  EXPECT_NE(boards.find("Board 1: initialized=1"), std::string::npos) << boards;

  SetupRun remove = RunSetup(kPackageInf, kMenskActionRemove);
  EXPECT_EQ(remove.status, kMenskOk) << remove.output;
  EXPECT_FALSE(KeyExists(kServiceKey));
  EXPECT_EQ(NodeService(kFullNode), "");
  EXPECT_EQ(NodeService(kDualNode), "");
  EXPECT_FALSE(DriverLoaded());
  EXPECT_EQ(plat::open_device("\\\\.\\STAVRO"), plat::kNullHandle);
  EXPECT_TRUE(PublishedInfs(machine).empty());
  EXPECT_FALSE(plat::file_exists(kDriverFile));

  // A package that is not in the store is uninstalled all the same.
  EXPECT_EQ(RunSetup(kPackageInf, kMenskActionRemove).status, kMenskOk);
}

TEST(MenskPackage, RestartAskedForTurnsSuccessInto256) {
  MenskMachine machine({"FolvantX4Full", "FolvantX4Dual"});
  ASSERT_TRUE(plat::setup::set_restart_after_install(true));
  SetupRun install = RunSetup(kPackageInf, kMenskActionInstall);
  EXPECT_EQ(install.status, kMenskOkRebootNeeded) << install.output;
  EXPECT_TRUE(install.restart);
  EXPECT_EQ(install.exitCode, 0u);
  EXPECT_TRUE(DriverLoaded());

  MenskLibrary mensk;
  ASSERT_NE(mensk.startSetup, nullptr);
  ASSERT_TRUE(plat::setup::set_restart_after_install(false));
  EXPECT_EQ(mensk.isRebootNeeded(), 0);
  ASSERT_TRUE(plat::setup::set_restart_after_install(true));
  EXPECT_EQ(mensk.startSetup(kPackageInf, kMenskActionInstall), kMenskOkRebootNeeded);
  EXPECT_EQ(mensk.isRebootNeeded(), 1);
}

TEST(MenskPackage, UninstallWhileTheBoardIsOpenNeedsARestart) {
  MenskMachine machine({"FolvantX4Full"});
  ASSERT_EQ(RunSetup(kPackageInf, kMenskActionInstall).status, kMenskOk);
  const plat::Handle control = plat::open_device("\\\\.\\STAVRO");
  ASSERT_NE(control, plat::kNullHandle);
  // The driver refuses to let its board go while a process holds it.
  SetupRun remove = RunSetup(kPackageInf, kMenskActionRemove);
  EXPECT_EQ(remove.status, kMenskOkRebootNeeded) << remove.output;
  EXPECT_TRUE(remove.restart);
  EXPECT_FALSE(KeyExists(kServiceKey));
  EXPECT_EQ(NodeService(kFullNode), "");
  EXPECT_TRUE(DriverLoaded());
  plat::close_device(control);
}

TEST(MenskPackage, HalfDoneInstallLeavesTheMachineAsBefore) {
  // The Dual board's service section names a start type the manager does
  // not take, so the install fails after the Full board's node was bound.
  std::string inf = PackageInfText();
  const std::string dualLine = "PCI\\VEN_11EC&DEV_0C42";
  inf.replace(inf.find("Stavro_Install, " + dualLine), std::string("Stavro_Install").size(), "Broken_Install");
  inf += "\n[Broken_Install]\nCopyFiles = Stavro.Files\n[Broken_Install.Services]\n"
         "AddService = Broken, 0x00000002, Broken.Service\n[Broken.Service]\nServiceType = 1\nStartType = 9\n"
         "ErrorControl = 1\nServiceBinary = %12%\\Stavro.SYS\n";
  MenskMachine machine({"FolvantX4Full", "FolvantX4Dual"}, inf);
  const std::string descriptionBefore = NodeText(kFullNode, "DeviceDesc");
  const bool driverFileBefore = plat::file_exists(kDriverFile);
  SetupRun install = RunSetup(kPackageInf, kMenskActionInstall);
  EXPECT_EQ(install.status, static_cast<int>(plat::kErrorInvalidParameter)) << install.output;
  EXPECT_FALSE(KeyExists(kServiceKey));
  EXPECT_FALSE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\Broken"));
  EXPECT_EQ(NodeService(kFullNode), "");
  EXPECT_EQ(NodeService(kDualNode), "");
  EXPECT_TRUE(PublishedInfs(machine).empty());
  EXPECT_TRUE(StoreEntries().empty());
  EXPECT_EQ(plat::file_exists(kDriverFile), driverFileBefore);
  EXPECT_FALSE(DriverLoaded());
  EXPECT_EQ(NodeText(kFullNode, "DeviceDesc"), descriptionBefore);
  EXPECT_EQ(NodeText(kFullNode, "Driver"), "");
  EXPECT_EQ(drosk_test::ReadValue(kDriverKey, "InfPath"), std::nullopt);
}

// A record of an ELF file's bytes at `offset`; false past the file's end.
template <typename Record>
bool ReadRecord(const std::string& image, std::uint64_t offset, Record* out) {
  if (offset > image.size() || image.size() - offset < sizeof(Record)) return false;
  std::memcpy(out, image.data() + offset, sizeof(Record));
  return true;
}

// Where a shared object's exported symbol lies in its file, found through its
// dynamic symbol table; 0 when it has none of that name.
std::uint64_t SymbolFileOffset(const std::string& image, const std::string& name) {
  Elf64_Ehdr header{};
  if (!ReadRecord(image, 0, &header)) return 0;
  const auto section = [&](std::uint64_t n, Elf64_Shdr* out) {
    return n < header.e_shnum && ReadRecord(image, header.e_shoff + n * header.e_shentsize, out);
  };
  for (std::uint64_t n = 0; n < header.e_shnum; ++n) {
    Elf64_Shdr symbols{}, names{};
    if (!section(n, &symbols) || symbols.sh_type != SHT_DYNSYM || !section(symbols.sh_link, &names)) continue;
    for (std::uint64_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol{};
      Elf64_Shdr holder{};
      if (!ReadRecord(image, symbols.sh_offset + at, &symbol) || !section(symbol.st_shndx, &holder)) continue;
      // The name with its NUL, so that no longer name matches.
      const std::uint64_t text = names.sh_offset + symbol.st_name;
      if (text <= image.size() && image.compare(text, name.size() + 1, name.c_str(), name.size() + 1) == 0)
        return symbol.st_value - holder.sh_addr + holder.sh_offset;
    }
  }
  return 0;
}

// A copy of a driver module with the first `count` bytes of its DriverEntry
// inverted; empty when they cannot be found.
std::string WithEntryInverted(std::string image, std::size_t count) {
  const std::uint64_t entry = SymbolFileOffset(image, "DriverEntry");
  if (entry == 0 || entry + count > image.size()) return {};
  for (std::size_t i = 0; i < count; ++i) image[entry + i] = static_cast<char>(~image[entry + i]);
  return image;
}

// A damaged driver file in the package is never reported installed. The
// kernel host refuses a file that is no whole driver module and lives on,
// to take the whole file next; a whole module whose entry faults brings the
// host down as it starts it, and the install answers that the kernel is
// gone. Either way the install answers the failure and puts back what it
// changed, the driver file it replaced included.
TEST(MenskPackage, ADamagedDriverIsNeverReportedInstalled) {
  const std::string driver = plat::testing::read_file(plat::testing::sibling_program("Stavro.SYS"));
  const std::string badImage =
      "Unable to install device (System error: %1 is not a valid Win32 application.)\n 0x000000C1";
  const std::string hostGone =
      "Unable to install device (System error: The process terminated unexpectedly.)\n 0x0000042B";
  const struct {
    const char* what;
    std::string bytes;
    std::uint32_t status;
    const std::string& message;
    bool hostLivesOn;
  } damaged[] = {
      {"a line of text", "This is no driver.\n", plat::kErrorBadExeFormat, badImage, true},
      {"the file's first 3,000 bytes", driver.substr(0, 3000), plat::kErrorBadExeFormat, badImage, true},
      {"a whole module whose entry aborts",
       plat::testing::read_file(plat::testing::sibling_program("AbortDrv.SYS")), plat::kErrorProcessAborted, hostGone,
       false},
      {"the file with its entry's first 64 bytes inverted", WithEntryInverted(driver, 64), plat::kErrorProcessAborted,
       hostGone, false},
  };
  for (const auto& file : damaged) {
    SCOPED_TRACE(file.what);
    ASSERT_FALSE(file.bytes.empty());
    MenskMachine machine({"FolvantX4Full", "FolvantX4Dual"});
    const std::string packageDriver = machine.Native(std::string(kPackageFolder) + "\\Stavro.SYS");
    plat::testing::write_file(packageDriver, file.bytes);
    SetupRun install = RunSetup(kPackageInf, kMenskActionInstall);
    EXPECT_EQ(install.status, static_cast<int>(file.status)) << install.output;
    EXPECT_EQ(install.exitCode, 1u);
    EXPECT_EQ(install.message, file.message);
    EXPECT_FALSE(DriverLoaded());
    EXPECT_FALSE(KeyExists(kServiceKey));
    EXPECT_EQ(NodeService(kFullNode), "");
    EXPECT_EQ(NodeService(kDualNode), "");
    EXPECT_TRUE(PublishedInfs(machine).empty());
    EXPECT_TRUE(StoreEntries().empty());
    // The machine's own driver file is back in its place.
    EXPECT_TRUE(plat::testing::read_file(machine.Native(kDriverFile)) == driver) << "another Stavro.SYS stays";
    EXPECT_FALSE(plat::file_exists(std::string(kDriverFile) + ".previous"));
    if (!file.hostLivesOn) {
      // The host had ended before it was asked to.
      EXPECT_NE(machine.StopHost(), 0);
      continue;
    }
    EXPECT_NE(machine.Log().find("Stavro.SYS refused: "), std::string::npos) << machine.Log();

    plat::testing::write_file(packageDriver, driver);
    EXPECT_EQ(RunSetup(kPackageInf, kMenskActionInstall).status, kMenskOk);
    EXPECT_NE(PardowBoards().find("Boards: 2 (status 0, QELHW_OK)"), std::string::npos);
  }
}

// A package installed while no board is present waits in the store; the
// kernel host installs its driver for each board as the board appears.
TEST(MenskPackage, BoardsThatAppearAfterTheInstallAreDrivenByTheStoredPackage) {
  const std::vector<std::string> boards = {"FolvantX4Full", "FolvantX4Dual"};
  const struct {
    const char* what;
    std::vector<std::string> boardsAtInstall;
    bool hostRunsAtInstall;
  } cases[] = {
      {"no kernel host runs during the install", boards, false},
      {"the kernel host runs with no board during the install", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MenskMachine machine(c.boardsAtInstall);
    if (!c.hostRunsAtInstall) machine.StopHost();
    SetupRun install = RunSetup(kPackageInf, kMenskActionInstall);
    EXPECT_EQ(install.status, kMenskOk) << install.output;
    EXPECT_EQ(install.message, "Installing Device Driver Stavro.");
    EXPECT_EQ(StoreEntries().size(), 1u);
    if (c.hostRunsAtInstall) machine.StopHost();

    machine.StartHost(boards);
    EXPECT_EQ(NodeService(kFullNode), "Stavro");
    EXPECT_EQ(NodeService(kDualNode), "Stavro");
    EXPECT_TRUE(DriverLoaded());
    const std::string found = PardowBoards();
    EXPECT_NE(found.find("Boards: 2 (status 0, QELHW_OK)"), std::string::npos) << found;
    EXPECT_TRUE(plat::testing::read_file(machine.Native(kDriverFile)) ==
                plat::testing::read_file(plat::testing::sibling_program("Stavro.SYS")));
    EXPECT_TRUE(plat::testing::machine_log_shows({"the driver of oem0.inf installed from the driver store"}));

    // It goes again as any installed package does.
    EXPECT_EQ(RunSetup(kPackageInf, kMenskActionRemove).status, kMenskOk);
    EXPECT_EQ(NodeService(kFullNode), "");
    EXPECT_FALSE(DriverLoaded());
  }
}

TEST(MenskPackage, PackageInstallerDrivesTheBoardsOnceNothingIsPending) {
  MenskMachine machine({"FolvantX4Full", "FolvantX4Dual"});
  plat::ModuleHandle setupapi = plat::load_library("setupapi.dll");
  plat::ModuleHandle difx = plat::load_library("DIFxApi.dll");
  ASSERT_NE(setupapi, nullptr);
  ASSERT_NE(difx, nullptr);
  auto wait = reinterpret_cast<std::uint32_t (*)(std::uint32_t)>(
      plat::get_proc_address(setupapi, "CMP_WaitNoPendingInstallEvents"));
  using PackageProcedure = std::uint32_t (*)(const char*, std::uint32_t, const void*, std::int32_t*);
  auto install = reinterpret_cast<PackageProcedure>(plat::get_proc_address(difx, "DriverPackageInstallA"));
  ASSERT_NE(wait, nullptr);
  ASSERT_NE(install, nullptr);
  EXPECT_EQ(wait(0), plat::kWaitObject0);
  std::int32_t reboot = -1;
  EXPECT_EQ(install(kPackageInf, 4, nullptr, &reboot), plat::kErrorSuccess);
  EXPECT_EQ(reboot, 0);
  EXPECT_EQ(wait(plat::kInfinite), plat::kWaitObject0);
  EXPECT_TRUE(DriverLoaded());
  EXPECT_NE(PardowBoards().find("Boards: 2 (status 0, QELHW_OK)"), std::string::npos);
  plat::free_library(difx);
  plat::free_library(setupapi);
}

}  // namespace
}  // namespace mensk_test
