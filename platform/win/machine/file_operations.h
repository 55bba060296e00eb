// Whole files by their Windows-style (or native) paths, as installers handle
// them: whether one exists, copy, delete, the read-only attribute, folders.
// Functions answer Win32 error codes.
#pragma once

#include <cstdint>
#include <string_view>

namespace plat {

// Whether the path names a regular file.
bool file_exists(std::string_view path);
// Copies `from` over `to` (kErrorFileExists when `to` exists and
// `fail_if_exists`). The new file replaces the old one at once, so a reader
// of the old file (a loaded module) keeps it whole.
std::uint32_t copy_file(std::string_view from, std::string_view to, bool fail_if_exists);
// Deletes a file; a read-only one is refused with kErrorAccessDenied.
// A symbolic link is deleted, never what it names.
std::uint32_t delete_file(std::string_view path);
// Takes the read-only attribute off (or puts it on) a file.
std::uint32_t set_read_only(std::string_view path, bool read_only);
// Creates the folder and its missing parents.
std::uint32_t create_folders(std::string_view path);

inline constexpr std::uint32_t kErrorFileExists = 80;

}  // namespace plat
