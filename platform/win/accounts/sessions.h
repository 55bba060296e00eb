// Sessions of the machine and their processes. Services and every process
// started outside a session run in session 0; the console session is the one
// whose user sits at the machine (1 unless the machine's settings name
// another, or none). Each interactive session has its user, the user's
// environment and a logon process, "winlogon.exe", that holds the session's
// system token (logon_processes.h).
//
// The settings live in the machine directory (accounts.h); tests change them
// with set_console_session.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/win/objects/objects.h"

namespace plat {

inline constexpr std::uint32_t kNoConsoleSession = 0xFFFFFFFFu;
inline constexpr std::uint32_t kMaxSessionId = 0xFFFF;

// Makes `id` (1 to kMaxSessionId) the console session, its user the account
// named (null or empty: the owner of the machine directory), with the
// user's own variables ("name=value"); kNoConsoleSession: none. False with
// kErrorInvalidParameter, or when the settings cannot be written.
bool set_console_session(std::uint32_t id, const char* user, std::span<const std::string> environment = {});

// Makes the token of the session's logon process lack the privilege named
// (as lookup_privilege_value takes it), as on a machine whose policy
// withholds it from the system account; null or empty: it holds every one
// again. False with kErrorInvalidParameter (no machine, no such session, an
// unknown privilege), or when the settings cannot be written.
bool set_logon_token_lacks(std::uint32_t session, const char* privilege);

// kNoConsoleSession when no session is at the console.
std::uint32_t active_console_session_id();

// The token of the session's user (a primary token); only a process of the
// system account asks (kErrorPrivilegeNotHeld). kErrorNoToken when the
// session has no user, kErrorInvalidParameter when it does not exist.
bool query_session_user_token(std::uint32_t session, Handle* token);

// The session a running process of the machine (or a logon process) is in.
// False with kErrorInvalidParameter when there is no such process.
bool process_id_to_session_id(std::uint32_t process_id, std::uint32_t* session);

// A process as the snapshot saw it.
struct ProcessEntry {
  std::uint32_t process_id;
  std::uint32_t parent_process_id;
  std::uint32_t threads;
  std::uint32_t session_id;
  char exe_file[260];  // the program's file name
};

// The processes of the machine at this moment (the caller, those whose
// environment named this machine when they started and that the caller may
// see) and the logon processes. Closed by close_handle.
Handle create_process_snapshot();
// The first entry and the next ones; false with kErrorNoMoreFiles after the last.
bool process_first(Handle snapshot, ProcessEntry* entry);
bool process_next(Handle snapshot, ProcessEntry* entry);

}  // namespace plat
