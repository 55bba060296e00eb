// The program the launcher's tests start. It reports what it is in
// "<folder>/app-<pid>.txt", the folder named by KELDON_APP_REPORTS:
//   unsigned                        in the build that is not signed only
//   arg <text>                      each argument after its name
//   session <id>                    its token's session
//   user <domain>\<name> <sid>      its token's user
//   uid <uid>
// then, given an argument "hold=<event name>", waits (at most 60 s) until
// that named event is set, and exits with 0x2BADC0DE or the code an
// argument "exit=<number>" names, whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win/objects/objects.h"
#include "platform/win/processes/process.h"
#include "platform/win/accounts/security_ids.h"
#include "platform/win/accounts/tokens.h"

namespace {

constexpr std::uint32_t kDefaultExitCode = 0x2BADC0DE;

std::string TokenLines() {
  plat::Handle token = plat::kNullHandle;
  plat::Sid user;
  std::uint32_t session = 0;
  std::string name, domain;
  const bool read = plat::open_process_token(plat::kCurrentProcessPseudoHandle, plat::kTokenQuery, &token) &&
                    plat::token_user(token, &user) && plat::token_session_id(token, &session) &&
                    plat::lookup_account_sid(user, &name, &domain);
  if (token != plat::kNullHandle) plat::close_handle(token);
  if (!read) return "token unreadable\n";
  return "session " + std::to_string(session) + "\nuser " + domain + "\\" + name + " " + plat::sid_text(user) + "\n";
}

// The folder is every account's: the report is written into a file of its
// own making under a name no one could foresee, never through a link another
// account planted, then put in its place.
bool WriteReport(const std::string& folder, const std::string& text) {
  const std::string path = folder + "/app-" + std::to_string(::getpid()) + ".txt";
  std::string draft = path + ".XXXXXX";
  const int fd = ::mkostemp(draft.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::fchmod(fd, 0644) == 0 && ::write(fd, text.data(), text.size()) ==
                                                       static_cast<ssize_t>(text.size());
  if (::close(fd) == 0 && written && std::rename(draft.c_str(), path.c_str()) == 0) return true;
  ::unlink(draft.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef KELDON_UNSIGNED_APP
  std::string report = "unsigned\n";
#else
  std::string report;
#endif
  std::uint32_t exitCode = kDefaultExitCode;
  std::string hold;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    report += "arg " + argument + "\n";
    if (argument.rfind("exit=", 0) == 0) exitCode = static_cast<std::uint32_t>(std::strtoul(argv[i] + 5, nullptr, 0));
    if (argument.rfind("hold=", 0) == 0) hold = argument.substr(5);
  }
  report += TokenLines() + "uid " + std::to_string(::getuid()) + "\n";
  const char* folder = std::getenv("KELDON_APP_REPORTS");
  if (folder == nullptr || !WriteReport(folder, report)) return 1;
  if (!hold.empty()) {
    const plat::Handle event = plat::open_event(hold.c_str());
    if (event == plat::kNullHandle || plat::wait_for_object(event, 60000) != plat::kWaitObject0) return 2;
    plat::close_handle(event);
  }
  return plat::record_exit_code(exitCode);
}
