/*
 * Builds and tracks this process's token objects: records for a user or for SYSTEM, the token the
 * process itself runs with, and handles that pair a token with the access granted through them.
 * The process token comes from a token file for this process, or else from the effective account,
 * with its session taken from the nearest ancestor that has a token file. Handles live in one
 * table of the kToken class, whose closer is registered during static initialisation, and find
 * checks the requested access before it gives a token back.
 */
#include "platform/win/token_objects.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win/access.h"
#include "platform/win/errors.h"
#include "platform/win/handle_table.h"
#include "platform/win/privileges.h"
#include "platform/win/process.h"
#include "platform/win/token_files.h"
#include "platform/win/tokens.h"

namespace plat::token_objects {
namespace {

// Bounds the walk up the parent chain in session_of_process to 32 steps.
constexpr int kMaxAncestors = 32;
constexpr const char* kSystemProfile = "C:\\Windows\\system32\\config\\systemprofile";

// One table entry: the token it refers to and the access mask granted through this handle.
struct TokenHandle {
  TokenRef token;
  std::uint32_t access;
};

HandleTable<TokenHandle>& handles() {
  // Built on first call, so registering the closer during static initialisation can use it
  // whatever the order of initialisation.
  static HandleTable<TokenHandle> table(HandleClass::kToken);
  return table;
}

// Removing the entry drops the handle's share of the token; false when the handle was not in the
// table.
bool close_token(Handle handle) { return handles().take(handle).has_value(); }

// Registers close_token for token handles during static initialisation; the comma expression only
// gives the call a variable to run in.
[[maybe_unused]] const bool g_closer_installed = (set_handle_closer(HandleClass::kToken, close_token), true);

// snprintf cuts text longer than size - 1 bytes and ends the copy with a terminator.
void copy_text(char* out, std::size_t size, const std::string& text) {
  std::snprintf(out, size, "%s", text.c_str());
}

TokenRecord blank_record(std::uint32_t session) {
  TokenRecord record{};
  std::memcpy(record.magic, kTokenRecordMagic, sizeof record.magic);
  record.session_id = session;
  record.kind = TokenKind::kPrimary;
  return record;
}

// The token of a process started without one: its account's, holding every
// privilege the machine knows, as the system's programs expect of theirs.
TokenRecord account_record() {
  const uid_t uid = ::geteuid();
  // The session comes from the parent and its ancestors, not from this process.
  const std::uint32_t session = session_of_process(::getppid());
  if (uid == 0) return system_record(session);
  const std::optional<accounts::Account> account = accounts::by_uid(uid);
  // An account the system does not know still gets a record, with its uid as the name and "/" as
  // the profile.
  TokenRecord record = user_record(account.value_or(accounts::Account{uid, ::getegid(), std::to_string(uid), "/"}), session);
  // Replaces user_record's trimmed set, so here even a user who is no administrator holds the
  // debug and driver-loading privileges.
  record.privileges_held = all_privileges();
  return record;
}

}  // namespace

std::uint32_t session_of_process(std::int32_t pid) {
  // Walks from pid up through its parents and stops at pid 1 or below, or after kMaxAncestors
  // steps. The first process with a token file gives the session: pid 812 with no file, whose
  // parent 640 has one for session 2, yields 2. If no ancestor has a file the result is 0.
  for (int step = 0; step < kMaxAncestors && pid > 1; ++step, pid = parent_process_id(pid)) {
    if (std::optional<TokenRecord> record = token_files::read(ProcessIdentity{pid, 0, process_start_time(pid)}))
      return record->session_id;
  }
  return 0;
}

TokenRecord user_record(const accounts::Account& account, std::uint32_t session) {
  TokenRecord record = blank_record(session);
  record.user_id = account.uid;
  record.group_id = account.gid;
  const bool administrator = accounts::is_administrator(account);
  record.flags = administrator ? kTokenAdministrator : 0;
  // A user who is no administrator may neither debug others' processes nor load drivers.
  record.privileges_held =
      administrator ? all_privileges()
                    : all_privileges() & ~(1u << privilege_bit(kSeDebugPrivilege)) & ~(1u << privilege_bit(kSeLoadDriverPrivilege));
  copy_text(record.user_name, sizeof record.user_name, account.name);
  copy_text(record.profile, sizeof record.profile, account.home);
  return record;
}

TokenRecord system_record(std::uint32_t session) {
  TokenRecord record = blank_record(session);
  record.flags = kTokenAdministrator | kTokenSystem;
  record.privileges_held = all_privileges();
  copy_text(record.user_name, sizeof record.user_name, "SYSTEM");
  copy_text(record.profile, sizeof record.profile, kSystemProfile);
  return record;
}

TokenRef own() {
  // Computed once, on the first call, and shared for the life of the process.
  static const TokenRef token = [] {
    const std::optional<TokenRecord> started_with = token_files::read(current_process());
    return make(started_with.value_or(account_record()));
  }();
  return token;
}

TokenRef make(const TokenRecord& record) {
  auto token = std::make_shared<TokenObject>();
  token->record = record;
  return token;
}

Handle add_handle(TokenRef token, std::uint32_t access) {
  // MaximumAllowed or GenericAll grants every token right; any other mask is stored as given.
  const std::uint32_t granted = (access & (kMaximumAllowed | kGenericAll)) != 0 ? kTokenAllAccess : access;
  return handles().add(TokenHandle{std::move(token), granted});
}

TokenRef find(Handle handle, std::uint32_t access) {
  const std::optional<TokenHandle> found = handles().find(handle);
  if (!found) return nullptr;
  // Every requested bit must be granted, so a request of 0 always passes.
  if ((found->access & access) != access) {
    set_last_error(kErrorAccessDenied);
    return nullptr;
  }
  return found->token;
}

bool adjust(TokenObject& token, std::uint32_t bits, bool enable) {
  std::lock_guard lock(token.guard);
  // Only privileges the token holds change. For bits 0b110 with only 0b010 held, 0b010 is changed
  // and the call still returns false with kErrorNotAllAssigned. Bits of 0 return true.
  const std::uint32_t held = bits & token.record.privileges_held;
  if (enable)
    token.record.privileges_enabled |= held;
  else
    token.record.privileges_enabled &= ~held;
  if (held == bits) return true;
  set_last_error(kErrorNotAllAssigned);
  return false;
}

}  // namespace plat::token_objects
