// Stopping a service: the stop control, then the stop-progress dialog, which
// ends as soon as the service has stopped or after nine ticks of its timer.
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "install/Drosk.h"
#include "install/DroskMessages.h"
#include "install/DroskResources.h"
#include "install/DroskSupport.h"
#include "platform/win/objects/access.h"
#include "platform/win/dialogs/dialogs.h"
#include "platform/win/machine/errors.h"
#include "platform/win/registry/registry.h"
#include "platform/win/services/services.h"

namespace {

constexpr std::uintptr_t kStopTimer = 1;
constexpr std::uint32_t kStopTickMs = 500;
// The count before the tick that ends the wait: nine ticks in all.
constexpr std::uint32_t kLastStopTick = 8;

// The values a configured service's key holds; without any of them the
// service counts as stopped.
constexpr const char* kServiceValues[] = {"Start", "DisplayName", "Type", "ErrorControl", "ImagePath"};

// What the dialog's procedure works on while a stop is in progress.
struct StopInProgress {
  plat::Handle service = plat::kNullHandle;
  const char* name = "";
  bool timerRunning = false;
  std::uint32_t ticks = 0;
};

// One stop at a time in a process: the dialog's procedure has no way to
// tell whose stop a dialog belongs to.
std::mutex g_stopLock;
StopInProgress g_stop;

// The key is created empty when it is missing, as opening it for the check
// always did.
bool KeyHoldsServiceValues(const char* keyPath) {
  plat::RegistryKey* opened = nullptr;
  if (plat::reg_create_key(plat::RegistryRoot::kLocalMachine, keyPath, &opened) != plat::kErrorSuccess) return false;
  const RegistryKeyHandle key(opened);
  for (const char* value : kServiceValues) {
    std::uint32_t type = 0, size = 0;
    if (plat::reg_query_value(key.get(), value, &type, nullptr, &size) != plat::kErrorSuccess) return false;
  }
  return true;
}

bool HasStopped(plat::Handle service) {
  plat::ServiceStatus status{};
  return plat::query_service_status(service, &status) && status.current_state == plat::kServiceStopped;
}

void EndStopDialog(plat::WindowHandle dialog) {
  if (g_stop.timerRunning) plat::kill_timer(dialog, kStopTimer);
  g_stop.timerRunning = false;
  plat::end_dialog(dialog, 0);
}

void StartWaiting(plat::WindowHandle dialog) {
  if (HasStopped(g_stop.service)) return EndStopDialog(dialog);
  char text[128];
  std::snprintf(text, sizeof text, "Stopping Service %s ...", g_stop.name);
  plat::set_dlg_item_text(dialog, kStopDialogText, text);
  g_stop.ticks = 0;
  g_stop.timerRunning = plat::set_timer(dialog, kStopTimer, kStopTickMs) != 0;
}

void CountTick(plat::WindowHandle dialog) {
  if (HasStopped(g_stop.service) || g_stop.ticks++ == kLastStopTick) EndStopDialog(dialog);
}

// Sends the stop control unless the service is stopped or stopping, and waits
// with the dialog; nothing is sent and no dialog runs when the service's state
// cannot be read.
void SendStopAndWait(const char* serviceName, plat::Handle service) {
  plat::ServiceStatus status{};
  if (!plat::query_service_status(service, &status)) return;
  if (status.current_state != plat::kServiceStopped && status.current_state != plat::kServiceStopPending)
    plat::control_service(service, plat::kServiceControlStop, &status);
  g_stop = {service, serviceName, false, 0};
  plat::dialog_box(kStopDialog, plat::active_window(), WaitForServiceToStop, 0);
  g_stop = {};
}

bool StopService(const char* serviceName) {
  const ScHandle manager(plat::open_sc_manager(nullptr, nullptr, plat::kGenericExecute));
  if (!manager) return false;
  const ScHandle service(plat::open_service(manager.get(), serviceName, plat::kServiceAllAccess));
  if (!service) return false;
  const std::lock_guard oneStop(g_stopLock);
  SendStopAndWait(serviceName, service.get());
  return HasStopped(service.get());
}

}  // namespace

DROSK_API std::int32_t Drosk_StopServiceEx(const char* serviceName) {
  ServiceKeyPath keyPath{};
  const bool named = serviceName != nullptr && FormatServiceKeyPath(serviceName, keyPath);
  if (named && !KeyHoldsServiceValues(keyPath.data())) return 0;
  if (!named || !StopService(serviceName)) {
    ShowSetupError(kDroskStopFailed, serviceName != nullptr ? serviceName : "");
    return -1;
  }
  return 0;
}

DROSK_API std::int32_t WaitForServiceToStop(plat::WindowHandle dialog, std::uint32_t message, std::uintptr_t wparam,
                                            std::intptr_t) {
  switch (message) {
    case plat::kWmInitDialog:
      StartWaiting(dialog);
      return 1;
    case plat::kWmTimer:
      CountTick(dialog);
      return 1;
    case plat::kWmCommand:
      if ((wparam & 0xFFFF) != static_cast<std::uintptr_t>(plat::kIdCancel)) return 0;
      EndStopDialog(dialog);
      return 1;
    case plat::kWmClose:
    case plat::kWmDestroy:
      EndStopDialog(dialog);
      return 1;
    default:
      return 0;
  }
}
