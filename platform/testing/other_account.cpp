#include "platform/testing/other_account.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace plat::testing {
namespace {

std::vector<std::string> files_to_cut(const std::string& path) {
  if (!std::filesystem::is_directory(path)) return {path};
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0777) == 0666)
      files.push_back(entry.path());
  }
  return files;
}

}  // namespace

bool cut_short_as_other_account(const std::string& path) {
  const std::vector<std::string> files = files_to_cut(path);
  const passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
  const pid_t child = files.empty() ? -1 : ::fork();
  if (child < 0) return false;
  if (child == 0) {
    bool cut = nobody == nullptr ||
               (::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0);
    for (const std::string& file : files) cut = cut && ::truncate(file.c_str(), 0) == 0;
    ::_exit(cut ? 0 : 1);
  }
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(child, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  return reaped == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool become_account(const char* user) {
  const auto uid = static_cast<uid_t>(std::strtoul(user, nullptr, 10));
  const gid_t gid = uid;
  return ::setgroups(1, &gid) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

}  // namespace plat::testing
