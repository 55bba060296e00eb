#include "platform/win/memory/memory_probe.h"

#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/win/memory/known_memory.h"
#include "platform/win/memory/mapping_query.h"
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

// The mappings that cover the range, asked for by address (so that the cost
// does not grow with what the process maps), must all be readable and writable.
bool memory_writable(const void* address, std::size_t size) {
  if (address == nullptr) return false;
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(address);
  if (size > UINTPTR_MAX - at) return false;
  if (size == 0) return true;
  const std::vector<Mapping> range = mappings_covering(0, at, at + size);
  for (const Mapping& m : range)
    if (!m.readable || !m.writable) return false;
  return !range.empty();
}

}  // namespace plat
