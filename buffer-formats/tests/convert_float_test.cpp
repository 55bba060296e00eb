// FLOAT into the 8- and 16-bit mono formats: mode 2 maps the range onto the
// target's, mode 1 clips, NaN and one-valued buffers go to the low end; the
// block paths give the rule's values at every level and line length.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "KernelCases.h"
#include "TestBuffer.h"
#include "buffer-formats/MonoKernels.h"

namespace {

std::uint32_t Convert(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags) {
  return BufferFormatCall(BufferFormatOps.Convert, source->formatIndex, source, destination, flags);
}

void PutFloats(TestBuffer& b, const std::vector<float>& values) {
  for (std::uint32_t x = 0; x < values.size(); ++x) std::memcpy(b.Element(x % b->width, x / b->width), &values[x], 4);
}

std::int64_t Get(TestBuffer& b, std::uint32_t x) {
  std::int64_t v = 0;
  std::memcpy(&v, b.Element(x, 0), b->elementSize);
  if (BufferFormatIsSigned(b->format)) v = b->elementSize == 1 ? std::int8_t(v) : std::int16_t(v);
  return v;
}

struct FloatCase {
  std::uint32_t destination, flags;
  std::vector<float> in;
  std::vector<std::int64_t> out;
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();

const FloatCase kFloatCases[] = {
    {kBufferFormatMono8, 2, {-2.5f, 2.5f, 7.5f}, {0, 127, 255}},
    {kBufferFormatInt8, 2, {-2.5f, 2.5f, 7.5f}, {-128, 0, 127}},  // -0.5 truncates to 0
    {kBufferFormatMono16, 2, {-2.5f, 2.5f, 7.5f}, {0, 32767, 65535}},
    {kBufferFormatInt16, 2, {-2.5f, 2.5f, 7.5f}, {-32768, 0, 32767}},
    {kBufferFormatMono8, 1, {-2.5f, 2.5f, 7.9f, 300.0f}, {0, 2, 7, 255}},
    {kBufferFormatInt8, 1, {-200.0f, -2.5f, 2.5f, 300.0f}, {-128, -2, 2, 127}},
    {kBufferFormatInt16, 1, {-1e9f, -2.5f, 1e9f}, {-32768, -2, 32767}},
    {kBufferFormatMono8, 2, {kNaN, 1.0f, 3.0f, kNaN}, {0, 0, 255, 0}},  // NaN is skipped and lands low
    {kBufferFormatMono8, 2, {4.0f, 4.0f, 4.0f}, {0, 0, 0}},             // one value: the low end
    {kBufferFormatInt8, 2, {kNaN, kNaN}, {-128, -128}},
    {kBufferFormatInt8, 2, {4.0f, 4.0f}, {-128, -128}},
};

TEST(ConvertFloat, ModesAndTargets) {
  for (const FloatCase& c : kFloatCases) {
    SCOPED_TRACE(std::to_string(c.destination) + " mode " + std::to_string(c.flags) + " first " + std::to_string(c.in[0]));
    const auto width = static_cast<std::uint32_t>(c.in.size());
    TestBuffer s(kBufferFormatFloat, width, 1), d(c.destination, width, 1);
    PutFloats(s, c.in);
    ASSERT_EQ(Convert(s.desc(), d.desc(), c.flags), 0u);
    for (std::uint32_t x = 0; x < width; ++x) EXPECT_EQ(Get(d, x), c.out[x]) << "pixel " << x;
  }
}

TEST(ConvertFloat, AnotherModeIsRefused) {
  TestBuffer s(kBufferFormatFloat, 4, 1), d(kBufferFormatMono8, 4, 1);
  const auto before = d.Snapshot();
  EXPECT_EQ(Convert(s.desc(), d.desc(), 3), 0x800332u);
  EXPECT_EQ(d.Snapshot(), before);
  TestBuffer rgb(kBufferFormatRgb8888, 4, 1);
  EXPECT_EQ(Convert(s.desc(), rgb.desc(), 2), 0x800046u);
}

struct Target {
  std::uint32_t format;
  double low, span;
};
const Target kTargets[] = {{kBufferFormatMono8, 0, 255},
                           {kBufferFormatInt8, -128, 255},
                           {kBufferFormatMono16, 0, 65535},
                           {kBufferFormatInt16, -32768, 65535}};

// Mode 2 in double precision: trunc((v - min) x span / (max - min) + low),
// the largest value on the high end.
std::int64_t RangeReference(const Target& t, float v, float lo, float hi) {
  if (v != v) return std::int64_t(t.low);
  if (v == hi) return std::int64_t(t.low + t.span);
  const double x = (double(v) - lo) * (t.span / (double(hi) - lo)) + t.low;
  return std::int64_t(std::min(std::max(x, t.low), t.low + t.span));
}

std::int64_t Pixel(TestBuffer& d, std::uint32_t x, std::uint32_t y) {
  std::int64_t v = 0;
  std::memcpy(&v, d.Element(x, y), d->elementSize);
  if (BufferFormatIsSigned(d->format)) v = d->elementSize == 1 ? std::int8_t(v) : std::int16_t(v);
  return v;
}

// The rule over a long padded buffer, at every level.
TEST(ConvertFloat, EveryLevelGivesTheRuleOverLongPaddedLines) {
  TestBuffer s(kBufferFormatFloat, 999, 3, 1003);
  std::vector<float> values(999 * 3);
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = std::sin(float(k)) * 1000.0f + float(k % 7) * 0.37f;
  values[500] = kNaN;
  PutFloats(s, values);
  float lo = 1e30f, hi = -1e30f;
  for (float v : values)
    if (v == v) lo = std::min(lo, v), hi = std::max(hi, v);
  for (const Target& target : kTargets) {
    for (FmtKernelLevel level : Levels()) {
      ScopedLevel forced(level);
      TestBuffer d(target.format, 999, 3, 1001);
      ASSERT_EQ(Convert(s.desc(), d.desc(), 2), 0u);
      for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 999; ++x)
          ASSERT_EQ(Pixel(d, x, y), RangeReference(target, values[y * 999 + x], lo, hi))
              << LevelName(level) << " " << x << "," << y;
      EXPECT_TRUE(d.PaddingIntact() && d.GuardsIntact());
    }
  }
}

// Random ranges, from narrow to wide and across zero, as buffers of 37
// values (block and tail) that hold both ends: the smallest value gives the
// bottom of the target and the largest its top on every path, and every
// value is the double-precision reference's. In single precision a sixth of
// such ranges put the largest one short of the top (-3.5 ... 24 gave 254,
// 126 and 32766).
TEST(ConvertFloat, RandomRangesReachBothEndsOnEveryPath) {
  std::mt19937 random(64);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f), exponent(-6.0f, 6.0f);
  constexpr std::uint32_t kWidth = 37;
  for (int range = 0; range < 400; ++range) {
    std::vector<float> values(kWidth);
    if (range == 0) {
      for (float& v : values) v = -3.5f + 0.5f * float(random() % 56);
      values[3] = -3.5f, values[30] = 24.0f;
    } else {
      for (float& v : values) v = unit(random) * std::pow(10.0f, exponent(random));
      if (range % 4 == 0)
        for (float& v : values) v = std::round(v * 2.0f) / 2.0f;  // halves
    }
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    if (*lo == *hi) continue;
    TestBuffer s(kBufferFormatFloat, kWidth, 1);
    PutFloats(s, values);
    for (const Target& target : kTargets) {
      for (FmtKernelLevel level : Levels()) {
        ScopedLevel forced(level);
        TestBuffer d(target.format, kWidth, 1);
        ASSERT_EQ(Convert(s.desc(), d.desc(), 2), 0u);
        const std::uint32_t lowAt = std::uint32_t(lo - values.begin()), highAt = std::uint32_t(hi - values.begin());
        SCOPED_TRACE(std::string(LevelName(level)) + " target " + std::to_string(target.format) + " range " +
                     ::testing::PrintToString(*lo) + " ... " + ::testing::PrintToString(*hi));
        ASSERT_EQ(Pixel(d, lowAt, 0), std::int64_t(target.low));
        ASSERT_EQ(Pixel(d, highAt, 0), std::int64_t(target.low + target.span));
        for (std::uint32_t x = 0; x < kWidth; ++x)
          ASSERT_EQ(Pixel(d, x, 0), RangeReference(target, values[x], *lo, *hi)) << "pixel " << x;
      }
    }
  }
}

TEST(BufferMinMax, RangesOfTheMonoFormats) {
  float lo = 0, hi = 0;
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    SCOPED_TRACE(LevelName(level));
    // 20 contiguous bytes, the largest in the last: the last block overlaps.
    TestBuffer bytes(kBufferFormatMono8, 20, 1);
    for (int k = 0; k < 20; ++k) bytes.Image()[k] = static_cast<std::uint8_t>(10 + k);
    EXPECT_EQ(fmtops::BufferMinMax(bytes.desc(), &lo, &hi), 1u);
    EXPECT_EQ(lo, 10.0f);
    EXPECT_EQ(hi, 29.0f);
    TestBuffer signedBytes(kBufferFormatInt8, 40, 1);
    std::memset(signedBytes.Image(), 3, 40);
    signedBytes.Image()[17] = 0x80;
    signedBytes.Image()[39] = 0x7F;
    EXPECT_EQ(fmtops::BufferMinMax(signedBytes.desc(), &lo, &hi), 1u);
    EXPECT_EQ(lo, -128.0f);
    EXPECT_EQ(hi, 127.0f);
    // Padding is never read as pixels.
    TestBuffer words(kBufferFormatMono16, 5, 3, 9);
    words.Randomize(3);
    std::uint16_t min = 65535, max = 0;
    for (std::uint32_t y = 0; y < 3; ++y)
      for (std::uint32_t x = 0; x < 5; ++x) {
        const auto v = static_cast<std::uint16_t>(words.Value(x, y));
        min = std::min(min, v), max = std::max(max, v);
      }
    EXPECT_EQ(fmtops::BufferMinMax(words.desc(), &lo, &hi), 1u);
    EXPECT_EQ(lo, float(min));
    EXPECT_EQ(hi, float(max));
    TestBuffer signedWords(kBufferFormatInt16, 33, 2);
    signedWords.Randomize(4);
    std::int16_t smin = 32767, smax = -32768;
    for (std::uint32_t y = 0; y < 2; ++y)
      for (std::uint32_t x = 0; x < 33; ++x) {
        const auto v = static_cast<std::int16_t>(signedWords.Value(x, y));
        smin = std::min(smin, v), smax = std::max(smax, v);
      }
    EXPECT_EQ(fmtops::BufferMinMax(signedWords.desc(), &lo, &hi), 1u);
    EXPECT_EQ(lo, float(smin));
    EXPECT_EQ(hi, float(smax));
    // Other formats are not handled and leave the outputs alone.
    TestBuffer hsv(kBufferFormatHsv, 4, 1);
    lo = hi = 42;
    EXPECT_EQ(fmtops::BufferMinMax(hsv.desc(), &lo, &hi), 0u);
    EXPECT_EQ(lo, 42.0f);
    EXPECT_EQ(hi, 42.0f);
  }
}

}  // namespace
