/*
 * Reads the machine's accounts.ini through the profile-string functions and joins it with the
 * computer's Unix user and group database. Accounts are looked up with the reentrant getpw*_r
 * calls. is_administrator combines root's setting with the configured group and the account's
 * group list. Sessions come from the console key and from sections named "Session <id>", capped in
 * count and in id. session() then resolves one session's user and its environment section.
 */
#include "platform/win/accounts/accounts.h"

#include <strings.h>

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win/machine/machine.h"
#include "platform/win/registry/profile.h"

namespace plat::accounts {
namespace {

// The console session used when a machine exists but [Console] Session is not set.
constexpr std::uint32_t kDefaultConsoleSession = 1;
constexpr std::size_t kMaxSessions = 64;
constexpr std::size_t kMaxEnvironment = 64;

std::string setting(const char* section, const char* key) {
  std::array<char, 512> value{};
  get_private_profile_string(section, key, "", value.data(), value.size(), settings_file().c_str());
  return value.data();
}

// The entries a list form answers ("a\0b\0\0").
std::vector<std::string> list_of(const char* section) {
  std::vector<char> names(16384);
  get_private_profile_string(section, nullptr, "", names.data(), static_cast<std::uint32_t>(names.size()),
                             settings_file().c_str());
  std::vector<std::string> entries;
  // Steps past each entry and its terminating NUL; the first empty entry ends the walk.
  for (const char* entry = names.data(); *entry != '\0'; entry += std::strlen(entry) + 1) entries.emplace_back(entry);
  return entries;
}

std::optional<Account> from_entry(const passwd* entry) {
  if (entry == nullptr) return std::nullopt;
  // A null home directory becomes "/".
  return Account{entry->pw_uid, entry->pw_gid, entry->pw_name, entry->pw_dir != nullptr ? entry->pw_dir : "/"};
}

std::string session_section(std::uint32_t id) { return "Session " + std::to_string(id); }

}  // namespace

std::string settings_file() { return machine_path("accounts.ini"); }

std::optional<Account> by_name(const std::string& name) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // An empty name is refused before any lookup. An unknown name makes getpwnam_r succeed with
  // `found` left null, which from_entry turns into nothing.
  if (name.empty() || ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0) return std::nullopt;
  return from_entry(found);
}

std::optional<Account> by_uid(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0) return std::nullopt;
  return from_entry(found);
}

std::optional<Account> machine_owner() {
  const long owner = machine_owner_id();
  // A negative owner id means no owner is known.
  return owner >= 0 ? by_uid(static_cast<uid_t>(owner)) : std::nullopt;
}

std::optional<gid_t> administrators_group() {
  const std::string name = setting("Administrators", "Group");
  if (name.empty()) return std::nullopt;
  char* end = nullptr;
  const unsigned long number = std::strtoul(name.c_str(), &end, 10);
  // Only a value made wholly of digits counts as a number: "100" gives gid 100, while "100x" or
  // "staff" is looked up as a group name.
  if (end != name.c_str() && *end == '\0') return static_cast<gid_t>(number);
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  return found->gr_gid;
}

// Any value other than "no" (in any letter case), including none at all, keeps root an
// administrator.
bool root_is_administrator() { return strcasecmp(setting("Administrators", "Root").c_str(), "no") != 0; }

bool is_administrator(const Account& account) {
  if (account.uid == 0) return root_is_administrator();
  const std::optional<gid_t> administrators = administrators_group();
  if (!administrators) return false;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // getgrouplist answers -1 when the 64 slots are too few and stores the count it needs, so the
  // second call retries with a buffer of that size.
  if (::getgrouplist(account.name.c_str(), account.gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(account.name.c_str(), account.gid, groups.data(), &count) < 0) return false;
  }
  // Shrinks the list to the count actually filled. The primary gid is passed in too, so a
  // primary-group match also counts.
  groups.resize(static_cast<std::size_t>(count));
  return std::find(groups.begin(), groups.end(), *administrators) != groups.end();
}

std::uint32_t console_session() {
  // With no machine directory there is no console at all.
  if (machine_dir().empty()) return kNoConsoleSession;
  const std::string value = setting("Console", "Session");
  if (value.empty()) return kDefaultConsoleSession;
  char* end = nullptr;
  const unsigned long id = std::strtoul(value.c_str(), &end, 10);
  // "none", "0", trailing text, or an id above kMaxSessionId all give kNoConsoleSession: "none"
  // fails because strtoul reads no digit.
  return end != value.c_str() && *end == '\0' && id != 0 && id <= kMaxSessionId ? static_cast<std::uint32_t>(id)
                                                                                : kNoConsoleSession;
}

std::vector<std::uint32_t> interactive_sessions() {
  std::vector<std::uint32_t> ids;
  if (const std::uint32_t console = console_session(); console != kNoConsoleSession) ids.push_back(console);
  for (const std::string& section : list_of(nullptr)) {
    unsigned long id = 0;
    char rest = 0;
    // sscanf returns 1 only when nothing follows the number. "Session 3" is taken, while "Session
    // 3 Environment" gives 2, because %c reads the space, and is skipped.
    if (std::sscanf(section.c_str(), "Session %lu%c", &id, &rest) != 1 || id == 0 || id > kMaxSessionId) continue;
    // Ids already held, such as the console's, are dropped. Once 64 ids are held, later sections
    // are ignored before sorting, so which ones are kept follows the file's section order.
    if (std::find(ids.begin(), ids.end(), id) == ids.end() && ids.size() < kMaxSessions)
      ids.push_back(static_cast<std::uint32_t>(id));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::optional<Session> session(std::uint32_t id) {
  const std::vector<std::uint32_t> known = interactive_sessions();
  // Only ids that interactive_sessions lists resolve, so the console session exists even without a
  // section of its own.
  if (std::find(known.begin(), known.end(), id) == known.end()) return std::nullopt;
  const std::string section = session_section(id);
  const std::string user = setting(section.c_str(), "User");
  // An unset User falls back to the owner of the machine directory; an unknown name yields no
  // session.
  const std::optional<Account> account = user.empty() ? machine_owner() : by_name(user);
  if (!account) return std::nullopt;
  Session found{id, *account, {}};
  const std::string environment = section + " Environment";
  for (const std::string& name : list_of(environment.c_str())) {
    // At most 64 variables are copied, in the order the section lists them.
    if (found.environment.size() == kMaxEnvironment) break;
    found.environment.push_back(name + "=" + setting(environment.c_str(), name.c_str()));
  }
  return found;
}

// Empty when the session's section does not set the key, or when the section is missing.
std::string logon_token_lacks(std::uint32_t id) { return setting(session_section(id).c_str(), "LogonTokenLacks"); }

}  // namespace plat::accounts
