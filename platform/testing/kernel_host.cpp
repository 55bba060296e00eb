/*
 * Starts the `kernel-host` program as a child process, with a command line built from the machine,
 * the driver, the board models and any extra arguments, and then waits for its ready line. stop()
 * sends SIGTERM and waits for the exit code, and the destructor calls stop() unless a caller
 * already has. machine_log_shows polls the machine log until the given texts appear in order.
 */
#include "platform/testing/kernel_host.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/support/machine_log.h"

namespace plat::testing {

KernelHostProcess::KernelHostProcess(const std::vector<std::string>& board_models,
                                     const std::string& driver,
                                     const std::vector<std::string>& extra_args) {
  const char* machine = std::getenv("PLAT_MACHINE");
  // When PLAT_MACHINE is unset, "--machine" is still passed, with an empty value.
  std::vector<std::string> args = {"--machine", machine ? machine : ""};
  if (!driver.empty()) args.insert(args.end(), {"--driver", driver});
  for (const auto& model : board_models) {
    args.push_back("--board");
    args.push_back(model);
  }
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  // Should this process end without stopping it, the host ends too and takes
  // the machine folder with it.
  args.insert(args.end(), {"--starter", std::to_string(::getpid())});
  process_ = std::make_unique<ChildProcess>("kernel-host", args);
  // If the line does not come within 60 seconds, ready_ stays false, but the process is kept, so
  // stop() still signals it.
  ready_ = process_->wait_for_line("kernel-host ready", std::chrono::seconds(60));
}

KernelHostProcess::~KernelHostProcess() {
  if (!stopped_) stop();
}

int KernelHostProcess::stop(std::chrono::milliseconds timeout) {
  // Set first so that the destructor does not signal the same process a second time.
  stopped_ = true;
  ::kill(process_->pid(), SIGTERM);
  return process_->wait(timeout);
}

bool machine_log_shows(const std::vector<std::string>& texts, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    std::string log = plat::support::read_machine_log();
    std::size_t at = 0;
    bool all = true;
    for (const auto& text : texts) {
      // Each search starts where the previous text ended, so the texts must appear in order and
      // must not overlap: with {"a", "b"}, the log "ba" fails.
      at = log.find(text, at);
      if (at == std::string::npos) {
        all = false;
        break;
      }
      at += text.size();
    }
    if (all) return true;
    // The whole log is read again every 20 ms, and at least one read happens even with a zero
    // timeout.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace plat::testing
