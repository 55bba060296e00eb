// A driver module's file as the kernel host loads it: a copy the host holds,
// sealed against any change, checked to be a whole shared object of the
// machine's kind, then handed to the system's loader by the copy's own
// descriptor. What is loaded is what was checked, whatever happens to the
// file meanwhile, and a damaged file is refused before any of it is mapped.
#pragma once

#include <string>

#include "platform/win/machine/nt_status.h"

namespace plat::kernel {

struct DriverImage {
  int fd = -1;       // the sealed copy, open while the module is loaded
  std::string path;  // the copy as the loader opens it ("/proc/<pid>/fd/<fd>")
};

// kStatusObjectNameNotFound when the file cannot be read, kStatusInvalidImageFormat
// (with the flaw in *why) when it is no whole driver image.
NtStatus open_driver_image(const std::string& file, DriverImage* out, std::string* why);
void close_driver_image(DriverImage* image);

}  // namespace plat::kernel
