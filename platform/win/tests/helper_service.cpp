// plat-helper-service: the services tests' programs.
//   serve             runs the service "QelTestSvc" under the dispatcher: its
//                     main appends "main <arguments>" and "pid <n>" to the
//                     file named by its first argument, then each control as
//                     "control <n>"; stop, pause and continue change its state.
//   exit <code>       a program that is no service.
//   refusals <uid>    as that user (-1: as it is), prints the manager's
//                     answers to a non-administrator.
//   status <uid>      as that user (-1: as it is), prints "QelTestSvc"'s
//                     state and exit code as a manager opened afresh reads
//                     them ("status <state> <exit code>").
#include <grp.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/win/objects/access.h"
#include "platform/win/machine/errors.h"
#include "platform/win/processes/process.h"
#include "platform/win/services/services.h"

namespace {

std::mutex mutex;
std::condition_variable stopped_signal;
bool stop_requested = false;
std::string report_path;
plat::ServiceStatusHandle status_handle = 0;

void note(const std::string& line) {
  if (std::FILE* report = std::fopen(report_path.c_str(), "a")) {
    std::fprintf(report, "%s\n", line.c_str());
    std::fclose(report);
  }
}

void report_state(std::uint32_t state) {
  plat::ServiceStatus status{};
  status.service_type = plat::kServiceWin32;
  status.current_state = state;
  status.controls_accepted = plat::kServiceAcceptStop | plat::kServiceAcceptPauseContinue;
  plat::set_service_status(status_handle, &status);
}

void handle_control(std::uint32_t control) {
  note("control " + std::to_string(control));
  if (control == plat::kServiceControlPause) report_state(plat::kServicePaused);
  if (control == plat::kServiceControlContinue) report_state(plat::kServiceRunning);
  if (control == plat::kServiceControlStop) {
    report_state(plat::kServiceStopPending);
    std::lock_guard lock(mutex);
    stop_requested = true;
    stopped_signal.notify_all();
  }
}

void service_main(std::uint32_t count, char** arguments) {
  if (count >= 2) report_path = arguments[1];
  std::string line = "main";
  for (std::uint32_t i = 0; i < count; ++i) line += std::string(" ") + arguments[i];
  note(line);
  note("pid " + std::to_string(::getpid()));
  status_handle = plat::register_service_ctrl_handler("qeltestsvc", handle_control);
  if (status_handle == 0) return note("register " + std::to_string(plat::last_error()));
  report_state(plat::kServiceRunning);
  std::unique_lock lock(mutex);
  stopped_signal.wait(lock, [] { return stop_requested; });
  lock.unlock();
  // The handler answers with stop pending; the main reports stopped as it ends.
  plat::ServiceStatus status{plat::kServiceWin32, plat::kServiceStopped, 0, 0, 0, 0, 0};
  plat::set_service_status(status_handle, &status);
}

bool become(long uid) {
  if (uid < 0) return true;
  const auto id = static_cast<uid_t>(uid);
  return ::setgroups(0, nullptr) == 0 && ::setgid(id) == 0 && ::setuid(id) == 0;
}

int refusals(long uid) {
  if (!become(uid)) return 3;
  auto say = [](const char* what, bool ok) { std::printf("%s %u\n", what, ok ? 0u : plat::last_error()); };
  plat::Handle all = plat::open_sc_manager(nullptr, nullptr, plat::kScManagerAllAccess);
  say("manager-all", all != plat::kNullHandle);
  plat::Handle write = plat::open_sc_manager(nullptr, nullptr, plat::kGenericWrite);
  say("manager-write", write != plat::kNullHandle);
  plat::Handle connect = plat::open_sc_manager(nullptr, nullptr, plat::kScManagerConnect);
  say("manager-connect", connect != plat::kNullHandle);
  plat::Handle created = plat::create_service(connect, "Intruder", nullptr, plat::kServiceAllAccess,
                                              plat::kServiceWin32OwnProcess, plat::kServiceDemandStart,
                                              plat::kServiceErrorNormal, "C:\\x.exe", nullptr);
  say("create", created != plat::kNullHandle);
  plat::Handle opened = plat::open_service(connect, "QelTestSvc", plat::kServiceAllAccess);
  say("open-all", opened != plat::kNullHandle);
  std::fflush(stdout);
  return 0;
}

int status(long uid) {
  if (!become(uid)) return 3;
  const plat::Handle manager = plat::open_sc_manager(nullptr, nullptr, plat::kScManagerConnect);
  const plat::Handle service = plat::open_service(manager, "QelTestSvc", plat::kServiceQueryStatus);
  plat::ServiceStatus status{};
  if (!plat::query_service_status(service, &status)) {
    std::printf("query %u\n", plat::last_error());
    return 1;
  }
  std::printf("status %u %u\n", status.current_state, status.win32_exit_code);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve") {
    static const plat::ServiceTableEntry table[] = {{"QelTestSvc", service_main}, {nullptr, nullptr}};
    if (!plat::start_service_ctrl_dispatcher(table)) {
      std::printf("dispatcher %u\n", plat::last_error());
      return 1;
    }
    return 0;
  }
  if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
  if (mode == "refusals" && argc > 2) return refusals(std::atol(argv[2]));
  if (mode == "status" && argc > 2) return status(std::atol(argv[2]));
  std::fprintf(stderr, "usage: plat-helper-service serve | exit <code> | refusals <uid> | status <uid>\n");
  return 2;
}
