/*
 * Writes the launcher's text for a person at a terminal to standard error: the usage, the text of
 * an error box mirrored after the box, and single reason lines.
 */
#include "launcher/KeldonTerminal.h"

#include <cstdio>

#include "platform/win/dialogs/message_box.h"

namespace {

constexpr const char* kUsage =
    "Keldon.exe is the program of the service \"Keldon\" (Marvanti Brenk Application Launcher), which the\n"
    "service manager starts. Started any other way without -qellaunch or -qelmaint it serves no one and ends.\n"
    "usage:\n"
    "  Keldon.exe -qellaunch -f <program> [-a <arguments>] [-d] [-y]\n"
    "      starts a program signed by Marvanti Brenk: through the service, with administrator rights on the\n"
    "      console's desktop, when the service runs and you are an administrator (or give -y), else in your\n"
    "      own context (always with -d); exits with the program's exit code or a status. -a takes the rest\n"
    "      of the line. \"-l\" stands for \"-qellaunch\".\n"
    "  Keldon.exe -qelmaint -i    installs and starts the service (administrators only)\n"
    "  Keldon.exe -qelmaint -u    stops and removes the service (administrators only)\n"
    "  Keldon.exe -qelmaint       asks whether to start or stop the service\n"
    "Failures are written to the machine log.\n";

}  // namespace

// fputs adds no newline; kUsage ends with its own.
void TellUsage() { std::fputs(kUsage, stderr); }

void ShowErrorBox(const char* text, const char* caption, std::uint32_t type) {
  // The box comes first, so the text reaches standard error only after message_box returns.
  plat::message_box(nullptr, text, caption, type);
  // One line, caption first: caption Error and text Not started give "Error: Not started".
  std::fprintf(stderr, "%s: %s\n", caption, text);
}

// Adds the newline itself, so callers pass bare text.
void TellReason(const char* text) { std::fprintf(stderr, "%s\n", text); }
