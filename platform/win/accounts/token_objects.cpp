/*
 * Makes token records for processes and for the caller, and keeps the handle table through which
 * callers reach token objects. A process started with a record file gets that record. Otherwise
 * its effective account gives a record holding every privilege the machine knows, or the system
 * record when root counts as administrator. own() caches the caller's token and rebuilds it when
 * the machine directory or settings file changes, carrying enabled privileges over. A handle pairs
 * a shared token object with the access granted, and find checks that access before returning the
 * object.
 */
#include "platform/win/accounts/token_objects.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win/objects/access.h"
#include "platform/win/machine/errors.h"
#include "platform/win/objects/handle_table.h"
#include "platform/win/machine/machine.h"
#include "platform/win/accounts/privileges.h"
#include "platform/win/processes/process.h"
#include "platform/win/accounts/token_files.h"
#include "platform/win/accounts/tokens.h"

namespace plat::token_objects {
namespace {

// Bounds the walk up the parent chain, so a cycle or a very deep tree still ends.
constexpr int kMaxAncestors = 32;
constexpr const char* kSystemProfile = "C:\\Windows\\system32\\config\\systemprofile";

struct TokenHandle {
  TokenRef token;
  std::uint32_t access;
};

HandleTable<TokenHandle>& handles() {
  static HandleTable<TokenHandle> table(HandleClass::kToken);
  return table;
}

bool close_token(Handle handle) { return handles().take(handle).has_value(); }

[[maybe_unused]] const bool g_closer_installed = (set_handle_closer(HandleClass::kToken, close_token), true);

// Cuts text to size - 1 characters and always terminates, so fixed-size record fields stay valid
// strings.
void copy_text(char* out, std::size_t size, const std::string& text) {
  std::snprintf(out, size, "%s", text.c_str());
}

TokenRecord blank_record(std::uint32_t session) {
  TokenRecord record{};
  std::memcpy(record.magic, kTokenRecordMagic, sizeof record.magic);
  record.session_id = session;
  // Every record made here is a primary token. The session is set now, and the callers fill in the
  // rest.
  record.kind = TokenKind::kPrimary;
  return record;
}

// The token of a process started without one: its account's, holding every
// privilege the machine knows, as the system's programs expect of theirs.
TokenRecord account_record(uid_t uid, gid_t gid, std::uint32_t session) {
  // Root becomes the system account only when the account settings say so; otherwise it is handled
  // like any other uid.
  if (uid == 0 && accounts::root_is_administrator()) return system_record(session);
  const std::optional<accounts::Account> account = accounts::by_uid(uid);
  // An account with no entry is named by its number, so uid 1001 gives user name "1001" with
  // profile "/". It then gets every privilege, including the two that user_record withholds from
  // non-administrators.
  TokenRecord record = user_record(account.value_or(accounts::Account{uid, gid, std::to_string(uid), "/"}), session);
  record.privileges_held = all_privileges();
  return record;
}

// The effective user and group of a running process, from its status file.
bool effective_ids(std::int32_t pid, uid_t* uid, gid_t* gid) {
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "re");
  if (file == nullptr) return false;
  char line[256];
  int found = 0;
  while (found < 2 && std::fgets(line, sizeof line, file) != nullptr) {
    unsigned long real = 0, effective = 0;
    // The status lines read "Uid: real effective saved fs", and only the second number is kept.
    // Success needs both the Uid and the Gid line.
    if (std::sscanf(line, "Uid: %lu %lu", &real, &effective) == 2) *uid = static_cast<uid_t>(effective), ++found;
    if (std::sscanf(line, "Gid: %lu %lu", &real, &effective) == 2) *gid = static_cast<gid_t>(effective), ++found;
  }
  std::fclose(file);
  return found == 2;
}

}  // namespace

std::uint32_t session_of_process(std::int32_t pid) {
  // Walks from pid through its parents, for at most kMaxAncestors steps and never at pid 1. It
  // returns the session of the first process with a record file; a chain with none gives session
  // 0.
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
  // privileges_enabled stays zero from the blank record, so each held privilege has to be enabled
  // through adjust.
  copy_text(record.user_name, sizeof record.user_name, account.name);
  copy_text(record.profile, sizeof record.profile, account.home);
  return record;
}

TokenRecord system_record(std::uint32_t session) {
  TokenRecord record = blank_record(session);
  // User and group ids stay 0 from the blank record.
  record.flags = kTokenAdministrator | kTokenSystem;
  record.privileges_held = all_privileges();
  copy_text(record.user_name, sizeof record.user_name, "SYSTEM");
  copy_text(record.profile, sizeof record.profile, kSystemProfile);
  return record;
}

TokenRef own() {
  // A token the process was started with is its token for good. One made
  // from its account follows the machine and the machine's account settings
  // (a test switches machines and sets who administers them); the
  // privileges enabled stay.
  struct Cache {
    std::mutex guard;
    bool started_with_token = false;
    std::string stamp;
    TokenRef token;
  };
  static Cache cache;
  std::lock_guard lock(cache.guard);
  // A started-with record is returned for good, without checking the stamp again.
  if (cache.started_with_token) return cache.token;
  struct stat settings {};
  const bool has_settings = ::stat(accounts::settings_file().c_str(), &settings) == 0;
  // Joins the machine directory with the settings file's modification time and size, or "-" when
  // there is none, for example "/m|12.345.678". Any change makes the token get rebuilt.
  const std::string stamp = machine_dir() + "|" +
                            (has_settings ? std::to_string(settings.st_mtim.tv_sec) + "." +
                                                std::to_string(settings.st_mtim.tv_nsec) + "." +
                                                std::to_string(settings.st_size)
                                          : std::string("-"));
  if (cache.token && cache.stamp == stamp) return cache.token;
  // The record file is checked only when no token is cached or the stamp changed.
  if (const std::optional<TokenRecord> started_with = token_files::read(current_process())) {
    cache.started_with_token = true;
    cache.token = make(*started_with);
    return cache.token;
  }
  TokenRecord record = account_record(::geteuid(), ::getegid(), session_of_process(::getppid()));
  if (cache.token) {
    std::lock_guard previous(cache.token->guard);
    // Enabled privileges carry over, but only those the new record holds. An account that stops
    // being an administrator therefore loses an enabled debug privilege.
    record.privileges_enabled = cache.token->record.privileges_enabled & record.privileges_held;
  }
  cache.stamp = stamp;
  cache.token = make(record);
  return cache.token;
}

std::optional<TokenRecord> record_of_process(const ProcessIdentity& process) {
  if (std::optional<TokenRecord> started_with = token_files::read(process)) return started_with;
  uid_t uid = 0;
  gid_t gid = 0;
  if (!effective_ids(process.pid, &uid, &gid)) return std::nullopt;
  // The session comes from the parent, because a process without its own record lives in its
  // starter's session.
  const std::uint32_t session = session_of_process(parent_process_id(process.pid));
  // Aliveness is checked against the full identity, so a pid reused by a process with another
  // start time yields no record.
  return is_process_alive(process) ? std::optional(account_record(uid, gid, session)) : std::nullopt;
}

TokenRecord record_of_connected(const ProcessIdentity& process, uid_t uid, gid_t gid) {
  uid_t now_uid = 0;
  gid_t now_gid = 0;
  // The process's own record is used only while it still runs with the uid the connection
  // reported. Otherwise the reported ids give an account record in session 0.
  if (effective_ids(process.pid, &now_uid, &now_gid) && now_uid == uid)
    if (std::optional<TokenRecord> record = record_of_process(process)) return *record;
  return account_record(uid, gid, 0);
}

TokenRef make(const TokenRecord& record) {
  auto token = std::make_shared<TokenObject>();
  token->record = record;
  return token;
}

Handle add_handle(TokenRef token, std::uint32_t access) {
  // kMaximumAllowed or kGenericAll anywhere in the mask grants kTokenAllAccess. Any other mask is
  // stored as asked.
  const std::uint32_t granted = (access & (kMaximumAllowed | kGenericAll)) != 0 ? kTokenAllAccess : access;
  return handles().add(TokenHandle{std::move(token), granted});
}

TokenRef find(Handle handle, std::uint32_t access) {
  const std::optional<TokenHandle> found = handles().find(handle);
  if (!found) return nullptr;
  // Every requested bit must have been granted; asking for more than the handle holds gives null
  // with kErrorAccessDenied.
  if ((found->access & access) != access) {
    set_last_error(kErrorAccessDenied);
    return nullptr;
  }
  return found->token;
}

// Bits the token does not hold are left alone, and the held ones are set or cleared. If any
// requested bit is not held, the rest still change, and the result is false with
// kErrorNotAllAssigned.
bool adjust(TokenObject& token, std::uint32_t bits, bool enable) {
  std::lock_guard lock(token.guard);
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
