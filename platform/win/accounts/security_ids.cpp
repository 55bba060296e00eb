/*
 * Builds SIDs from an authority and up to kMaxSubAuthorities parts, compares them, prints them,
 * and maps a SID back to an account name and domain. lookup_account_sid first checks a fixed table
 * of well-known accounts, which is built once on first use. Failing that, it treats authority-22
 * SIDs whose first part is 1 or 2 as a Unix user or group. It then asks the system's user or group
 * database for the name of the number in the second part.
 */
#include "platform/win/accounts/security_ids.h"

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <vector>

#include "platform/win/machine/errors.h"

namespace plat {
namespace {

struct WellKnown {
  Sid sid;
  const char* name;
  const char* domain;
};

// Built on the first call and shared by every later lookup. Entries are matched in this order, and
// the first equal SID wins.
const std::vector<WellKnown>& well_known() {
  static const std::vector<WellKnown> accounts = {
      {make_sid(kSecurityWorldAuthority, {0}), "Everyone", ""},
      {system_sid(), "SYSTEM", "NT AUTHORITY"},
      {make_sid(kSecurityNtAuthority, {kSecurityAuthenticatedUserRid}), "Authenticated Users", "NT AUTHORITY"},
      {administrators_sid(), "Administrators", "BUILTIN"},
      {make_sid(kSecurityNtAuthority, {kSecurityBuiltinDomainRid, kDomainAliasRidUsers}), "Users", "BUILTIN"},
  };
  return accounts;
}

// The name of a Unix user or group; empty when the machine has none of that number.
std::string unix_name(bool user, std::uint32_t id) {
  // One fixed buffer serves the reentrant lookups. If an entry's strings do not fit, the call
  // returns non-zero, which is handled like an unknown id and yields an empty name.
  std::vector<char> buffer(16384);
  if (user) {
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
      return found->pw_name;
  } else {
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
      return found->gr_name;
  }
  return {};
}

}  // namespace

Sid make_sid(std::uint64_t authority, std::initializer_list<std::uint32_t> sub_authorities) {
  Sid sid;
  sid.authority = authority;
  for (std::uint32_t part : sub_authorities) {
    // Parts past kMaxSubAuthorities are dropped without an error; ten parts give count 8, keeping
    // the first eight.
    if (sid.count == kMaxSubAuthorities) break;
    sid.sub_authorities[sid.count++] = part;
  }
  return sid;
}

bool equal_sid(const Sid& a, const Sid& b) {
  // Only the first `count` parts are compared, so values left past count in either array never
  // affect the result.
  return a.authority == b.authority && a.count == b.count &&
         std::equal(a.sub_authorities.begin(), a.sub_authorities.begin() + a.count, b.sub_authorities.begin());
}

std::string sid_text(const Sid& sid) {
  std::string text = "S-1-" + std::to_string(sid.authority);
  // The second bound keeps a Sid whose count is too large from reading past the array. For
  // example, authority 5 with parts 32 and 544 gives "S-1-5-32-544".
  for (std::uint32_t i = 0; i < sid.count && i < kMaxSubAuthorities; ++i)
    text += "-" + std::to_string(sid.sub_authorities[i]);
  return text;
}

Sid administrators_sid() { return make_sid(kSecurityNtAuthority, {kSecurityBuiltinDomainRid, kDomainAliasRidAdmins}); }
Sid system_sid() { return make_sid(kSecurityNtAuthority, {kSecurityLocalSystemRid}); }
// The first part separates users (1) from groups (2), and lookup_account_sid relies on exactly
// these values; uid 1000 gives S-1-22-1-1000.
Sid unix_user_sid(std::uint32_t uid) { return make_sid(kSecurityUnixAuthority, {1, uid}); }
Sid unix_group_sid(std::uint32_t gid) { return make_sid(kSecurityUnixAuthority, {2, gid}); }

bool lookup_account_sid(const Sid& sid, std::string* name, std::string* domain) {
  if (name == nullptr || domain == nullptr) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  for (const WellKnown& account : well_known()) {
    if (!equal_sid(account.sid, sid)) continue;
    *name = account.name;
    *domain = account.domain;
    return true;
  }
  // Only two-part SIDs under the Unix authority with kind 1 or 2 are tried. A number with no name
  // on the machine falls through to kErrorNoneMapped after name and domain have already been
  // written.
  if (sid.authority == kSecurityUnixAuthority && sid.count == 2 && (sid.sub_authorities[0] == 1 || sid.sub_authorities[0] == 2)) {
    const bool user = sid.sub_authorities[0] == 1;
    *name = unix_name(user, sid.sub_authorities[1]);
    *domain = user ? "Unix User" : "Unix Group";
    if (!name->empty()) return true;
  }
  set_last_error(kErrorNoneMapped);
  return false;
}

}  // namespace plat
