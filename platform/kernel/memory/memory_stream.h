// Copies into memory the way a device's DMA writes it: past the processor's
// caches. A frame a board writes into host buffers is not read back by the
// writer, and ordinary stores would first read every line they fill and then
// push out of the cache the memory the frame is read from.
#pragma once

#include <cstddef>

namespace plat::kernel {

// memcpy's contract; copies of at least kStreamedCopyBytes bypass the cache.
inline constexpr std::size_t kStreamedCopyBytes = std::size_t{32} << 10;
void copy_streamed(void* destination, const void* source, std::size_t size);

}  // namespace plat::kernel
