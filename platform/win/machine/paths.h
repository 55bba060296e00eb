// Windows-style paths on the emulated machine: drive letters map to folders of
// the machine directory ("C:\x" is <machine>/drives/c/x), both separators work,
// and existing components are found case-insensitively. A native absolute path
// into the machine directory ("<machine>/driver/Bin") is found the same way,
// "." and ".." kept; any other ("/tmp/x") is taken as it is.
// "\\server\share\x" maps to <machine>/unc/server/share/x,
// "\x" to drive C; a relative path is resolved against the current directory.
// "." and ".." are resolved, never climbing above a drive's root.
//
// The Windows folder is "C:\Windows" on drive C, with "inf" and the rest of
// its folders there, except "C:\Windows\System32": that is the machine's
// system directory (<machine>/system, "drivers" in it), where deliverables
// and outside libraries are found.
#pragma once

#include <string>
#include <string_view>

namespace plat {

std::string native_path(std::string_view path);

inline constexpr const char* kWindowsDirectory = "C:\\Windows";
inline constexpr const char* kSystemDirectory = "C:\\Windows\\System32";

// The Windows-style name of a native path that lies in the machine: a file of
// the system directory reads "C:\Windows\System32\...", one on a drive
// "D:\...", one under "unc" "\\server\share\..."; any other path stays as it is.
std::string windows_path(std::string_view native);

// The regular file in `directory` whose name is `file_name` apart from case
// (an exact match first); empty when there is none.
std::string find_file_ignoring_case(const std::string& directory, const std::string& file_name);

// The file-name part of a path (after the last separator of either kind).
std::string_view path_file_name(std::string_view path);

}  // namespace plat
