#include "platform/win/objects/table_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "platform/win/machine/errors.h"
#include "platform/win/machine/machine.h"
#include "platform/win/memory/file_view_guard.h"
#include "platform/win/objects/account_sections.h"

namespace plat::object_table {
namespace {

constexpr const char* kSharedFile = "objects.table";
constexpr const char* kKernelFile = "kernel.table";
// The machine's tables are the owner's, which every account may read; an
// account's own table no other account may open.
constexpr mode_t kMachineMode = 0644;
constexpr mode_t kAccountMode = 0600;

// Whose writers a table file has, and so who may make, replace and trust it.
enum class Writers { kMachineOwner, kAccount };

// A machine this process has mapped, by the directory it was reached by and
// the account it was reached as. The tables are read without the guard, by
// any thread that meets a table.
struct Mapping {
  std::atomic<Table*> shared{nullptr};
  std::atomic<Table*> kernel{nullptr};
  std::atomic<bool> kernel_writable{false};
  // The file behind `shared` as it was mapped, so that a handle naming
  // nothing can ask whether the file was replaced since; `stale` once it was.
  std::atomic<dev_t> shared_device{0};
  std::atomic<ino_t> shared_inode{0};
  std::atomic<bool> shared_stale{false};
  uid_t account = 0;
  bool machine_owners = false;  // the shared table is the machine's, else the account's own
  char dir[PATH_MAX] = {};
};

constexpr std::size_t kRememberedMachines = 64;

// Mappings are never undone: a thread may still sleep on a word of a machine
// that a test has since switched away from. The record is trivially
// destructible, so nothing of it is freed while threads may still use it: a
// module's load hook may reach it before the module's own statics are built,
// its unload hook after those are destroyed, and a thread may still wait
// while the program exits after its exit handlers ran. It owns no heap
// memory, so a module unloaded with it leaves nothing behind. The oldest
// machines are forgotten (their tables stay mapped) once more than
// kRememberedMachines were met.
struct Mappings {
  std::mutex guard;
  std::array<Mapping, kRememberedMachines> list;
  std::size_t next = 0;
  Mapping* current = nullptr;
  std::atomic<Table*> private_table{nullptr};
};
static_assert(std::is_trivially_destructible_v<Mappings>);

Mappings& mappings() {
  static Mappings made;
  return made;
}

std::uint32_t error_from_errno(int error) {
  if (error == ENOENT || error == ENOTDIR) return kErrorPathNotFound;
  if (error == EACCES || error == EPERM || error == EROFS) return kErrorAccessDenied;
  if (error == ENOMEM || error == ENOSPC) return kErrorNotEnoughMemory;
  return kErrorGenFailure;
}

Table* fail_with(std::uint32_t error) {
  set_last_error(error);
  return nullptr;
}

bool initialize_lock(pthread_mutex_t& lock) {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  int rc = pthread_mutex_init(&lock, &attributes);
  pthread_mutexattr_destroy(&attributes);
  return rc == 0;
}

std::uint32_t random_word() {
  std::uint32_t word = 0;
  if (::getrandom(&word, sizeof word, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof word)) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    word = static_cast<std::uint32_t>(now.tv_nsec) ^ static_cast<std::uint32_t>(::getpid());
  }
  return word;
}

bool header_matches(const Header& header) {
  return header.magic == kTableMagic && header.version == kTableVersion && header.capacity == kCapacity &&
         header.slot_size == sizeof(Slot) && header.retired.load() == 0;
}

// The file's identity, as the mapping keeps it.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
};

// The shared table's file can be cut short under the mapping (by its own
// writers): it is guarded (file_view_guard.h).
Table* map_file(int fd, TableKind kind, bool writable) {
  void* address = ::mmap(nullptr, sizeof(Table), PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) return nullptr;
  if (kind == TableKind::kShared && !guard_file_view(address, sizeof(Table))) {
    ::munmap(address, sizeof(Table));
    return nullptr;
  }
  return static_cast<Table*>(address);
}

void unmap_file(Table* table) {
  unguard_file_view(table);
  ::munmap(table, sizeof(Table));
}

// A table root makes for a machine of another account is that account's.
void give_to_machine_owner(int fd) {
  const long owner = machine_owner_id();
  if (::geteuid() == 0 && owner > 0) {
    [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(-1));
  }
}

// Another writer replacing the same file is waited for a moment; the lock is
// never waited for without limit, since an account that may only read a
// file may still hold a lock of it.
void lock_briefly(int fd) {
  constexpr int kTries = 100;
  for (int i = 0; i < kTries && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK; ++i) ::usleep(10'000);
}

// Whether the file's owner is one of the table's writers.
bool owned_by_writer(Writers writers, const struct stat& info) {
  if (writers == Writers::kAccount) return info.st_uid == ::geteuid();
  return info.st_uid == 0 || static_cast<long>(info.st_uid) == machine_owner_id();
}

// A table made whole under a name of its own, then given `path`: moved there
// when no file has the name (null with kErrorAlreadyExists when another
// process was first), or over the unsound file that has it. The name is never
// another file's too, not even for a moment: a mapper would take such a file
// for one that is not its writers' alone.
Table* make_table(const std::string& path, TableKind kind, Writers writers, bool replace, FileId* made_id) {
  const mode_t mode = writers == Writers::kAccount ? kAccountMode : kMachineMode;
  const std::string scratch = path + "." + std::to_string(::gettid()) + ".new";
  ::unlink(scratch.c_str());  // left by a thread of that id that died making one
  const int fd = ::open(scratch.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail_with(error_from_errno(errno));
  if (writers == Writers::kMachineOwner) give_to_machine_owner(fd);
  struct stat info {};
  Table* table = ::fchmod(fd, mode) == 0 && ::ftruncate(fd, sizeof(Table)) == 0 && ::fstat(fd, &info) == 0
                     ? map_file(fd, kind, true)
                     : nullptr;
  const bool made = table != nullptr && initialize_table(*table) &&
                    ::renameat2(AT_FDCWD, scratch.c_str(), AT_FDCWD, path.c_str(), replace ? 0 : RENAME_NOREPLACE) == 0;
  const int error = errno;
  ::close(fd);
  if (!made) ::unlink(scratch.c_str());
  if (made) {
    *made_id = FileId{info.st_dev, info.st_ino};
    return table;
  }
  if (table != nullptr) unmap_file(table);
  return fail_with(error == EEXIST ? kErrorAlreadyExists : error_from_errno(error));
}

// What a table's maker leaves: a plain file of the table's size, its writers'
// alone, with no other name.
bool sound_file(Writers writers, const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_size == static_cast<off_t>(sizeof(Table)) &&
         owned_by_writer(writers, info) && info.st_nlink == 1 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool names_file(const std::string& path, const struct stat& info) {
  struct stat now {};
  return ::lstat(path.c_str(), &now) == 0 && now.st_dev == info.st_dev && now.st_ino == info.st_ino;
}

// Tells every process that maps the file another replaced that it is gone:
// only a file of the table's writers, as far as it still holds the mark.
void mark_retired(int fd, Writers writers, const struct stat& info) {
  constexpr off_t kMark = offsetof(Header, retired);
  const std::uint32_t retired = 1;
  if (!S_ISREG(info.st_mode) || !owned_by_writer(writers, info) || info.st_size < kMark + 4) return;
  [[maybe_unused]] const ssize_t written = ::pwrite(fd, &retired, sizeof retired, kMark);
}

// Maps a table's file, made when there is none and this process may write it.
// One that is not as its maker left it (an earlier layout, a file cut short,
// or one another account put there) is replaced by one of its writers, under
// a lock of that file so that two of them do not both replace it.
Table* open_table(const std::string& path, TableKind kind, Writers writers, bool write, FileId* id) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      if (!write) return fail_with(kErrorFileNotFound);
      if (Table* made = make_table(path, kind, writers, false, id)) return made;
      if (last_error() == kErrorAlreadyExists) continue;
      return nullptr;
    }
    const bool replaceable = write && (writers == Writers::kAccount || writes_as_machine_owner());
    if (fd < 0 && !(replaceable && (errno == EACCES || errno == ELOOP))) return fail_with(error_from_errno(errno));
    struct stat info {};
    const bool sound_as_file = fd >= 0 && ::fstat(fd, &info) == 0 && sound_file(writers, info);
    if (Table* table = sound_as_file ? map_file(fd, kind, write) : nullptr) {
      if (header_matches(table->header)) {
        ::close(fd);
        *id = FileId{info.st_dev, info.st_ino};
        return table;
      }
      unmap_file(table);
    }
    if (!replaceable) {
      if (fd >= 0) ::close(fd);
      return fail_with(kErrorInvalidData);
    }
    if (fd >= 0) lock_briefly(fd);
    const bool still_there = fd < 0 || names_file(path, info);
    Table* fresh = still_there ? make_table(path, kind, writers, true, id) : nullptr;
    const std::uint32_t error = last_error();
    if (fresh != nullptr && fd >= 0) mark_retired(fd, writers, info);
    if (fd >= 0) ::close(fd);
    if (fresh != nullptr || still_there) return fresh != nullptr ? fresh : fail_with(error);
  }
  return fail_with(kErrorInvalidData);
}

// The machine's entry for the calling account, made when there is none; the
// guard must be held.
Mapping* entry_of(Mappings& known, const std::string& dir) {
  const uid_t account = ::geteuid();
  for (Mapping& mapping : known.list) {
    if (mapping.dir[0] != '\0' && dir == mapping.dir && mapping.account == account) return &mapping;
  }
  Mapping& fresh = known.list[known.next];
  known.next = (known.next + 1) % known.list.size();
  fresh.shared.store(nullptr);
  fresh.kernel.store(nullptr);
  fresh.kernel_writable.store(false);
  fresh.shared_stale.store(false);
  fresh.account = account;
  fresh.machine_owners = writes_as_machine_owner();
  std::memcpy(fresh.dir, dir.c_str(), dir.size() + 1);
  return &fresh;
}

// The current machine's directory, or empty with the last error set.
std::string usable_machine_dir() {
  std::string dir = machine_dir();
  if (dir.empty() || dir.size() >= PATH_MAX) {
    set_last_error(kErrorPathNotFound);
    return {};
  }
  return dir;
}

// The calling account's private folder on the mapping's machine (made when
// missing); empty with the last error set when it cannot be had.
std::string account_folder(const Mapping& mapping) {
  const std::string folder = account_sections_folder();
  if (folder.empty()) return {};
  return std::string(mapping.dir) + "/private/" + std::to_string(mapping.account);
}

// The file of the mapping's shared table; empty when there is none to have.
std::string shared_table_path(const Mapping& mapping) {
  if (mapping.machine_owners) return std::string(mapping.dir) + "/" + kSharedFile;
  const std::string folder = account_folder(mapping);
  return folder.empty() ? folder : folder + "/" + kSharedFile;
}

// The current machine's mapping for the calling account; the guard must be held.
Mapping* current_mapping(Mappings& known) {
  const std::string dir = usable_machine_dir();
  if (dir.empty()) return nullptr;
  if (known.current == nullptr || dir != known.current->dir || known.current->account != ::geteuid())
    known.current = entry_of(known, dir);
  return known.current;
}

// Whether a shared table this process maps is still the one its processes
// use: not cut short under it, not replaced by another file.
bool still_in_use(const Mapping& mapping, const Table& table) {
  return table.header.retired.load() == 0 && !file_view_lost(&table) && !mapping.shared_stale.load();
}

// The current machine's table of that kind, mapped on first use (the shared
// one again once its file was cut short or replaced); the shared one always
// to be written, the kernel one when this process may.
Table* mapped(TableKind kind) {
  Mappings& known = mappings();
  std::lock_guard guard(known.guard);
  Mapping* found = current_mapping(known);
  if (found == nullptr) return nullptr;
  Mapping& mapping = *found;
  const bool shared = kind == TableKind::kShared;
  std::atomic<Table*>& held = shared ? mapping.shared : mapping.kernel;
  if (Table* table = held.load()) {
    if (!shared || still_in_use(mapping, *table)) return table;
    // What this process held there is gone, and the file is mapped afresh
    // (its writers replace it whole). The old view stays, as zeros of the
    // process's own when it was cut short, for any thread still in it; no
    // one can cut the file any more once it lost its name.
    unguard_file_view(table);
  }
  const bool write = shared || writes_kernel();
  const std::string path = shared ? shared_table_path(mapping) : std::string(mapping.dir) + "/" + kKernelFile;
  if (path.empty()) return nullptr;
  const Writers writers = shared && !mapping.machine_owners ? Writers::kAccount : Writers::kMachineOwner;
  FileId id;
  Table* table = open_table(path, kind, writers, write, &id);
  if (!shared) mapping.kernel_writable.store(write);
  if (shared) {
    mapping.shared_device.store(id.device);
    mapping.shared_inode.store(id.inode);
    mapping.shared_stale.store(false);
  }
  held.store(table);
  return table;
}

}  // namespace

bool initialize_table(Table& table) {
  Header& header = table.header;
  if (!initialize_lock(header.lock)) return false;
  header.magic = kTableMagic;
  header.version = kTableVersion;
  header.capacity = kCapacity;
  header.slot_size = sizeof(Slot);
  header.high_water = 0;
  header.generation_base = random_word();
  header.retired.store(0);
  return true;
}

Table* current() { return mapped(TableKind::kShared); }

bool writes_kernel() { return writes_as_machine_owner(); }

Table* kernel() { return mapped(TableKind::kKernel); }

Table* private_table() {
  Mappings& known = mappings();
  if (Table* table = known.private_table.load()) return table;
  std::lock_guard guard(known.guard);
  if (Table* table = known.private_table.load()) return table;
  void* address = ::mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (address == MAP_FAILED) return fail_with(kErrorNotEnoughMemory);
  auto* table = static_cast<Table*>(address);
  if (!initialize_table(*table)) {
    ::munmap(address, sizeof(Table));
    return fail_with(kErrorNotEnoughMemory);
  }
  known.private_table.store(table);
  return table;
}

Table* task_table() {
  if (!writes_kernel()) return private_table();
  Table* table = kernel();
  return table != nullptr && is_writable(*table) ? table : nullptr;
}

TableKind kind_of(const Table& table) {
  Mappings& known = mappings();
  if (&table == known.private_table.load()) return TableKind::kPrivate;
  for (const Mapping& mapping : known.list) {
    if (&table == mapping.shared.load()) return TableKind::kShared;
    if (&table == mapping.kernel.load()) return TableKind::kKernel;
  }
  return TableKind::kUnknown;
}

bool is_writable(const Table& table) {
  Mappings& known = mappings();
  for (const Mapping& mapping : known.list) {
    if (&table == mapping.kernel.load()) return mapping.kernel_writable.load();
  }
  return kind_of(table) != TableKind::kUnknown;
}

bool shared_table_replaced() {
  Mappings& known = mappings();
  std::lock_guard guard(known.guard);
  Mapping* mapping = current_mapping(known);
  if (mapping == nullptr || mapping->shared.load() == nullptr) return false;
  const std::string path = shared_table_path(*mapping);
  struct stat now {};
  const bool same = !path.empty() && ::lstat(path.c_str(), &now) == 0 &&
                    now.st_dev == mapping->shared_device.load() && now.st_ino == mapping->shared_inode.load();
  if (!same) mapping->shared_stale.store(true);
  return !same;
}

bool retired(const Table& table) { return table.header.retired.load() != 0; }

SectionFiles section_files_of(const Table& table) {
  Mappings& known = mappings();
  std::lock_guard guard(known.guard);
  for (const Mapping& mapping : known.list) {
    if (&table != mapping.shared.load()) continue;
    if (mapping.machine_owners) return SectionFiles{std::string(mapping.dir) + "/sections", "", true};
    return SectionFiles{std::string(mapping.dir) + "/private/" + std::to_string(mapping.account), "t-", false};
  }
  return {};
}

}  // namespace plat::object_table
