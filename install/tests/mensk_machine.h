// A fresh machine for the INF installer's tests: a kernel host presenting
// the boards a test asks for with no driver installed for them (none: a host
// with no board), the driver package (the repository's INF, or a test's
// text, and "Stavro.SYS") in the product's driver folder, and the installer
// run as an installation program runs it, in a process of its own
// ("mensk-setup") or loaded into the test.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "install/Mensk.h"
#include "platform/testing/kernel_host.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/loader/library.h"

namespace mensk_test {

inline constexpr const char* kPackageFolder = "C:\\Program Files\\Habrix\\Tramond-CL_RZ6\\Driver";
inline constexpr const char* kPackageInf = "C:\\Program Files\\Habrix\\Tramond-CL_RZ6\\Driver\\Stavro.inf";
inline constexpr const char* kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\Stavro";
inline constexpr const char* kFullNode = "PCI\\VEN_11EC&DEV_0C41&SUBSYS_100111EC&REV_01\\3&01&0&00";
inline constexpr const char* kDualNode = "PCI\\VEN_11EC&DEV_0C42&SUBSYS_100211EC&REV_01\\3&02&0&00";

// The repository's driver package INF.
std::string PackageInfText();

class MenskMachine {
 public:
  // Makes the machine and the package folder; starts the kernel host unless
  // `startHost` is false (a test that changes the machine first starts it
  // with StartHost).
  explicit MenskMachine(const std::vector<std::string>& boards, const std::string& infText = PackageInfText(),
                        bool startHost = true);
  ~MenskMachine();
  MenskMachine(const MenskMachine&) = delete;
  MenskMachine& operator=(const MenskMachine&) = delete;

  void StartHost();
  // Starts the host with these boards from now on.
  void StartHost(const std::vector<std::string>& boards);
  // Stops the host and answers its exit code, the one it ended with when it
  // had already ended (a driver that faulted as it started brought it down).
  int StopHost();
  // Replaces the package's INF.
  void WriteInf(const std::string& text) const;
  // A machine file by its Windows-style path.
  std::string Native(const std::string& windowsPath) const;
  std::string Log() const;
  const plat::testing::ScopedMachine& machine() const { return m_machine; }

 private:
  plat::testing::ScopedMachine m_machine;
  std::vector<std::string> m_boards;
  std::unique_ptr<plat::testing::KernelHostProcess> m_host;
};

// What "mensk-setup" printed for one action.
struct SetupRun {
  std::uint32_t exitCode = 0;
  int status = -1;
  std::string ids;      // "0x11EC 0x0C41", empty when none were printed
  std::string message;  // the last message, its line breaks kept
  bool restart = false;
  std::string output;
};
// The installer's action in a process of its own; `inf` as mensk-setup takes it.
SetupRun RunSetup(const std::string& inf, int action);

// The exports of "Mensk.dll" loaded into the test.
struct MenskLibrary {
  MenskLibrary();
  ~MenskLibrary();
  MenskLibrary(const MenskLibrary&) = delete;
  MenskLibrary& operator=(const MenskLibrary&) = delete;
  plat::ModuleHandle module = nullptr;
  decltype(&qelStartSetup) startSetup = nullptr;
  decltype(&qelStartSetupEx) startSetupEx = nullptr;
  decltype(&qelGetLastMessage) lastMessage = nullptr;
  decltype(&MenskIsRebootNeeded) isRebootNeeded = nullptr;
};

// Whether the kernel host has the driver loaded and the board library
// initialises both boards through it.
bool DriverLoaded();
std::string PardowBoards();
// A node's "Service" value (empty without one).
std::string NodeService(const std::string& instanceId);
// The INF files published in the Windows folder's "inf".
std::vector<std::string> PublishedInfs(const MenskMachine& machine);
// The driver store's packages.
std::vector<std::string> StoreEntries();

}  // namespace mensk_test
