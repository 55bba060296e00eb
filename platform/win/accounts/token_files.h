// The token each process started with one keeps in the machine directory:
// "<machine>/tokens/<pid>-<start time>.token", a TokenRecord written by the
// starter before the program runs and readable by every account (the
// program may run as another one). A token decides rights, so only the
// machine's owner or root writes one (machine.h): the folder is theirs and
// no other account may write it; a record is made under a name of its own
// without following links, then renamed into place; and a record counts only
// when it is a plain file of the owner's or root's with no other name,
// opened without following links, in such a folder. Records of processes
// that have ended are removed by the next process that writes one.
#pragma once

#include <optional>

#include "platform/win/processes/process.h"
#include "platform/win/accounts/token_record.h"

namespace plat::token_files {

// False for a process that does not run as the machine's owner or root.
bool write(const ProcessIdentity& process, const TokenRecord& record);
// The record of a running process, when it was started with a token.
std::optional<TokenRecord> read(const ProcessIdentity& process);

}  // namespace plat::token_files
