/*
 * Maps each interactive session to a logon process id of kFirstId plus the session id. It hands
 * out handles from a table of its own, each handle holding only the session id. A closer
 * registered at static setup lets close_handle remove such handles from that table.
 */
#include "platform/win/accounts/logon_processes.h"

#include <algorithm>

#include "platform/win/accounts/accounts.h"
#include "platform/win/machine/errors.h"
#include "platform/win/objects/handle_table.h"
#include "platform/win/accounts/tokens.h"

namespace plat::logon_processes {
namespace {

HandleTable<std::uint32_t>& handles() {
  static HandleTable<std::uint32_t> table(HandleClass::kLogonProcess);
  return table;
}

bool close_logon_process(Handle handle) { return handles().take(handle).has_value(); }

// Registers the closer while the program's statics are set up; the flag itself is never read.
[[maybe_unused]] const bool g_closer_installed =
    (set_handle_closer(HandleClass::kLogonProcess, close_logon_process), true);

}  // namespace

std::uint32_t id_of_session(std::uint32_t session) { return kFirstId + session; }

std::optional<std::uint32_t> session_of_id(std::uint32_t process_id) {
  // kFirstId itself would map to session 0 and is refused: 0x40000003 gives session 3, if that
  // session is listed.
  if (process_id <= kFirstId) return std::nullopt;
  const std::uint32_t session = process_id - kFirstId;
  const std::vector<std::uint32_t> sessions = accounts::interactive_sessions();
  if (std::find(sessions.begin(), sessions.end(), session) == sessions.end()) return std::nullopt;
  return session;
}

Handle open(std::uint32_t process_id) {
  const std::optional<std::uint32_t> session = session_of_id(process_id);
  if (!session) {
    set_last_error(kErrorInvalidParameter);
    return kNullHandle;
  }
  // The session check comes first, so an unknown id reports an invalid parameter even to a caller
  // who is not an administrator.
  if (!process_is_administrator()) {
    set_last_error(kErrorAccessDenied);
    return kNullHandle;
  }
  return handles().add(*session);
}

std::optional<std::uint32_t> session_of_handle(Handle process) { return handles().find(process); }

}  // namespace plat::logon_processes
