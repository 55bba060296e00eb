// The driver-package installer library stand-in "DIFxApi.dll": a package
// installed from its INF into the driver store and onto the present devices
// it names, or uninstalled, through the device installation services of
// "setupapi.dll" (setupapi.h). Answers Win32 error codes.
#include <cstdint>

#include "platform/support/setupapi.h"

namespace {

constexpr std::uint32_t kForce = 0x00000004;
constexpr std::uint32_t kDeleteFiles = 0x00000020;

}  // namespace

// The installer record that some installers pass is not read.
extern "C" PLAT_SETUP_API std::uint32_t DriverPackageInstallA(const char* inf_path, std::uint32_t flags,
                                                               const void* /*installer*/, std::int32_t* need_reboot) {
  bool restart = false;
  const std::uint32_t error = plat::setup::install_package(inf_path, (flags & kForce) != 0, &restart);
  if (need_reboot != nullptr) *need_reboot = restart ? 1 : 0;
  return error;
}

extern "C" PLAT_SETUP_API std::uint32_t DriverPackageUninstallA(const char* inf_path, std::uint32_t flags,
                                                                 const void* /*installer*/,
                                                                 std::int32_t* need_reboot) {
  bool restart = false;
  const std::uint32_t error = plat::setup::uninstall_package(inf_path, (flags & kDeleteFiles) != 0, &restart);
  if (need_reboot != nullptr) *need_reboot = restart ? 1 : 0;
  return error;
}
