/*
 * Keeps a fixed list of known privileges. A privilege's place in the list is its bit in a token's
 * masks, and its number is the LUID low part that callers see. Names, the process's own token and
 * tokens found by handle are all turned into those bits before token_objects::adjust changes them.
 * The working-set size is only two numbers in one process-wide record behind a mutex, and setting
 * it needs the increase-quota privilege enabled.
 */
#include "platform/win/accounts/privileges.h"

#include <strings.h>
#include <unistd.h>

#include <array>
#include <mutex>

#include "platform/win/machine/errors.h"
#include "platform/win/accounts/token_objects.h"
#include "platform/win/accounts/tokens.h"

namespace plat {
namespace {

struct KnownPrivilege {
  const char* name;
  std::uint32_t luid;
};

// The machine's numbers of the privileges it knows.
constexpr std::array kKnownPrivileges = {
    KnownPrivilege{kSeLockMemoryPrivilege, 4},  KnownPrivilege{kSeIncreaseQuotaPrivilege, 5},
    KnownPrivilege{kSeDebugPrivilege, 20},      KnownPrivilege{kSeShutdownPrivilege, 19},
    KnownPrivilege{kSeLoadDriverPrivilege, 10},
};

struct WorkingSet {
  std::mutex guard;
  // The starting values are 200 and 1380 pages of 4096 bytes.
  std::size_t minimum = 200 * 4096;
  std::size_t maximum = 1380 * 4096;
};

WorkingSet& working_set() {
  static WorkingSet state;
  return state;
}

int bit_of_luid(const Luid& luid) {
  for (std::size_t index = 0; index < kKnownPrivileges.size(); ++index)
    if (luid.high_part == 0 && kKnownPrivileges[index].luid == luid.low_part) return static_cast<int>(index);
  return -1;
}

std::size_t machine_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  // When sysconf cannot tell, the limit becomes the largest size_t, so no maximum is refused for
  // its size.
  return pages > 0 && page_size > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size)
                                    : ~std::size_t{0};
}

}  // namespace

int privilege_bit(const char* name) {
  if (name == nullptr) return -1;
  // Names are compared without regard to letter case.
  for (std::size_t index = 0; index < kKnownPrivileges.size(); ++index)
    if (::strcasecmp(kKnownPrivileges[index].name, name) == 0) return static_cast<int>(index);
  return -1;
}

// One bit per known privilege: five privileges give 0x1F.
std::uint32_t all_privileges() { return (1u << kKnownPrivileges.size()) - 1; }

bool adjust_process_privilege(const char* name, bool enable) {
  const int bit = privilege_bit(name);
  if (bit < 0) {
    set_last_error(kErrorNoSuchPrivilege);
    return false;
  }
  if (!token_objects::adjust(*token_objects::own(), 1u << bit, enable)) return false;
  set_last_error(kErrorSuccess);
  return true;
}

bool is_process_privilege_enabled(const char* name) {
  const int bit = privilege_bit(name);
  if (bit < 0) return false;
  const token_objects::TokenRef token = token_objects::own();
  std::lock_guard lock(token->guard);
  // The enabled mask is read under the token's lock.
  return (token->record.privileges_enabled & (1u << bit)) != 0;
}

bool lookup_privilege_value(const char* system_name, const char* name, Luid* luid) {
  // A non-empty system name is refused, so only the local machine is looked up.
  if (luid == nullptr || (system_name != nullptr && *system_name != '\0')) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  const int bit = privilege_bit(name);
  if (bit < 0) {
    set_last_error(kErrorNoSuchPrivilege);
    return false;
  }
  *luid = Luid{kKnownPrivileges[static_cast<std::size_t>(bit)].luid, 0};
  return true;
}

bool adjust_token_privileges(Handle token, bool disable_all, std::span<const LuidAndAttributes> privileges) {
  const token_objects::TokenRef object = token_objects::find(token, kTokenAdjustPrivileges);
  if (!object) return false;
  // disable_all ignores the list and reports success whatever adjust answers.
  if (disable_all) {
    token_objects::adjust(*object, all_privileges(), false);
    set_last_error(kErrorSuccess);
    return true;
  }
  std::uint32_t enable = 0;
  std::uint32_t disable = 0;
  for (const LuidAndAttributes& privilege : privileges) {
    const int bit = bit_of_luid(privilege.luid);
    // A single unknown LUID fails the whole call before anything changes.
    if (bit < 0) {
      set_last_error(kErrorNoSuchPrivilege);
      return false;
    }
    ((privilege.attributes & kSePrivilegeEnabled) != 0 ? enable : disable) |= 1u << bit;
  }
  // Disabling runs before enabling, so a LUID listed both with and without kSePrivilegeEnabled
  // ends up enabled.
  const bool all_disabled = token_objects::adjust(*object, disable, false);
  const bool all_enabled = token_objects::adjust(*object, enable, true);
  // The call answers true even when not every change held; only the last error tells the caller.
  set_last_error(all_disabled && all_enabled ? kErrorSuccess : kErrorNotAllAssigned);
  return true;
}

bool set_process_working_set_size(std::size_t minimum, std::size_t maximum) {
  // Zero sizes, reversed bounds, or a maximum above physical memory are refused before the
  // privilege is checked.
  if (minimum == 0 || maximum == 0 || minimum > maximum || maximum > machine_memory()) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  if (!is_process_privilege_enabled(kSeIncreaseQuotaPrivilege)) {
    set_last_error(kErrorPrivilegeNotHeld);
    return false;
  }
  // Both values change under one lock, so a reader never sees one old value with one new one.
  std::lock_guard lock(working_set().guard);
  working_set().minimum = minimum;
  working_set().maximum = maximum;
  return true;
}

bool get_process_working_set_size(std::size_t* minimum, std::size_t* maximum) {
  if (minimum == nullptr || maximum == nullptr) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  std::lock_guard lock(working_set().guard);
  *minimum = working_set().minimum;
  *maximum = working_set().maximum;
  return true;
}

}  // namespace plat
