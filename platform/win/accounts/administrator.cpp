/*
 * Answers whether the calling process is an administrator through its token, and stores the two
 * administrator settings in accounts.ini. Both setters refuse when no machine directory is set.
 */
#include "platform/win/accounts/administrator.h"

#include "platform/win/accounts/accounts.h"
#include "platform/win/machine/machine.h"
#include "platform/win/registry/profile.h"
#include "platform/win/accounts/tokens.h"

namespace plat {

bool is_administrator() { return process_is_administrator(); }

bool set_administrators_group(const char* group) {
  if (machine_dir().empty()) return false;
  // A null or empty group is written as a null value, so the machine names no group.
  const char* value = group != nullptr && *group != '\0' ? group : nullptr;
  return write_private_profile_string("Administrators", "Group", value, accounts::settings_file().c_str());
}

bool set_root_administrator(bool administrator) {
  if (machine_dir().empty()) return false;
  // Only false is stored, as "no"; true writes a null value, so root's default applies.
  return write_private_profile_string("Administrators", "Root", administrator ? nullptr : "no",
                                      accounts::settings_file().c_str());
}

}  // namespace plat
