#include "platform/win/pipes/pipe_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/win/machine/errors.h"
#include "platform/win/machine/machine.h"
#include "platform/win/pipes/pipe_socket.h"
#include "platform/win/pipes/pipes.h"

namespace plat::pipe_folder {
namespace {

// Longest key: a folder name well inside what any file system takes. A longer
// one keeps its beginning and ends in a hash of the whole.
constexpr std::size_t kMaxKey = 240;
constexpr std::size_t kKeptOfLongKey = 200;
constexpr const char* kLockFile = "pipe.lock";
constexpr const char* kSettingsFile = "pipe.info";
// A file being made, before it takes its place.
constexpr const char* kDraftSuffix = ".new";

// Readable (and the instances' sockets connectable) by every account for a
// pipe open to all, writable by its own account only.
mode_t folder_mode(bool open_to_all) { return open_to_all ? 0755 : 0700; }
mode_t instance_mode(bool open_to_all) { return open_to_all ? 0644 : 0600; }
constexpr mode_t kLockMode = 0600;

std::string base_folder() { return machine_path("pipes"); }

std::string slot_file(std::uint32_t slot, const char* suffix) { return std::to_string(slot) + suffix; }

// A file's path for bind and connect: short, through the folder's descriptor.
std::string path_in(const Folder& folder, const std::string& name) {
  return "/proc/self/fd/" + std::to_string(folder.dir()) + "/" + name;
}

// Makes a folder with exactly `mode` (the process's umask aside).
void make_folder(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), 0700) == 0) ::chmod(path.c_str(), mode);
}

// Every account makes its pipes' folders in the machine's pipes folder, which
// root keeps as its own, so that an account may rename or remove its own
// folders there but never another's.
void make_base_folder() {
  const std::string base = base_folder();
  make_folder(base, 01777);
  if (::geteuid() != 0) return;
  const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && status.st_uid != 0) {
    ::fchown(fd, 0, 0);
    ::fchmod(fd, 01777);
  }
  ::close(fd);
}

std::uint32_t error_of_errno(int error) {
  if (error == EACCES || error == EPERM || error == ELOOP) return kErrorAccessDenied;
  if (error == ENOMEM || error == EMFILE || error == ENFILE) return kErrorNotEnoughMemory;
  return kErrorFileNotFound;
}

// The pipe's lock file: this account's own, with its mode, or made anew.
int open_lock_file(int dir) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::openat(dir, kLockFile, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, kLockMode);
    if (fd >= 0) {
      ::fchmod(fd, kLockMode);
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = ::openat(dir, kLockFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
        (status.st_mode & 07777) == kLockMode)
      return fd;
    if (fd >= 0) ::close(fd);
    ::unlinkat(dir, kLockFile, 0);
  }
  return -1;
}

bool lock_within(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Every entry of the folder but "." and "..".
std::vector<std::string> folder_entries(int dir) {
  std::vector<std::string> names;
  int copy = ::dup(dir);
  if (copy < 0) return names;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    ::close(copy);
    return names;
  }
  ::rewinddir(listing);
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  return names;
}

// The slot a file name belongs to ("<n>.inst" or "<n>.sock"), or kSlots.
std::uint32_t slot_of_name(const std::string& name, const char* suffix) {
  const std::size_t suffix_length = std::strlen(suffix);
  if (name.size() <= suffix_length || name.size() > suffix_length + 3) return kSlots;
  if (name.compare(name.size() - suffix_length, suffix_length, suffix) != 0) return kSlots;
  std::uint32_t slot = 0;
  for (std::size_t i = 0; i + suffix_length < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return kSlots;
    slot = slot * 10 + static_cast<std::uint32_t>(name[i] - '0');
  }
  return slot < kSlots ? slot : kSlots;
}

}  // namespace

std::string key_of(const char* name) {
  if (name == nullptr) return {};
  const std::size_t length = ::strnlen(name, kMaxPipeNameLength + 1);
  const std::size_t prefix = std::strlen(kPipeNamePrefix);
  if (length > kMaxPipeNameLength || length <= prefix || ::strncasecmp(name, kPipeNamePrefix, prefix) != 0)
    return {};
  std::string key;
  for (std::size_t i = prefix; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || (c == '.' && i > prefix)) {
      key += static_cast<char>(c);
    } else if (c >= 'A' && c <= 'Z') {
      key += static_cast<char>(c - 'A' + 'a');
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      key += escaped;
    }
  }
  if (key.size() <= kMaxKey) return key;
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (unsigned char c : key) hash = (hash ^ c) * 0x100000001B3ull;
  char tail[20];
  std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
  return key.substr(0, kKeptOfLongKey) + tail;
}

Folder::~Folder() {
  if (lock_ >= 0) ::close(lock_);  // also lets the lock go
  if (dir_ >= 0) ::close(dir_);
}

namespace {

// Removes what a folder put aside holds, as far as it goes without following
// anything it holds.
void remove_put_aside(int base, const std::string& name) {
  const int dir = ::openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) {
    for (const std::string& entry : folder_entries(dir))
      if (::unlinkat(dir, entry.c_str(), 0) != 0) ::unlinkat(dir, entry.c_str(), AT_REMOVEDIR);
    ::close(dir);
  }
  if (::unlinkat(base, name.c_str(), AT_REMOVEDIR) != 0) ::unlinkat(base, name.c_str(), 0);
}

// What holds a pipe's name and is not this account's folder (another
// account's folder, or anything but a folder): put aside when no instance
// lives in it, so that the name is free; by root even while instances live
// there, so that no account keeps the name of a service's pipe from it while
// the service is away. False when it cannot be.
bool put_aside(const std::string& key) {
  const std::string base = base_folder();
  const int base_fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (base_fd < 0) return false;
  Folder other;
  if (::geteuid() != 0 && other.look(key) == kErrorSuccess) {
    for (std::uint32_t slot : listed_slots(other)) {
      if (slot_alive(other, slot)) {
        ::close(base_fd);
        return false;
      }
    }
  }
  // No key begins with '~', so the name put aside is never a pipe's.
  static std::atomic<unsigned> count{0};
  const std::string aside = "~aside-" + std::to_string(::getpid()) + "-" + std::to_string(count++);
  const bool moved = ::renameat(base_fd, key.c_str(), base_fd, aside.c_str()) == 0;
  if (moved) remove_put_aside(base_fd, aside);
  ::close(base_fd);
  return moved;
}

}  // namespace

std::uint32_t Folder::open(const std::string& key, bool create, bool open_to_all) {
  key_ = key;
  const std::string path = base_folder() + "/" + key;
  // The last instance's server removes the folder under its lock; whoever
  // waited for that lock meanwhile finds the folder gone and starts again.
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (create) {
      make_base_folder();
      make_folder(path, folder_mode(open_to_all));
    }
    dir_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    const bool own = dir_ >= 0 && ::fstat(dir_, &status) == 0 && status.st_uid == ::geteuid();
    if (!own) {
      const int error = dir_ < 0 ? errno : EACCES;
      if (dir_ >= 0) ::close(dir_);
      dir_ = -1;
      if (error == ENOENT || !create) return error_of_errno(error);
      if (!put_aside(key)) return kErrorAccessDenied;
      continue;
    }
    // Made by an earlier version open to others' writes: closed to them.
    if ((status.st_mode & 022) != 0) ::fchmod(dir_, status.st_mode & 07755);
    lock_ = open_lock_file(dir_);
    if (lock_ < 0) return error_of_errno(errno);
    if (!lock_within(lock_, kFolderLockWaitMs)) return kErrorPipeBusy;
    if (::fstat(dir_, &status) == 0 && status.st_nlink > 0) return kErrorSuccess;
    ::close(lock_);
    ::close(dir_);
    lock_ = dir_ = -1;
    if (!create) return kErrorFileNotFound;
  }
  return kErrorFileNotFound;
}

std::uint32_t Folder::look(const std::string& key) {
  key_ = key;
  dir_ = ::open((base_folder() + "/" + key).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return dir_ >= 0 ? kErrorSuccess : error_of_errno(errno);
}

std::vector<std::uint32_t> listed_slots(const Folder& folder) {
  std::vector<std::uint32_t> slots;
  for (const std::string& name : folder_entries(folder.dir())) {
    if (std::uint32_t slot = slot_of_name(name, ".inst"); slot < kSlots) slots.push_back(slot);
  }
  std::sort(slots.begin(), slots.end());
  return slots;
}

bool slot_alive(const Folder& folder, std::uint32_t slot) {
  const int fd = ::openat(folder.dir(), slot_file(slot, ".inst").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // A read lock would conflict with the server's write lock only: what any
  // other process may hold on the file does not count.
  struct flock probe {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  const bool alive = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_WRLCK;
  ::close(fd);
  return alive;
}

bool has_socket(const Folder& folder, std::uint32_t slot) {
  struct stat status {};
  return ::fstatat(folder.dir(), socket_name(slot).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISSOCK(status.st_mode);
}

bool socket_free(const Folder& folder, std::uint32_t slot) {
  struct stat status {};
  return ::fstatat(folder.dir(), socket_name(slot).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISSOCK(status.st_mode) && pipe_socket::clients_waiting(status) <= 0;
}

int claim_slot(const Folder& folder, bool open_to_all, std::uint32_t* slot) {
  for (std::uint32_t candidate = 0; candidate < kSlots; ++candidate) {
    if (slot_alive(folder, candidate)) continue;
    // Made and locked where no one looks, then put in the place of whatever
    // file the slot had: a client never finds it unlocked or unreadable.
    const std::string name = slot_file(candidate, ".inst");
    const std::string draft = name + kDraftSuffix;
    ::unlinkat(folder.dir(), draft.c_str(), 0);
    const int fd = ::openat(folder.dir(), draft.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct flock hold {};
    hold.l_type = F_WRLCK;
    hold.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &hold) == 0 && ::fchmod(fd, instance_mode(open_to_all)) == 0 &&
        ::renameat(folder.dir(), draft.c_str(), folder.dir(), name.c_str()) == 0) {
      *slot = candidate;
      return fd;
    }
    ::unlinkat(folder.dir(), draft.c_str(), 0);
    ::close(fd);
  }
  return -1;
}

int listen_for_slot(const Folder& folder, std::uint32_t slot, bool open_to_all, ino_t* inode) {
  const std::string draft = socket_name(slot) + kDraftSuffix;
  ::unlinkat(folder.dir(), draft.c_str(), 0);
  const int fd = pipe_socket::listen_at(path_in(folder, draft));
  if (fd < 0) return -1;
  struct stat status {};
  if (::fchmodat(folder.dir(), draft.c_str(), open_to_all ? 0777 : 0700, 0) != 0 ||
      ::fstatat(folder.dir(), draft.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::renameat(folder.dir(), draft.c_str(), folder.dir(), socket_name(slot).c_str()) != 0) {
    const int error = errno;
    ::unlinkat(folder.dir(), draft.c_str(), 0);
    ::close(fd);
    errno = error;
    return -1;
  }
  *inode = status.st_ino;
  return fd;
}

std::string socket_path(const Folder& folder, std::uint32_t slot) { return path_in(folder, socket_name(slot)); }

std::string socket_name(std::uint32_t slot) { return slot_file(slot, ".sock"); }

void remove_socket(const Folder& folder, std::uint32_t slot, ino_t inode) {
  const std::string name = socket_name(slot);
  struct stat status {};
  if (::fstatat(folder.dir(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (inode == 0 || status.st_ino == inode) ::unlinkat(folder.dir(), name.c_str(), 0);
}

bool read_settings(const Folder& folder, PipeSettings* settings) {
  const int fd = ::openat(folder.dir(), kSettingsFile, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool read = ::pread(fd, settings, sizeof *settings, 0) == static_cast<ssize_t>(sizeof *settings);
  ::close(fd);
  return read && settings->magic == kSettingsMagic;
}

bool write_settings(const Folder& folder, const PipeSettings& settings) {
  ::unlinkat(folder.dir(), kSettingsFile, 0);
  const int fd = ::openat(folder.dir(), kSettingsFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::fchmod(fd, 0644);
  const bool written = ::pwrite(fd, &settings, sizeof settings, 0) == static_cast<ssize_t>(sizeof settings);
  ::close(fd);
  return written;
}

void clear_stale(const Folder& folder) {
  for (const std::string& name : folder_entries(folder.dir())) {
    const std::uint32_t socket_slot = slot_of_name(name, ".sock");
    const std::uint32_t instance_slot = slot_of_name(name, ".inst");
    if (name == kSettingsFile || (socket_slot < kSlots && !slot_alive(folder, socket_slot)) ||
        (instance_slot < kSlots && !slot_alive(folder, instance_slot)))
      ::unlinkat(folder.dir(), name.c_str(), 0);
  }
}

namespace {

bool any_alive(const Folder& folder) {
  for (std::uint32_t slot : listed_slots(folder)) {
    if (slot_alive(folder, slot)) return true;
  }
  return false;
}

}  // namespace

// An instance gives its slot back before it looks, so the last of many
// closing at once sees none alive: it alone waits for the lock, where all
// of them waiting in turn could outlast the lock's wait and leave the files.
void remove_if_unused(const std::string& key) {
  {
    Folder unlocked;
    if (unlocked.look(key) != kErrorSuccess || any_alive(unlocked)) return;
  }
  Folder folder;
  if (folder.open(key, false, false) != kErrorSuccess || any_alive(folder)) return;
  for (const std::string& name : folder_entries(folder.dir())) ::unlinkat(folder.dir(), name.c_str(), 0);
  ::rmdir((base_folder() + "/" + key).c_str());
}

}  // namespace plat::pipe_folder
