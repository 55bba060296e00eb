// Starting programs as processes of the machine: the one road of
// create_process and of the service manager. The new process waits, before
// its program runs, until its starter has recorded it, so the objects that
// stand for it exist before it can run a line of its own or end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/processes/process.h"

namespace plat::process_spawn {

struct Program {
  std::string path;                      // native path of the program file
  std::vector<std::string> arguments;    // what it finds in argv, its name first
  std::string command_line;              // what it reads from command_line()
  std::vector<std::string> environment;  // "name=value"
  std::string directory;                 // native; empty: the starter's
  std::int64_t user_id = -1;
  std::int64_t group_id = -1;
  // A service: a session of its own, standard input and output on
  // /dev/null, error output appended to `error_file`, and the socket it
  // reports its readiness on, which it inherits (-1: none).
  bool detached = false;
  std::string error_file;
  int ready_socket = -1;
};

// Starts the program; `before_run` records the new process before its
// program runs (a false ends it unstarted). False with the last error when it
// cannot start: kErrorFileNotFound, kErrorPathNotFound, kErrorAccessDenied,
// kErrorBadExeFormat, or what `before_run` set. With `exit_report`, the
// program gets a pipe to report its whole exit code in (exit_reports.h), and
// the starter its reading end.
bool start(const Program& program, const std::function<bool(const ProcessIdentity&)>& before_run,
           ProcessIdentity* out, int* exit_report = nullptr);

// Waits for the child on a thread of its own and hands its wait status, and
// the exit code it reported into `exit_report` (-1: none), to `ended`, so no
// child of ours stays a zombie. The module whose copy of the platform started
// a child is never unloaded afterwards: the thread runs its code.
using Ended = std::function<void(int wait_status, std::optional<std::uint32_t> reported)>;
void reap_in_background(pid_t child, int exit_report, Ended ended);

// The native path of a program named on a command line: a name with a folder
// as it stands, a bare name looked for (ignoring case) beside the calling
// program, in the current folder, the system directory and the Windows
// folder. Empty when none holds it.
std::string find_program_file(std::string_view name);

// The calling process's environment, as "name=value" strings.
std::vector<std::string> current_environment();
// An environment block ("a=1\0b=2\0\0", 16-bit units when `wide`) as strings.
std::vector<std::string> environment_from_block(const void* block, bool wide);

}  // namespace plat::process_spawn
