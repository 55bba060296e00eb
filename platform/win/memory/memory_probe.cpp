#include "platform/win/memory/memory_probe.h"

#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>

#include "platform/win/memory/known_memory.h"
#include "platform/win/processes/process.h"

namespace plat {

// Memory the process made is known without a look; elsewhere the kernel
// copies the range on the process's behalf and reports a fault as a short
// count instead of a signal.
bool memory_readable(const void* address, std::size_t size) {
  if (address == nullptr) return false;
  const auto start = reinterpret_cast<std::uintptr_t>(address);
  if (size > UINTPTR_MAX - start) return false;
  if (size == 0 || known_readable(address, size)) return true;
  const std::int32_t self = current_process().pid;
  std::array<char, 4096> sink{};
  std::size_t done = 0;
  while (done < size) {
    const std::size_t chunk = size - done < sink.size() ? size - done : sink.size();
    iovec local{sink.data(), chunk};
    iovec remote{reinterpret_cast<void*>(start + done), chunk};
    const ssize_t copied = ::process_vm_readv(self, &local, 1, &remote, 1, 0);
    if (copied != static_cast<ssize_t>(chunk)) return false;
    done += chunk;
  }
  return true;
}

// The mappings of the process's map, in increasing order, are walked while
// they cover the range without a gap.
bool memory_writable(const void* address, std::size_t size) {
  if (address == nullptr) return false;
  std::uintptr_t at = reinterpret_cast<std::uintptr_t>(address);
  if (size > UINTPTR_MAX - at) return false;
  const std::uintptr_t end = at + size;
  if (size == 0) return true;
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return false;
  char line[512];
  while (at < end && std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long long first = 0, last = 0;
    char permissions[5] = {};
    if (std::sscanf(line, "%llx-%llx %4s", &first, &last, permissions) != 3) continue;
    if (last <= at) continue;
    if (first > at || permissions[0] != 'r' || permissions[1] != 'w') break;
    at = static_cast<std::uintptr_t>(last);
  }
  std::fclose(maps);
  return at >= end;
}

}  // namespace plat
