// The block paths of Bayer decoding, one table per instruction level (built
// in BlockLoopsSse2.cpp and BlockLoopsAvx2.cpp): the fixed-point gain stage,
// the bilinear fill-in of one output line and the two-by-two cells of one
// output line, each for 8-bit and 16-bit samples. Every entry takes any
// count and touches only the pixels it is given (and, for the cells, the
// one column right of them).
//
// Colour classes: pixel x of a line whose id is `lineId` has class
// lineId ^ (x & 1); classes 0 and 3 are green, 1 blue, 2 red. A line's id is
// the buffer's alignment id with bit 1 flipped on odd lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "buffer-formats/kernels/KernelLevel.h"

// s' = min(limit, (s x g) >> 11), g the even or odd position's factor
// (0..32767); limit 255 for bytes, 32767 for words. Position 0 is even.
using FmtBayerGains8 = void (*)(const std::uint8_t* source, std::uint8_t* destination, std::size_t count,
                                std::int32_t gainEven, std::int32_t gainOdd);
using FmtBayerGains16 = void (*)(const std::uint16_t* source, std::uint16_t* destination, std::size_t count,
                                 std::int32_t gainEven, std::int32_t gainOdd);
// The red, green and blue plane lines of output line `line` (width pixels)
// from the lines above and below it, by the bilinear rules; pixels 0 and
// width - 1 of each plane line are 0. Width at least 3.
using FmtBayerBilinear8 = void (*)(const std::uint8_t* above, const std::uint8_t* line, const std::uint8_t* below,
                                   std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue, std::size_t width,
                                   unsigned lineId);
using FmtBayerBilinear16 = void (*)(const std::uint16_t* above, const std::uint16_t* line,
                                    const std::uint16_t* below, std::uint16_t* red, std::uint16_t* green,
                                    std::uint16_t* blue, std::size_t width, unsigned lineId);
// Pixels 0..count-1 of an output line from the cells of lines `top` and
// `bottom` (columns x and x + 1, so column count is read): red and blue as
// they are, green the rounded mean of the cell's two greens, or, with
// `bottomGreenOnly` (the image's last line), the bottom line's green alone.
// `topId` is the top line's id.
using FmtBayerCell8 = void (*)(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* red,
                               std::uint8_t* green, std::uint8_t* blue, std::size_t count, unsigned topId,
                               bool bottomGreenOnly);
using FmtBayerCell16 = void (*)(const std::uint16_t* top, const std::uint16_t* bottom, std::uint16_t* red,
                                std::uint16_t* green, std::uint16_t* blue, std::size_t count, unsigned topId,
                                bool bottomGreenOnly);

struct FmtBayerLoops {
  FmtBayerGains8 BayerApplyGainsMmx;
  FmtBayerGains16 BayerApplyGains16Mmx;
  FmtBayerBilinear8 BayerBilinearLineMmx;
  FmtBayerBilinear16 BayerBilinearLine16Mmx;
  FmtBayerCell8 BayerCellLineMmx;
  FmtBayerCell16 BayerCellLine16Mmx;
};

// The entries of a sample type: std::uint8_t or std::uint16_t.
template <class T>
auto BayerGainsLoop(const FmtBayerLoops& loops) {
  if constexpr (sizeof(T) == 1) return loops.BayerApplyGainsMmx;
  else return loops.BayerApplyGains16Mmx;
}
template <class T>
auto BayerBilinearLoop(const FmtBayerLoops& loops) {
  if constexpr (sizeof(T) == 1) return loops.BayerBilinearLineMmx;
  else return loops.BayerBilinearLine16Mmx;
}
template <class T>
auto BayerCellLoop(const FmtBayerLoops& loops) {
  if constexpr (sizeof(T) == 1) return loops.BayerCellLineMmx;
  else return loops.BayerCellLine16Mmx;
}

extern const FmtBayerLoops kFmtBayerLoopsSse2;
extern const FmtBayerLoops kFmtBayerLoopsAvx2;

// The loops of a level; none for the plain level.
const FmtBayerLoops* FmtBayerLoopsFor(FmtKernelLevel level);
inline const FmtBayerLoops* FmtActiveBayerLoops() { return FmtBayerLoopsFor(FmtKernelLevelActive()); }
