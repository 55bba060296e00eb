// Each interactive session's logon process, "winlogon.exe": an entry of the
// machine's process snapshot whose id lies beyond every real process id, and
// whose token is the session's system token. It runs for as long as its
// session exists; its handles open its token (tokens.h), are not waited on,
// and are closed by close_handle.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/win/objects/objects.h"

namespace plat::logon_processes {

inline constexpr std::uint32_t kFirstId = 0x40000000;
inline constexpr const char* kName = "winlogon.exe";

std::uint32_t id_of_session(std::uint32_t session);
// The session whose logon process has this id, when that session exists.
std::optional<std::uint32_t> session_of_id(std::uint32_t process_id);

// A handle to the logon process; only an administrator opens it
// (kErrorAccessDenied), and only while its session exists (kErrorInvalidParameter).
Handle open(std::uint32_t process_id);
std::optional<std::uint32_t> session_of_handle(Handle process);

}  // namespace plat::logon_processes
