// drosk-test-helper: the programs of the installer tools' tests.
//   (no arguments)      a service as the service manager starts it. It runs
//                       until stopped; asked to stop, it reports stop pending
//                       and stops kStopDelayMs later. A service whose name
//                       begins with "Deaf" ignores the stop control and stops
//                       on user control kLeaveControl only.
//   environment <name>  prints the variable's value as this process sees it.
#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "install/tests/helper_protocol.h"
#include "platform/win/processes/environment.h"
#include "platform/win/services/services.h"

namespace {

constexpr std::uint32_t kStopDelayMs = 1200;

std::mutex g_mutex;
std::condition_variable g_stopAsked;
bool g_stopping = false;
bool g_deaf = false;
plat::ServiceStatusHandle g_status = 0;

void Report(std::uint32_t state) {
  plat::ServiceStatus status{};
  status.service_type = plat::kServiceWin32;
  status.current_state = state;
  status.controls_accepted = state == plat::kServiceRunning ? plat::kServiceAcceptStop : 0;
  plat::set_service_status(g_status, &status);
}

void HandleControl(std::uint32_t control) {
  const bool leave = control == drosk_test::kLeaveControl;
  if (control != plat::kServiceControlStop && !leave) return;
  if (control == plat::kServiceControlStop && g_deaf) return;
  if (!leave) Report(plat::kServiceStopPending);
  std::lock_guard lock(g_mutex);
  g_stopping = true;
  g_stopAsked.notify_all();
}

void ServiceMain(std::uint32_t count, char** arguments) {
  const char* name = count > 0 ? arguments[0] : "";
  g_deaf = ::strncasecmp(name, "Deaf", 4) == 0;
  g_status = plat::register_service_ctrl_handler(name, HandleControl);
  if (g_status == 0) return;
  Report(plat::kServiceRunning);
  std::unique_lock lock(g_mutex);
  g_stopAsked.wait(lock, [] { return g_stopping; });
  lock.unlock();
  if (!g_deaf) std::this_thread::sleep_for(std::chrono::milliseconds(kStopDelayMs));
  Report(plat::kServiceStopped);
}

int PrintVariable(const char* name) {
  char value[1024];
  const std::uint32_t length = plat::get_environment_variable(name, value, sizeof value);
  std::printf("%s\n", length > 0 && length < sizeof value ? value : "<unset>");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "environment") return PrintVariable(argv[2]);
  static const plat::ServiceTableEntry table[] = {{"DroskTestService", ServiceMain}, {nullptr, nullptr}};
  return plat::start_service_ctrl_dispatcher(table) ? 0 : 1;
}
