// The 8-bit rules exhaustively: every kernel whose pixels are made of 8-bit
// components sees every combination of its three components (every Y, U
// and V of a 4:2:2 pair or a Y411 group), at every instruction level, and
// writes what its reference rule writes.
#include <gtest/gtest.h>

#include "KernelCases.h"

namespace {

constexpr std::uint32_t kItems = 65536;

// Line `outer` of the table: 65536 pixels, in pixels, pairs or groups that
// together hold every luma and every chroma byte with `outer` as the third
// component; answers the pixel count.
std::uint32_t FillLine(const KernelCase& c, std::uint32_t outer, std::vector<std::uint8_t>* line) {
  const auto o = static_cast<std::uint8_t>(outer);
  if (c.input == Input::kPair) {  // Y0 U Y1 V or U Y0 V Y1: bytes 0 and 2 are both lumas or both chromas
    line->resize(2 * kItems);
    for (std::uint32_t j = 0; j < kItems / 2; ++j) {
      std::uint8_t* p = line->data() + 4 * j;
      const auto a = static_cast<std::uint8_t>(2 * (j & 127)), b = static_cast<std::uint8_t>(j >> 7);
      p[0] = a, p[1] = b, p[2] = static_cast<std::uint8_t>(a + 1), p[3] = o;
    }
  } else if (c.input == Input::kGroup) {  // U Y0 Y1 V Y2 Y3
    line->resize(kItems / 4 * 6);
    for (std::uint32_t j = 0; j < kItems / 4; ++j) {
      std::uint8_t* p = line->data() + 6 * j;
      const auto a = static_cast<std::uint8_t>(4 * (j & 63)), b = static_cast<std::uint8_t>(j >> 6);
      p[0] = b, p[1] = a, p[2] = static_cast<std::uint8_t>(a + 1), p[3] = o;
      p[4] = static_cast<std::uint8_t>(a + 2), p[5] = static_cast<std::uint8_t>(a + 3);
    }
  } else {
    const std::size_t bytes = c.sourceBits / 8;
    line->resize(bytes * kItems);
    for (std::uint32_t j = 0; j < kItems; ++j) {
      std::uint8_t* p = line->data() + bytes * j;
      p[0] = static_cast<std::uint8_t>(j), p[1] = static_cast<std::uint8_t>(j >> 8), p[2] = o;
      if (bytes == 4) p[3] = static_cast<std::uint8_t>(j ^ 0x5A);
    }
  }
  return kItems;
}

class LineKernelRules : public ::testing::TestWithParam<KernelCase> {};

TEST_P(LineKernelRules, EveryEightBitInputAtEveryLevel) {
  const KernelCase& c = GetParam();
  const std::vector<FmtKernelLevel> levels = Levels();
  std::vector<std::uint8_t> line, expected[2], actual;
  for (std::uint32_t outer = 0; outer < 256; ++outer) {
    const std::uint32_t pixels = FillLine(c, outer, &line);
    const std::size_t out = (std::size_t{c.destinationBits} * pixels + 7) / 8;
    for (int block = 0; block < (c.block ? 2 : 1); ++block) {
      expected[block].assign(out, 0xC3);
      c.reference(line.data(), expected[block].data(), pixels, block != 0);
    }
    for (FmtKernelLevel level : levels) {
      ScopedLevel forced(level);
      actual.assign(out, 0xC3);
      c.kernel(line.data(), actual.data(), pixels);
      const bool block = c.block && level != FmtKernelLevel::kPlain;
      ASSERT_TRUE(actual == expected[block ? 1 : 0]) << LevelName(level) << " outer " << outer;
    }
  }
}

std::vector<KernelCase> EightBitCases() {
  std::vector<KernelCase> cases;
  for (const KernelCase& c : KernelCases())
    if (c.input == Input::kPixel3 || c.input == Input::kPair || c.input == Input::kGroup) cases.push_back(c);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kernels, LineKernelRules, ::testing::ValuesIn(EightBitCases()),
                         [](const ::testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

TEST(LineKernelRulesGrey, GreyIntoRgb8888ForEveryValue) {
  const KernelCase* grey = nullptr;
  for (const KernelCase& c : KernelCases())
    if (std::string(c.name) == "Mono8ToRgb8888") grey = &c;
  ASSERT_NE(grey, nullptr);
  std::vector<std::uint8_t> line(256);
  for (int v = 0; v < 256; ++v) line[v] = static_cast<std::uint8_t>(v);
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    std::vector<std::uint8_t> actual(1024), expected(1024);
    grey->reference(line.data(), expected.data(), 256, true);
    grey->kernel(line.data(), actual.data(), 256);
    EXPECT_EQ(actual, expected) << LevelName(level);
  }
}

}  // namespace
