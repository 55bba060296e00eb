#include "platform/win/memory/page_sharing.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/win/memory/mapping_query.h"
#include "platform/win/memory/sealed_memory.h"

namespace plat {
namespace {

constexpr char kFileName[] = "qel-locked-pages";

// Memory of this process alone, readable and writable: the heap or memory of
// no file and no name (not the stack, whose mapping grows).
bool is_private_anonymous(const Mapping& m) {
  return m.readable && m.writable && !m.executable && !m.shared && m.inode == 0 &&
         (m.name.empty() || m.name == "[heap]");
}

int move_into_memfd(std::uint64_t address, std::uint64_t length) {
  const int fd = make_sealed_memory(kFileName, length);
  if (fd < 0) return -1;
  void* copy = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (copy == MAP_FAILED) {
    ::close(fd);
    return -1;
  }
  std::memcpy(copy, reinterpret_cast<const void*>(address), length);
  // One step: no thread of ours sees the range unmapped in between.
  if (::mremap(copy, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, reinterpret_cast<void*>(address)) == MAP_FAILED) {
    ::munmap(copy, length);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int share_private_pages(std::uint64_t address, std::uint64_t length, std::uint64_t* offset) {
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  if (length == 0 || address % page != 0 || length % page != 0 || address + length < address) return -1;
  const std::vector<Mapping> range = mappings_covering(0, address, address + length);
  if (range.empty()) return -1;
  for (const Mapping& m : range)
    if (!is_private_anonymous(m)) return -1;
  const int fd = move_into_memfd(address, length);
  if (fd >= 0) *offset = 0;
  return fd;
}

}  // namespace plat
