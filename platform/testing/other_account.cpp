#include "platform/testing/other_account.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

bool as_other_account(const std::function<bool()>& act) {
  const passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const bool became = nobody == nullptr || (::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 &&
                                              ::setuid(nobody->pw_uid) == 0);
    ::_exit(became && act() ? 0 : 1);
  }
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(child, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  return reaped == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool cut_short_as_other_account(const std::string& path) {
  const std::vector<std::string> files = files_to_cut(path);
  return !files.empty() && as_other_account([&files] {
    for (const std::string& file : files)
      if (::truncate(file.c_str(), 0) != 0) return false;
    return true;
  });
}

}  // namespace plat::testing
