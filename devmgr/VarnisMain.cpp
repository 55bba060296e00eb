// Varnis.exe: the device manager, run on the console.
#include "devmgr/ConsoleInterface.h"
#include "devmgr/VarnisApp.h"
#include "platform/win/process.h"

int main() {
  ConsoleInterface console;
  CVarnisApp app(console, plat::command_line());
  app.InitInstance();
  return plat::record_exit_code(static_cast<std::uint32_t>(app.ExitInstance()));
}
