/*
 * Creates new files under unpredictable names beside a target, and uses them to replace a file's
 * contents with a single rename. create_fresh_beside draws a random 64-bit suffix for each attempt
 * and opens the name exclusively, drawing again only when the name is taken. replace_file_contents
 * writes into such a file, closes it, renames it over the path and unlinks it when any step fails.
 */
#include "platform/win/machine/fresh_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "platform/win/machine/file_descriptor.h"

namespace plat {
namespace {

// A clash with a name drawn at random is a rare chance, not a siege: a few
// draws settle it.
constexpr int kDraws = 8;

bool random_suffix(char (&suffix)[17]) {
  std::uint64_t number = 0;
  if (::getrandom(&number, sizeof number, 0) != static_cast<ssize_t>(sizeof number)) return false;
  // Zero-padded to 16 hex digits, which with the terminator fill the 17 bytes exactly, so every
  // name has the same length.
  std::snprintf(suffix, sizeof suffix, "%016" PRIx64, number);
  return true;
}

bool write_all(int fd, std::string_view contents) {
  std::size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    // A write interrupted by a signal before it moved any byte is tried again rather than failing.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int create_fresh_beside(const std::string& path, const char* tag, mode_t mode, std::string* made) {
  for (int draw = 0; draw < kDraws; ++draw) {
    char suffix[17];
    if (!random_suffix(suffix)) return -1;
    const std::string name = path + "." + tag + "-" + suffix;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd >= 0) {
      *made = name;
      return fd;
    }
    // Any error other than a name clash ends at once with open's errno; only clashes use up the
    // kDraws attempts.
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

int replace_file_contents(const std::string& path, mode_t mode, std::string_view contents) {
  std::string temporary;
  FileDescriptor out(create_fresh_beside(path, "tmp", mode, &temporary));
  if (!out.valid()) return errno;
  const bool written = write_all(out.get(), contents);
  // A write that returns 0 leaves errno unset, so EIO is answered then, keeping the result nonzero
  // on failure.
  int error = written ? 0 : (errno != 0 ? errno : EIO);
  // The close is checked because a delayed write error may only surface there; its errno counts
  // only when the write had not already failed.
  if (::close(out.release()) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(temporary.c_str());
  return error;
}

}  // namespace plat
