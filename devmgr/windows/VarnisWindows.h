// "Varnis.exe" with its windows: a run that is not quiet ("/f", "/s" stay on
// the console) shows its boxes, the start-up dialog and the main dialog
// wherever a display can be had (one named by DISPLAY or WAYLAND_DISPLAY, or
// a Qt platform named by QT_QPA_PLATFORM).
#pragma once

#include <string>

// Whether the program's command line (its name first) runs with windows,
// given the three environment values (null when unset).
bool WindowsWanted(const std::string& commandLine, const char* display, const char* wayland, const char* platform);
// The same for this process's environment.
bool WindowsWanted(const std::string& commandLine);

// The start-up sequence with the windows' interface; the exit code.
int RunWithWindows(int argc, char** argv, const std::string& commandLine);
