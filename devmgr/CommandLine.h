// The device manager's command line: one-letter switches after "/", and the
// configuration file's path resolved against the program's folder.
#pragma once

#include <cstdint>
#include <string>

// Start flags handed to the main dialog.
inline constexpr std::uint32_t kStartAutomatic = 0x1;
inline constexpr std::uint32_t kStartSilent = 0x2;

inline constexpr std::size_t kMaxModuleName = 260;
inline constexpr std::size_t kMaxConfigurationPath = 259;

struct VarnisCommandLine {
  bool editAllFields = false;       // "x"
  bool internalTests = false;       // "t"
  bool updateRequested = false;     // "u"
  bool unattended = false;          // "u", "f", "s"
  bool quiet = false;               // "f", "s"
  bool silent = false;              // "s"
  bool hideStartupButtons = false;  // "h"
  bool noPrompts = false;           // "p"
  std::string deviceModuleName;     // "b"
  std::string configurationFile;    // "c", resolved
  std::int32_t configurationId = 0; // "i"
  std::uint32_t startFlags = 0;     // kStartSilent from "s"
};

// The program's arguments: the command line without the program's name
// (quoted, or up to the first blank) and the blanks after it.
std::string ArgumentsOfCommandLine(const std::string& commandLine);

// Cuts the arguments at every "/" and reads each token by its first
// character (case-sensitively; others are ignored, later tokens override).
// `programDirectory` is where a relative configuration file is looked for.
VarnisCommandLine ParseCommandLine(const std::string& arguments, const std::string& programDirectory);

// The configuration file's path: leading ".", "\", "/" and control
// characters and blanks removed; a relative path becomes programDirectory +
// path when that file exists. `programDirectory` ends with a separator, or
// is empty.
std::string ResolveConfigurationPath(const std::string& path, const std::string& programDirectory);

// The folder of the running program with a trailing "\", or empty when that
// folder does not exist.
std::string ProgramDirectory();
