// Privileges of tokens (tokens.h), and of the calling process's own token,
// and the process's working-set limits. A process's own token holds every
// privilege the machine knows unless it was started with a token that holds
// fewer (tokens.h says which); each is enabled and disabled per process. A
// name the machine does not know fails with kErrorNoSuchPrivilege.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/win/objects/objects.h"

namespace plat {

inline constexpr const char* kSeLockMemoryPrivilege = "SeLockMemoryPrivilege";
inline constexpr const char* kSeIncreaseQuotaPrivilege = "SeIncreaseQuotaPrivilege";
inline constexpr const char* kSeDebugPrivilege = "SeDebugPrivilege";
inline constexpr const char* kSeShutdownPrivilege = "SeShutdownPrivilege";
inline constexpr const char* kSeLoadDriverPrivilege = "SeLoadDriverPrivilege";

// Enables or disables a privilege of the calling process (names compare
// case-insensitively); false with kErrorNotAllAssigned when its token lacks it.
bool adjust_process_privilege(const char* name, bool enable);
bool is_process_privilege_enabled(const char* name);

// A privilege's number on the machine (a locally unique identifier).
struct Luid {
  std::uint32_t low_part;
  std::int32_t high_part;
};
static_assert(sizeof(Luid) == 8);

inline constexpr std::uint32_t kSePrivilegeEnabled = 0x00000002;

struct LuidAndAttributes {
  Luid luid;
  std::uint32_t attributes;  // kSePrivilegeEnabled, or 0 to disable
};
static_assert(sizeof(LuidAndAttributes) == 12);

// The number of a privilege by its name; `system_name` null or empty (this
// machine). False with kErrorNoSuchPrivilege, kErrorInvalidParameter.
bool lookup_privilege_value(const char* system_name, const char* name, Luid* luid);

// Enables or disables privileges of a token (a handle with
// kTokenAdjustPrivileges, tokens.h); `disable_all` disables every one and
// ignores the list. True when the token took the change: the last error is
// then kErrorSuccess, or kErrorNotAllAssigned when it lacks some of the
// privileges (the others are changed all the same).
bool adjust_token_privileges(Handle token, bool disable_all, std::span<const LuidAndAttributes> privileges);

// For the token module: the bit of a privilege in a token's privilege sets
// (-1 for a name the machine does not know), and every privilege's bit.
int privilege_bit(const char* name);
std::uint32_t all_privileges();

// Working-set limits: both non-zero, the minimum not above the maximum, the
// maximum within the machine's memory; changing them needs the quota privilege
// (kErrorPrivilegeNotHeld without it).
bool set_process_working_set_size(std::size_t minimum, std::size_t maximum);
bool get_process_working_set_size(std::size_t* minimum, std::size_t* maximum);

}  // namespace plat
