/*
 * Reads environment variables through the platform layer, cut to a limit, builds the program
 * folder's path inside a driver directory, and makes one missing folder level for a file.
 * EnvironmentValue reads a second time into a larger buffer when the first read reports a longer
 * value.
 */
#include "devmgr/Environment.h"

#include <filesystem>
#include <vector>

#include "platform/win/processes/environment.h"
#include "platform/win/machine/paths.h"

namespace {

constexpr const char* kProgramFolder = "bin";

}  // namespace

std::string EnvironmentValue(const char* name, std::size_t limit) {
  if (name == nullptr || *name == '\0') return {};
  std::vector<char> value(limit + 1, '\0');
  const std::uint32_t length = plat::get_environment_variable(name, value.data(), static_cast<std::uint32_t>(value.size()));
  if (length == 0) return {};
  // A result at least the buffer's size is taken as the length the whole value needs.
  if (length >= value.size()) {
    // Longer than the limit: read whole, then cut.
    value.assign(length, '\0');
    if (plat::get_environment_variable(name, value.data(), length) >= length) return {};
  }
  std::string text(value.data());
  if (text.size() > limit) text.resize(limit);
  return text;
}

std::string ProgramFolder(const std::string& driverDirectory) { return driverDirectory + "\\" + kProgramFolder; }

void MakeFolderOf(const std::string& file) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(plat::native_path(file)).parent_path();
  std::error_code error;
  // At most one level is made, and errors stay in error unreported.
  if (folder.empty() || fs::is_directory(folder, error) || !fs::is_directory(folder.parent_path(), error)) return;
  fs::create_directory(folder, error);
}
