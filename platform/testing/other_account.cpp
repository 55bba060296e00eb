/*
 * Runs a test's actions in a forked child that drops to the "nobody" account when the test runs as
 * root, and otherwise keeps the test's own account. The file helpers pick their targets first, in
 * the parent: the path itself, or the regular files of a folder whose mode is exactly 0666,
 * optionally only those of a given size. The child then truncates or overwrites each one. The
 * table helper maps an object table file and keeps setting or resetting its live event slots until
 * a given process is gone.
 */
#include "platform/testing/other_account.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/win/objects/object_futex.h"
#include "platform/win/objects/object_table.h"

namespace plat::testing {
namespace {

// A path that is not a folder comes back as it is, with no check on its mode. Inside a folder,
// lstat keeps symbolic links and other non-regular entries out. A size of 0 means any size.
std::vector<std::string> files_open_to_all(const std::string& path, std::uintmax_t size = 0) {
  if (!std::filesystem::is_directory(path)) return {path};
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0777) == 0666 &&
        (size == 0 || static_cast<std::uintmax_t>(info.st_size) == size))
      files.push_back(entry.path());
  }
  return files;
}

// Runs `act` on each file as the other account; false when there is none.
bool act_on_each(const std::vector<std::string>& files, const std::function<bool(const std::string&)>& act) {
  // An empty list answers false without forking, and the loop stops at the first file that `act`
  // refuses.
  return !files.empty() && as_other_account([&files, &act] {
    for (const std::string& file : files)
      if (!act(file)) return false;
    return true;
  });
}

bool overwrite_start(const std::string& file, std::span<const std::uint8_t> bytes) {
  // O_NOFOLLOW makes the open fail when the file itself is a symbolic link.
  const int fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  // The write is capped at the file's current size so the file never grows: 10 bytes over a 4-byte
  // file writes only 4.
  const std::size_t length = std::min(bytes.size(), static_cast<std::size_t>(info.st_size));
  const bool written = ::pwrite(fd, bytes.data(), length, 0) == static_cast<ssize_t>(length);
  ::close(fd);
  return written;
}

}  // namespace

bool as_other_account(const std::function<bool()>& act) {
  // Looked up before the fork. When the test is not root, or "nobody" is unknown, the child keeps
  // the current account.
  const passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // The order is groups, then group, then user, because once setuid drops root, setgroups and
    // setgid are no longer allowed. `act` runs only when every switch succeeded, and _exit skips
    // the parent's exit handlers in the child.
    const bool became = nobody == nullptr || (::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 &&
                                              ::setuid(nobody->pw_uid) == 0);
    ::_exit(became && act() ? 0 : 1);
  }
  int status = 0;
  pid_t reaped;
  // waitpid is retried when a signal interrupts it.
  do {
    reaped = ::waitpid(child, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  return reaped == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool cut_short_as_other_account(const std::string& path) {
  return act_on_each(files_open_to_all(path), [](const std::string& file) { return ::truncate(file.c_str(), 0) == 0; });
}

bool overwrite_as_other_account(const std::string& path, std::span<const std::uint8_t> bytes, std::uintmax_t size) {
  return act_on_each(files_open_to_all(path, size),
                     [bytes](const std::string& file) { return overwrite_start(file, bytes); });
}

bool set_table_events_as_other_account(const std::string& path, bool set, pid_t while_running) {
  using object_table::Table;
  return as_other_account([&path, set, while_running] {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    void* address = ::mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (address == MAP_FAILED) return false;
    auto* table = static_cast<Table*>(address);
    // Signal 0 only tests whether the process exists. An ended process that is not yet reaped
    // still answers 0, and any error other than ESRCH also keeps the loop going.
    while (::kill(while_running, 0) == 0 || errno != ESRCH) {
      // high_water is clamped to kCapacity, so a larger value in the file cannot reach past the
      // slots array.
      const std::uint32_t used = std::min(table->header.high_water, object_table::kCapacity);
      for (object_table::Slot& slot : std::span(table->slots).first(used)) {
        // Slots with a zero live generation and slots of any other kind are left alone.
        if (slot.live_generation.load() == 0 || slot.kind != ObjectKind::kEvent) continue;
        slot.word.store(set ? 1 : 0);
        // Only setting wakes sleepers; resetting just stores 0.
        if (set) object_futex::wake_all(slot.word);
      }
      ::sched_yield();
    }
    ::munmap(address, sizeof(Table));
    return true;
  });
}

bool become_account(const char* user) {
  // The text is read as an account number, and that same number becomes the process's only group
  // id.
  const auto uid = static_cast<uid_t>(std::strtoul(user, nullptr, 10));
  const gid_t gid = uid;
  return ::setgroups(1, &gid) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

}  // namespace plat::testing
