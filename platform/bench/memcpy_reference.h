// The reference a grab's bytes per second are held against, the same in every
// benchmark that grabs: a single-thread memcpy of the grab's own host buffers,
// each copied into the next in turn, as the board writes them one after the
// other. Source and destination are both host buffers, so a copy reads and
// writes memory as far from the cache as the grab's frames are; a fixed
// destination would stay in the cache and make memcpy look faster than the
// memory is. One pass over every buffer comes first, untimed, so that no page
// the grab never showed this process is faulted in while the clock runs.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace plat::bench {

// Bytes per second of `copies` copies of `bytes` from each buffer into the next.
inline double memcpy_reference_rate(const std::vector<std::uint8_t*>& buffers, std::size_t bytes,
                                    std::uint64_t copies) {
  if (buffers.size() < 2 || bytes == 0 || copies == 0) return 0;
  const auto copy = [&](std::uint64_t i) {
    std::memcpy(buffers[(i + 1) % buffers.size()], buffers[i % buffers.size()], bytes);
    benchmark::ClobberMemory();
  };
  for (std::uint64_t i = 0; i < buffers.size(); ++i) copy(i);
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t i = 0; i < copies; ++i) copy(i);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(copies * bytes) / seconds;
}

}  // namespace plat::bench
