// Token objects of a process and the handles that name them. Each module
// keeps its own copy of the platform and so its own view of the process's
// token; the system's code adjusts a privilege in the module that then uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/win/accounts/accounts.h"
#include "platform/win/objects/objects.h"
#include "platform/win/processes/process.h"
#include "platform/win/accounts/token_record.h"

namespace plat::token_objects {

struct TokenObject {
  std::mutex guard;  // the record's privileges change
  TokenRecord record;
};
using TokenRef = std::shared_ptr<TokenObject>;

// The calling process's token: the one it was started with, else its account's.
TokenRef own();
// A new token object of its own.
TokenRef make(const TokenRecord& record);

// The token of another running process: the one it was started with, else
// its account's; nothing when it has ended.
std::optional<TokenRecord> record_of_process(const ProcessIdentity& process);

// The token of a process that connected as the account `uid`, `gid`: the
// process's own while it runs as that account, else the account's.
TokenRecord record_of_connected(const ProcessIdentity& process, uid_t uid, gid_t gid);

// The token of a session's user, and the session's system token.
TokenRecord user_record(const accounts::Account& account, std::uint32_t session);
TokenRecord system_record(std::uint32_t session);

// A process's session: its token's, when it was started with one, else that
// of the nearest of its starters that was, else session 0 with the services.
std::uint32_t session_of_process(std::int32_t pid);

// Token handles: the token and the access the handle grants.
Handle add_handle(TokenRef token, std::uint32_t access);
// The token behind a handle that grants all of `access`; null with
// kErrorInvalidHandle or kErrorAccessDenied.
TokenRef find(Handle handle, std::uint32_t access);

// Enables or disables privileges by their bits; false with kErrorNotAllAssigned
// when the token lacks some of them (the rest are changed all the same).
bool adjust(TokenObject& token, std::uint32_t bits, bool enable);

}  // namespace plat::token_objects
