#include "platform/win/accounts/token_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win/accounts/accounts.h"
#include "platform/win/machine/machine.h"

namespace plat::token_files {
namespace {

std::string folder() { return machine_path("tokens"); }

std::string file_name(const ProcessIdentity& process) {
  return std::to_string(process.pid) + "-" + std::to_string(process.start_time) + ".token";
}

// Removes the files of processes that no longer run.
void remove_ended() {
  DIR* listing = ::opendir(folder().c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    ProcessIdentity process{};
    unsigned long long start = 0;
    if (std::sscanf(entry->d_name, "%d-%llu.token", &process.pid, &start) != 2) continue;
    process.start_time = start;
    if (!is_process_alive(process)) ::unlinkat(::dirfd(listing), entry->d_name, 0);
  }
  ::closedir(listing);
}

// A record counts when root wrote it, or the process's own user: no user
// hands a token to another user's process. A user who is no administrator
// hands its own processes no more than its own account's token: any account
// may write a file here, and a token of the administrators or of the system
// account made that way would give it their rights.
bool written_by_trusted_user(const struct stat& file, const ProcessIdentity& process, const TokenRecord& record) {
  if (file.st_uid == 0) return true;
  struct stat owner {};
  if (::stat(("/proc/" + std::to_string(process.pid)).c_str(), &owner) != 0 || owner.st_uid != file.st_uid)
    return false;
  const std::optional<accounts::Account> writer = accounts::by_uid(file.st_uid);
  if (writer && accounts::is_administrator(*writer)) return true;
  return record.user_id == file.st_uid && (record.flags & (kTokenAdministrator | kTokenSystem)) == 0;
}

}  // namespace

bool write(const ProcessIdentity& process, const TokenRecord& record) {
  if (machine_dir().empty()) return false;
  // Every user writes here and reads their own file; only its writer removes a file.
  if (::mkdir(folder().c_str(), 0700) == 0) ::chmod(folder().c_str(), 01777);
  remove_ended();
  const std::string path = folder() + "/" + file_name(process);
  const std::string scratch = path + ".new";
  const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::fchmod(fd, 0644);
  const bool written = ::write(fd, &record, sizeof record) == static_cast<ssize_t>(sizeof record);
  ::close(fd);
  if (written && ::rename(scratch.c_str(), path.c_str()) == 0) return true;
  ::unlink(scratch.c_str());
  return false;
}

std::optional<TokenRecord> read(const ProcessIdentity& process) {
  if (machine_dir().empty() || process.pid <= 0) return std::nullopt;
  const int fd = ::open((folder() + "/" + file_name(process)).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  TokenRecord record{};
  struct stat info {};
  const bool read = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                    ::pread(fd, &record, sizeof record, 0) == static_cast<ssize_t>(sizeof record);
  ::close(fd);
  if (!read || std::memcmp(record.magic, kTokenRecordMagic, sizeof record.magic) != 0 ||
      !written_by_trusted_user(info, process, record))
    return std::nullopt;
  record.user_name[sizeof record.user_name - 1] = '\0';
  record.profile[sizeof record.profile - 1] = '\0';
  return record;
}

}  // namespace plat::token_files
