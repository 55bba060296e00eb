// Who holds administrator rights on the machine: the calling process is an
// administrator when its token holds the Administrators group (tokens.h:
// root, or a member of the machine's administrators group). The service
// manager's access rules ask here.
#pragma once

namespace plat {

bool is_administrator();

// Names the machine's administrators group (accounts.h): a group name or
// number; null or empty: none. False when the setting cannot be stored.
bool set_administrators_group(const char* group);

// Whether root is an administrator of the machine (it is unless told
// otherwise), so that a test running as root sees a plain user's rights.
// False when the setting cannot be stored.
bool set_root_administrator(bool administrator);

}  // namespace plat
