// The mono kernels at every level: bit reversal and MONO1 expansion of every
// byte, thresholding of every value at every threshold, and the MONO1
// conversion handler on both of its paths.
#include "KernelCases.h"
#include "TestBuffer.h"
#include "buffer-formats/MonoKernels.h"

namespace {

// Dispatches the Convert operation through the table slot of the source's format index; flags
// default to 2.
std::uint32_t Convert(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags = 2) {
  return BufferFormatCall(BufferFormatOps.Convert, source->formatIndex, source, destination, flags);
}

std::vector<std::uint8_t> EveryByte(std::size_t repeat) {
  std::vector<std::uint8_t> bytes(256 * repeat);
  // 167 is odd, so k * 167 runs through all 256 byte values once in each block of 256; adding k /
  // 256 shifts each later block by one, so every block holds every byte in a different order (k =
  // 256 gives 1).
  for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(k * 167 + k / 256);
  return bytes;
}

TEST(MonoKernels, BitReversalOfEveryByte) {
  const std::vector<std::uint8_t> bytes = EveryByte(3);
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    for (std::size_t count : {std::size_t{1}, std::size_t{7}, std::size_t{8}, bytes.size()}) {
      // One spare byte of 0xEE after the count lets the check below catch any write past the last
      // byte.
      std::vector<std::uint8_t> out(count + 1, 0xEE);
      fmtops::BitReverseBytesMmx(bytes.data(), out.data(), count);
      for (std::size_t k = 0; k < count; ++k) {
        std::uint8_t expected = 0;
        // Reference reversal: bit b of the input moves to bit 7 - b.
        for (int bit = 0; bit < 8; ++bit) expected |= ((bytes[k] >> bit) & 1) << (7 - bit);
        ASSERT_EQ(out[k], expected) << LevelName(level) << " byte " << k;
      }
      EXPECT_EQ(out[count], 0xEE);
    }
  }
  // Fixed cases at the default level: 0x01 becomes 0x80, 0x0F becomes 0xF0, and 0xA5 reads the
  // same reversed.
  std::uint8_t in[3] = {0x01, 0x0F, 0xA5}, out[3];
  fmtops::BitReverseBytesMmx(in, out, 3);
  EXPECT_EQ(out[0], 0x80);
  EXPECT_EQ(out[1], 0xF0);
  EXPECT_EQ(out[2], 0xA5);
}

TEST(MonoKernels, ExpansionOfEveryByte) {
  const std::vector<std::uint8_t> bytes = EveryByte(2);
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    for (std::size_t count : {std::size_t{1}, std::size_t{9}, bytes.size()}) {
      std::vector<std::uint8_t> out(8 * count + 1, 0xEE);
      // Each source byte becomes eight output bytes, least significant bit first: a set bit writes
      // 0x7F and a clear bit writes 0x80.
      fmtops::Mono1ExpandLine(bytes.data(), out.data(), count, 0x7F, 0x80);
      for (std::size_t k = 0; k < 8 * count; ++k)
        ASSERT_EQ(out[k], (bytes[k / 8] >> (k % 8)) & 1 ? 0x7F : 0x80) << LevelName(level) << " " << k;
      EXPECT_EQ(out.back(), 0xEE);
    }
  }
}

TEST(MonoKernels, ThresholdOfEveryValueAtEveryThreshold) {
  // 296 values cover every byte and 40 more; converting 293 of them leaves 5 bits in the last
  // written byte (293 = 36 * 8 + 5).
  std::vector<std::uint8_t> values(256 + 40);
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<std::uint8_t>(k);
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    for (bool isSigned : {false, true}) {
      // Each range runs one past both ends of the values, so a threshold that sets every bit and
      // one that sets none are both checked.
      for (int threshold = isSigned ? -129 : -1; threshold <= (isSigned ? 128 : 257); ++threshold) {
        std::vector<std::uint8_t> bits(values.size() / 8 + 1, 0x5A);
        fmtops::ThresholdLine(values.data(), bits.data(), values.size() - 3, threshold, isSigned);
        for (std::size_t k = 0; k < values.size() - 3; ++k) {
          const int v = isSigned ? int(std::int8_t(values[k])) : int(values[k]);
          ASSERT_EQ((bits[k / 8] >> (k % 8)) & 1, v >= threshold ? 1 : 0)
              << LevelName(level) << " threshold " << threshold << " value " << v;
        }
        // The last byte keeps the bits of pixels that are not there.
        EXPECT_EQ(bits[(values.size() - 3) / 8] & 0xE0, 0x5A & 0xE0);
        // bits has 38 bytes; only 37 are written, so the last one keeps its 0x5A.
        EXPECT_EQ(bits.back(), 0x5A);
      }
    }
  }
}

TEST(MonoKernels, Mono1IntoMono8AndInt8) {
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    SCOPED_TRACE(LevelName(level));
    // Equal contiguous buffers: one run.
    TestBuffer bits(kBufferFormatMono1, 128, 3), grey(kBufferFormatMono8, 128, 3);
    bits.Randomize(1);
    // 0x05 sets pixels 0 and 2, least significant bit first, giving the 255, 0, 255 pattern below.
    bits.Image()[0] = 0x05;
    ASSERT_EQ(Convert(bits.desc(), grey.desc()), 0u);
    const std::uint8_t first[8] = {255, 0, 255, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(grey.Image(), first, 8), 0);
    for (std::uint32_t k = 0; k < 128 * 3; ++k)
      ASSERT_EQ(grey.Image()[k], (bits.Image()[k / 8] >> (k % 8)) & 1 ? 255 : 0) << k;
    // A wider, padded destination of depth 4, and INT8: line by line.
    TestBuffer wide(kBufferFormatMono8, 130, 4, 133), signedGrey(kBufferFormatInt8, 128, 3);
    // A depth of 4 makes a set bit convert to 15, the largest 4-bit value.
    wide->significantBits = 4;
    wide.Randomize(2);
    const auto before = wide.Snapshot();
    ASSERT_EQ(Convert(bits.desc(), wide.desc()), 0u);
    ASSERT_EQ(Convert(bits.desc(), signedGrey.desc()), 0u);
    for (std::uint32_t y = 0; y < 3; ++y)
      for (std::uint32_t x = 0; x < 128; ++x) {
        // A 128-pixel MONO1 line is 16 bytes.
        const bool set = (bits.Image()[y * 16 + x / 8] >> (x % 8)) & 1;
        ASSERT_EQ(wide.Element(x, y)[0], set ? 15 : 0);
        // INT8 stores a set bit as 127 and a clear one as 0x80, that is -128.
        ASSERT_EQ(signedGrey.Element(x, y)[0], set ? 127 : 0x80);
      }
    // Columns 128 on, the padding and the fourth line are as they were.
    const std::vector<std::uint8_t> after = wide.Snapshot();
    for (std::size_t k = 0; k < after.size(); ++k) {
      // For k below the guard this unsigned difference wraps, but the && below tests k first, so
      // the wrapped value is never used.
      const std::size_t at = k - TestBuffer::kGuard;
      // Only the first 128 bytes of each of the first 3 lines, at a pitch of 133, are written by
      // the conversions.
      const bool converted = k >= TestBuffer::kGuard && at < 3 * 133 && at % 133 < 128;
      if (!converted) {
        ASSERT_EQ(after[k], before[k]) << k;
      }
    }
  }
}

TEST(MonoKernels, Mono16IntoLumaFirstPairsKeepsLumaToEightBits) {
  const std::uint16_t in[9] = {0x0FFF, 0x1FFF, 0x0ABC, 0, 0x0010, 0xFFFF, 0x0800, 0x07FF, 0x0123};
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    std::uint8_t out[18];
    fmtops::Mono16ToYuy2Mmx(reinterpret_cast<const std::uint8_t*>(in), out, 9, 4);
    for (int k = 0; k < 9; ++k) {
      // The expected luma is the value shifted right by 4 and cut to its low byte: 0x1FFF gives
      // 0x1FF, kept as 0xFF.
      EXPECT_EQ(out[2 * k], static_cast<std::uint8_t>(in[k] >> 4)) << LevelName(level);
      EXPECT_EQ(out[2 * k + 1], 0x80) << LevelName(level);
    }
  }
}

}  // namespace
