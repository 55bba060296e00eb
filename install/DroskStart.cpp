// Starting a service.
#include <cstdint>

#include "install/Drosk.h"
#include "install/DroskMessages.h"
#include "install/DroskSupport.h"
#include "platform/win/objects/access.h"
#include "platform/win/machine/errors.h"
#include "platform/win/services/services.h"

namespace {

// A service that runs counts as started, also when it came to run between
// the look and the start.
bool StartUnlessRunning(plat::Handle service) {
  plat::ServiceStatus status{};
  if (plat::query_service_status(service, &status) && status.current_state == plat::kServiceRunning) return true;
  return plat::start_service(service, 0, nullptr) || plat::last_error() == plat::kErrorServiceAlreadyRunning;
}

}  // namespace

DROSK_API std::int32_t Drosk_StartServiceEx(const char* serviceName) {
  const ScHandle manager(plat::open_sc_manager(nullptr, nullptr, plat::kGenericExecute));
  if (!manager) return -1;
  const ScHandle service(serviceName != nullptr
                             ? plat::open_service(manager.get(), serviceName, plat::kServiceAllAccess)
                             : plat::kNullHandle);
  if (!service || !StartUnlessRunning(service.get())) {
    ShowSetupError(kDroskStartFailed, serviceName != nullptr ? serviceName : "");
    return -1;
  }
  return 0;
}
