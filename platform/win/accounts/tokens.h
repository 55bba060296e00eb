// Access tokens: who a process runs as (its user, its groups, whether it is
// an administrator), in which session, with which privileges
// (privileges.h). A process's own token is the one it was started with
// (create_process_as_user), else its account's. Token handles are closed by
// close_handle.
//
// Tokens of session users (sessions.h) hold every privilege the machine knows
// when the user is an administrator, else all but the debug and driver-load
// privileges; the system account's token holds them all.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win/objects/objects.h"
#include "platform/win/processes/process.h"
#include "platform/win/accounts/security_ids.h"
#include "platform/win/accounts/token_record.h"

namespace plat {

inline constexpr std::uint32_t kTokenAssignPrimary = 0x0001;
inline constexpr std::uint32_t kTokenDuplicate = 0x0002;
inline constexpr std::uint32_t kTokenImpersonate = 0x0004;
inline constexpr std::uint32_t kTokenQuery = 0x0008;
inline constexpr std::uint32_t kTokenQuerySource = 0x0010;
inline constexpr std::uint32_t kTokenAdjustPrivileges = 0x0020;
inline constexpr std::uint32_t kTokenAdjustGroups = 0x0040;
inline constexpr std::uint32_t kTokenAdjustDefault = 0x0080;
inline constexpr std::uint32_t kTokenAdjustSessionId = 0x0100;
inline constexpr std::uint32_t kTokenAllAccess = 0x000F01FF;

// Names the calling process where a process handle is asked for.
inline constexpr Handle kCurrentProcessPseudoHandle = ~Handle{0};

// The token of a process: the calling one (kCurrentProcessPseudoHandle), or
// one opened by its handle (process.h; a session's logon process holds the
// session's system token). Another user's process's token opens for an
// administrator only. False with kErrorInvalidHandle, kErrorAccessDenied.
bool open_process_token(Handle process, std::uint32_t access, Handle* token);

// The token of the client of a server's pipe instance (pipes.h), as it
// connected: its process's token while that process runs as the account
// that connected, else that account's own. For an administrator only; false
// with kErrorAccessDenied, kErrorPipeNotConnected, kErrorBadPipe.
bool open_pipe_client_token(Handle pipe, std::uint32_t access, Handle* token);

// A new token with the same contents (a handle with kTokenDuplicate).
bool duplicate_token(Handle token, std::uint32_t access, TokenKind kind, Handle* duplicate);

// What a token says (a handle with kTokenQuery).
bool token_user(Handle token, Sid* user);
bool token_groups(Handle token, std::vector<Sid>* groups);
bool token_session_id(Handle token, std::uint32_t* session);
// Whether the calling process runs as an administrator: its token holds the
// Administrators group.
bool process_is_administrator();

// The environment of the token's user, as a block of 16-bit units
// ("name=value", each ended by a zero, the block by one more): with
// `inherit`, the calling process's environment under the user's own
// variables (its name, domain and profile, and the session's settings).
// Freed by destroy_environment_block.
bool create_environment_block(void** block, Handle token, bool inherit);
bool destroy_environment_block(void* block);

// Starts a program as the token's user: a primary token with
// kTokenAssignPrimary and kTokenQuery (kErrorBadTokenType, kErrorAccessDenied),
// on the desktop named, which is null, empty or "winsta0\default"
// (kErrorInvalidParameter). A caller that may change its identity (root)
// starts it as the token's account for real; any other caller starts it as
// itself. The machine's owner or root (machine.h) gives the program this
// token (open_process_token), and its session the token's; another account
// starts programs with a token of its own account only (else
// kErrorPrivilegeNotHeld), and they hold their account's token. Otherwise as
// create_process.
inline constexpr const char* kInteractiveDesktop = "winsta0\\default";
bool create_process_as_user(Handle token, const ProcessStart& start, const char* desktop, ProcessInformation* out);

}  // namespace plat
