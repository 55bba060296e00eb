// The flat-field format of an acquisition's pixel depth and bits, and the
// size of its coefficients.
#include <gtest/gtest.h>

#include "source/QelXfer/acqbuffers/YatAcqBuffers.h"

namespace {

struct Case {
  std::uint32_t depth, bits;
  QelStatus status;
  std::uint32_t bufferFormat, code;
};

TEST(YatFlatFieldFormat, FollowsTheDepthAndBits) {
  constexpr Case kCases[] = {
      {1, 8, 0, 0x1010800, 1},      {1, 6, 0, 0x1010800, 1},      {1, 10, 0, 0x1021000, 10},
      {1, 16, 0, 0x1021000, 10},    {1, 11, 0x400051, 0, 0},      {16, 8, 0, 0x1010800, 12},
      {16, 10, 0, 0x1021000, 13},   {16, 12, 0, 0x1021000, 10},   {16, 14, 0, 0x1021000, 10},
      {16, 9, 0x400051, 0, 0},      {8, 10, 0, 0x610A2000, 6},    {8, 8, 0x400051, 0, 0},
      {2, 10, 0, 0, 0},             {0, 0, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    YatFlatFieldFormat format{0xEEEEEEEE, 0xEEEEEEEE};
    EXPECT_EQ(YatFlatFieldFormatOf(c.depth, c.bits, &format), c.status) << c.depth << " " << c.bits;
    if (c.status != 0) continue;
    EXPECT_EQ(format.bufferFormat, c.bufferFormat) << c.depth << " " << c.bits;
    EXPECT_EQ(format.code, c.code) << c.depth << " " << c.bits;
  }
}

struct SizeCase {
  std::uint32_t mode, firstLine, lines, multiplier, lineValue, depth;
  std::uint32_t coefficientLines;
  std::uint64_t bytes;
};

TEST(YatFlatFieldFormat, CoefficientsAreLinesTimesLineValueTimesTwo) {
  constexpr SizeCase kCases[] = {
      {1, 0, 480, 1, 640, 1, 480, 480u * 640 * 2},       // an area camera's frame
      {1, 10, 480, 1, 640, 1, 490, 490u * 640 * 2},      // from its first line
      {1, 0, 240, 2, 656, 1, 480, 480u * 656 * 2},       // the crop's line multiplier
      {1, 0, 240, 3, 640, 2, 720, 720u * 640 * 2 * 2},   // 16-bit pixels: two words each
      {1, 0, 480, 0, 640, 1, 480, 480u * 640 * 2},       // no multiplier counts as 1
      {2, 0, 480, 2, 1024, 1, 1, 1024u * 2},             // a line-scan's one line
  };
  for (const SizeCase& c : kCases) {
    const std::uint32_t lines = YatCoefficientLines(c.mode, c.firstLine, c.lines, c.multiplier);
    EXPECT_EQ(lines, c.coefficientLines) << c.mode << " " << c.lines << " " << c.multiplier;
    EXPECT_EQ(YatCoefficientBytes(lines, c.lineValue, c.depth), c.bytes) << c.lines << " " << c.depth;
  }
}

}  // namespace
