// Who may do what with the service manager: generic rights mapped onto the
// manager's and a service's own, the rights a non-administrator is allowed,
// and the control codes with the right each needs.
#pragma once

#include <cstdint>

#include "platform/win/services/services.h"

namespace plat::service_access {

// The specific rights a request names (generic ones mapped, maximum allowed
// what the caller may have; connect always).
std::uint32_t manager_rights(std::uint32_t requested, bool administrator);
std::uint32_t service_rights(std::uint32_t requested, bool administrator);
bool allowed_manager_rights(std::uint32_t rights, bool administrator);
bool allowed_service_rights(std::uint32_t rights, bool administrator);

// The right a control needs; 0 for a reserved code.
std::uint32_t control_right(std::uint32_t control);
// kErrorSuccess when a service in `status` takes the control, else why not.
std::uint32_t control_refusal(std::uint32_t control, const ServiceStatus& status);
// Stop, pause and continue: the service process takes them from root or its
// own account only.
bool needs_owner(std::uint32_t control);

}  // namespace plat::service_access
