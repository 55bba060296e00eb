// A program started with a token, for the token tests:
//   plat-helper-token <report file> [--hold <file>] [<variable name> ...]
// writes what it runs as into the report file, one line each, and the
// variables named; with --hold it first waits (10 s at most) until the other
// file exists, so that a test sees it running.
// The report:
//   uid <real user id> gid <real group id>
//   user <domain>\<name> <SID>               (its token's user)
//   session <token's session> <process's session>
//   admin <1 when its token holds the Administrators group, else 0>
//   user-token <0, or why it may not have the console user's token>
//   env <name>=<value>                       (for each name asked for)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/win/machine/errors.h"
#include "platform/win/objects/objects.h"
#include "platform/win/accounts/sessions.h"
#include "platform/win/accounts/tokens.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) return 3;
  int first_name = 2;
  if (argc > 3 && std::strcmp(argv[2], "--hold") == 0) {
    for (int waited = 0; waited < 1000 && ::access(argv[3], F_OK) != 0; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    first_name = 4;
  }
  std::fprintf(report, "uid %u gid %u\n", ::getuid(), ::getgid());
  plat::Handle token = plat::kNullHandle;
  plat::Sid user;
  std::string name, domain;
  std::uint32_t token_session = 0, process_session = 0;
  if (!plat::open_process_token(plat::kCurrentProcessPseudoHandle, plat::kTokenQuery, &token) ||
      !plat::token_user(token, &user) || !plat::lookup_account_sid(user, &name, &domain) ||
      !plat::token_session_id(token, &token_session) ||
      !plat::process_id_to_session_id(static_cast<std::uint32_t>(::getpid()), &process_session)) {
    std::fprintf(report, "token unreadable %u\n", plat::last_error());
    std::fclose(report);
    return 1;
  }
  plat::close_handle(token);
  std::fprintf(report, "user %s\\%s %s\n", domain.c_str(), name.c_str(), plat::sid_text(user).c_str());
  std::fprintf(report, "session %u %u\n", token_session, process_session);
  std::fprintf(report, "admin %d\n", plat::process_is_administrator() ? 1 : 0);
  plat::Handle user_token = plat::kNullHandle;
  const bool asked = plat::query_session_user_token(plat::active_console_session_id(), &user_token);
  std::fprintf(report, "user-token %u\n", asked ? 0u : plat::last_error());
  if (asked) plat::close_handle(user_token);
  for (int i = first_name; i < argc; ++i) {
    const char* value = std::getenv(argv[i]);
    std::fprintf(report, "env %s=%s\n", argv[i], value != nullptr ? value : "<unset>");
  }
  return std::fclose(report) == 0 ? 0 : 4;
}
