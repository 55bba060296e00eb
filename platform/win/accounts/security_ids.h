// Security identifiers (SIDs) of accounts and groups, and their names. The
// machine's own accounts are its Unix users and groups, named
// S-1-22-1-<uid> and S-1-22-2-<gid>; the well-known ones keep their numbers
// (S-1-5-18 the system account, S-1-5-32-544 the administrators).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace plat {

inline constexpr std::uint64_t kSecurityWorldAuthority = 1;
inline constexpr std::uint64_t kSecurityNtAuthority = 5;
inline constexpr std::uint64_t kSecurityUnixAuthority = 22;
inline constexpr std::uint32_t kSecurityBuiltinDomainRid = 32;
inline constexpr std::uint32_t kDomainAliasRidAdmins = 544;
inline constexpr std::uint32_t kDomainAliasRidUsers = 545;
inline constexpr std::uint32_t kSecurityLocalSystemRid = 18;
inline constexpr std::uint32_t kSecurityAuthenticatedUserRid = 11;
inline constexpr std::size_t kMaxSubAuthorities = 8;

struct Sid {
  std::uint64_t authority = 0;
  std::uint32_t count = 0;
  std::array<std::uint32_t, kMaxSubAuthorities> sub_authorities{};
};

// A SID of up to kMaxSubAuthorities parts (more are dropped).
Sid make_sid(std::uint64_t authority, std::initializer_list<std::uint32_t> sub_authorities);
bool equal_sid(const Sid& a, const Sid& b);
// "S-1-<authority>-<sub>-...".
std::string sid_text(const Sid& sid);

Sid administrators_sid();
Sid system_sid();
Sid unix_user_sid(std::uint32_t uid);
Sid unix_group_sid(std::uint32_t gid);

// The account's name and its domain: "Administrators" in "BUILTIN",
// "SYSTEM" in "NT AUTHORITY", a Unix user's or group's name in "Unix User" or
// "Unix Group". False with kErrorNoneMapped for a SID the machine does not know.
bool lookup_account_sid(const Sid& sid, std::string* name, std::string* domain);

}  // namespace plat
