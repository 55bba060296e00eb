// The shell's execute function, as far as the system uses it: "open" on a
// program starts it with its parameters. The show state is accepted and
// ignored (no windows); the process handle is handed back when asked for.
#pragma once

#include <cstdint>

#include "platform/win/objects/objects.h"
#include "platform/win/dialogs/window.h"

namespace plat {

inline constexpr std::uint32_t kSeeMaskNoCloseProcess = 0x00000040;

inline constexpr std::int32_t kSwHide = 0;
inline constexpr std::int32_t kSwShowNormal = 1;
inline constexpr std::int32_t kSwShow = 5;

struct ShellExecuteInfo {
  std::uint32_t mask;      // kSeeMaskNoCloseProcess: hand back the process handle
  WindowHandle window;
  const char* verb;        // "open" or null
  const char* file;        // a program; a bare name is looked for as create_process does
  const char* parameters;  // null: none
  const char* directory;   // null: the caller's current folder
  std::int32_t show;
  Handle process;  // out: with kSeeMaskNoCloseProcess, the new process (kNullHandle otherwise)
  // A program file held open (program_file.h): the program started is that
  // file, whatever `file` names meanwhile (`file` still begins its command
  // line); kNullHandle: the program `file` names.
  Handle program_file = kNullHandle;
};

// Starts the program; its command line is the file (quoted when it holds a
// blank), a blank and the parameters. False with kErrorFileNotFound (no such
// file), kErrorNoAssociation (another verb, or a file that is not a program)
// or what create_process answered.
bool shell_execute(ShellExecuteInfo* info);

}  // namespace plat
