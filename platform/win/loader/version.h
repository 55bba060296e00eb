// Reading the file-version record embedded in our binaries.
#pragma once

#include <cstdint>

#include "platform/win/objects/objects.h"
#include "platform/win/loader/version_record.h"

namespace plat {

// False with kErrorFileNotFound when the file cannot be opened, or
// kErrorInvalidData (the file has no version record). Paths may be
// Windows-style (resolved with native_path); a bare file name is looked for
// where load_library looks (the program's folder, then the system directory).
bool read_file_version(const char* path, VersionRecord* out);
// The same of a file held open (program_file.h), whatever its path names now.
bool read_program_file_version(Handle file, VersionRecord* out);

// A value of the record by its path, as a program asks a version block:
// "\" gives the root block, the file and product versions (eight 16-bit
// words from VersionRecord::file_version, 16 bytes);
// "\VarFileInfo\Translation" gives the record's language and code page (two
// 16-bit words, 4 bytes); "\StringFileInfo\<language><code page>\<name>", the
// two numbers as four hexadecimal digits each, gives the text of CompanyName,
// FileDescription, OriginalFilename, ProductName, ProductVersion
// or LegalCopyright (its length with the terminator). *value points into the
// record. False (kErrorResourceTypeNotFound) for any other path, names
// compared without regard to case.
bool query_version_value(const VersionRecord& record, const char* path, const void** value,
                         std::uint32_t* length);

}  // namespace plat
