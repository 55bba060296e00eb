/*
 * Starts a program for the "open" verb. It builds a command line from the file and its parameters
 * and hands it to create_process, which does the starting. The new thread's handle is always
 * closed. The process handle is closed or handed back, as the mask says.
 */
#include "platform/win/processes/shell.h"

#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/win/machine/errors.h"
#include "platform/win/processes/process.h"
#include "platform/win/processes/process_spawn.h"

namespace plat {

bool shell_execute(ShellExecuteInfo* info) {
  if (info == nullptr || info->file == nullptr || *info->file == '\0') {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  // Cleared here, so any false return from this point on leaves no stale process handle behind.
  info->process = kNullHandle;
  if (info->verb != nullptr && ::strcasecmp(info->verb, "open") != 0) {
    set_last_error(kErrorNoAssociation);
    return false;
  }
  std::string path;
  if (info->program_file == kNullHandle) {
    path = process_spawn::find_program_file(info->file);
    // A lookup that finds nothing and a found path that no longer exists both end as file not
    // found.
    if (path.empty() || ::access(path.c_str(), F_OK) != 0) {
      set_last_error(kErrorFileNotFound);
      return false;
    }
    // A document would open in the program its type is associated with; the
    // machine knows no associations.
    if (::access(path.c_str(), X_OK) != 0) {
      set_last_error(kErrorNoAssociation);
      return false;
    }
  }
  std::string line = join_command_line(std::vector<std::string>{info->file});
  if (info->parameters != nullptr && *info->parameters != '\0') {
    line += ' ';
    line += info->parameters;
  }
  ProcessStart start;
  // `path` lives to the end of the function, so its pointer outlasts create_process. With a held
  // program file, `file` itself is passed through.
  start.application = info->program_file == kNullHandle ? path.c_str() : info->file;
  start.command_line = line.c_str();
  start.program_file = info->program_file;
  start.current_directory = info->directory;
  ProcessInformation created{};
  if (!create_process(start, &created)) return false;
  close_handle(created.thread);
  if ((info->mask & kSeeMaskNoCloseProcess) != 0)
    info->process = created.process;
  else
    close_handle(created.process);
  return true;
}

}  // namespace plat
