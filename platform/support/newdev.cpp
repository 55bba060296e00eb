// The driver-update library stand-in "newdev.dll": the driver of an INF
// installed on every present Plug and Play device with a hardware id,
// through the device installation services of "setupapi.dll" (setupapi.h).
// TRUE or FALSE with the error as the thread's last error of this library's
// own copy of the platform.
#include <cstdint>

#include "platform/support/setupapi.h"
#include "platform/win/machine/errors.h"

namespace {

constexpr std::uint32_t kForce = 0x00000001;

}  // namespace

// No window is shown, so the parent window is not used.
extern "C" PLAT_SETUP_API std::int32_t UpdateDriverForPlugAndPlayDevicesA(void* /*parent*/, const char* hardware_id,
                                                                          const char* inf_path, std::uint32_t flags,
                                                                          std::int32_t* need_reboot) {
  bool restart = false;
  const std::uint32_t error = plat::setup::update_driver(hardware_id, inf_path, (flags & kForce) != 0, &restart);
  if (need_reboot != nullptr) *need_reboot = restart ? 1 : 0;
  plat::set_last_error(error);
  return error == plat::kErrorSuccess ? 1 : 0;
}
