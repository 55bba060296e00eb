// Where the launcher is and which program a "-f" value names.
#pragma once

#include <string>

// The folder of the launcher's program file, up to and including its last
// separator; empty (and logged) when it cannot be told or is no folder.
std::string KeldonOwnFolder();

// Strips the path of its leading blanks, control characters, dots, slashes
// and backslashes (in place); true when it then names a drive's absolute
// path: longer than 2 characters, a letter, a colon and a separator.
bool IsAbsolutePath(std::string* path);

// The program a "-f" value names: an absolute path as it stands; else the
// file of that name beside the launcher when there is one; else the stripped
// value. Trailing blanks are no part of a file name.
std::string ResolveProgramPath(std::string value, const std::string& ownFolder);

// The path as another process reads it: a relative one with this process's
// current folder in front.
std::string FullProgramPath(const std::string& path);

// Whether the path (Windows-style or native) names a regular file.
bool KeldonFileExists(const std::string& path);
