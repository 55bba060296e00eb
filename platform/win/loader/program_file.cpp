#include "platform/win/loader/program_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/win/accounts/accounts.h"
#include "platform/win/machine/errors.h"
#include "platform/win/objects/handle_table.h"
#include "platform/win/machine/paths.h"

namespace plat {
namespace {

HandleTable<int>& files() {
  static HandleTable<int> table(HandleClass::kFile);
  return table;
}

bool close_program_file(Handle file) {
  const std::optional<int> fd = files().take(file);
  if (!fd) return false;
  ::close(*fd);
  return true;
}

[[maybe_unused]] const bool g_closer_installed = (set_handle_closer(HandleClass::kFile, close_program_file), true);

// Who may change a file or a folder besides the administrators: its owner and,
// by its mode, its group's members and everyone.
bool owner_trusted(uid_t owner) {
  if (owner == 0 || owner == ::geteuid()) return true;
  const std::optional<accounts::Account> account = accounts::by_uid(owner);
  return account && accounts::is_administrator(*account);
}

bool group_trusted(gid_t group) {
  return group == 0 || group == ::getegid() || group == accounts::administrators_group();
}

bool closed_to_others(const struct stat& status) {
  if (!owner_trusted(status.st_uid)) return false;
  if ((status.st_mode & S_IWGRP) != 0 && !group_trusted(status.st_gid)) return false;
  if ((status.st_mode & S_IWOTH) == 0) return true;
  return S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
}

// The path the open file has now; empty when it has none.
std::string name_of(int fd) {
  std::vector<char> link(4096);
  const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link.data(), link.size() - 1);
  if (length <= 0 || link[0] != '/') return {};
  return std::string(link.data(), static_cast<std::size_t>(length));
}

// The folders of the file's path from the root down, each closed to others,
// and the file at its end the very file open as `fd`, closed to them too.
bool path_closed_to_others(int fd) {
  struct stat file {};
  if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || !closed_to_others(file)) return false;
  const std::string path = name_of(fd);
  int folder = path.empty() ? -1 : ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  bool closed = folder >= 0;
  for (std::size_t start = 1; closed && start < path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    struct stat status {};
    closed = ::fstat(folder, &status) == 0 && closed_to_others(status);
    const int next = closed ? ::openat(folder, path.substr(start, end - start).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)
                            : -1;
    ::close(folder);
    folder = next;
    closed = closed && folder >= 0;
    start = end + 1;
  }
  struct stat named {};
  closed = closed && ::fstat(folder, &named) == 0 && named.st_dev == file.st_dev && named.st_ino == file.st_ino;
  if (folder >= 0) ::close(folder);
  return closed;
}

// Every file of the folder the path names, as the loader finds it (through a
// link), closed to others.
bool folder_files_closed_to_others(const std::string& folder_path) {
  DIR* listing = ::opendir(folder_path.c_str());
  if (listing == nullptr) return false;
  bool closed = true;
  while (const dirent* entry = closed ? ::readdir(listing) : nullptr) {
    const int fd = ::openat(::dirfd(listing), entry->d_name, O_PATH | O_CLOEXEC);
    struct stat status {};
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) closed = path_closed_to_others(fd);
    if (fd >= 0) ::close(fd);
  }
  ::closedir(listing);
  return closed;
}

}  // namespace

Handle open_program_file(const char* path) {
  if (path == nullptr || *path == '\0') {
    set_last_error(kErrorInvalidParameter);
    return kNullHandle;
  }
  const std::string native = native_path(path);
  // Not blocking on open: a path naming a pipe or a device is refused below.
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    set_last_error(errno == EACCES || errno == EPERM ? kErrorAccessDenied : kErrorFileNotFound);
    return kNullHandle;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    set_last_error(S_ISDIR(info.st_mode) ? kErrorAccessDenied : kErrorInvalidParameter);
    return kNullHandle;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const Handle handle = files().add(fd);
  set_last_error(kErrorSuccess);
  return handle;
}

bool program_file_closed_to_others(Handle file) {
  const int fd = program_file_descriptor(file);
  if (fd < 0 || !path_closed_to_others(fd)) return false;
  const std::string path = name_of(fd);
  return !path.empty() && folder_files_closed_to_others(path.substr(0, path.rfind('/') + 1));
}

int program_file_descriptor(Handle file) { return files().find(file).value_or(-1); }

}  // namespace plat
