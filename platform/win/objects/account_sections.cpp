#include "platform/win/objects/account_sections.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/machine/errors.h"
#include "platform/win/machine/machine.h"
#include "platform/win/memory/file_view_guard.h"
#include "platform/win/memory/known_memory.h"

namespace plat {
// Apart from the other files of the folder, with which the build may join it.
namespace account_files {
namespace {

constexpr std::size_t kMaxNameLength = 200;

// A descriptor closed with its owner.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

struct View {
  int fd;  // holds the shared lock that says a process holds the section
  std::size_t length;
};

std::mutex views_guard;
// Made on first use: a module's load hook may map its shared data before the
// module's own statics are built, and unmap it after they are destroyed.
std::map<void*, View>& views() {
  static std::map<void*, View> table;
  return table;
}

std::uint32_t error_from_errno(int error) {
  if (error == ENOENT || error == ENOTDIR) return kErrorPathNotFound;
  if (error == EACCES || error == EPERM || error == ELOOP) return kErrorAccessDenied;
  return kErrorNotEnoughMemory;
}

int failed(std::uint32_t error) {
  set_last_error(error);
  return -1;
}

// Makes a folder with exactly `mode` (the process's umask aside).
void make_folder(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), 0700) == 0) ::chmod(path.c_str(), mode);
}

// The folder every account makes its own folder in: sticky and root's, so no
// account renames or removes another's.
void make_base_folder(const std::string& base) {
  make_folder(base, 01777);
  if (::geteuid() != 0) return;
  Descriptor fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (fd.get() >= 0 && ::fstat(fd.get(), &status) == 0 && (status.st_uid != 0 || (status.st_mode & 07777) != 01777)) {
    [[maybe_unused]] const int owned = ::fchown(fd.get(), 0, 0);
    ::fchmod(fd.get(), 01777);
  }
}

bool own_private_folder(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
         (status.st_mode & 07777) == 0700;
}

// What lies under the account's name and is not its own private folder:
// moved aside by root, so that no account keeps root's name; removed as far
// as that goes without following anything in it.
bool put_aside(const std::string& base, const std::string& name) {
  Descriptor base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (base_fd.get() < 0) return false;
  static std::atomic<unsigned> count{0};
  const std::string aside = "~aside-" + std::to_string(::getpid()) + "-" + std::to_string(count++);
  if (::renameat(base_fd.get(), name.c_str(), base_fd.get(), aside.c_str()) != 0) return false;
  const int dir = ::openat(base_fd.get(), aside.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (DIR* listing = dir >= 0 ? ::fdopendir(dir) : nullptr) {
    while (const dirent* entry = ::readdir(listing)) {
      const std::string entry_name = entry->d_name;
      if (entry_name != "." && entry_name != "..") ::unlinkat(dir, entry_name.c_str(), 0);
    }
    ::closedir(listing);
  } else if (dir >= 0) {
    ::close(dir);
  }
  if (::unlinkat(base_fd.get(), aside.c_str(), AT_REMOVEDIR) != 0) ::unlinkat(base_fd.get(), aside.c_str(), 0);
  return true;
}

// Whether `name` is an account's number.
bool account_number(const std::string& name) {
  if (name.empty() || name.size() > 10) return false;
  for (const char c : name)
    if (c < '0' || c > '9') return false;
  return true;
}

// Root puts aside whatever lies under an account's number and is not a
// folder of that account's (another account made it first, say), so that no
// account keeps another from its sections once a process of root's has come by.
void put_aside_others_folders(const std::string& base) {
  Descriptor base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  DIR* listing = base_fd.get() >= 0 ? ::fdopendir(::dup(base_fd.get())) : nullptr;
  if (listing == nullptr) return;
  std::vector<std::string> taken;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    struct stat status {};
    if (!account_number(name) || ::fstatat(base_fd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(status.st_mode) || std::to_string(status.st_uid) != name) taken.push_back(name);
  }
  ::closedir(listing);
  for (const std::string& name : taken) put_aside(base, name);
}

// The calling account's folder, opened; -1 (last error set) when it cannot be had.
int open_private_folder() {
  const std::string machine = machine_dir();
  if (machine.empty()) {
    set_last_error(kErrorPathNotFound);
    return -1;
  }
  const std::string base = machine + "/private";
  const std::string name = std::to_string(::geteuid());
  const std::string path = base + "/" + name;
  if (::geteuid() == 0) {
    make_base_folder(base);
    put_aside_others_folders(base);
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    make_base_folder(base);
    make_folder(path, 0700);
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() >= 0 && own_private_folder(fd.get())) return fd.release();
    const int error = fd.get() < 0 ? errno : EACCES;
    if (::geteuid() != 0 || !put_aside(base, name)) {
      set_last_error(error_from_errno(error));
      return -1;
    }
  }
  set_last_error(kErrorAccessDenied);
  return -1;
}

// A section's file name: its name with every character but letters, digits,
// '.', '-' and '_' written as %XX, so no name reaches outside the folder.
std::string file_name_of(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string file = "s-";
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       byte == '.' || byte == '-' || byte == '_';
    if (plain) {
      file += c;
    } else {
      file += '%';
      file += kHex[byte >> 4];
      file += kHex[byte & 15];
    }
  }
  return file;
}

// Holds the folder's lock: one process of the account at a time finds out
// whether a section is held and starts it afresh.
class FolderLock {
 public:
  explicit FolderLock(int folder) : folder_(folder) {
    int r;
    do r = ::flock(folder_, LOCK_EX);
    while (r != 0 && errno == EINTR);
    held_ = r == 0;
  }
  ~FolderLock() {
    if (held_) ::flock(folder_, LOCK_UN);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return held_; }

 private:
  int folder_;
  bool held_ = false;
};

bool write_image(int fd, std::size_t size, std::span<const std::byte> image) {
  if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) return false;
  std::size_t done = 0;
  while (done < image.size()) {
    const ssize_t n = ::pwrite(fd, image.data() + done, image.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The section's file, opened and holding a shared lock, made afresh when no
// process held it (under the folder's lock); -1 (last error set) on failure.
int open_section_file(int folder, const std::string& file, std::size_t size, std::span<const std::byte> image,
                      bool* fresh) {
  Descriptor fd(::openat(folder, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat status {};
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0) return failed(error_from_errno(errno));
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1)
    return failed(kErrorAccessDenied);
  // No other holder's shared lock: nobody living holds the section.
  *fresh = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
  if (*fresh && !write_image(fd.get(), size, image)) return failed(error_from_errno(errno));
  if (::flock(fd.get(), LOCK_SH) != 0) return failed(error_from_errno(errno));
  if (!*fresh && static_cast<std::size_t>(status.st_size) < size) return failed(kErrorInvalidParameter);
  return fd.release();
}

// Maps the file's first `size` bytes, guarded; null (last error set) on failure.
void* map_file(int fd, std::size_t size) {
  void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    set_last_error(error_from_errno(errno));
    return nullptr;
  }
  // Only the account's own processes can cut the file short; a view that
  // loses pages then still turns into zeros rather than a SIGBUS.
  if (!guard_file_view(view, size)) {
    ::munmap(view, size);
    set_last_error(kErrorNotEnoughMemory);
    return nullptr;
  }
  return view;
}

void* map(std::string_view name, std::size_t size, std::span<const std::byte> initial_image,
          void (*initialise)(void* view)) {
  if (name.empty() || name.size() > kMaxNameLength || size == 0 || initial_image.size() > size) {
    set_last_error(kErrorInvalidParameter);
    return nullptr;
  }
  Descriptor folder(open_private_folder());
  if (folder.get() < 0) return nullptr;
  FolderLock lock(folder.get());
  if (!lock.held()) {
    set_last_error(error_from_errno(errno));
    return nullptr;
  }
  bool fresh = false;
  Descriptor fd(open_section_file(folder.get(), file_name_of(name), size, initial_image, &fresh));
  void* view = fd.get() >= 0 ? map_file(fd.get(), size) : nullptr;
  if (view == nullptr) return nullptr;
  if (fresh && initialise != nullptr) initialise(view);
  {
    std::lock_guard guard(views_guard);
    views()[view] = View{fd.release(), size};
  }
  remember_made_memory(view, size);
  return view;
}

bool unmap(void* view) {
  View found{};
  {
    std::lock_guard guard(views_guard);
    auto it = views().find(view);
    if (it == views().end()) {
      set_last_error(kErrorInvalidParameter);
      return false;
    }
    found = it->second;
    views().erase(it);
  }
  forget_made_memory(view, found.length);
  unguard_file_view(view);
  ::munmap(view, found.length);
  ::close(found.fd);
  return true;
}

std::string folder() {
  Descriptor folder(open_private_folder());
  return folder.get() < 0 ? std::string() : machine_path("private/" + std::to_string(::geteuid()));
}

}  // namespace
}  // namespace account_files

std::string account_sections_folder() { return account_files::folder(); }

void* map_account_section(std::string_view name, std::size_t size, std::span<const std::byte> initial_image,
                          void (*initialise)(void* view)) {
  return account_files::map(name, size, initial_image, initialise);
}

bool unmap_account_section(void* view) { return account_files::unmap(view); }

}  // namespace plat
