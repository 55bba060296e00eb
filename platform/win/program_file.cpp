/*
 * Keeps program files open as descriptors in a handle table of the file class. Only regular files
 * are opened, and their descriptor is handed out by handle. A closer registered during static
 * initialization lets close_handle close the descriptor.
 */
#include "platform/win/program_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/win/errors.h"
#include "platform/win/handle_table.h"
#include "platform/win/paths.h"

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
  // O_NONBLOCK is cleared only after the file proves regular, so later reads through the
  // descriptor block as usual.
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    // A directory is refused as access denied, and anything else not regular as invalid parameter.
    // A failed fstat leaves `info` zeroed, which also gives invalid parameter.
    set_last_error(S_ISDIR(info.st_mode) ? kErrorAccessDenied : kErrorInvalidParameter);
    return kNullHandle;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const Handle handle = files().add(fd);
  set_last_error(kErrorSuccess);
  return handle;
}

int program_file_descriptor(Handle file) { return files().find(file).value_or(-1); }

}  // namespace plat
