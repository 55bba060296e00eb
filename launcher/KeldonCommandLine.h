// Reading the launcher's command line: options are found by plain substring
// search in a lower-cased copy whose quoted stretches are blanked, and their
// values are taken from the line as given.
#pragma once

#include <string>
#include <string_view>

#include "driver/user/requests/QelHwStatus.h"

// Options of the modes.
inline constexpr const char* kKeldonOptionLaunch = "-qellaunch";
inline constexpr const char* kKeldonOptionLaunchShort = "-l";
inline constexpr const char* kKeldonOptionMaintenance = "-qelmaint";
inline constexpr const char* kKeldonOptionForceService = "-y";
inline constexpr const char* kKeldonOptionDirect = "-d";
inline constexpr const char* kKeldonOptionFile = "-f";
inline constexpr const char* kKeldonOptionArguments = "-a";
inline constexpr const char* kKeldonOptionRemove = "-u";
inline constexpr const char* kKeldonOptionInstall = "-i";

// The line as given and the copy options are searched in.
struct KeldonCommandLine {
  std::string line;
  std::string searchable;
};

// Lower-cases the line and blanks every stretch between a pair of double
// quotes; a quote without its partner is logged and the rest searched as is.
KeldonCommandLine ReadKeldonCommandLine(std::string_view line);

enum class KeldonMode { kLauncher, kMaintenance, kService };

// Launcher when "-qellaunch" or "-l" is present, else maintenance when
// "-qelmaint" is, else service.
KeldonMode ChooseKeldonMode(const KeldonCommandLine& commandLine);

// 0 when the option (lower case) is present, else -5004.
QelHwStatus FindOption(const KeldonCommandLine& commandLine, std::string_view option);

// The option's value: from right after the option (one character further
// when that is a double quote) to the next double quote for a quoted value;
// else to the next " -", or to the end of the line with `restOfLine`. A blank
// between option and value belongs to the value. 0, or -5004 (value cleared)
// when the option is absent.
QelHwStatus GetOptionValue(const KeldonCommandLine& commandLine, std::string_view option, bool restOfLine,
                           std::string* value);
