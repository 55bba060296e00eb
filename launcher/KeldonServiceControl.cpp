/*
 * Installs, queries and removes the service through the service manager, and tells whether a
 * process or token belongs to the administrators. Each manager or service handle is held in a
 * ServiceHandle, which closes it at scope end. Removal runs in order: stop (unless already stopped
 * or stopping), poll until stopped, delete, close its own handle, then check that the record is
 * gone. A record stays marked for deletion while any handle to it is open. Install and removal
 * failures are logged and answered with QELHW_ERROR_RESOURCE_UNAVAILABLE.
 */
#include "launcher/KeldonServiceControl.h"

#include <strings.h>

#include <chrono>
#include <thread>
#include <vector>

#include "launcher/Keldon.h"
#include "platform/win/machine/errors.h"
#include "platform/win/accounts/security_ids.h"
#include "platform/win/services/services.h"
#include "platform/win/accounts/tokens.h"
#include "qellib/QelLog.h"

namespace {

// Closes a manager or service handle when it goes.
class ServiceHandle {
 public:
  // Empty by default, so a failed open leaves a handle that tests false and closes nothing.
  explicit ServiceHandle(plat::Handle handle = plat::kNullHandle) : m_handle(handle) {}
  ~ServiceHandle() {
    if (m_handle != plat::kNullHandle) plat::close_service_handle(m_handle);
  }
  ServiceHandle(const ServiceHandle&) = delete;
  // Not copyable, so no handle is closed twice.
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  plat::Handle get() const { return m_handle; }
  explicit operator bool() const { return m_handle != plat::kNullHandle; }
  // Closes it now; false (with the last error) when that fails.
  bool Close() {
    // Emptied before closing, so the destructor does not close it again even when this close
    // fails.
    const plat::Handle handle = m_handle;
    m_handle = plat::kNullHandle;
    return plat::close_service_handle(handle);
  }

 private:
  plat::Handle m_handle;
};

std::string LastErrorText() { return plat::error_text(plat::last_error()); }

// The manager with the access asked for, or an empty handle (logged).
plat::Handle OpenManager(std::uint32_t access) {
  const plat::Handle manager = plat::open_sc_manager(nullptr, nullptr, access);
  if (manager == plat::kNullHandle)
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Could not open SCM. (%s)", LastErrorText().c_str());
  return manager;
}

// Whether the service is stopped within the time: false (logged) when it
// still runs then, or its state cannot be read.
bool WaitUntilStopped(plat::Handle service, std::uint32_t timeoutMs) {
  // Polls every 10 ms against a steady-clock deadline, so changes to the wall clock do not alter
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  plat::ServiceStatus status{};
  for (;;) {
    if (!plat::query_service_status(service, &status)) {
      LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Error QueryServiceStatus. (status=%d)",
                static_cast<int>(plat::last_error()));
      return false;
    }
    // Checked before the deadline, so a service found stopped on the last poll still counts, even
    // with a timeout of 0.
    if (status.current_state == plat::kServiceStopped) return true;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: The service did not stop within %u ms. (state=%u)", timeoutMs,
            status.current_state);
  return false;
}

// Stops the service, unless it is stopped or stopping already. False (logged)
// when the stop was refused or its answer did not come.
bool StopService(plat::Handle service) {
  plat::ServiceStatus status{};
  if (plat::control_service(service, plat::kServiceControlStop, &status)) return true;
  const std::uint32_t error = plat::last_error();
  // A service that is not active, or is already stop-pending, counts as success; WaitUntilStopped
  // then waits for it.
  if (error == plat::kErrorServiceNotActive || status.current_state == plat::kServiceStopPending) return true;
  LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Error ControlService. (status=%d)", static_cast<int>(error));
  return false;
}

// Whether the service's record is gone from the manager's database (a
// handle another process keeps leaves it marked for deletion until then).
bool ServiceGone(plat::Handle manager) {
  ServiceHandle service(plat::open_service(manager, kKeldonServiceName, plat::kServiceQueryStatus));
  // Read at once, before any other call.
  const std::uint32_t error = plat::last_error();
  // Only the does-not-exist answer means the record is gone; any other open failure is not taken
  // as proof.
  if (!service && error == plat::kErrorServiceDoesNotExist) return true;
  if (service)
    LogPutLog(kQelLogError, __FILE__, __LINE__,
              "Keldon: The service is marked for deletion and goes once every handle to it is closed.");
  else
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Error opening service. (status=%d)", static_cast<int>(error));
  return false;
}

}  // namespace

bool IsUserAdmin() {
  plat::Handle token = plat::kNullHandle;
  // Without a token to query, the process counts as no administrator.
  if (!plat::open_process_token(plat::kCurrentProcessPseudoHandle, plat::kTokenQuery, &token)) return false;
  const bool administrator = IsTokenAdmin(token);
  plat::close_handle(token);
  return administrator;
}

bool IsTokenAdmin(plat::Handle token) {
  std::vector<plat::Sid> groups;
  const bool read = plat::token_groups(token, &groups);
  std::string administrators, domain;
  // The administrators group is matched by the account name looked up for its SID,
  // case-insensitively; a failed group read or lookup answers false.
  if (!read || !plat::lookup_account_sid(plat::administrators_sid(), &administrators, &domain)) return false;
  for (const plat::Sid& group : groups) {
    std::string name;
    // A group whose name cannot be looked up is skipped rather than failing the whole check.
    if (plat::lookup_account_sid(group, &name, &domain) && ::strcasecmp(name.c_str(), administrators.c_str()) == 0)
      return true;
  }
  return false;
}

QelHwStatus IsServiceRunning(bool* running) {
  // The output is cleared first, so any later failure leaves it false. A manager that cannot be
  // opened is an error, but a missing service only answers "not running".
  if (running == nullptr) return QELHW_ERROR_NULL_PTR;
  *running = false;
  ServiceHandle manager(OpenManager(plat::kScManagerConnect));
  if (!manager) return QELHW_ERROR_RESOURCE_UNAVAILABLE;
  ServiceHandle service(plat::open_service(manager.get(), kKeldonServiceName, plat::kServiceQueryStatus));
  plat::ServiceStatus status{};
  *running = service && plat::query_service_status(service.get(), &status) &&
             status.current_state == plat::kServiceRunning;
  return QELHW_OK;
}

QelHwStatus InstallKeldonService(const std::string& binaryPath) {
  ServiceHandle manager(OpenManager(plat::kScManagerAllAccess));
  if (!manager) return QELHW_ERROR_RESOURCE_UNAVAILABLE;
  // Quoted, so that a path with blanks names this program and no other.
  const std::string imagePath = "\"" + binaryPath + "\"";
  if (binaryPath.empty() || imagePath.size() > kKeldonMaxBinaryPath) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Could not create service. (binary path '%s')",
              binaryPath.c_str());
    return QELHW_ERROR_RESOURCE_UNAVAILABLE;
  }
  ServiceHandle service(plat::create_service(manager.get(), kKeldonServiceName, kKeldonDisplayName,
                                             plat::kServiceAllAccess, plat::kServiceWin32OwnProcess,
                                             plat::kServiceAutoStart, plat::kServiceErrorNormal, imagePath.c_str(),
                                             nullptr));
  if (!service) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Could not create service. (%s)", LastErrorText().c_str());
    return QELHW_ERROR_RESOURCE_UNAVAILABLE;
  }
  // A missing description is only a warning; the service is still started.
  if (!plat::set_service_description(service.get(), kKeldonDescription))
    LogPutLog(kQelLogWarning, __FILE__, __LINE__, "Keldon: Could not set the service's description. (%s)",
              LastErrorText().c_str());
  // When the start fails the service stays installed, yet the status answered is still
  // resource-unavailable.
  if (!plat::start_service(service.get(), 0, nullptr)) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Could not start service. (%s)", LastErrorText().c_str());
    return QELHW_ERROR_RESOURCE_UNAVAILABLE;
  }
  return QELHW_OK;
}

QelHwStatus RemoveKeldonService() {
  // Opened without OpenManager, so a failed manager open is logged only as the failed service open
  // below, with the manager's last error.
  ServiceHandle manager(plat::open_sc_manager(nullptr, nullptr, plat::kScManagerAllAccess));
  ServiceHandle service(manager ? plat::open_service(manager.get(), kKeldonServiceName, plat::kServiceAllAccess)
                                : plat::kNullHandle);
  if (!service) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Error opening service. (status=%d)",
              static_cast<int>(plat::last_error()));
    return QELHW_ERROR_RESOURCE_UNAVAILABLE;
  }
  // A service that still runs is not deleted: the removal says so instead.
  if (!StopService(service.get()) || !WaitUntilStopped(service.get(), kKeldonStopWaitMs))
    return QELHW_ERROR_RESOURCE_UNAVAILABLE;
  if (!plat::delete_service(service.get())) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Error DeleteService. (status=%d)",
              static_cast<int>(plat::last_error()));
    return QELHW_ERROR_RESOURCE_UNAVAILABLE;
  }
  // This process closes its own handle before ServiceGone, since the record cannot go while any
  // handle to it stays open.
  if (!service.Close()) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Error CloseServiceHandle. (status=%d)",
              static_cast<int>(plat::last_error()));
    return QELHW_ERROR_RESOURCE_UNAVAILABLE;
  }
  return ServiceGone(manager.get()) ? QELHW_OK : QELHW_ERROR_RESOURCE_UNAVAILABLE;
}
