/*
 * Makes memfds sealed against shrinking, growing and further seals, and checks that a descriptor
 * is sealed against shrinking and at least a given size.
 */
#include "platform/win/memory/sealed_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

int make_sealed_memory(const char* name, std::uint64_t size) {
  const int fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  // A failure to size or seal closes the file, so no unsealed descriptor escapes.
  if (::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
    return fd;
  ::close(fd);
  return -1;
}

bool sealed_at_least(int fd, std::uint64_t size) {
  const int seals = ::fcntl(fd, F_GET_SEALS);
  struct stat info {};
  return seals >= 0 && (seals & F_SEAL_SHRINK) != 0 && ::fstat(fd, &info) == 0 &&
         static_cast<std::uint64_t>(info.st_size) >= size;
}

}  // namespace plat
