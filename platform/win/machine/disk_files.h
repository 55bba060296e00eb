// Files on a disk as a program opens them for its data: a path names a
// regular file, never a pipe, a device or a folder, which a disk file's
// reader or writer would wait on for ever or misread. Such a path is refused
// at once (kErrorAccessDenied), without waiting for a peer.
#pragma once

#include <cstdio>
#include <string_view>

namespace plat {

// Opens the file with a C stdio mode ("rb", "wb", "ab", "r+b"...); "w" and
// "a" create a missing file. Null on failure, with the last error set.
std::FILE* open_disk_file(std::string_view native_path, const char* mode);

}  // namespace plat
