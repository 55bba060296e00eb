/*
 * Finds the emulated machine through PLAT_MACHINE on every call and derives its paths and its
 * owner from that variable. machine_owner_id stats the directory and gives -1 when the variable is
 * unset or the directory cannot be read. writes_as_machine_owner compares the effective user id
 * with that owner, and root always passes.
 */
#include "platform/win/machine/machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace plat {

std::string machine_dir() {
  const char* dir = std::getenv("PLAT_MACHINE");
  return dir ? std::string(dir) : std::string();
}

std::string machine_path(std::string_view relative) {
  std::string path = machine_dir();
  path += '/';
  path += relative;
  return path;
}

long machine_owner_id() {
  struct stat info {};
  const std::string dir = machine_dir();
  return !dir.empty() && ::stat(dir.c_str(), &info) == 0 ? static_cast<long>(info.st_uid) : -1;
}

bool writes_as_machine_owner() {
  const uid_t self = ::geteuid();
  return self == 0 || static_cast<long>(self) == machine_owner_id();
}

std::string system_dir() { return machine_path("system"); }

}  // namespace plat
