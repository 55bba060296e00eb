#include "platform/support/machine_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/win/machine/machine.h"
#include "platform/win/processes/process_lifetime.h"
#include "platform/win/registry/profile.h"

namespace plat::support {
namespace {

constexpr const char* kLogFileName = "qel.log";
// The log's previous part, and the lock its writers take to put the log
// there: the machine's owner's alone (mode 0600), so that no other account
// can hold off a rotation.
constexpr const char* kRotatedSuffix = ".1";
constexpr const char* kLockSuffix = ".lock";
constexpr mode_t kLockMode = 0600;
// A runaway text must not turn one entry into megabytes of log.
constexpr std::size_t kMaxTextLength = 4000;
constexpr const char* kSettingsFile = "machine.ini";
constexpr const char* kSettingsSection = "Log";
constexpr const char* kSettingsKey = "Size";
// A writer that may not rotate the log (an account that may not change the
// machine's folder) still writes this much past the limit, then drops its
// entries until a writer that may rotates it.
constexpr std::uint64_t kOverrun = 64 * 1024;
constexpr std::uint64_t kSmallestLimit = 4096;

struct LimitCache {
  std::mutex guard;
  std::string machine;  // the machine the limit was read for
  std::uint64_t limit = 0;
};

LimitCache& limit_cache() {
  // Log lines may come while statics are destroyed.
  static LimitCache& cache = *plat::keep_for_process(new LimitCache);
  return cache;
}

// The machine's limit, read from its settings once per machine and process.
std::uint64_t log_limit() {
  LimitCache& cache = limit_cache();
  std::lock_guard lock(cache.guard);
  const std::string machine = plat::machine_dir();
  if (cache.machine == machine && cache.limit != 0) return cache.limit;
  char text[32] = {};
  get_private_profile_string(kSettingsSection, kSettingsKey, "", text, sizeof text,
                             plat::machine_path(kSettingsFile).c_str());
  char* end = nullptr;
  const unsigned long long number = std::strtoull(text, &end, 10);
  cache.machine = machine;
  cache.limit = end != text && *end == '\0' ? std::max<std::uint64_t>(number, kSmallestLimit) : kMachineLogSize;
  return cache.limit;
}

int open_log(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// The rotation's lock file, this account's own with its mode, or made anew
// in the place of another's (which only an account that may change the
// machine's folder can do). -1 when there is none such.
int open_lock_file(const std::string& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockMode);
    struct stat status {};
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
        (status.st_mode & 077) == 0)
      return fd;
    if (fd >= 0) ::close(fd);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  }
  return -1;
}

// The lock is held only for a rename, but a busy machine may take its holder
// off the processor for tens of milliseconds: a writer that gave up at once
// would meanwhile fill the overrun and drop its entries, so it waits a while.
// The lock is the owner's alone, so only the owner's own processes hold it.
constexpr auto kRotationWait = std::chrono::seconds(2);
constexpr auto kRotationPoll = std::chrono::microseconds(200);

bool take_rotation_lock(int lock) {
  const auto deadline = std::chrono::steady_clock::now() + kRotationWait;
  while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kRotationPoll);
  }
  return true;
}

// Puts the full log `fd` writes to in the place of its previous part, unless
// another writer did that already. True when the log's path now names
// another file than `fd` (reopen it).
bool rotate(const std::string& path, int fd, std::uint64_t limit) {
  const int lock = open_lock_file(path + kLockSuffix);
  if (lock < 0) return false;
  struct stat own {}, named {};
  bool moved = false;
  if (take_rotation_lock(lock)) {
    const bool current = ::fstat(fd, &own) == 0 && ::stat(path.c_str(), &named) == 0 &&
                         own.st_ino == named.st_ino && own.st_dev == named.st_dev;
    if (!current) moved = true;  // another writer put it aside meanwhile
    else if (static_cast<std::uint64_t>(own.st_size) >= limit)
      moved = ::rename(path.c_str(), (path + kRotatedSuffix).c_str()) == 0;
  }
  ::close(lock);  // also lets the lock go
  return moved;
}

std::uint64_t size_of(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

bool is_line_break(char c) { return c == '\n' || c == '\r'; }

std::string_view without_trailing_breaks(std::string_view text) {
  while (!text.empty() && is_line_break(text.back())) text.remove_suffix(1);
  return text;
}

bool write_all(int fd, const std::string& bytes) {
  // O_APPEND puts the whole buffer at the end in one step; a partial write
  // only happens when the disk is full, and then the entry is lost anyway.
  ssize_t written;
  do {
    written = ::write(fd, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  return written == static_cast<ssize_t>(bytes.size());
}

}  // namespace

std::string machine_log_path() {
  if (plat::machine_dir().empty()) return {};
  return plat::machine_path(kLogFileName);
}

std::string format_log_line(std::uint32_t level, const char* module_label,
                            const char* source_file, std::uint32_t line, std::string_view text) {
  std::string out = "L" + std::to_string(level) + ' ';
  out += (module_label && *module_label) ? module_label : "?";
  out += ' ';
  if (source_file && *source_file) {
    out += source_file;
    out += ':';
    out += std::to_string(line);
  } else {
    out += '-';
  }
  out += ' ';
  text = without_trailing_breaks(text);
  if (text.size() > kMaxTextLength) text = text.substr(0, kMaxTextLength);
  for (char c : text) out += is_line_break(c) ? ' ' : c;
  return out;
}

bool append_log_line(std::uint32_t level, const char* module_label, const char* source_file,
                     std::uint32_t line, std::string_view text) {
  const std::string path = machine_log_path();
  if (path.empty()) return false;
  int fd = open_log(path);
  if (fd < 0) return false;
  std::string entry = format_log_line(level, module_label, source_file, line, text);
  entry += '\n';
  const std::uint64_t limit = log_limit();
  if (size_of(fd) + entry.size() > limit && rotate(path, fd, limit)) {
    ::close(fd);
    fd = open_log(path);
    if (fd < 0) return false;
  }
  const bool ok = size_of(fd) + entry.size() <= limit + kOverrun && write_all(fd, entry);
  ::close(fd);
  return ok;
}

void set_machine_log_size(std::uint64_t bytes) {
  write_private_profile_string(kSettingsSection, kSettingsKey, std::to_string(bytes).c_str(),
                               plat::machine_path(kSettingsFile).c_str());
  LimitCache& cache = limit_cache();
  std::lock_guard lock(cache.guard);
  cache.machine.clear();
}

namespace {

void append_file(const std::string& path, std::string* contents) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  char chunk[8192];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    contents->append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
}

}  // namespace

std::string read_machine_log() {
  const std::string path = machine_log_path();
  if (path.empty()) return {};
  std::string contents;
  append_file(path + kRotatedSuffix, &contents);
  append_file(path, &contents);
  return contents;
}

std::uint64_t machine_log_bytes() {
  const std::string path = machine_log_path();
  std::uint64_t bytes = 0;
  for (const std::string& file : {path + kRotatedSuffix, path}) {
    struct stat status {};
    if (!path.empty() && ::lstat(file.c_str(), &status) == 0) bytes += static_cast<std::uint64_t>(status.st_size);
  }
  return bytes;
}

}  // namespace plat::support
