// The road from Windows 6 on: the driver package handed to the platform's
// driver-package installer library.
#include <cstdint>
#include <string>

#include "install/Mensk.h"
#include "install/MenskMessages.h"
#include "install/NtsetupDlg.h"
#include "platform/win/loader/library.h"
#include "platform/win/machine/errors.h"
#include "platform/win/objects/objects.h"

namespace {

constexpr const char* kDifxLibrary = "DIFxApi.dll";
// Flags for the driver-package library: force the install, and delete the package's files on
// uninstall.
constexpr std::uint32_t kDifxForce = 0x00000004;
constexpr std::uint32_t kDifxDeleteFiles = 0x00000020;
// Counted as success on install: the package went in but no matching device instance exists.
constexpr std::uint32_t kNoSuchDevinst = 0xE000020B;
// Counted as success on uninstall: there was no package in the store to remove.
constexpr std::uint32_t kPackageNotInStore = 0xE0000302;

using DriverPackageProcedure = std::uint32_t (*)(const char* infPath, std::uint32_t flags, const void* installer,
                                                 std::int32_t* needReboot);

// The folder of this library's own file.
std::string MenskFolder() {
  // The module holding this function is this library, so its file name gives the folder beside it.
  // A name without a separator gives an empty folder.
  const std::string file = plat::module_file_name(plat::module_from_address(reinterpret_cast<const void*>(&MenskFolder)));
  const std::size_t split = file.find_last_of("\\/");
  return split == std::string::npos ? std::string() : file.substr(0, split);
}

class LibraryHandle {
 public:
  explicit LibraryHandle(plat::ModuleHandle module) : m_module(module) {}
  ~LibraryHandle() {
    if (m_module != nullptr) plat::free_library(m_module);
  }
  LibraryHandle(const LibraryHandle&) = delete;
  LibraryHandle& operator=(const LibraryHandle&) = delete;
  plat::ModuleHandle get() const { return m_module; }

 private:
  plat::ModuleHandle m_module;
};

}  // namespace

std::int32_t CNtsetupDlg::InstallDriverPackage(const char* infPath, std::int32_t action) {
  // The system's search comes first, then a copy beside this library. The message names both
  // places only when both fail.
  plat::ModuleHandle module = plat::load_library(kDifxLibrary);
  if (module == nullptr) {
    const std::string folder = MenskFolder();
    module = plat::load_library((folder + "\\" + kDifxLibrary).c_str());
    if (module == nullptr) PostSetupMessage(kMsgNoDifx, kDifxLibrary, folder.c_str());
  }
  // Frees the library on every return; a null module is skipped.
  const LibraryHandle library(module);
  const auto install = reinterpret_cast<DriverPackageProcedure>(
      module != nullptr ? plat::get_proc_address(module, "DriverPackageInstallA") : nullptr);
  const auto uninstall = reinterpret_cast<DriverPackageProcedure>(
      module != nullptr ? plat::get_proc_address(module, "DriverPackageUninstallA") : nullptr);
  // Both procedures are looked up although an action needs only one, and either one missing posts
  // the message.
  if (install == nullptr || uninstall == nullptr) PostSetupMessage("%s", kMsgNoDifxFunction);

  if (action == kMenskActionInstall && install != nullptr) {
    PostSetupMessage(kMsgInstalling, m_serviceName);
    const std::uint32_t status = install(infPath, kDifxForce, nullptr, &m_rebootNeeded);
    WaitNoPendingInstallEvents(plat::kInfinite);
    // Any other nonzero status is reported and returned as the action's status.
    if (status == kNoSuchDevinst) return kMenskOk;
    if (status != plat::kErrorSuccess) PostInstallFailure(status);
    return static_cast<std::int32_t>(status);
  }
  if (action == kMenskActionRemove && uninstall != nullptr) {
    const std::uint32_t status = uninstall(infPath, kDifxDeleteFiles, nullptr, &m_rebootNeeded);
    WaitNoPendingInstallEvents(plat::kInfinite);
    // After the uninstall, the service key tree of each readable model line is deleted, whatever
    // the uninstall returned.
    for (std::uint32_t n = 0; ParseInfModelLine(infPath, n) == kModelRead; ++n) DeleteRegistryTree(m_serviceKey);
    return status == kPackageNotInStore ? kMenskOk : static_cast<std::int32_t>(status);
  }
  // Reached for any other action, and also when the needed procedure could not be found.
  PostSetupMessage("%s", kMsgInvalidAction);
  return kMenskInvalidAction;
}

// Calls the wait through setupapi.dll loaded at run time. Returns true when the wait did not time
// out, and also when the library or function is missing.
bool CNtsetupDlg::WaitNoPendingInstallEvents(std::uint32_t timeoutMs) {
  using WaitProcedure = std::uint32_t (*)(std::uint32_t timeoutMs);
  const LibraryHandle setupapi(plat::load_library("setupapi.dll"));
  if (setupapi.get() == nullptr) return true;
  const auto wait = reinterpret_cast<WaitProcedure>(plat::get_proc_address(setupapi.get(), "CMP_WaitNoPendingInstallEvents"));
  return wait == nullptr || wait(timeoutMs) != plat::kWaitTimeout;
}
