// The token each process started with one keeps in the machine directory:
// "<machine>/tokens/<pid>-<start time>.token", a TokenRecord written by the
// starter before the program runs, readable by every user (the program may
// run as another one); a file counts when root wrote it or the process's own
// user, and one that user wrote counts, unless the user is an
// administrator, only as a token of the user's own account that holds
// neither the administrators' nor the system account's rights. Files of
// processes that have ended are removed by the next process that writes one.
#pragma once

#include <optional>

#include "platform/win/processes/process.h"
#include "platform/win/accounts/token_record.h"

namespace plat::token_files {

bool write(const ProcessIdentity& process, const TokenRecord& record);
// The record of a running process, when it was started with a token.
std::optional<TokenRecord> read(const ProcessIdentity& process);

}  // namespace plat::token_files
