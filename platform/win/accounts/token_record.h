// What a token says, as one record: the same in a token object of a process
// and in the file that gives a started process its token
// ("<machine>/tokens/<pid>-<start time>.token", token_files.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

inline constexpr char kTokenRecordMagic[8] = {'Q', 'E', 'L', 'T', 'O', 'K', '0', '1'};

enum class TokenKind : std::uint32_t { kPrimary = 1, kImpersonation = 2 };

// TokenRecord::flags
inline constexpr std::uint32_t kTokenAdministrator = 0x1;  // in the Administrators group
inline constexpr std::uint32_t kTokenSystem = 0x2;         // the machine's system account

struct TokenRecord {
  char magic[8];
  std::uint32_t session_id;
  TokenKind kind;
  std::uint32_t user_id;   // the Unix account the token stands for
  std::uint32_t group_id;  // its primary group
  std::uint32_t flags;
  std::uint32_t privileges_held;     // bit i: the i-th privilege privileges.h knows
  std::uint32_t privileges_enabled;  // a subset of the held ones
  std::uint32_t reserved;
  char user_name[64];  // the account's name ("SYSTEM" for the system account)
  char profile[256];   // its profile folder, Windows-style or native
};
static_assert(sizeof(TokenRecord) == 360);
static_assert(offsetof(TokenRecord, session_id) == 8);
static_assert(offsetof(TokenRecord, flags) == 24);
static_assert(offsetof(TokenRecord, privileges_enabled) == 32);
static_assert(offsetof(TokenRecord, user_name) == 40);
static_assert(offsetof(TokenRecord, profile) == 104);

}  // namespace plat
