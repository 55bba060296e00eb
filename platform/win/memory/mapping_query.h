// The mappings of a process's address space that cover one range, found
// without reading its whole table: the kernel is asked for the mapping at an
// address (PROCMAP_QUERY on the process's maps file), so that the cost stays
// the same however many mappings the process holds. A kernel that cannot
// answer that has its table read as text, up to the range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct Mapping {
  std::uint64_t start = 0, end = 0;
  std::uint64_t offset = 0;  // into its file; 0 for memory of no file
  std::uint64_t inode = 0;   // of its file; 0 for memory of no file
  std::uint32_t device_major = 0, device_minor = 0;
  bool readable = false, writable = false, executable = false, shared = false;
  std::string name;  // its file's path, or "[heap]", "[stack]" ...; empty for other memory of no file
};

// The mappings of process `pid` (0: the calling process) that cover
// [start, end) without a gap, in order; empty when some byte is unmapped, the
// range is empty, or the process's table cannot be read (it ended, or the
// caller may not look at it).
std::vector<Mapping> mappings_covering(std::int32_t pid, std::uint64_t start, std::uint64_t end);

// The same, from the table read as text, as a kernel that cannot be asked by
// address has it answered.
std::vector<Mapping> mappings_covering_from_text(std::int32_t pid, std::uint64_t start, std::uint64_t end);

}  // namespace plat
