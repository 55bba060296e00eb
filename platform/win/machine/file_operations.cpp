/*
 * Carries out installer-style file operations, each first turning its Windows-style or native path
 * into a host path with native_path and answering a Win32 code built from errno by error_of.
 * copy_file reads the source into a fresh draft made beside the target by create_fresh_beside, and
 * renames that draft over the target only once every byte is written and the draft is closed; on
 * any failure the draft is unlinked. delete_file and set_read_only examine the path itself with
 * lstat, so a symbolic link is handled as a link, and both treat a clear owner write bit as the
 * read-only attribute.
 */
#include "platform/win/machine/file_operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/win/machine/errors.h"
#include "platform/win/machine/fresh_file.h"
#include "platform/win/machine/paths.h"

namespace plat {

namespace {

// Maps an errno to the nearest Win32 code; EISDIR counts as access denied, and any errno not
// listed becomes kErrorGenFailure.
std::uint32_t error_of(int error) {
  switch (error) {
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrorAccessDenied;
    case ENOSPC:
    case ENOMEM:
      return kErrorNotEnoughMemory;
    default:
      return kErrorGenFailure;
  }
}

// Only the owner's write bit stands for the attribute: a file with S_IWUSR clear is read-only here
// even when group or others may write it.
bool writable(const struct stat& status) { return (status.st_mode & S_IWUSR) != 0; }

// Copies the bytes of one open file into another.
bool copy_bytes(int in, int out) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) return false;
    // write may take fewer bytes than asked, so the loop resends the rest; a zero or negative
    // count ends the copy as a failure.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
      if (put <= 0) return false;
      done += put;
    }
  }
}

}  // namespace

bool file_exists(std::string_view path) {
  struct stat status {};
  return ::stat(native_path(path).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::uint32_t copy_file(std::string_view from, std::string_view to, bool fail_if_exists) {
  const std::string source = native_path(from), target = native_path(to);
  // The target is tested before the source is opened, so a missing source still answers
  // kErrorFileExists when the target is there; a folder at the target is not a regular file and
  // passes this test.
  if (fail_if_exists && file_exists(to)) return kErrorFileExists;
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return error_of(errno);
  struct stat status {};
  // A source that is not a regular file (a folder, a device) is refused with kErrorAccessDenied,
  // whatever errno says.
  if (::fstat(in, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(in);
    return kErrorAccessDenied;
  }
  // Copied into a file made anew, never into one another account placed
  // beside the target (fresh_file.h).
  std::string draft;
  // The draft keeps the source's permission bits, without the setuid, setgid and sticky bits; e.g.
  // st_mode 0100755 gives 0755.
  const int out = create_fresh_beside(target, "copying", status.st_mode & 0777, &draft);
  if (out < 0) {
    const std::uint32_t error = error_of(errno);
    ::close(in);
    return error;
  }
  const bool copied = copy_bytes(in, out);
  // errno is saved before the closes below can overwrite it, so a failed read or write is reported
  // by its own cause.
  const int error = errno;
  ::close(in);
  // out is closed first so that a late write error counts, and the rename happens only when both
  // the copy and the close succeeded; the saved errno names the cause when copying failed,
  // otherwise errno from close or rename does.
  if (::close(out) != 0 || !copied || ::rename(draft.c_str(), target.c_str()) != 0) {
    const std::uint32_t code = error_of(copied ? errno : error);
    ::unlink(draft.c_str());
    return code;
  }
  return kErrorSuccess;
}

std::uint32_t delete_file(std::string_view path) {
  const std::string native = native_path(path);
  struct stat status {};
  if (::lstat(native.c_str(), &status) != 0) return error_of(errno);
  if (S_ISDIR(status.st_mode)) return kErrorAccessDenied;
  // A link is deleted whatever its mode bits say; a regular file without the owner write bit is
  // refused as read-only.
  if (!S_ISLNK(status.st_mode) && !writable(status)) return kErrorAccessDenied;
  return ::unlink(native.c_str()) == 0 ? kErrorSuccess : error_of(errno);
}

std::uint32_t set_read_only(std::string_view path, bool read_only) {
  const std::string native = native_path(path);
  struct stat status {};
  if (::lstat(native.c_str(), &status) != 0) return error_of(errno);
  // A link stands for a file the machine shares with others: its own
  // attributes are those of the link, which has none to change.
  if (S_ISLNK(status.st_mode)) return kErrorSuccess;
  // Setting read-only clears all three write bits, but clearing it restores only the owner's: 0664
  // becomes 0444 and then 0644.
  const mode_t mode = read_only ? status.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH) : status.st_mode | S_IWUSR;
  return ::chmod(native.c_str(), mode & 07777) == 0 ? kErrorSuccess : error_of(errno);
}

std::uint32_t create_folders(std::string_view path) {
  std::error_code error;
  std::filesystem::create_directories(native_path(path), error);
  // Any failure, a file standing in the way included, answers kErrorPathNotFound; a folder that
  // already exists is success.
  return error ? kErrorPathNotFound : kErrorSuccess;
}

}  // namespace plat
