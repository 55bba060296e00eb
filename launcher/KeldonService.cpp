// Service mode: the service "Keldon" serves its pipe until it is stopped.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "launcher/Keldon.h"
#include "launcher/KeldonMessages.h"
#include "launcher/KeldonPipeClient.h"
#include "launcher/KeldonPipeServer.h"
#include "launcher/KeldonRefusalLog.h"
#include "launcher/KeldonTerminal.h"
#include "platform/win/machine/errors.h"
#include "platform/win/loader/library.h"
#include "platform/win/processes/process.h"
#include "platform/win/services/services.h"
#include "platform/win/loader/version.h"
#include "qellib/QelLog.h"

namespace {

// The user-defined control the service accepts; it starts nothing.
constexpr std::uint32_t kKeldonUserControl = 133;
// How long a stop waits for the service's thread.
constexpr std::uint32_t kStopWaitMs = 4000;
// How long the service waits before it tries again to make a pipe instance.
constexpr std::uint32_t kRetryWaitMs = 1000;

struct ServiceState {
  std::mutex statusMutex;
  plat::ServiceStatus status{plat::kServiceWin32, plat::kServiceStopped, 0, 0, 0, 0, 0};
  plat::ServiceStatusHandle statusHandle = 0;
  plat::Handle thread = plat::kNullHandle;  // the service main's, for the stop's wait
  // The stop wakes the service's thread from its wait before it tries again
  // to make a pipe instance: the process's own, so no other account can
  // reach it.
  std::mutex wakeMutex;
  std::condition_variable wake;
};

// Never destroyed: the dispatcher's threads may outlive the static objects.
ServiceState& State() {
  static ServiceState& state = *new ServiceState;
  return state;
}

std::atomic<bool> g_mainRunning{false};

void StoreState(std::uint32_t state, std::uint32_t accepted) {
  std::lock_guard lock(State().statusMutex);
  State().status.current_state = state;
  State().status.controls_accepted = accepted;
}

void ReportState(std::uint32_t state, std::uint32_t accepted) {
  ServiceState& service = State();
  std::lock_guard lock(service.statusMutex);
  service.status.current_state = state;
  service.status.controls_accepted = accepted;
  if (!plat::set_service_status(service.statusHandle, &service.status))
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: error setting service status.");
}

// The program's product version as its version record's text says it,
// under the record's first language and code page.
std::string ProductVersion() {
  plat::VersionRecord record{};
  const void* value = nullptr;
  std::uint32_t length = 0;
  if (!plat::read_file_version(plat::module_file_name(nullptr).c_str(), &record) ||
      !plat::query_version_value(record, "\\VarFileInfo\\Translation", &value, &length) || length < 4)
    return "?";
  std::uint16_t translation[2] = {};
  std::memcpy(translation, value, sizeof translation);
  char path[64];
  std::snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\ProductVersion", translation[0], translation[1]);
  if (!plat::query_version_value(record, path, &value, &length)) return "?";
  return static_cast<const char*>(value);
}

// The stop message connects to the instance that waits for a client, so
// that the service's thread sees the run flag cleared.
void WakeServiceThread() {
  KeldonMessageHeader stop{};
  std::uint32_t unused = 0;
  SendServiceMessage(kKeldonMessageStop, &stop, sizeof stop, nullptr, 0, &unused);
}

void StopService() {
  ServiceState& service = State();
  SetKeldonServiceRunning(false);
  if (service.thread != plat::kNullHandle) {
    {
      std::lock_guard lock(service.wakeMutex);
      service.wake.notify_all();
    }
    WakeServiceThread();
    if (plat::wait_for_object(service.thread, kStopWaitMs) != plat::kWaitObject0)
      LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: ReleaseServiceResources could not stop thread");
    plat::close_handle(service.thread);
    service.thread = plat::kNullHandle;
  }
  // Clients that wait to send their next message are let go; a launch in
  // progress keeps its thread until its program ends.
  DisconnectIdlePipeClients();
  WaitForIdlePipeClients(std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs));
  LogPutLog(kQelLogTrace, __FILE__, __LINE__, "Keldon Service Stopped");
  ReportState(plat::kServiceStopped, 0);
}

void KeldonControlHandler(std::uint32_t control) {
  switch (control) {
    case plat::kServiceControlStop:
      StopService();
      break;
    case plat::kServiceControlPause:
      StoreState(plat::kServicePaused, plat::kServiceAcceptStop);
      break;
    case plat::kServiceControlContinue:
      StoreState(plat::kServiceRunning, plat::kServiceAcceptStop);
      break;
    case kKeldonUserControl: {
      // Any account may send it, as often as it likes.
      const plat::ServiceControlSender from = plat::service_control_sender();
      LogForSender(KeldonSender{from.owner, from.user_id}, kQelLogNotice, __FILE__, __LINE__,
                   "Keldon: Control %u received; no application is started.", control);
      break;
    }
    default:
      break;
  }
}

void LauncherServiceMain(std::uint32_t, char**) {
  ServiceState& service = State();
  g_mainRunning = true;
  StoreState(plat::kServiceStartPending, 0);
  service.thread = plat::duplicate_current_thread_handle();
  LogPutLog(kQelLogTrace, __FILE__, __LINE__, "Keldon Service (%s) started", ProductVersion().c_str());
  SetKeldonServiceRunning(true);
  service.statusHandle = plat::register_service_ctrl_handler(kKeldonServiceName, KeldonControlHandler);
  if (service.statusHandle == 0) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: error calling RegisterServiceCtrlHandler(). exiting service. )");
    SetKeldonServiceRunning(false);
    g_mainRunning = false;
    return;
  }
  ReportState(plat::kServiceRunning, plat::kServiceAcceptStop);
  while (KeldonServiceRunning()) {
    if (ServeOnePipeClient() == QELHW_OK) continue;
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Can't allocate resources anymore.");
    // Tried again a moment later, or at once left by a stop.
    std::unique_lock lock(service.wakeMutex);
    service.wake.wait_for(lock, std::chrono::milliseconds(kRetryWaitMs), [] { return !KeldonServiceRunning(); });
  }
  g_mainRunning = false;
}

}  // namespace

int CKeldonService::Run() {
  static const plat::ServiceTableEntry table[] = {{kKeldonServiceName, LauncherServiceMain}, {nullptr, nullptr}};
  if (!plat::start_service_ctrl_dispatcher(table)) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: StartServiceCtrlDispatcher failed. (%s)",
              plat::error_text(plat::last_error()).c_str());
    // Not started by the service manager: a person typed it.
    TellUsage();
  }
  return 0;
}

bool CKeldonService::MayUnloadLog() const {
  return !g_mainRunning.load() && NoPipeClientLeft();
}
