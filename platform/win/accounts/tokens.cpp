/*
 * Implements the token calls of tokens.h on top of the token objects and handles of
 * token_objects.h. Each call that takes a token handle first resolves it with token_objects::find
 * for the access it needs, then works on a copy of the record taken under the object's lock. The
 * opening calls either share the calling process's own token object or build a new one from a
 * record, and hand it out through add_handle. Failures set the thread's last error and answer
 * false. create_process_as_user gives the new process its token from inside process creation,
 * before the program runs.
 */
#include "platform/win/accounts/tokens.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/win/accounts/accounts.h"
#include "platform/win/machine/errors.h"
#include "platform/win/accounts/logon_processes.h"
#include "platform/win/machine/machine.h"
#include "platform/win/pipes/pipes.h"
#include "platform/win/accounts/privileges.h"
#include "platform/win/processes/process_create.h"
#include "platform/win/accounts/token_files.h"
#include "platform/win/accounts/token_objects.h"

// The process's own environment, read by create_environment_block only when `inherit` is set.
extern char** environ;

namespace plat {
namespace {

using token_objects::TokenRef;

// Copies the whole record while holding the object's guard, so a concurrent adjust is never seen
// half-written; callers then read the copy without the lock.
TokenRecord record_of(const TokenRef& token) {
  std::lock_guard lock(token->guard);
  return token->record;
}

// Sets the last error and answers false, so each failure path returns fail(code) in one statement.
bool fail(std::uint32_t error) {
  set_last_error(error);
  return false;
}

// The user's own variables: its name, domain and profile, and for a
// session's user what the session's settings add.
std::map<std::string, std::string> user_variables(const TokenRecord& record) {
  // The system flag picks the domain name and, further down, keeps the session's settings out.
  const bool system = (record.flags & kTokenSystem) != 0;
  std::map<std::string, std::string> variables = {
      {"USERNAME", record.user_name},
      {"USERDOMAIN", system ? "NT AUTHORITY" : "Unix User"},
      {"USERPROFILE", record.profile},
  };
  // HOME, USER and LOGNAME are added only when the Unix account exists; without it only the three
  // entries above remain.
  const std::optional<accounts::Account> account = accounts::by_uid(record.user_id);
  if (account) {
    variables["HOME"] = account->home;
    variables["USER"] = variables["LOGNAME"] = account->name;
  }
  if (!system) {
    // Session settings apply only when the session's user is the token's user, so another
    // account's token in the same session gets none of them. Each entry is split at its first '='
    // and overwrites the defaults above: "LANG=C" gives LANG → "C".
    if (const std::optional<accounts::Session> session = accounts::session(record.session_id);
        session && session->user.uid == record.user_id) {
      for (const std::string& entry : session->environment) {
        const std::size_t equals = entry.find('=');
        variables[entry.substr(0, equals)] = entry.substr(equals + 1);
      }
    }
  }
  // The machine itself is no user's setting: a program of it finds it always.
  if (!machine_dir().empty()) variables["PLAT_MACHINE"] = machine_dir();
  return variables;
}

// UTF-8 text as 16-bit units (a byte that starts no character stands for itself).
void append_utf16(const std::string& text, std::u16string* out) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Sequence length from the lead byte: 0xxxxxxx one, 110xxxxx two, 1110xxxx three, 11110xxx
    // four; a stray continuation byte or 0xF8 and above counts as one.
    const int length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 1;
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For "é" (C3 A9): 0x03 << 6 | 0x29 = 0xE9.
    char32_t code = length == 1 ? byte : byte & (0x3F >> (length - 1));
    bool whole = i + static_cast<std::size_t>(length) <= text.size();
    for (int k = 1; whole && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      whole = (next & 0xC0) == 0x80;
      code = code << 6 | (next & 0x3F);
    }
    // A sequence that runs past the end or holds a byte not of the form 10xxxxxx falls back to its
    // lead byte alone, and decoding resumes at the next byte.
    if (!whole) code = byte;
    i += whole ? static_cast<std::size_t>(length) : 1;
    // Code points beyond 16 bits become a surrogate pair: U+1F600 leaves 0xF600, giving 0xD800 +
    // 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (code >= 0x10000) {
      out->push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(code));
    }
  }
}

}  // namespace

// A handle to the calling process shares the process's own token object, so privileges adjusted
// through one handle show through the other; a logon process or another process gets a new object
// built from a copied record.
bool open_process_token(Handle process, std::uint32_t access, Handle* token) {
  if (token == nullptr) return fail(kErrorInvalidParameter);
  *token = kNullHandle;
  TokenRef object;
  if (process == kCurrentProcessPseudoHandle) {
    object = token_objects::own();
  } else if (const std::optional<std::uint32_t> session = logon_processes::session_of_handle(process)) {
    TokenRecord record = token_objects::system_record(*session);
    // When privilege_bit knows the privilege the session's logon token lacks (a non-negative bit),
    // that bit is cleared from the held set; a negative answer leaves the set unchanged.
    if (const int lacking = privilege_bit(accounts::logon_token_lacks(*session).c_str()); lacking >= 0)
      record.privileges_held &= ~(1u << lacking);
    object = token_objects::make(record);
  } else {
    const ProcessIdentity identity = process_of_handle(process);
    if (identity.pid == 0) return false;
    // Comparing the start time as well as the pid keeps a reused pid of an ended process from
    // counting as the caller.
    if (identity.pid == current_process().pid && identity.start_time == current_process().start_time) {
      object = token_objects::own();
    } else {
      const std::optional<TokenRecord> record = token_objects::record_of_process(identity);
      if (!record) return fail(kErrorInvalidParameter);  // it has ended
      const TokenRecord own = record_of(token_objects::own());
      // The XOR is zero only when both or neither token carries kTokenSystem, so a system token
      // never counts as the same user as a plain token of the same uid. Non-administrators may
      // open only tokens of their own user.
      const bool same_user = own.user_id == record->user_id && ((own.flags ^ record->flags) & kTokenSystem) == 0;
      if ((own.flags & kTokenAdministrator) == 0 && !same_user) return fail(kErrorAccessDenied);
      object = token_objects::make(*record);
    }
  }
  *token = token_objects::add_handle(std::move(object), access);
  return true;
}

bool open_pipe_client_token(Handle pipe, std::uint32_t access, Handle* token) {
  if (token == nullptr) return fail(kErrorInvalidParameter);
  *token = kNullHandle;
  PipeClient client{};
  if (!named_pipe_client(pipe, &client)) return false;
  // The administrator check comes after the pipe lookup, so a bad or unconnected pipe reports its
  // pipe error first.
  if ((record_of(token_objects::own()).flags & kTokenAdministrator) == 0) return fail(kErrorAccessDenied);
  const TokenRecord record = token_objects::record_of_connected(client.process, client.user_id, client.group_id);
  *token = token_objects::add_handle(token_objects::make(record), access);
  return true;
}

// The duplicate is a new object with its own lock and record, so adjusting its privileges leaves
// the original unchanged; only the kind differs. A kind other than the two known ones is rejected
// before the handle is looked up.
bool duplicate_token(Handle token, std::uint32_t access, TokenKind kind, Handle* duplicate) {
  if (duplicate == nullptr || (kind != TokenKind::kPrimary && kind != TokenKind::kImpersonation))
    return fail(kErrorInvalidParameter);
  *duplicate = kNullHandle;
  const TokenRef original = token_objects::find(token, kTokenDuplicate);
  if (!original) return false;
  TokenRecord record = record_of(original);
  record.kind = kind;
  *duplicate = token_objects::add_handle(token_objects::make(record), access);
  return true;
}

bool token_user(Handle token, Sid* user) {
  if (user == nullptr) return fail(kErrorInvalidParameter);
  const TokenRef object = token_objects::find(token, kTokenQuery);
  if (!object) return false;
  const TokenRecord record = record_of(object);
  *user = (record.flags & kTokenSystem) != 0 ? system_sid() : unix_user_sid(record.user_id);
  return true;
}

bool token_groups(Handle token, std::vector<Sid>* groups) {
  if (groups == nullptr) return fail(kErrorInvalidParameter);
  const TokenRef object = token_objects::find(token, kTokenQuery);
  if (!object) return false;
  const TokenRecord record = record_of(object);
  // Every token gets the world and Authenticated Users SIDs; non-system tokens add built-in Users
  // and their Unix primary group; Administrators comes last when flagged. A plain user gets four
  // SIDs, an administrator user five.
  groups->assign({make_sid(kSecurityWorldAuthority, {0}), make_sid(kSecurityNtAuthority, {kSecurityAuthenticatedUserRid})});
  if ((record.flags & kTokenSystem) == 0) {
    groups->push_back(make_sid(kSecurityNtAuthority, {kSecurityBuiltinDomainRid, kDomainAliasRidUsers}));
    groups->push_back(unix_group_sid(record.group_id));
  }
  if ((record.flags & kTokenAdministrator) != 0) groups->push_back(administrators_sid());
  return true;
}

bool token_session_id(Handle token, std::uint32_t* session) {
  if (session == nullptr) return fail(kErrorInvalidParameter);
  const TokenRef object = token_objects::find(token, kTokenQuery);
  if (!object) return false;
  *session = record_of(object).session_id;
  return true;
}

bool process_is_administrator() { return (record_of(token_objects::own()).flags & kTokenAdministrator) != 0; }

bool create_environment_block(void** block, Handle token, bool inherit) {
  if (block == nullptr) return fail(kErrorInvalidParameter);
  *block = nullptr;
  const TokenRef object = token_objects::find(token, kTokenQuery);
  if (!object) return false;
  std::map<std::string, std::string> variables;
  // Without `inherit` the loop starts from null and adds nothing; entries with no '=' or an empty
  // name are skipped.
  for (char** entry = inherit ? environ : nullptr; entry != nullptr && *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals != nullptr && equals != *entry) variables[std::string(*entry, static_cast<std::size_t>(equals - *entry))] = equals + 1;
  }
  // The user's variables overwrite inherited ones of the same name; the map compares names
  // case-sensitively, so "Path" and "PATH" both stay.
  for (auto& [name, value] : user_variables(record_of(object))) variables[name] = value;
  std::u16string units;
  // The map orders names by byte value, so the block comes out sorted.
  for (const auto& [name, value] : variables) {
    append_utf16(name + "=" + value, &units);
    units.push_back(u'\0');
  }
  // An empty set still yields two zero units: one ending an empty first string, one ending the
  // block.
  if (variables.empty()) units.push_back(u'\0');
  units.push_back(u'\0');
  // Allocated with malloc to pair with std::free in destroy_environment_block; the caller owns the
  // block.
  auto* copy = static_cast<char16_t*>(std::malloc(units.size() * sizeof(char16_t)));
  if (copy == nullptr) return fail(kErrorNotEnoughMemory);
  std::memcpy(copy, units.data(), units.size() * sizeof(char16_t));
  *block = copy;
  return true;
}

// std::free of null does nothing, so destroying a null block also succeeds.
bool destroy_environment_block(void* block) {
  std::free(block);
  return true;
}

bool create_process_as_user(Handle token, const ProcessStart& start, const char* desktop, ProcessInformation* out) {
  const TokenRef object = token_objects::find(token, kTokenAssignPrimary | kTokenQuery);
  if (!object) return false;
  const TokenRecord record = record_of(object);
  // Only a primary token may start a process; the kind is checked before the desktop.
  if (record.kind != TokenKind::kPrimary) return fail(kErrorBadTokenType);
  // The desktop name is compared case-insensitively; null and empty are accepted as the default.
  if (desktop != nullptr && *desktop != '\0' && ::strcasecmp(desktop, kInteractiveDesktop) != 0)
    return fail(kErrorInvalidParameter);
  // What decides rights is the machine owner's to write: another account
  // starts a program with its own account's token alone, which the program
  // then holds as it holds any process's of that account.
  const bool records = writes_as_machine_owner();
  // Without writing as the machine owner, the caller may only use a non-system token of its own
  // effective uid.
  if (!records && (record.user_id != ::geteuid() || (record.flags & kTokenSystem) != 0))
    return fail(kErrorPrivilegeNotHeld);
  ProcessStart as_user = start;
  // Only root sets the child's uid and gid to the token's; any other caller starts the program as
  // itself.
  if (::geteuid() == 0) {
    as_user.user_id = record.user_id;
    as_user.group_id = record.group_id;
  }
  // The program's token is there before it runs.
  auto give_token = [&record, records](const ProcessIdentity& process) {
    // Called by create_process_with with the new process's identity. Without `records` it writes
    // nothing and answers true; a failed token file answers false with kErrorAccessDenied.
    if (!records || token_files::write(process, record)) return true;
    set_last_error(kErrorAccessDenied);
    return false;
  };
  return process_create::create_process_with(as_user, give_token, out);
}

}  // namespace plat
