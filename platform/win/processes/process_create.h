// Process creation with one more step of the caller's before the new
// process's program runs: create_process_as_user gives the process its token
// there.
#pragma once

#include <functional>
#include <string>

#include "platform/win/processes/process.h"

namespace plat::process_create {

// Runs once the new process's objects exist and before its program runs; a
// false ends it unstarted (with the last error it set).
using BeforeRun = std::function<bool(const ProcessIdentity&)>;

// A process of its own session, standard input and output on /dev/null,
// error output appended to `error_file`, and the socket it reports its
// readiness on (a service's, service_readiness.h), which it inherits.
struct Detach {
  std::string error_file;
  int ready_socket = -1;
};

bool create_process_with(const ProcessStart& start, const BeforeRun& before_run, ProcessInformation* out,
                         const Detach* detach = nullptr);

}  // namespace plat::process_create
