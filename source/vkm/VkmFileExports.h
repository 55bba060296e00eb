// Whether a library file exports a name, read from the file itself (the
// library is not loaded), and the files of the system directory.
#pragma once

#include <cstdint>
#include <string>

// Statuses of FileExportsName (board statuses).
inline constexpr std::int32_t kExportsNullArgument = -3;
inline constexpr std::int32_t kExportsNoMemory = -2002;
inline constexpr std::int32_t kExportsSeekFailed = -6002;
inline constexpr std::int32_t kExportsCannotOpen = -6003;
inline constexpr std::int32_t kExportsShortRead = -6004;
inline constexpr std::int32_t kExportsNotALibrary = -6006;

// Looks `name` up among the symbols the file's dynamic symbol table defines,
// reading its headers, that table and its names only: *found is 1 when the
// name is there, else 0. The file must be a 64-bit little-endian ELF file
// whose headers, tables and names all lie inside it (-6006 otherwise).
std::int32_t FileExportsName(const char* path, const char* name, std::uint32_t* found);

// The path of a file of the machine's system directory, its name matched
// without regard to case (as given when no entry matches).
std::string VkmSystemFile(const char* name);
