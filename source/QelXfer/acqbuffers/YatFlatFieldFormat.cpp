// The flat-field format of an acquisition and the size of its coefficients.
#include "source/QelXfer/acqbuffers/YatAcqBuffers.h"

QelStatus YatFlatFieldFormatOf(std::uint32_t depth, std::uint32_t bits, YatFlatFieldFormat* out) {
  constexpr std::uint32_t kMono8 = 0x1010800, kMono16 = 0x1021000, kColour = 0x610A2000;
  const bool wide = bits == 10 || bits == 12 || bits == 14 || bits == 16;
  // With depth 16: up to 8 bits gives mono8 code 12, 10 bits gives mono16 code 13, and 12/14/16
  // bits gives code 10. Depth 8 takes only 10 bits.
  switch (depth) {
    case 1:
      if (bits <= 8) *out = {kMono8, 1};
      else if (wide) *out = {kMono16, 10};
      else return kYatBufferBits;
      return 0;
    case 16:
      if (bits <= 8) *out = {kMono8, 12};
      else if (bits == 10) *out = {kMono16, 13};
      else if (wide) *out = {kMono16, 10};
      else return kYatBufferBits;
      return 0;
    case 8:
      if (bits != 10) return kYatBufferBits;
      *out = {kColour, 6};
      return 0;
    default:
      *out = {0, 0};
      return 0;
  }
}

std::uint32_t YatCoefficientLines(std::uint32_t mode, std::uint32_t firstLine, std::uint32_t lines,
                                  std::uint32_t multiplier) {
  constexpr std::uint32_t kAreaScan = 1;
  if (mode != kAreaScan) return 1;
  return (firstLine + lines) * (multiplier == 0 ? 1 : multiplier);
}

std::uint64_t YatCoefficientBytes(std::uint32_t lines, std::uint32_t lineValue, std::uint32_t pixelDepth) {
  // A depth of 0 counts as 1.
  return std::uint64_t{lines} * lineValue * (pixelDepth == 0 ? 1 : pixelDepth) * 2;
}
