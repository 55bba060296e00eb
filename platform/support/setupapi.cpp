// The device-installation library stand-in's one entry a program looks up
// by name: the wait until no device installation is pending, that is, until
// the kernel host has run every re-enumeration asked of it (none is pending
// while no kernel host runs). The library's other services: setupapi.h.
#include <cstdint>

#include "platform/support/setupapi_internal.h"

extern "C" PLAT_SETUP_API std::uint32_t CMP_WaitNoPendingInstallEvents(std::uint32_t timeout_ms) {
  return plat::setup::detail::kernel_wait_no_pending(timeout_ms);
}
