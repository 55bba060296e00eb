// DMA by bus address: arena pages are the host's own memory; locked client
// pages are the host's own too where the lock mapped them, else written in
// the client, one call per contiguous piece.
#include <algorithm>
#include <cstring>

#include "platform/kernel/memory/memory_stream.h"
#include "platform/kernel/memory/physical_memory.h"
#include "platform/kernel/memory/physical_memory_internal.h"

namespace plat::kernel {

using namespace physmem_detail;
namespace {

// Moves `size` bytes between `bytes` and the bus address, piece after piece;
// stops at the first piece without backing.
bool transfer(std::uint64_t bus_address, std::byte* bytes, std::size_t size, bool into_memory) {
  std::size_t done = 0;
  while (done < size) {
    const std::uint64_t at = bus_address + done;
    if (at < bus_address) return false;
    std::byte* host = nullptr;
    std::size_t piece = std::min(arena_run(at, &host), size - done);
    if (piece != 0) {
      if (into_memory)
        copy_streamed(host, bytes + done, piece);
      else
        std::memcpy(bytes + done, host, piece);
    } else {
      piece = locked_copy(at, bytes + done, size - done, into_memory);
      if (piece == 0) return false;
    }
    done += piece;
  }
  return true;
}

}  // namespace

bool dma_write(std::uint64_t bus_address, std::span<const std::byte> data) {
  // Only read from when written into memory.
  return transfer(bus_address, const_cast<std::byte*>(data.data()), data.size(), true);
}

bool dma_read(std::uint64_t bus_address, std::span<std::byte> out) {
  return transfer(bus_address, out.data(), out.size(), false);
}

}  // namespace plat::kernel
