/*
 * Records shutdown and restart requests instead of carrying them out. initiate_system_shutdown
 * checks the target computer, the shutdown privilege and the machine directory in that order. It
 * then builds one line describing the request, appends that line to the requests file and writes a
 * log line. read_shutdown_requests returns the file's whole text.
 */
#include "platform/win/machine/shutdown.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/support/machine_log.h"
#include "platform/win/machine/errors.h"
#include "platform/win/loader/library.h"
#include "platform/win/machine/machine.h"
#include "platform/win/machine/paths.h"
#include "platform/win/accounts/privileges.h"

namespace plat {

namespace {

bool fail(std::uint32_t error) {
  set_last_error(error);
  return false;
}

// One whole line, appended at once.
bool append_request(const std::string& line) {
  // O_APPEND puts each write at the file's current end, even when other writers appended since; a
  // short write counts as failure.
  const int fd = ::open(machine_path(kShutdownRequestsFile).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return written;
}

}  // namespace

bool initiate_system_shutdown(const char* machine_name, const char* message, std::uint32_t timeout_s,
                              bool force_applications_closed, bool reboot) {
  // Only this computer (null or empty name) may be shut down, and any other name fails before the
  // privilege is even checked.
  if (machine_name != nullptr && *machine_name != '\0') return fail(kErrorBadNetPath);
  if (!is_process_privilege_enabled(kSeShutdownPrivilege)) return fail(kErrorPrivilegeNotHeld);
  if (machine_dir().empty()) return fail(kErrorPathNotFound);
  std::string text = message != nullptr ? message : "";
  // Line breaks in the message become spaces so the request stays a single line of the file.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  const std::string program(path_file_name(module_file_name(nullptr)));
  const std::string request = std::string(reboot ? "restart" : "shutdown") + " pid=" + std::to_string(::getpid()) +
                              " program=" + program + " timeout=" + std::to_string(timeout_s) +
                              " force=" + (force_applications_closed ? "1" : "0") + " message=" + text;
  if (!append_request(request + "\n")) return fail(kErrorPathNotFound);
  support::append_log_line(2, program.c_str(), nullptr, 0, "computer " + request + " (recorded, not carried out)");
  return true;
}

std::string read_shutdown_requests() {
  if (machine_dir().empty()) return {};
  const int fd = ::open(machine_path(kShutdownRequestsFile).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

}  // namespace plat
