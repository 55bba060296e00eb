#include "platform/win/machine/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/win/machine/machine.h"

namespace plat {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The entry of `directory` spelled like `name` apart from case; the smallest
// such spelling when several differ only in case, so the answer is stable.
std::string find_entry(const std::string& directory, const std::string& name) {
  if (exists(directory + "/" + name)) return name;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
  if (!dir) return {};
  std::string best;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view candidate = entry->d_name;
    if (same_ignoring_case(candidate, name) && (best.empty() || candidate < best)) best = candidate;
  }
  return best;
}

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The components with "." and ".." resolved, never climbing above the first.
std::vector<std::string> resolved_components(std::string_view path) {
  std::vector<std::string> resolved;
  for (std::string& part : split(path)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!resolved.empty()) resolved.pop_back();
      continue;
    }
    resolved.push_back(std::move(part));
  }
  return resolved;
}

// Appends the components to base; components found on disk take their
// spelling there, and once one is missing the rest stay as given.
std::string append_found(std::string base, const std::vector<std::string>& resolved) {
  bool matching = true;
  for (const std::string& part : resolved) {
    std::string found = matching ? find_entry(base.empty() ? "/" : base, part) : std::string();
    matching = !found.empty();
    base += '/';
    base += matching ? found : part;
  }
  return base;
}

// Appends the components to base, "." and ".." resolved without climbing
// above base.
std::string resolve_below(std::string base, std::string_view rest) {
  return append_found(std::move(base), resolved_components(rest));
}

// A path on drive C: the system directory holds what lies below
// "Windows\System32".
std::string resolve_on_drive_c(std::string_view rest) {
  std::vector<std::string> resolved = resolved_components(rest);
  if (resolved.size() >= 2 && same_ignoring_case(resolved[0], "Windows") &&
      same_ignoring_case(resolved[1], "System32")) {
    resolved.erase(resolved.begin(), resolved.begin() + 2);
    return append_found(system_dir(), resolved);
  }
  return append_found(machine_path("drives/c"), resolved);
}

// The rest of `path` after `prefix` when that is a whole leading part of it.
bool strip_folder(std::string_view path, std::string_view prefix, std::string_view* rest) {
  if (prefix.empty() || path.substr(0, prefix.size()) != prefix) return false;
  if (path.size() > prefix.size() && path[prefix.size()] != '/') return false;
  *rest = path.substr(prefix.size());
  return true;
}

// A native path into the machine lies on the machine's disks, where names
// are found whatever their case, as on its drives; "." and ".." stay as
// given. Paths elsewhere are the host's and stay as they are.
std::string on_machine_disk(std::string native) {
  const std::string machine = machine_dir();
  std::string_view rest;
  if (!strip_folder(native, machine, &rest)) return native;
  std::string found = append_found(machine, split(rest));
  if (native.back() == '/' && found.back() != '/') found += '/';
  return found;
}

std::string with_backslashes(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// Without its trailing slash, so "/" is empty.
std::string current_directory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (buffer.size() > (1u << 20)) return "/";
    buffer.resize(buffer.size() * 2);
  }
  std::string cwd = buffer.data();
  if (cwd == "/") cwd.clear();
  return cwd;
}

}  // namespace

std::string native_path(std::string_view path) {
  if (path.empty()) return {};
  if (path.front() == '/') {
    // A native path built the Windows way ("<dir>\<file>") still names a file
    // in <dir>: both separators separate here too.
    std::string native(path);
    std::replace(native.begin(), native.end(), '\\', '/');
    return on_machine_disk(std::move(native));
  }
  if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') {
    if (lower(path[0]) == 'c') return resolve_on_drive_c(path.substr(2));
    std::string drive = machine_path("drives/") + lower(path[0]);
    return resolve_below(std::move(drive), path.substr(2));
  }
  if (path.size() >= 2 && path[0] == '\\' && is_separator(path[1]))
    return resolve_below(machine_path("unc"), path.substr(2));
  // A path from the root of the current drive: our current drive is C.
  if (is_separator(path.front())) return resolve_on_drive_c(path);
  return resolve_below(std::string(), current_directory() + "/" + std::string(path));
}

std::string windows_path(std::string_view native) {
  if (machine_dir().empty() || native.empty() || native.front() != '/') return std::string(native);
  std::string system = system_dir();
  std::string drives = machine_path("drives");
  std::string unc = machine_path("unc");
  std::string_view rest;
  if (strip_folder(native, system, &rest)) return kSystemDirectory + with_backslashes(rest);
  if (strip_folder(native, unc, &rest) && rest.size() > 1) return "\\" + with_backslashes(rest);
  if (strip_folder(native, drives, &rest) && rest.size() >= 2 && is_drive_letter(rest[1]) &&
      (rest.size() == 2 || rest[2] == '/')) {
    std::string tail = with_backslashes(rest.substr(2));
    return std::string(1, upper(rest[1])) + ":" + (tail.empty() ? "\\" : tail);
  }
  return std::string(native);
}

std::string find_file_ignoring_case(const std::string& directory, const std::string& file_name) {
  if (directory.empty() || file_name.empty()) return {};
  const std::string exact = directory + "/" + file_name;
  if (is_regular_file(exact)) return exact;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
  if (!dir) return {};
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!same_ignoring_case(entry->d_name, file_name)) continue;
    std::string candidate = directory + "/" + entry->d_name;
    if (is_regular_file(candidate)) return candidate;
  }
  return {};
}

std::string_view path_file_name(std::string_view path) {
  std::size_t cut = path.find_last_of("\\/");
  if (cut != std::string_view::npos) return path.substr(cut + 1);
  if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') return path.substr(2);
  return path;
}

}  // namespace plat
