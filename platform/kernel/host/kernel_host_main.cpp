// kernel-host [--machine DIR] [--board MODEL ...] [--driver NAME] [--qelserial-late] [--starter PID]
//
// --driver NAME makes the machine one set up with that driver for its boards
// beforehand (pnp_manager.h); without it the boards are driven by what the
// machine has installed for them, nothing on a fresh machine.
// --qelserial-late starts the serial-port manager only on SIGUSR1, after the
// driver and its boards, as when it is installed later than the driver.
// --starter PID is for a program that starts a host on a machine folder it
// made for itself (the tests and benchmarks): the host ends when that process
// ends, however it ends (a crash, SIGPIPE, SIGKILL), and removes the folder,
// which nobody else would.
// Runs the kernel side of one emulated machine: the kernel services, the
// outside drivers, the driver module and the simulated boards on their bus,
// serving client processes over the device transport until SIGTERM or SIGINT.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/board/pci/board.h"
#include "platform/board/control/control_server.h"
#include "platform/kernel/sync/dpc.h"
#include "platform/kernel/pnp/driver_loader.h"
#include "platform/kernel/sync/interrupt.h"
#include "platform/kernel/io/io_manager.h"
#include "platform/kernel/drivers/kernel_log.h"
#include "platform/kernel/drivers/outside_drivers.h"
#include "platform/kernel/memory/physical_memory.h"
#include "platform/kernel/pnp/pnp_manager.h"
#include "platform/kernel/drivers/qelserial.h"
#include "platform/kernel/pnp/system_setup.h"
#include "platform/kernel/sync/timer.h"
#include "platform/kernel/transport/transport_server.h"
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
  pid_t starter = 0;  // 0: the host ends on a stop signal only
};

constexpr const char* kUsage =
    "usage: kernel-host [--machine DIR] [--board MODEL ...] [--driver NAME] [--qelserial-late] [--starter PID]\n"
    "Runs the kernel side of one emulated machine (DIR, or the one PLAT_MACHINE names): the\n"
    "kernel services, the outside drivers and one simulated board for each --board, whose\n"
    "MODEL is FolvantX4Full or FolvantX4Dual, each driven by the driver the machine has\n"
    "installed for it (none on a fresh machine: the driver package installs one); without\n"
    "--board the machine has no board. --driver NAME sets the machine up with that driver\n"
    "module for its boards before they start.\n"
    "Prints \"kernel-host ready\" once every board has started and serves client processes\n"
    "until SIGTERM or SIGINT. --qelserial-late starts the serial-port manager only on SIGUSR1.\n"
    "--starter PID, for a program that made the machine folder for itself: the host also ends\n"
    "when process PID ends, however it ends, and then removes the machine folder.\n"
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
    if (arg != "--machine" && arg != "--board" && arg != "--driver" && arg != "--starter")
      return "unknown option '" + arg + "'";
    if (i + 1 >= argc) return arg + " needs a value";
    std::string value = argv[++i];
    std::uint32_t pid = 0;
    if (arg == "--starter") {
      if (!plat::parse_count(value, 1, INT_MAX, &pid)) return "--starter takes a process id, not '" + value + "'";
      options->starter = static_cast<pid_t>(pid);
    } else if (arg == "--machine") {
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

sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  return signals;
}

// Waits for SIGTERM or SIGINT, or for the end of the starter (`starter_fd`, a
// process descriptor, or -1): true for the starter's end. SIGUSR1 runs
// `on_usr1` and goes on waiting.
template <typename OnUsr1>
bool wait_for_stop(int starter_fd, OnUsr1 on_usr1) {
  const sigset_t signals = stop_signals();
  const int signal_fd = ::signalfd(-1, &signals, SFD_CLOEXEC);
  if (signal_fd < 0) {
    for (int number = 0; sigwait(&signals, &number) == 0 && number == SIGUSR1;) on_usr1();
    return false;
  }
  pollfd waits[2] = {{signal_fd, POLLIN, 0}, {starter_fd, POLLIN, 0}};
  bool starter_ended = false;
  for (;;) {
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[1].revents != 0) {
      starter_ended = true;
      break;
    }
    signalfd_siginfo info{};
    if (::read(signal_fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    if (info.ssi_signo != SIGUSR1) break;
    on_usr1();
  }
  ::close(signal_fd);
  return starter_ended;
}

// The machine folder of a starter that has ended: nobody else removes it.
void remove_machine_folder(const Options& options) {
  std::error_code ignored;
  std::filesystem::remove_all(options.machine, ignored);
}

// Answers the exit code; `starter_ended` tells whether the starter's end stopped it.
int serve(const Options& options, int starter_fd, bool* starter_ended) {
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

  *starter_ended = wait_for_stop(starter_fd, start_serial_manager);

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
  // Watched from here on, so that a starter ending while the host starts is seen.
  const int starter_fd = options.starter != 0 ? static_cast<int>(::syscall(SYS_pidfd_open, options.starter, 0)) : -1;
  if (options.starter != 0 && starter_fd < 0) {
    const bool ended = errno == ESRCH;
    std::fprintf(stderr, "kernel-host: the starter, process %d, %s\n", static_cast<int>(options.starter),
                 ended ? "has ended" : "cannot be watched");
    if (ended) remove_machine_folder(options);
    return 1;
  }
  // Every thread made from here on leaves the stop signals to the main thread.
  const sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  bool starter_ended = false;
  const int code = serve(options, starter_fd, &starter_ended);
  if (starter_ended) remove_machine_folder(options);
  return code;
}
