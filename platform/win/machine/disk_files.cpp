/*
 * Opens a disk file for stdio by a native path, refusing anything but a regular file. The stdio
 * mode becomes open flags; the file is opened non-blocking, checked with fstat, set back to
 * blocking and wrapped by fdopen. Each failure is mapped to a last error.
 */
#include "platform/win/machine/disk_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/win/machine/errors.h"

namespace plat {

namespace {

// Only the first letter and a '+' anywhere count: "rb+" gives O_RDWR, and "x" gives -1.
int OpenFlags(const char* mode) {
  const bool update = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r': return update ? O_RDWR : O_RDONLY;
    case 'w': return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a': return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default: return -1;
  }
}

// Any errno not listed reads as access denied.
std::uint32_t ErrorOf(int error) {
  switch (error) {
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case ENOMEM: return kErrorNotEnoughMemory;
    default: return kErrorAccessDenied;
  }
}

}  // namespace

std::FILE* open_disk_file(std::string_view native_path, const char* mode) {
  const int flags = mode != nullptr ? OpenFlags(mode) : -1;
  if (flags < 0) {
    set_last_error(kErrorInvalidParameter);
    return nullptr;
  }
  // Non-blocking, so that a pipe without a peer answers at once; the flag
  // goes once the file is known to be a regular one.
  const int fd = ::open(std::string(native_path).c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    set_last_error(ErrorOf(errno));
    return nullptr;
  }
  struct stat status {};
  // A folder, pipe or device, or a failure to drop the non-blocking flag, all end as access
  // denied.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    set_last_error(kErrorAccessDenied);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) {
    // fdopen did not take the descriptor, so it is closed here.
    set_last_error(ErrorOf(errno));
    ::close(fd);
  }
  return file;
}

}  // namespace plat
