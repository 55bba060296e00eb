#include "platform/win/accounts/token_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win/machine/file_descriptor.h"
#include "platform/win/machine/machine.h"

namespace plat::token_files {
namespace {

constexpr const char* kFolder = "tokens";
constexpr mode_t kWrittenByOthers = S_IWGRP | S_IWOTH;

std::string file_name(const ProcessIdentity& process) {
  return std::to_string(process.pid) + "-" + std::to_string(process.start_time) + ".token";
}

bool owner_trusted(uid_t owner) { return owner == 0 || static_cast<long>(owner) == machine_owner_id(); }

// The folder itself, never what a link of that name points to.
int open_folder() {
  return ::open(machine_path(kFolder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The folder when the machine's owner or root holds it and no one else may
// write it, else -1.
int open_trusted_folder() {
  const int fd = open_folder();
  struct stat info {};
  if (fd >= 0 && ::fstat(fd, &info) == 0 && owner_trusted(info.st_uid) && (info.st_mode & kWrittenByOthers) == 0)
    return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Calls `act` with each entry's name but "." and "..".
template <typename Act>
void for_each_entry(int folder, Act act) {
  const int listed = ::dup(folder);
  DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (listing == nullptr) {
    if (listed >= 0) ::close(listed);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) act(entry->d_name);
  }
  ::closedir(listing);
}

// The folder, made when there is none. One that every account could write
// (as earlier builds made it) is taken back: what others may have put there
// is removed, whatever it names.
int open_own_folder() {
  if (::mkdir(machine_path(kFolder).c_str(), 0755) != 0 && errno != EEXIST) return -1;
  const int fd = open_folder();
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !owner_trusted(info.st_uid)) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  if ((info.st_mode & 07777) != 0755) {
    if ((info.st_mode & kWrittenByOthers) != 0)
      for_each_entry(fd, [fd](const char* name) { ::unlinkat(fd, name, 0); });
    if (::fchmod(fd, 0755) != 0) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

// Removes the records (and scratch files) of processes that no longer run.
void remove_ended(int folder) {
  for_each_entry(folder, [folder](const char* name) {
    ProcessIdentity process{};
    unsigned long long start = 0;
    if (std::sscanf(name, "%d-%llu.token", &process.pid, &start) != 2) return;
    process.start_time = start;
    if (!is_process_alive(process)) ::unlinkat(folder, name, 0);
  });
}

// A fresh file of that name, never an existing one nor what a link names.
int create_fresh(int folder, const std::string& name) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(folder, name.c_str(), kFlags, 0644);
  if (fd < 0 && errno == EEXIST && ::unlinkat(folder, name.c_str(), 0) == 0)
    fd = ::openat(folder, name.c_str(), kFlags, 0644);
  return fd;
}

bool write_whole(int fd, const TokenRecord& record) {
  return ::fchmod(fd, 0644) == 0 && ::write(fd, &record, sizeof record) == static_cast<ssize_t>(sizeof record);
}

}  // namespace

bool write(const ProcessIdentity& process, const TokenRecord& record) {
  if (machine_dir().empty() || !writes_as_machine_owner()) return false;
  const FileDescriptor folder(open_own_folder());
  if (folder.get() < 0) return false;
  remove_ended(folder.get());
  const std::string name = file_name(process);
  const std::string scratch = name + ".new";
  bool written = false;
  {
    const FileDescriptor file(create_fresh(folder.get(), scratch));
    written = file.get() >= 0 && write_whole(file.get(), record);
  }
  if (written && ::renameat(folder.get(), scratch.c_str(), folder.get(), name.c_str()) == 0) return true;
  ::unlinkat(folder.get(), scratch.c_str(), 0);
  return false;
}

std::optional<TokenRecord> read(const ProcessIdentity& process) {
  if (machine_dir().empty() || process.pid <= 0) return std::nullopt;
  const FileDescriptor folder(open_trusted_folder());
  if (folder.get() < 0) return std::nullopt;
  const FileDescriptor file(
      ::openat(folder.get(), file_name(process).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  TokenRecord record{};
  struct stat info {};
  // A second name would be one another account could have made for it.
  const bool trusted = ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
                       owner_trusted(info.st_uid) && (info.st_mode & kWrittenByOthers) == 0;
  if (!trusted || ::pread(file.get(), &record, sizeof record, 0) != static_cast<ssize_t>(sizeof record) ||
      std::memcmp(record.magic, kTokenRecordMagic, sizeof record.magic) != 0)
    return std::nullopt;
  record.user_name[sizeof record.user_name - 1] = '\0';
  record.profile[sizeof record.profile - 1] = '\0';
  return record;
}

}  // namespace plat::token_files
