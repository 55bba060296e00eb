// The conversions of the 8- and 16-bit mono families: every pair with its
// saturating (1) and rescaling (2) rule, the mode check, the in-place change
// of signedness, the copies, MONO1 packing and the luma-first 4:2:2
// destinations.
#include "KernelCases.h"
#include "TestBuffer.h"

namespace {

// Flags are always passed here, since their low bits choose the saturating or rescaling rule each
// row checks.
std::uint32_t Convert(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags) {
  return BufferFormatCall(BufferFormatOps.Convert, source->formatIndex, source, destination, flags);
}

// Writes the first elementSize bytes of the 64-bit value, its low bytes on a little-endian host,
// so -5 becomes 0xFB in a 1-byte element.
void Put(TestBuffer& b, std::uint32_t x, std::int64_t value) {
  std::memcpy(b.Element(x, 0), &value, b->elementSize);
}
std::int64_t Get(TestBuffer& b, std::uint32_t x) {
  std::int64_t value = 0;
  std::memcpy(&value, b.Element(x, 0), b->elementSize);
  // Signed elements are sign-extended by shifting them to the top of 64 bits and back
  // arithmetically: a 1-byte 0xFB shifts left by 56 and returns as -5.
  if (BufferFormatIsSigned(b->format) && b->elementSize < 8) {
    const int shift = 64 - 8 * static_cast<int>(b->elementSize);
    value = static_cast<std::int64_t>(static_cast<std::uint64_t>(value) << shift) >> shift;
  }
  return value;
}

// The bit counts are stored into significantBits of each buffer; an empty out list marks a
// conversion that must be refused without writing.
struct ValueCase {
  std::uint32_t source, sourceBits, destination, destinationBits, flags;
  std::vector<std::int64_t> in, out;
};

constexpr std::uint32_t M8 = kBufferFormatMono8, I8 = kBufferFormatInt8, M16 = kBufferFormatMono16,
                        I16 = kBufferFormatInt16;

// Worked rows: MONO8 into INT8 under mode 2 subtracts 128, so 200 gives 72; MONO8 into 12-bit
// MONO16 multiplies by 16, so 255 gives 4080; 16-bit into 10-bit MONO16 drops 6 bits, so 0xABCD
// gives 0x2AF; a 12-bit value above its depth, 0x1FFF, still gives 0xFF in MONO8.
const ValueCase kValueCases[] = {
    {M8, 8, I8, 8, 1, {0, 127, 200, 255}, {0, 127, 127, 127}},
    {M8, 8, I8, 8, 2, {0, 127, 200, 255}, {-128, -1, 72, 127}},
    {M8, 8, I8, 8, 0x10, {200}, {}},  // mode 0 reaches a handler only as 2; a bare 0 is no mode
    {M8, 8, M16, 12, 1, {0, 1, 255}, {0, 1, 255}},
    {M8, 8, M16, 12, 2, {0, 1, 255}, {0, 16, 4080}},
    {M8, 8, I16, 16, 1, {0, 255}, {0, 255}},
    {M8, 8, I16, 10, 2, {0, 128, 255}, {-512, 0, 508}},
    {I8, 8, M8, 8, 1, {-128, -5, 0, 127}, {0, 0, 0, 127}},
    {I8, 8, M8, 8, 2, {-128, -5, 0, 127}, {0, 123, 128, 255}},
    {I8, 8, M16, 16, 1, {-5, 100}, {0, 100}},
    {I8, 8, M16, 10, 2, {-128, -5, 127}, {0, 492, 1020}},
    {I8, 8, I16, 16, 1, {-128, 127}, {-128, 127}},
    {I8, 8, I16, 12, 2, {-128, -1, 127}, {-2048, -16, 2032}},
    {M16, 16, M8, 8, 1, {0, 255, 256, 65535}, {0, 255, 255, 255}},
    {M16, 12, M8, 8, 2, {0x0ABC, 0x0FFF, 0x1FFF}, {0xAB, 0xFF, 0xFF}},
    {M16, 16, M8, 8, 2, {0xABCD}, {0xAB}},
    {M16, 16, I8, 8, 1, {5, 127, 1000}, {5, 127, 127}},
    {M16, 16, I8, 8, 2, {0, 0x7FFF, 0x8000, 0xFFFF}, {-128, -1, 0, 127}},
    {M16, 10, I8, 8, 2, {0, 511, 1023, 4095}, {-128, -1, 127, 127}},
    {M16, 12, M16, 16, 1, {0x0ABC}, {0x0ABC}},
    {M16, 12, M16, 16, 2, {0x0ABC}, {0xABC0}},
    {M16, 16, M16, 10, 2, {0xABCD}, {0x2AF}},
    {M16, 12, M16, 12, 2, {0x0ABC}, {0x0ABC}},
    {M16, 16, I16, 16, 1, {5, 40000}, {5, 32767}},
    {M16, 16, I16, 16, 2, {0, 32768, 65535}, {-32768, 0, 32767}},
    {I16, 16, M8, 8, 1, {-5, 100, 300}, {0, 100, 255}},
    {I16, 16, M8, 8, 2, {-32768, 0, 32767}, {0, 128, 255}},
    {I16, 12, M8, 8, 2, {-2048, -17, 17, 2047, 4000}, {0, 127, 129, 255, 255}},
    {I16, 16, I8, 8, 1, {-300, -5, 300}, {-128, -5, 127}},
    {I16, 16, I8, 8, 2, {-32768, -1, 0, 32767}, {-128, -1, 0, 127}},
    {I16, 10, I8, 8, 2, {-512, -7, 7, 511}, {-128, -1, 1, 127}},
    {I16, 16, M16, 16, 1, {-5, 7}, {0, 7}},
    {I16, 16, M16, 16, 2, {-32768, 0, 32767}, {0, 32768, 65535}},
};

TEST(ConvertMono, EveryPairWithItsModes) {
  for (const ValueCase& c : kValueCases) {
    SCOPED_TRACE(std::to_string(c.source) + " -> " + std::to_string(c.destination) + " flags " + std::to_string(c.flags));
    const auto width = static_cast<std::uint32_t>(c.in.size());
    TestBuffer s(c.source, width, 1), d(c.destination, width, 1);
    // Depths live on the descriptors, not in the pixels, so the same stored values are read as 10,
    // 12 or 16 bits from row to row.
    s->significantBits = c.sourceBits;
    d->significantBits = c.destinationBits;
    for (std::uint32_t x = 0; x < width; ++x) Put(s, x, c.in[x]);
    // Taken before converting so a refused row can prove that nothing was written.
    const auto before = d.Snapshot();
    const std::uint32_t status = Convert(s.desc(), d.desc(), c.flags);
    if (c.out.empty()) {
      // Rows without expected output are the refusals: status 0x800232 and the destination
      // untouched.
      EXPECT_EQ(status, 0x800232u);
      EXPECT_EQ(d.Snapshot(), before);
      continue;
    }
    ASSERT_EQ(status, 0u);
    for (std::uint32_t x = 0; x < width; ++x) EXPECT_EQ(Get(d, x), c.out[x]) << "pixel " << x;
    EXPECT_TRUE(d.GuardsIntact());
  }
}

TEST(ConvertMono, EveryPairThatUsesTheModeRefusesAnother) {
  const std::pair<std::uint32_t, std::uint32_t> pairs[] = {{M8, I8}, {M8, M16}, {M8, I16}, {I8, M8}, {I8, M16},
                                                           {I8, I16}, {M16, M8}, {M16, I8}, {M16, M16}, {M16, I16},
                                                           {M16, kBufferFormatRgb8888}, {I16, M8}, {I16, I8}, {I16, M16}};
  for (const auto& [source, destination] : pairs) {
    TestBuffer s(source, 4, 2), d(destination, 4, 2);
    const auto before = d.Snapshot();
    // Mode 3 is refused with 0x800232 by each listed pair, MONO16 into RGB8888 among them, before
    // anything is written.
    EXPECT_EQ(Convert(s.desc(), d.desc(), 3), 0x800232u) << source << " -> " << destination;
    EXPECT_EQ(d.Snapshot(), before);
  }
  // Pairs without modes take any.
  TestBuffer s(M8, 4, 1), f(kBufferFormatFloat, 4, 1);
  Put(s, 1, 9);
  // MONO8 into FLOAT accepts flags 7 and still writes 9.0 for the stored 9.
  EXPECT_EQ(Convert(s.desc(), f.desc(), 7), 0u);
  float v = 0;
  std::memcpy(&v, f.Element(1, 0), 4);
  EXPECT_EQ(v, 9.0f);
}

TEST(ConvertMono, OneBufferChangesItsSignednessInPlaceWithFlag0x100) {
  TestBuffer b(M8, 3, 2, 5);
  for (std::uint32_t x = 0; x < 3; ++x) Put(b, x, 200 + x);
  // The same descriptor is source and destination; without 0x100 the call succeeds but neither the
  // format nor the pixels change.
  EXPECT_EQ(Convert(b.desc(), b.desc(), 0x002), 0u);  // without the flag nothing happens
  EXPECT_EQ(b->format, M8);
  EXPECT_EQ(Get(b, 0), 200);
  // The low bits still carry the mode, so 0x103 is refused like mode 3.
  EXPECT_EQ(Convert(b.desc(), b.desc(), 0x103), 0x800232u);
  // 0x102 relabels the buffer as INT8 and subtracts 128 from each pixel, 200 to 72 and 202 to 74,
  // without touching the padding of the pitch-5 lines.
  EXPECT_EQ(Convert(b.desc(), b.desc(), 0x102), 0u);
  EXPECT_EQ(b->format, I8);
  EXPECT_EQ(Get(b, 0), 72);
  EXPECT_EQ(Get(b, 2), 74);
  EXPECT_TRUE(b.PaddingIntact());
  EXPECT_EQ(Convert(b.desc(), b.desc(), 0x101), 0u);  // back, saturating: 72 stays
  EXPECT_EQ(b->format, M8);
  EXPECT_EQ(Get(b, 0), 72);
  TestBuffer w(M16, 2, 1);
  Put(w, 0, 40000);
  // For 16 bits the offset is 32768: 40000 becomes 7232 as INT16, and a second 0x102 brings back
  // MONO16 40000.
  EXPECT_EQ(Convert(w.desc(), w.desc(), 0x102), 0u);
  EXPECT_EQ(w->format, I16);
  EXPECT_EQ(Get(w, 0), 40000 - 32768);
  EXPECT_EQ(Convert(w.desc(), w.desc(), 0x102), 0u);
  EXPECT_EQ(w->format, M16);
  EXPECT_EQ(Get(w, 0), 40000);
}

TEST(ConvertMono, BuffersOfOneFormatAreCopiedButMono16FollowsItsDepths) {
  for (std::uint32_t format : {M8, I8, I16}) {
    TestBuffer s(format, 4, 2), d(format, 6, 3);
    s.Randomize(format);
    EXPECT_EQ(Convert(s.desc(), d.desc(), 3), 0u);  // a copy uses no mode
    EXPECT_EQ(std::memcmp(d.Element(0, 1), s.Element(0, 1), 4 * s->elementSize), 0);
  }
  TestBuffer rgbp(kBufferFormatRgbp8, 4, 2), other(kBufferFormatRgbp8, 4, 2);
  // RGBP8 into RGBP8 is refused with 0x800046 rather than copied.
  EXPECT_EQ(Convert(rgbp.desc(), other.desc(), 2), 0x800046u);
}

TEST(ConvertMono, IntoMono1EachBitFromItsPixelKeepingTheBitsBeyondTheLine) {
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    // Equal contiguous buffers take one run; a narrower source line by line.
    for (std::uint32_t width : {8u, 10u, 64u, 72u}) {
      SCOPED_TRACE(std::string(LevelName(level)) + " width " + std::to_string(width));
      // The MONO1 width is rounded up to whole bytes: width 10 gives 16, leaving 6 bits past the
      // line.
      const std::uint32_t bitsWidth = (width + 7) / 8 * 8;
      TestBuffer s(M8, width, 3), bits(kBufferFormatMono1, bitsWidth, 3);
      s.Randomize(width);
      // The 0xA5 fill makes the bits past the line checkable: each must keep its 0xA5 bit.
      std::memset(bits.Image(), 0xA5, bits.ImageBytes());
      ASSERT_EQ(Convert(s.desc(), bits.desc(), 2), 0u);
      for (std::uint32_t y = 0; y < 3; ++y) {
        const std::uint8_t* line = bits.Image() + y * bits->bytesPerLine;
        for (std::uint32_t x = 0; x < bitsWidth; ++x) {
          // Bit x sits in byte x / 8 at position x % 8, lowest bit first; a MONO8 pixel sets it
          // when at least 128, and the source index y x width + x reads unpadded source lines.
          const bool bit = (line[x / 8] >> (x % 8)) & 1;
          const bool expected = x < width ? s.Image()[y * width + x] >= 128 : ((0xA5 >> (x % 8)) & 1);
          ASSERT_EQ(bit, expected) << "pixel " << x << " line " << y;
        }
      }
    }
  }
  // INT8: at least 1.
  TestBuffer s(I8, 8, 1), bits(kBufferFormatMono1, 8, 1);
  const std::int8_t values[8] = {-128, -1, 0, 1, 2, 127, 0, 5};
  std::memcpy(s.Image(), values, 8);
  ASSERT_EQ(Convert(s.desc(), bits.desc(), 2), 0u);
  // Pixels 3, 4, 5 and 7 hold 1, 2, 127 and 5, the only values of at least 1, so bits 3, 4, 5 and
  // 7 are set.
  EXPECT_EQ(bits.Image()[0], 0b10111000);
}

TEST(ConvertMono, IntoLumaFirstFourTwoTwoWithChroma128) {
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    for (std::uint32_t format : {kBufferFormatYuy2, kBufferFormatYuyv}) {
      TestBuffer s(M8, 37, 2), d(format, 37, 2);
      s.Randomize(1);
      ASSERT_EQ(Convert(s.desc(), d.desc(), 2), 0u);
      for (std::uint32_t x = 0; x < 37; ++x) {
        // Byte 0 of each destination pixel is the MONO8 luma and byte 1 the chroma, 128 in every
        // pixel checked.
        EXPECT_EQ(d.Element(x, 1)[0], s.Element(x, 1)[0]);
        EXPECT_EQ(d.Element(x, 1)[1], 128);
      }
      TestBuffer w(M16, 19, 1), e(format, 19, 1);
      w->significantBits = 12;
      for (std::uint32_t x = 0; x < 19; ++x) Put(w, x, x == 0 ? 0x0FFF : x == 1 ? 0x1FFF : 0x0ABC);
      ASSERT_EQ(Convert(w.desc(), e.desc(), 2), 0u);
      // Value shows the chroma as the high byte: 0x80FF is chroma 128 over luma 0xFF, the 12-bit
      // 0x0FFF scaled down, and 0x0ABC gives luma 0xAB.
      EXPECT_EQ(e.Value(0, 0), 0x80FFu);
      EXPECT_EQ(e.Value(1, 0), 0x80FFu);  // bits above the depth do not reach the chroma
      EXPECT_EQ(e.Value(18, 0), 0x80ABu);
    }
  }
  // UYVY, luma second, is no destination of the mono formats.
  TestBuffer s(M8, 4, 1), d(kBufferFormatUyvy, 4, 1);
  EXPECT_EQ(Convert(s.desc(), d.desc(), 2), 0x800046u);
}

TEST(ConvertMono, Mono16IntoRgb8888ByMode) {
  TestBuffer s(M16, 2, 1), d(kBufferFormatRgb8888, 2, 1);
  s->significantBits = 10;
  Put(s, 0, 0x3FF);
  Put(s, 1, 100);
  // Mode 1 saturates the 10-bit values at 255, so 0x3FF gives 0xFF and 100 stays 0x64, and all
  // four bytes, the fourth included, take that value.
  ASSERT_EQ(Convert(s.desc(), d.desc(), 1), 0u);
  EXPECT_EQ(d.Value(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(d.Value(1, 0), 0x64646464u);
  // Mode 2 scales the 10 bits down by 4: 100 becomes 25, 0x19, and 0x3FF still 0xFF.
  ASSERT_EQ(Convert(s.desc(), d.desc(), 2), 0u);
  EXPECT_EQ(d.Value(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(d.Value(1, 0), 0x19191919u);
}

TEST(ConvertMono, TwelveBitMono16IntoMono8AtEveryLevelForEveryValue) {
  // 4096 x 16 pixels hold each 16-bit value once, at the index equal to the value, written as if
  // lines had no padding.
  TestBuffer s(M16, 4096, 16);
  s->significantBits = 12;
  for (std::uint32_t v = 0; v < 65536; ++v) std::memcpy(s.Image() + 2 * v, &v, 2);
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    TestBuffer d(M8, 4096, 16);
    ASSERT_EQ(Convert(s.desc(), d.desc(), 2), 0u);
    // The expected byte is bits 4 to 11 of v, so bits above the twelfth are dropped: 0x0ABC and
    // 0x1ABC both give 0xAB, and 0x1000 gives 0.
    for (std::uint32_t v = 0; v < 65536; ++v) ASSERT_EQ(d.Image()[v], (v >> 4) & 0xFF) << LevelName(level) << " " << v;
  }
}

}  // namespace
