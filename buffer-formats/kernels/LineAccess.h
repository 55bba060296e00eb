// Loads and stores of the pixels the line kernels move, and the dispatch of a
// line to its block loop.
#pragma once

#include <cstdint>
#include <cstring>

#include "buffer-formats/kernels/BlockLoops.h"

namespace fmtkernels {

inline std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}
inline void Store32(std::uint8_t* p, std::uint32_t value) { std::memcpy(p, &value, 4); }
inline std::uint16_t Load16(const std::uint8_t* p) {
  std::uint16_t value;
  std::memcpy(&value, p, 2);
  return value;
}
inline void Store16(std::uint8_t* p, std::uint16_t value) { std::memcpy(p, &value, 2); }

// Bytes 0 to 2 of a 32-bit pixel from a packed value; byte 3 as it was.
inline void Store24KeepTop(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
  p[2] = static_cast<std::uint8_t>(value >> 16);
}

// The block loop of the active level, when the block paths are on.
template <class Member>
bool OnBlockPath(Member member, const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count) {
  const FmtBlockLoops* loops = FmtActiveBlockLoops();
  if (loops == nullptr) return false;
  (loops->*member)(source, destination, count);
  return true;
}

}  // namespace fmtkernels
