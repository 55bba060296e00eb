// Every line kernel at every instruction level equals its reference rule over
// a table of widths and alignments: the source line ends where its memory
// ends (a read past it is seen by the address checker), the destination has
// guard bytes on both sides and holds old bytes that only the rule may
// change.
#include <gtest/gtest.h>

#include <random>

#include "KernelCases.h"

namespace {

constexpr std::uint32_t kWidths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                     31, 32, 33, 63, 64, 65, 641, 2048};
constexpr std::size_t kGuard = 32;

std::size_t LineBytes(std::uint32_t bits, std::uint32_t width) { return (std::size_t{bits} * width + 7) / 8; }

TEST(LineKernels, EveryLevelEqualsTheRuleAtEveryWidthAndAlignment) {
  std::mt19937 random(7);
  for (const KernelCase& c : KernelCases()) {
    for (FmtKernelLevel level : Levels()) {
      ScopedLevel forced(level);
      const bool block = c.block && level != FmtKernelLevel::kPlain;
      for (std::uint32_t width : kWidths) {
        for (std::uint32_t align = 0; align < 64; ++align) {
          SCOPED_TRACE(std::string(c.name) + " " + LevelName(level) + " width " + std::to_string(width) +
                       " alignment " + std::to_string(align));
          const std::size_t in = LineBytes(c.sourceBits, width), out = LineBytes(c.destinationBits, width);
          const std::size_t sourceAlign = (align * 7 + 3) % 64;
          std::vector<std::uint8_t> source(sourceAlign + in);
          for (auto& b : source) b = static_cast<std::uint8_t>(random());
          std::vector<std::uint8_t> destination(align + out + 2 * kGuard);
          for (auto& b : destination) b = static_cast<std::uint8_t>(random());
          std::vector<std::uint8_t> expected = destination;
          c.reference(source.data() + sourceAlign, expected.data() + align + kGuard, width, block);
          c.kernel(source.data() + sourceAlign, destination.data() + align + kGuard, width);
          ASSERT_EQ(destination, expected);
        }
      }
    }
  }
}

}  // namespace
