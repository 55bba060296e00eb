// kernel-host [--machine DIR] --board MODEL [--board MODEL ...] [--driver NAME] [--qelserial-late]
//
// --driver NAME makes the machine one set up with that driver for its boards
// beforehand (pnp_manager.h); without it the boards are driven by what the
// machine has installed for them, nothing on a fresh machine.
// --qelserial-late starts the serial-port manager only on SIGUSR1, after the
// driver and its boards, as when it is installed later than the driver.
// Runs the kernel side of one emulated machine: the kernel services, the
// outside drivers, the driver module and the simulated boards on their bus,
// serving client processes over the device transport until SIGTERM or SIGINT.
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/board/board.h"
#include "platform/board/control_server.h"
#include "platform/kernel/dpc.h"
#include "platform/kernel/driver_loader.h"
#include "platform/kernel/interrupt.h"
#include "platform/kernel/io_manager.h"
#include "platform/kernel/kernel_log.h"
#include "platform/kernel/outside_drivers.h"
#include "platform/kernel/physical_memory.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/qelserial.h"
#include "platform/kernel/system_setup.h"
#include "platform/kernel/timer.h"
#include "platform/kernel/transport_server.h"
#include "platform/tool_usage.h"


namespace {

using namespace plat::kernel;
using plat::NtStatus;

constexpr std::size_t kArenaSize = std::size_t{256} << 20;

struct Options {
  std::string machine;
  std::vector<std::string> boards;
  std::string driver;
  bool qelserial_late = false;
};

constexpr const char* kUsage =
    "usage: kernel-host [--machine DIR] --board MODEL [--board MODEL ...] [--driver NAME] [--qelserial-late]\n"
    "Runs the kernel side of one emulated machine (DIR, or the one PLAT_MACHINE names): the\n"
    "kernel services, the outside drivers and one simulated board for each --board, whose\n"
    "MODEL is FolvantX4Full or FolvantX4Dual, each driven by the driver the machine has\n"
    "installed for it (none on a fresh machine: the driver package installs one). --driver\n"
    "NAME sets the machine up with that driver module for its boards before they start.\n"
    "Prints \"kernel-host ready\" once every board has started and serves client processes\n"
    "until SIGTERM or SIGINT. --qelserial-late starts the serial-port manager only on SIGUSR1.\n"
    "Exit code 0 after a clean stop, 1 when it cannot serve, 2 for bad arguments.\n";

// Empty when the arguments are good; otherwise the reason.
std::string parse(int argc, char** argv, Options* options) {
  if (const char* machine = std::getenv("PLAT_MACHINE")) options->machine = machine;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--qelserial-late") {
      options->qelserial_late = true;
      continue;
    }
    if (arg != "--machine" && arg != "--board" && arg != "--driver") return "unknown option '" + arg + "'";
    if (i + 1 >= argc) return arg + " needs a value";
    std::string value = argv[++i];
    if (arg == "--machine") {
      options->machine = value;
    } else if (arg == "--board") {
      if (value != "FolvantX4Full" && value != "FolvantX4Dual")
        return "unknown board model '" + value + "': the models are FolvantX4Full and FolvantX4Dual";
      options->boards.push_back(value);
    } else {
      options->driver = value;
    }
  }
  if (options->machine.empty()) return "no machine: give --machine DIR or set PLAT_MACHINE";
  return {};
}

std::string program_dir() {
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  std::string path(self, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/'));
}

std::vector<plat::board::Board*> g_control_boards;

// The board control interface's removal: the board vanished.
std::int32_t remove_board_hook(void*, int index, plat::board::Board*) {
  return pnp_surprise_remove(index) ? 0 : -1;
}

void start_board_control() {
  g_control_boards = pnp_boards();
  plat::board::BoardControlHooks hooks;
  hooks.remove_board = remove_board_hook;
  hooks.locked_buffers = [](void*) { return qelmem_locked_buffer_count(); };
  if (!plat::board::board_control_start(g_control_boards, hooks))
    host_log(0, "the board control interface cannot start");
}

void stop_board_control() { plat::board::board_control_stop(); }

int serve(const Options& options) {
  std::string error;
  if (!populate_system_dir(program_dir(), &error)) {
    std::fprintf(stderr, "kernel-host: %s\n", error.c_str());
    return 1;
  }
  if (!physmem_start(kArenaSize)) {
    std::fprintf(stderr, "kernel-host: cannot create the physical memory arena\n");
    return 1;
  }
  LoadedDriver log_driver, memory_driver, plugplay_driver;
  if (!plat::nt_success(start_host_driver(L"\\Driver\\QELLOG", qellog_driver_entry, &log_driver)) ||
      !plat::nt_success(start_host_driver(L"\\Driver\\QELMEM", qelmem_driver_entry, &memory_driver)) ||
      !plat::nt_success(start_host_driver(L"\\Driver\\PlugPlay", plugplay_driver_entry, &plugplay_driver))) {
    std::fprintf(stderr, "kernel-host: the outside drivers cannot start\n");
    return 1;
  }
  LoadedDriver serial_driver;
  auto start_serial_manager = [&serial_driver] {
    if (serial_driver.driver != nullptr) return;
    if (!plat::nt_success(start_host_driver(L"\\Driver\\QelSerial", qelserial_driver_entry, &serial_driver)))
      host_log(0, "the serial-port manager cannot start");
  };
  if (!options.qelserial_late) start_serial_manager();
  if (!pnp_start(options.boards, options.driver, &error)) {
    std::fprintf(stderr, "kernel-host: %s\n", error.c_str());
    host_log(0, "%s", error.c_str());
    if (serial_driver.driver != nullptr) unload_driver(&serial_driver);
    unload_driver(&plugplay_driver);
    unload_driver(&memory_driver);
    unload_driver(&log_driver);
    physmem_stop();
    return 1;
  }
  if (!transport_start(kernel_request_sink())) {
    std::fprintf(stderr, "kernel-host: cannot serve on %s\n", transport_socket_path().c_str());
    pnp_stop();
    return 1;
  }
  start_board_control();
  std::printf("kernel-host ready\n");
  std::fflush(stdout);

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGUSR1);
  for (int signal_number = 0; sigwait(&stop_signals, &signal_number) == 0 && signal_number == SIGUSR1;)
    start_serial_manager();

  transport_stop();
  stop_board_control();
  pnp_stop();
  unload_driver(&plugplay_driver);
  if (serial_driver.driver != nullptr) unload_driver(&serial_driver);
  unload_driver(&memory_driver);
  unload_driver(&log_driver);
  flush_queued_dpcs();
  stop_interrupt_threads();
  stop_timer_thread();
  stop_dpc_thread();
  physmem_stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (plat::asks_for_help(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options options;
  if (const std::string reason = parse(argc, argv, &options); !reason.empty())
    return plat::refuse_arguments("kernel-host", reason);
  ::setenv("PLAT_MACHINE", options.machine.c_str(), 1);
  if (transport_served_elsewhere()) {
    std::fprintf(stderr, "kernel-host: a kernel host already serves the machine %s\n", options.machine.c_str());
    return 1;
  }
  // Every thread made from here on leaves the stop signals to the main thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  return serve(options);
}
