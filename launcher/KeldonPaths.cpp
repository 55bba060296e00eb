/*
 * Finds the launcher's own folder and turns a "-f" value into the path of the program to start.
 * Absolute drive paths stand as given; otherwise a regular file of that name beside the launcher
 * is preferred. FullProgramPath prefixes the current folder so that another process finds the same
 * file. Existence checks call stat on plat::native_path of the path.
 */
#include "launcher/KeldonPaths.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/win/machine/errors.h"
#include "platform/win/loader/library.h"
#include "platform/win/machine/paths.h"
#include "qellib/QelLog.h"

namespace {

bool IsStrippedLead(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Below 0x20 are control characters; 0x7F is DEL.
  return u == ' ' || u < 0x20 || u == 0x7F || c == '.' || c == '/' || c == '\\';
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsFolder(const std::string& path) {
  struct stat status {};
  return ::stat(plat::native_path(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::string KeldonOwnFolder() {
  const std::string module = plat::module_file_name(nullptr);
  if (module.empty()) {
    LogPutLog(kQelLogError, __FILE__, __LINE__,
              "Keldon: Failed to detected binary folder, GetModuleFileName failed with last error '%d'",
              static_cast<int>(plat::last_error()));
    return {};
  }
  // A program outside the machine's drives reads with native separators.
  const std::size_t last = module.find_last_of("\\/");
  // A module name with no separator at all yields no folder.
  if (last == std::string::npos) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Failed to detected binary folder, token not found in '%s'",
              module.c_str());
    return {};
  }
  // The trailing separator is kept, so ResolveProgramPath can append a file name directly.
  std::string folder = module.substr(0, last + 1);
  if (!IsFolder(folder)) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "Keldon: Failed to detected binary folder, '%s' is not a proper path",
              folder.c_str());
    return {};
  }
  return folder;
}

bool IsAbsolutePath(std::string* path) {
  std::size_t lead = 0;
  while (lead < path->size() && IsStrippedLead((*path)[lead])) ++lead;
  // Stripping leading dots and separators turns "..\x.exe" into "x.exe" and "/usr/x" into "usr/x".
  path->erase(0, lead);
  // "C:\a.exe" passes; "C:a.exe" and "C:" do not.
  return path->size() > 2 && std::isalpha(static_cast<unsigned char>((*path)[0])) && (*path)[1] == ':' &&
         IsSeparator((*path)[2]);
}

std::string ResolveProgramPath(std::string value, const std::string& ownFolder) {
  while (!value.empty() && value.back() == ' ') value.pop_back();
  if (IsAbsolutePath(&value)) return value;
  if (!ownFolder.empty()) {
    std::string beside = ownFolder + value;
    // If no such regular file exists, the stripped value is returned and is read relative to the
    // current folder.
    if (KeldonFileExists(beside)) return beside;
  }
  return value;
}

std::string FullProgramPath(const std::string& path) {
  const bool driveAbsolute = path.size() > 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                             IsSeparator(path[2]);
  // Empty paths and paths starting with '/' are returned unchanged.
  if (path.empty() || driveAbsolute || path[0] == '/') return path;
  std::error_code error;
  const std::filesystem::path current = std::filesystem::current_path(error);
  // If the current folder cannot be read, the relative path is returned as is.
  if (error) return path;
  const std::string folder = plat::windows_path(current.string());
  const bool windowsStyle = folder.size() > 1 && folder[1] == ':';
  // The joining separator is a backslash when the folder starts with a drive letter and colon,
  // otherwise '/'; none is added when the folder already ends in one.
  return folder + (IsSeparator(folder.back()) ? "" : windowsStyle ? "\\" : "/") + path;
}

bool KeldonFileExists(const std::string& path) {
  struct stat status {};
  // The empty check comes first, so stat is never asked about an empty name.
  return !path.empty() && ::stat(plat::native_path(path).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}
