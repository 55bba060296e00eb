/*
 * Turns the program's command line into a VarnisCommandLine. ArgumentsOfCommandLine drops the
 * program name, ParseCommandLine cuts what is left at each "/" and hands every non-empty token to
 * ReadToken, which switches on the token's first character. The "c" token's path is unquoted or
 * trimmed, then resolved against the folder that ProgramDirectory returns with its trailing
 * backslash. File and folder checks go through stat on the native form of the path.
 */
#include "devmgr/CommandLine.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "platform/win/loader/library.h"
#include "platform/win/machine/paths.h"

namespace {

bool IsFile(const std::string& path) {
  struct stat info {};
  return ::stat(plat::native_path(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(plat::native_path(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Only drive-letter paths such as "C:\a" or "c:/a" count as absolute, so anything shorter than
// three characters, "C:" included, is relative.
bool IsAbsolute(const std::string& path) {
  if (path.size() < 3) return false;
  const char drive = path[0];
  return ((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z')) && path[1] == ':' &&
         (path[2] == '\\' || path[2] == '/');
}

// The module name of "b": up to the first blank or apostrophe. Nothing read
// leaves the name as it was.
void ReadModuleName(const std::string& text, std::string* name) {
  std::string read;
  for (char c : text) {
    // Reads at most kMaxModuleName characters, so a rest of "Cam'x" gives "Cam".
    if (c == ' ' || c == '\'' || read.size() == kMaxModuleName) break;
    read += c;
  }
  // An empty read, as from "/b" or "/b'x", keeps the name set by an earlier "b" token.
  if (!read.empty()) *name = read;
}

// The path of "c": the rest of the token, or the quoted part when it starts
// with a quote. Blanks at the end of an unquoted path belong to the gap
// before the next switch, as a file name never ends in a blank.
std::string ReadConfigurationPath(std::string text) {
  if (!text.empty() && text[0] == '"') {
    const std::size_t end = text.find('"', 1);
    // With no closing quote, everything after the opening quote is kept; text after a closing
    // quote is dropped.
    text = text.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  } else {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  }
  if (text.size() > kMaxConfigurationPath) text.resize(kMaxConfigurationPath);
  return text;
}

void ReadToken(const std::string& token, const std::string& programDirectory, VarnisCommandLine* line) {
  // ParseCommandLine passes only non-empty tokens, so token[0] exists, while rest may be empty.
  const std::string rest = token.substr(1);
  switch (token[0]) {
    case 'x':
      line->editAllFields = true;
      break;
    case 't':
      line->internalTests = true;
      break;
    case 'u':
      // Switches only ever set flags; no later token clears one, so "/s/x" stays silent.
      line->updateRequested = line->unattended = true;
      break;
    case 'b':
      ReadModuleName(rest, &line->deviceModuleName);
      break;
    case 'f':
      line->unattended = line->quiet = true;
      break;
    case 's':
      line->unattended = line->quiet = line->silent = true;
      line->startFlags |= kStartSilent;
      break;
    case 'i': {
      int id = 0;
      // sscanf skips leading blanks and stops at the first non-digit, so "/i 12 " gives 12, and a
      // token without a number keeps the earlier id.
      if (std::sscanf(rest.c_str(), "%d", &id) == 1) line->configurationId = id;
      break;
    }
    case 'c':
      // The path is resolved while parsing, so its file check runs once for each "c" token, and
      // the last "c" token wins.
      line->configurationFile = ResolveConfigurationPath(ReadConfigurationPath(rest), programDirectory);
      break;
    case 'h':
      line->hideStartupButtons = true;
      break;
    case 'p':
      line->noPrompts = true;
      break;
    // Unknown letters, upper-case ones included, are ignored.
    default:
      break;
  }
}

}  // namespace

// For `"C:\p f\dm.exe"  /s` the quoted name and both blanks are skipped, leaving "/s"; an unclosed
// quote leaves nothing.
std::string ArgumentsOfCommandLine(const std::string& commandLine) {
  std::size_t at = 0;
  while (at < commandLine.size() && (commandLine[at] == ' ' || commandLine[at] == '\t')) ++at;
  if (at < commandLine.size() && commandLine[at] == '"') {
    const std::size_t end = commandLine.find('"', at + 1);
    at = end == std::string::npos ? commandLine.size() : end + 1;
  } else {
    while (at < commandLine.size() && commandLine[at] != ' ' && commandLine[at] != '\t') ++at;
  }
  while (at < commandLine.size() && (commandLine[at] == ' ' || commandLine[at] == '\t')) ++at;
  return commandLine.substr(at);
}

VarnisCommandLine ParseCommandLine(const std::string& arguments, const std::string& programDirectory) {
  VarnisCommandLine line;
  std::size_t start = 0;
  // Text before the first "/" is also a token, so "x/s" reads "x" and "s"; "/s /c cfg.ini" gives
  // "", "s " and "c cfg.ini", and the leading blank of the path is removed later by
  // ResolveConfigurationPath.
  while (start <= arguments.size()) {
    std::size_t end = arguments.find('/', start);
    if (end == std::string::npos) end = arguments.size();
    if (end > start) ReadToken(arguments.substr(start, end - start), programDirectory, &line);
    // After the last token, start becomes size + 1, which ends the loop.
    start = end + 1;
  }
  return line;
}

std::string ResolveConfigurationPath(const std::string& path, const std::string& programDirectory) {
  std::size_t first = 0;
  // The cast keeps bytes above 127 as ordinary characters, while blanks, control characters, dots
  // and slashes are skipped, so " ..\cfg\a.ini" becomes "cfg\a.ini".
  while (first < path.size() && (path[first] == '.' || path[first] == '\\' || path[first] == '/' ||
                                 static_cast<unsigned char>(path[first]) <= 32))
    ++first;
  const std::string shortened = path.substr(first);
  if (IsAbsolute(shortened)) return shortened;
  const std::string joined = programDirectory + shortened;
  // The joined path is used only when that file exists; otherwise the bare relative path is
  // returned, and an empty path stays empty.
  return !shortened.empty() && IsFile(joined) ? joined : shortened;
}

std::string ProgramDirectory() {
  const std::string program = plat::module_file_name(nullptr);
  const std::size_t slash = program.find_last_of("\\/");
  if (slash == std::string::npos) return {};
  const std::string directory = program.substr(0, slash);
  // For a program at "\dm.exe" the directory is empty, is checked as "/", and "\" is returned.
  return IsDirectory(directory.empty() ? "/" : directory) ? directory + "\\" : std::string();
}
