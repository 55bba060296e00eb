#include "platform/win/registry/registry_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/win/machine/file_descriptor.h"
#include "platform/win/machine/fresh_file.h"

namespace plat {
namespace {

bool read_all(int fd, std::string& contents) {
  contents.clear();
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    contents.append(chunk, static_cast<std::size_t>(n));
  }
}

// ".<name>.lock" beside the file.
std::string lock_file_path(const std::string& path) {
  const std::size_t name = path.rfind('/') + 1;  // 0 when there is no folder
  return path.substr(0, name) + "." + path.substr(name) + ".lock";
}

// Who may open a file's lock: the accounts that may write the file (a file
// about to be made is its maker's).
mode_t lock_mode(const struct stat* data) {
  const mode_t writers = data != nullptr ? (data->st_mode & 0222) : 0200;
  return writers | (writers << 1);
}

// A lock file that lets no one in but the file's writers: a plain file of
// the file's owner (of the caller or root while there is no file), giving
// no more access than lock_mode.
bool lock_file_keeps_to_writers(int fd, const struct stat* data, mode_t mode) {
  struct stat lock {};
  if (::fstat(fd, &lock) != 0 || !S_ISREG(lock.st_mode) || (lock.st_mode & 0777 & ~mode) != 0) return false;
  return data != nullptr ? lock.st_uid == data->st_uid : (lock.st_uid == ::geteuid() || lock.st_uid == 0);
}

int make_lock_file(const std::string& lock_path, const struct stat* data, mode_t mode) {
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  ::fchmod(fd, mode);
  // Root makes it the file owner's, whose writes take it too.
  if (data != nullptr && ::geteuid() == 0) ::fchown(fd, data->st_uid, data->st_gid);
  return fd;
}

// The file's lock file, opened (made when missing); -1 with errno.
int open_lock_file(const std::string& lock_path, const struct stat* data) {
  const mode_t mode = lock_mode(data);
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(lock_path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) fd = make_lock_file(lock_path, data, mode);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd >= 0 && lock_file_keeps_to_writers(fd, data, mode)) return fd;
    if (fd < 0 && errno != ELOOP) return -1;  // EACCES: the caller may not write the file
    // A link, or a lock another account may take: put in its place one of
    // the writers'.
    if (fd >= 0) ::close(fd);
    if (::unlink(lock_path.c_str()) != 0 && errno != ENOENT) return -1;
  }
  errno = EACCES;
  return -1;
}

// 0 once the lock is held; ETIMEDOUT when it did not come within `limit`.
int lock_within(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    if (std::chrono::steady_clock::now() >= deadline) return ETIMEDOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A writer that waited for the lock may find its file replaced meanwhile
// (by one that let no other account in); its lock then guards nothing.
bool still_at_path(int fd, const std::string& path) {
  struct stat held {}, current {};
  if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &current) != 0) return false;
  return held.st_dev == current.st_dev && held.st_ino == current.st_ino;
}

}  // namespace

// A FIFO another account put in the file's place would hold the reader (and
// a writer, with the lock) for ever: only a plain file is read.
FileRead read_whole_file(const std::string& path, std::string& contents) {
  contents.clear();
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT || errno == ENOTDIR ? FileRead::kMissing : FileRead::kFailed;
  struct stat data {};
  if (::fstat(fd.get(), &data) != 0) return FileRead::kFailed;
  if (!S_ISREG(data.st_mode)) {
    errno = EINVAL;
    return FileRead::kFailed;
  }
  return read_all(fd.get(), contents) ? FileRead::kRead : FileRead::kFailed;
}

int update_file_locked(const std::string& path, bool create,
                       const std::function<bool(std::string& contents)>& change) {
  const std::string lock_path = lock_file_path(path);
  for (;;) {
    struct stat data {};
    const bool exists = ::stat(path.c_str(), &data) == 0;
    if (!exists && (errno != ENOENT || !create)) return errno;
    FileDescriptor lock(open_lock_file(lock_path, exists ? &data : nullptr));
    // One that may not take the lock may not write the file either: it only
    // learns whether its change would change anything.
    if (!lock.valid() && errno != EACCES) return errno;
    if (lock.valid()) {
      if (const int error = lock_within(lock.get(), kFileLockWaitMs); error != 0) return error;
      if (!still_at_path(lock.get(), lock_path)) continue;
    }
    std::string contents;
    switch (read_whole_file(path, contents)) {
      case FileRead::kFailed:
        return errno;
      case FileRead::kMissing:
        if (!create) return ENOENT;
        break;
      case FileRead::kRead:
        break;
    }
    if (!change(contents)) return 0;
    if (!lock.valid()) return EACCES;
    // The new contents go into a file made anew, never into one another
    // account placed where a writer puts them.
    return replace_file_contents(path, exists ? (data.st_mode & 07777) : 0644, contents);
  }
}

}  // namespace plat
