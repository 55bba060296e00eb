/*
 * Keeps the record of what the kernel host has loaded as a small text file in the machine
 * directory. The first line holds the host's pid and start time, and each line after it holds one
 * driver file name. Readers trust the names only while that host is still alive.
 */
#include "platform/win/services/loaded_drivers.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/win/machine/machine.h"
#include "platform/win/machine/fresh_file.h"
#include "platform/win/processes/process.h"

namespace plat::loaded_drivers {
namespace {

constexpr const char* kRecordName = "kernel-host.drivers";
// A record longer than this is no record of ours.
constexpr std::size_t kMaxNames = 64;
constexpr std::size_t kMaxNameLength = 255;

}  // namespace

bool record(const std::vector<std::string>& file_names) {
  const ProcessIdentity self = current_process();
  // The identity line lets loaded() tell whether the writer still lives.
  std::string text = std::to_string(self.pid) + ' ' + std::to_string(self.start_time) + '\n';
  for (const std::string& name : file_names) text += name + '\n';
  // Returns true only when replace_file_contents reports 0.
  return replace_file_contents(machine_path(kRecordName), 0644, text) == 0;
}

void clear() { ::unlink(machine_path(kRecordName).c_str()); }

std::vector<std::string> loaded() {
  std::vector<std::string> names;
  // Without a machine directory no record path can exist, so nothing is loaded.
  if (machine_dir().empty()) return names;
  const std::string path = machine_path(kRecordName);
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return names;
  ProcessIdentity host{};
  std::istringstream identity(line);
  // If the identity cannot be read or that process has exited, the record names nothing.
  if (!(identity >> host.pid >> host.start_time) || !is_process_alive(host)) return names;
  // Reads at most 64 names and skips empty lines and lines over 255 bytes.
  while (names.size() < kMaxNames && std::getline(in, line)) {
    if (!line.empty() && line.size() <= kMaxNameLength) names.push_back(line);
  }
  return names;
}

bool is_loaded(std::string_view file_name) {
  for (const std::string& name : loaded()) {
    // Requires equal lengths before strncasecmp, so "stavro.sys" matches "Stavro.SYS" but "Stavro"
    // does not.
    if (name.size() == file_name.size() && strncasecmp(name.c_str(), file_name.data(), name.size()) == 0)
      return true;
  }
  return false;
}

}  // namespace plat::loaded_drivers
