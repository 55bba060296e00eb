/*
 * Builds the machine that the installer tests run on and gives the tests ways to inspect it. The
 * constructor sets up the package folder with its INF and driver and makes the driver directory;
 * unless told not to, it then starts the kernel host. StartHost and StopHost let a test restart
 * the host with other boards, and the destructor stops any host still held. RunSetup runs
 * mensk-setup and parses its printed lines back into a SetupRun, while the free functions read
 * loaded drivers, node values, published INF files and driver-store keys.
 */
#include "install/tests/mensk_machine.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "install/tests/install_machine.h"
#include "platform/support/machine_log.h"
#include "platform/testing/child_process.h"
#include "platform/win/accounts/administrator.h"
#include "platform/win/devices/device_nodes.h"
#include "platform/win/machine/errors.h"
#include "platform/win/services/loaded_drivers.h"
#include "platform/win/machine/paths.h"
#include "platform/win/registry/registry.h"
#include "platform/support/setupapi.h"

namespace mensk_test {

namespace fs = std::filesystem;

std::string PackageInfText() { return plat::testing::read_file(std::string(QEL_DRIVER_PACKAGE) + "/Stavro.inf"); }

MenskMachine::MenskMachine(const std::vector<std::string>& boards, const std::string& infText, bool startHost)
    : m_boards(boards) {
  // A test run by another account than root administers the machine by the
  // machine's setting, as root does by its account.
  if (::geteuid() != 0) {
    EXPECT_TRUE(plat::set_administrators_group(std::to_string(::getegid()).c_str()));
  }
  // The folder must exist before WriteInf and copy_file write into it; copy_file with default
  // options throws if Stavro.SYS is already there, so this needs a fresh package folder.
  fs::create_directories(Native(kPackageFolder));
  WriteInf(infText);
  fs::copy_file(plat::testing::sibling_program("Stavro.SYS"), Native(std::string(kPackageFolder) + "\\Stavro.SYS"));
  plat::testing::make_driver_directory(m_machine);
  if (startHost) StartHost();
}

MenskMachine::~MenskMachine() {
  // m_host is empty when the host was never started or StopHost already took it, so only a host
  // still running is stopped here, and it must end with 0.
  if (m_host) {
    EXPECT_EQ(m_host->stop(), 0);
  }
}

void MenskMachine::StartHost() {
  m_host = std::make_unique<plat::testing::KernelHostProcess>(m_boards, "");
  // ASSERT_TRUE here returns from StartHost only, not from the calling test; m_host stays set even
  // when the host is not ready.
  ASSERT_TRUE(m_host->ready());
}

void MenskMachine::StartHost(const std::vector<std::string>& boards) {
  // Kept so that a later StartHost() without arguments presents these boards too.
  m_boards = boards;
  StartHost();
}

int MenskMachine::StopHost() {
  // Needs a started host. The reset keeps the destructor from stopping it a second time.
  const int exitCode = m_host->stop();
  m_host.reset();
  return exitCode;
}

void MenskMachine::WriteInf(const std::string& text) const { plat::testing::write_file(Native(kPackageInf), text); }

std::string MenskMachine::Native(const std::string& windowsPath) const { return plat::native_path(windowsPath); }

std::string MenskMachine::Log() const { return plat::support::read_machine_log(); }

SetupRun RunSetup(const std::string& inf, int action) {
  const drosk_test::ProgramRun run = drosk_test::RunProgram("mensk-setup", "\"" + inf + "\" " + std::to_string(action));
  SetupRun setup;
  setup.exitCode = run.exitCode;
  setup.output = run.output;
  const std::string& out = run.output;
  // For output "status 0\nids 0x11EC 0x0C41\nmessage Installing Device Driver Stavro.\nrestart not
  // needed\n", the offsets 5 and 9 skip "\nids " and "\nmessage ". The ids run to the next line
  // break. The message runs up to the last "\nrestart ", so a message of several lines keeps its
  // breaks.
  const std::size_t status = out.find("status "), ids = out.find("\nids "), message = out.find("\nmessage "),
                    restart = out.rfind("\nrestart ");
  // Only when the output starts with "status "; otherwise status stays -1, as when mensk-setup
  // refused its arguments. stoi stops at the line break after the number.
  if (status == 0) setup.status = std::stoi(out.substr(7));
  if (ids != std::string::npos) setup.ids = out.substr(ids + 5, out.find('\n', ids + 1) - ids - 5);
  // The order check keeps the length from wrapping; an empty message ("\nmessage \nrestart ...")
  // gives restart == message + 9 and an empty string.
  if (message != std::string::npos && restart != std::string::npos && restart >= message + 9)
    setup.message = out.substr(message + 9, restart - message - 9);
  // Only the exact line "restart needed" counts; "restart not needed" fails the 16-character
  // compare.
  if (restart != std::string::npos) setup.restart = out.compare(restart, 16, "\nrestart needed\n") == 0;
  return setup;
}

MenskLibrary::MenskLibrary() {
  module = plat::load_library("Mensk.dll");
  EXPECT_NE(module, nullptr) << plat::last_error();
  // When the library does not load, all four pointers keep their nullptr defaults, which a test
  // can check before calling.
  if (module == nullptr) return;
  startSetup = reinterpret_cast<decltype(startSetup)>(plat::get_proc_address(module, "qelStartSetup"));
  startSetupEx = reinterpret_cast<decltype(startSetupEx)>(plat::get_proc_address(module, "qelStartSetupEx"));
  lastMessage = reinterpret_cast<decltype(lastMessage)>(plat::get_proc_address(module, "qelGetLastMessage"));
  isRebootNeeded = reinterpret_cast<decltype(isRebootNeeded)>(plat::get_proc_address(module, "MenskIsRebootNeeded"));
}

MenskLibrary::~MenskLibrary() {
  if (module != nullptr) plat::free_library(module);
}

bool DriverLoaded() { return plat::loaded_drivers::is_loaded("Stavro.SYS"); }

std::string PardowBoards() { return drosk_test::RunProgram("pardow-boards", "").output; }

std::string NodeService(const std::string& instanceId) {
  return plat::device_nodes::node_text(instanceId, plat::device_nodes::kServiceValue);
}

std::vector<std::string> PublishedInfs(const MenskMachine& machine) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(machine.Native("C:\\Windows\\inf").c_str());
  if (dir == nullptr) return names;
  // Skipping names that start with '.' drops "." and ".." along with hidden files.
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  ::closedir(dir);
  // readdir order is unspecified; sorting lets tests compare with a fixed vector such as
  // {"oem0.inf"}.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> StoreEntries() {
  std::vector<std::string> names;
  plat::RegistryKey* key = nullptr;
  // A missing packages key gives an empty list, the same as a store with no packages.
  if (plat::reg_open_key(plat::RegistryRoot::kLocalMachine, plat::setup::kDriverPackagesKey, &key) !=
      plat::kErrorSuccess)
    return names;
  // One extra byte for the terminator after a name of the maximum length.
  char name[plat::kMaxRegistryName + 1];
  // size goes in as the buffer's capacity and comes back as the name's length, so it is reset
  // before each call; enumeration ends at the first index that does not answer success.
  for (std::uint32_t i = 0, size = sizeof name; plat::reg_enum_key(key, i, name, &size) == plat::kErrorSuccess;
       ++i, size = sizeof name)
    names.emplace_back(name, size);
  plat::reg_close_key(key);
  return names;
}

}  // namespace mensk_test
