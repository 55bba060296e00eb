// Varnis.exe: the device manager, in windows where they can be shown and
// asked for, else on the console.
#include "devmgr/ConsoleInterface.h"
#include "devmgr/VarnisApp.h"
#include "platform/win/processes/process.h"
#ifdef VARNIS_WINDOWS
#include "devmgr/windows/VarnisWindows.h"
#endif

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
  const std::string commandLine = plat::command_line();
#ifdef VARNIS_WINDOWS
  if (WindowsWanted(commandLine)) return RunWithWindows(argc, argv, commandLine);
#endif
  ConsoleInterface console;
  CVarnisApp app(console, commandLine);
  app.InitInstance();
  return plat::record_exit_code(static_cast<std::uint32_t>(app.ExitInstance()));
}
