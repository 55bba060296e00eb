/*
 * Decides whether a run gets windows and, if it does, runs the application under a QApplication
 * with the widget interface. The command line is parsed first, so a quiet run stays on the console
 * even when a display exists. Otherwise any non-empty DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM
 * is enough.
 */
#include "devmgr/windows/VarnisWindows.h"

#include <QApplication>
#include <cstdlib>

#include "devmgr/CommandLine.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/windows/WidgetInterface.h"
#include "platform/win/processes/process.h"

namespace {

// Null and empty both count as unset.
bool Named(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

bool WindowsWanted(const std::string& commandLine, const char* display, const char* wayland, const char* platform) {
  if (ParseCommandLine(ArgumentsOfCommandLine(commandLine), std::string()).quiet) return false;
  return Named(display) || Named(wayland) || Named(platform);
}

bool WindowsWanted(const std::string& commandLine) {
  return WindowsWanted(commandLine, std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                       std::getenv("QT_QPA_PLATFORM"));
}

int RunWithWindows(int argc, char** argv, const std::string& commandLine) {
  // The QApplication has to exist first, because the interface's constructor creates widgets and
  // installs its filter on qApp.
  QApplication application(argc, argv);
  WidgetInterface ui;
  CVarnisApp app(ui, commandLine);
  app.InitInstance();
  // ExitInstance's result passes through plat::record_exit_code, whose result is returned as the
  // exit code.
  return plat::record_exit_code(static_cast<std::uint32_t>(app.ExitInstance()));
}
