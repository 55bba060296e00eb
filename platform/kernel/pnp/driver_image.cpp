#include "platform/kernel/pnp/driver_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win/loader/elf_file.h"
#include "platform/win/machine/file_descriptor.h"
#include "platform/win/machine/paths.h"

namespace plat::kernel {

namespace {

// Far beyond any driver module: a file this long is refused before it is copied.
constexpr off_t kMaxImageSize = off_t{1} << 30;

constexpr unsigned kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

bool copy_whole(int from, int to, off_t size) {
  off_t offset = 0;
  while (offset < size) {
    const ssize_t sent = ::sendfile(to, from, &offset, static_cast<std::size_t>(size - offset));
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
  }
  return true;
}

// A sealed copy of the regular file, or -1.
int sealed_copy(const std::string& file, std::string* why) {
  const FileDescriptor source(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (source.get() < 0 || ::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    *why = "it cannot be read as a file";
    return -1;
  }
  if (info.st_size > kMaxImageSize) {
    *why = "it is longer than any driver image";
    return -1;
  }
  const std::string name(plat::path_file_name(file));
  FileDescriptor copy(::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (copy.get() < 0 || !copy_whole(source.get(), copy.get(), info.st_size) ||
      ::fcntl(copy.get(), F_ADD_SEALS, kSeals) != 0) {
    *why = "no copy of it can be made";
    return -1;
  }
  return copy.release();
}

}  // namespace

NtStatus open_driver_image(const std::string& file, DriverImage* out, std::string* why) {
  FileDescriptor copy(sealed_copy(file, why));
  if (copy.get() < 0) return kStatusObjectNameNotFound;
  if (!elf_file::is_whole_shared_object(elf_file::ReadOnlyFile::borrowing(copy.get()), why))
    return kStatusInvalidImageFormat;
  // By the process's id rather than "self", so that whoever reads the module's
  // name on this process's behalf (a sanitizer's symbolizer) reaches the copy too.
  out->path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(copy.get());
  out->fd = copy.release();
  return kStatusSuccess;
}

void close_driver_image(DriverImage* image) {
  if (image->fd >= 0) ::close(image->fd);
  *image = {};
}

}  // namespace plat::kernel
