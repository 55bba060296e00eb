// The MONO1 handlers: bit order between buffer and memory, single pixels,
// clears, copies, and the positions and widths that would split a byte.
#include "KernelCases.h"
#include "TestBuffer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Mirrors a byte's bit order, sending bit k to bit 7 − k; for example, 0x01 gives 0x80 and 0x03
// gives 0xC0.
std::uint8_t Reversed(std::uint8_t b) {
  std::uint8_t r = 0;
  for (int k = 0; k < 8; ++k) r = static_cast<std::uint8_t>(r | (((b >> k) & 1) << (7 - k)));
  return r;
}

// The whole image as a byte vector, including any padding between a line's pixels and its pitch.
Bytes ImageBytes(TestBuffer& b) { return Bytes(b.Image(), b.Image() + b.ImageBytes()); }

TEST(Mono1, LinearTransfersReverseTheBitsOfEveryByte) {
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    SCOPED_TRACE(LevelName(level));
    // 64 pixels a line are 8 bytes, so the 5 lines make a 40-byte image.
    TestBuffer b(kBufferFormatMono1, 64, 5);
    b.Randomize(3);
    const Bytes image = ImageBytes(b);
    Bytes memory(48, 0xEE);
    // The read starts at pixel 8, which is image byte 1, and goes into memory + 1. From there only
    // 39 of the 40 bytes remain, so the 45 asked for are cut to 39.
    ASSERT_EQ(Dispatch(BufferFormatOps.ReadLinear, b.desc(), std::uint64_t{8}, static_cast<void*>(memory.data() + 1), 45u), 0u);
    for (std::size_t k = 0; k < 39; ++k) ASSERT_EQ(memory[1 + k], Reversed(image[1 + k])) << k;  // 40 bytes less 1
    // The byte before the destination stays as filled, and memory[40] is the first byte past the
    // 39 that were written.
    EXPECT_EQ(memory[0], 0xEE);
    EXPECT_EQ(memory[40], 0xEE) << "the count is cut to the pixels left";
    // Written back from memory: the bits reversed again.
    Bytes source(40);
    for (std::size_t k = 0; k < source.size(); ++k) source[k] = static_cast<std::uint8_t>(k * 37 + 1);
    // The write reverses each byte again, so image byte k must equal Reversed(source[k]).
    ASSERT_EQ(Dispatch(BufferFormatOps.WriteLinear, b.desc(), std::uint64_t{0}, static_cast<const void*>(source.data()), 40u),
              0u);
    for (std::size_t k = 0; k < 40; ++k) ASSERT_EQ(b.Image()[k], Reversed(source[k])) << k;
    EXPECT_TRUE(b.GuardsIntact());
  }
  TestBuffer one(kBufferFormatMono1, 8, 1);
  // Bit 0 of the image byte comes out as bit 7 of the memory byte, which is the same mirror seen
  // on a single byte.
  one.Image()[0] = 0x01;
  std::uint8_t byte = 0;
  ASSERT_EQ(Dispatch(BufferFormatOps.ReadLinear, one.desc(), std::uint64_t{0}, static_cast<void*>(&byte), 1u), 0u);
  EXPECT_EQ(byte, 0x80);
}

TEST(Mono1, LinearTransfersSkipThePaddingBetweenWidthAndPitch) {
  TestBuffer b(kBufferFormatMono1, 16, 3, 32);
  for (std::size_t k = 0; k < b.ImageBytes(); ++k) b.Image()[k] = static_cast<std::uint8_t>(k + 1);
  Bytes memory(5, 0xEE);
  // From pixel 8: byte 1 of line 0, then bytes 0 and 1 of lines 1 and 2.
  ASSERT_EQ(Dispatch(BufferFormatOps.ReadLinear, b.desc(), std::uint64_t{8}, static_cast<void*>(memory.data()), 5u), 0u);
  EXPECT_EQ(memory, (Bytes{Reversed(2), Reversed(5), Reversed(6), Reversed(9), Reversed(10)}));
}

TEST(Mono1, LinearChecks) {
  TestBuffer b(kBufferFormatMono1, 16, 2);
  std::uint8_t memory[4];
  // The image holds 32 pixels. Offset 4 does not start on a byte and is refused, offset 40 lies
  // past the end, and offset 32, exactly the end, is accepted.
  EXPECT_EQ(Dispatch(BufferFormatOps.ReadLinear, b.desc(), std::uint64_t{4}, static_cast<void*>(memory), 4u), 0x800232u);
  EXPECT_EQ(Dispatch(BufferFormatOps.ReadLinear, b.desc(), std::uint64_t{40}, static_cast<void*>(memory), 4u), 0x800233u);
  EXPECT_EQ(Dispatch(BufferFormatOps.ReadLinear, b.desc(), std::uint64_t{32}, static_cast<void*>(memory), 4u), 0u);
  EXPECT_EQ(Dispatch(BufferFormatOps.WriteLinear, b.desc(), std::uint64_t{0}, static_cast<const void*>(nullptr), 4u),
            0x800336u);
}

TEST(Mono1, SinglePixels) {
  TestBuffer b(kBufferFormatMono1, 16, 2);
  std::memset(b.Image(), 0x00, b.ImageBytes());
  const std::uint8_t three = 3;
  // Pixel 10 is bit 2 of byte 1, and the value 3 has bit 0 set, so byte 1 becomes 0x04.
  ASSERT_EQ(Dispatch(BufferFormatOps.SetElement, b.desc(), 10u, 0u, static_cast<const void*>(&three), 1u), 0u);
  EXPECT_EQ(ImageBytes(b), (Bytes{0x00, 0x04, 0x00, 0x00}));
  std::memset(b.Image(), 0xFF, b.ImageBytes());
  const std::uint8_t two = 2;
  ASSERT_EQ(Dispatch(BufferFormatOps.SetElement, b.desc(), 9u, 1u, static_cast<const void*>(&two), 1u), 0u);
  EXPECT_EQ(ImageBytes(b), (Bytes{0xFF, 0xFF, 0xFF, 0xFD}));
  std::uint8_t out = 0xEE;
  ASSERT_EQ(Dispatch(BufferFormatOps.GetElement, b.desc(), 9u, 1u, static_cast<void*>(&out), 1u), 0u);
  EXPECT_EQ(out, 0);
  ASSERT_EQ(Dispatch(BufferFormatOps.GetElement, b.desc(), 8u, 1u, static_cast<void*>(&out), 1u), 0u);
  EXPECT_EQ(out, 1);
  std::uint32_t component = 0xEEEEEEEE;
  ASSERT_EQ(Dispatch(BufferFormatOps.GetElementEx, b.desc(), 15u, 1u, static_cast<void*>(&component)), 0u);
  EXPECT_EQ(component, 1u);
  const std::uint32_t components[3] = {0x100, 1, 1};  // bit 0 of the first one: 0
  ASSERT_EQ(Dispatch(BufferFormatOps.SetElementEx, b.desc(), 15u, 1u, static_cast<const void*>(components)), 0u);
  EXPECT_EQ(b.Image()[3], 0x7D);
  // The three failures change one argument each: x = 16 is the width, y = 2 is the height, and the
  // last call passes an element size of 0.
  EXPECT_EQ(Dispatch(BufferFormatOps.GetElement, b.desc(), 16u, 0u, static_cast<void*>(&out), 1u), 0x800233u);
  EXPECT_EQ(Dispatch(BufferFormatOps.SetElement, b.desc(), 0u, 2u, static_cast<const void*>(&two), 1u), 0x800333u);
  EXPECT_EQ(Dispatch(BufferFormatOps.GetElement, b.desc(), 0u, 0u, static_cast<void*>(&out), 0u), 0x800533u);
  EXPECT_TRUE(b.GuardsIntact());
}

TEST(Mono1, ClearsTakeBitZero) {
  // With 3-byte lines, byte 2 of each line is padding. It holds kGuardByte, which every clear
  // leaves alone.
  TestBuffer b(kBufferFormatMono1, 16, 2, 24);
  // The cleared value sets each pixel to its bit 0, so 2 gives all zeros and 3 gives all ones.
  ASSERT_EQ(Dispatch(BufferFormatOps.Clear, b.desc(), 2u), 0u);
  EXPECT_EQ(ImageBytes(b), (Bytes{0, 0, kGuardByte, 0, 0, kGuardByte}));
  ASSERT_EQ(Dispatch(BufferFormatOps.Clear, b.desc(), 3u), 0u);
  EXPECT_EQ(ImageBytes(b), (Bytes{0xFF, 0xFF, kGuardByte, 0xFF, 0xFF, kGuardByte}));
  const std::uint8_t element = 0xFE;
  // 0xFE has bit 0 clear, so the image goes back to all zeros.
  ASSERT_EQ(Dispatch(BufferFormatOps.ClearElement, b.desc(), static_cast<const void*>(&element), 1u), 0u);
  EXPECT_EQ(ImageBytes(b), (Bytes{0, 0, kGuardByte, 0, 0, kGuardByte}));
  EXPECT_EQ(Dispatch(BufferFormatOps.ClearElement, b.desc(), static_cast<const void*>(nullptr), 1u), 0x800236u);
  EXPECT_TRUE(b.GuardsIntact());
}

TEST(Mono1, RectanglesReverseTheBitsAndAreCutToTheBuffer) {
  for (FmtKernelLevel level : Levels()) {
    ScopedLevel forced(level);
    TestBuffer b(kBufferFormatMono1, 32, 4);
    for (std::size_t k = 0; k < b.ImageBytes(); ++k) b.Image()[k] = static_cast<std::uint8_t>(k + 1);
    Bytes memory(9, 0xEE);
    // x 16, width 24: cut to 16 pixels (2 bytes) per line; lines 2 and 3.
    ASSERT_EQ(Dispatch(BufferFormatOps.ReadRect, b.desc(), 16u, 2u, 24u, 5u, static_cast<void*>(memory.data()), 4u), 0u);
    EXPECT_EQ(memory, (Bytes{Reversed(11), Reversed(12), Reversed(15), Reversed(16), 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    const Bytes in{0x80, 0x01, 0xF0, 0x0F};
    ASSERT_EQ(Dispatch(BufferFormatOps.WriteRect, b.desc(), 8u, 0u, 8u, 4u, static_cast<const void*>(in.data()), 4u), 0u);
    EXPECT_EQ(b.Image()[1], 0x01);
    EXPECT_EQ(b.Image()[5], 0x80);
    EXPECT_EQ(b.Image()[9], 0x0F);
    EXPECT_EQ(b.Image()[13], 0xF0);
    EXPECT_EQ(b.Image()[0], 1);
    EXPECT_EQ(b.Image()[2], 3);
  }
  TestBuffer b(kBufferFormatMono1, 32, 4);
  std::uint8_t memory[64];
  const auto rect = [&](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint32_t size) {
    return Dispatch(BufferFormatOps.ReadRect, b.desc(), x, y, w, h, static_cast<void*>(memory), size);
  };
  EXPECT_EQ(rect(4, 0, 8, 2, 64), 0x800232u);
  EXPECT_EQ(rect(0, 0, 12, 2, 64), 0x800432u);
  EXPECT_EQ(rect(32, 0, 8, 2, 64), 0x800233u);
  EXPECT_EQ(rect(0, 4, 8, 2, 64), 0x800333u);
  EXPECT_EQ(rect(0, 0, 0, 2, 64), 0x800435u);
  EXPECT_EQ(rect(0, 0, 8, 1, 64), 0x800535u);
  // A 16 × 4 rectangle needs 2 × 4 = 8 bytes, so 7 is refused and 8 is accepted.
  EXPECT_EQ(rect(0, 0, 16, 4, 7), 0x800733u);
  EXPECT_EQ(rect(0, 0, 16, 4, 8), 0u);
}

TEST(Mono1, CopiesKeepTheBitOrder) {
  TestBuffer source(kBufferFormatMono1, 16, 2), destination(kBufferFormatMono1, 24, 3);
  const Bytes bits{0x01, 0x82, 0x43, 0xC4};
  std::memcpy(source.Image(), bits.data(), 4);
  std::memset(destination.Image(), 0xEE, destination.ImageBytes());
  ASSERT_EQ(Dispatch(BufferFormatOps.Copy, source.desc(), 16u, 1u, static_cast<const BufferDescriptor*>(destination.desc())),
            0u);
  EXPECT_EQ(ImageBytes(destination), (Bytes{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x01, 0xEE, 0xEE, 0x43}));
  EXPECT_EQ(Dispatch(BufferFormatOps.Copy, source.desc(), 4u, 0u, static_cast<const BufferDescriptor*>(destination.desc())),
            0x800232u);
  TestBuffer grey(kBufferFormatMono8, 16, 2);
  EXPECT_EQ(Dispatch(BufferFormatOps.Copy, source.desc(), 0u, 0u, static_cast<const BufferDescriptor*>(grey.desc())),
            0x80000bu);

  const auto copyRect = [&](std::uint32_t sx, std::uint32_t w, const BufferDescriptor* to, std::uint32_t dx) {
    return Dispatch(BufferFormatOps.CopyRect, source.desc(), sx, 0u, w, 2u, to, dx, 1u);
  };
  std::memset(destination.Image(), 0xEE, destination.ImageBytes());
  // Columns 8–23 of the 16-pixel source are cut to 8–15, so one byte a line (0x82, then 0xC4)
  // lands at destination bytes 3 and 6.
  ASSERT_EQ(copyRect(8, 16, destination.desc(), 0), 0u);
  EXPECT_EQ(ImageBytes(destination), (Bytes{0xEE, 0xEE, 0xEE, 0x82, 0xEE, 0xEE, 0xC4, 0xEE, 0xEE}));
  EXPECT_EQ(copyRect(0, 12, destination.desc(), 0), 0x800432u);
  EXPECT_EQ(copyRect(3, 8, destination.desc(), 0), 0x800232u);
  EXPECT_EQ(copyRect(0, 8, destination.desc(), 5), 0x800732u);
  EXPECT_EQ(copyRect(0, 8, destination.desc(), 24), 0x800733u);
  EXPECT_EQ(copyRect(0, 8, grey.desc(), 0), 0x80000bu);
}

TEST(Mono1, WrittenBitsConvertToMono8) {
  TestBuffer bits(kBufferFormatMono1, 16, 1), grey(kBufferFormatMono8, 16, 1);
  const Bytes memory{0xA0, 0x01};  // pixels 0 and 2, and 15
  // Writing reverses each byte: 0xA0 becomes 0x05, which sets pixels 0 and 2, and 0x01 becomes
  // 0x80, which sets pixel 15.
  ASSERT_EQ(Dispatch(BufferFormatOps.WriteLinear, bits.desc(), std::uint64_t{0}, static_cast<const void*>(memory.data()), 2u),
            0u);
  ASSERT_EQ(BufferFormatCall(BufferFormatOps.Convert, bits->formatIndex, bits.desc(), grey.desc(), 2u), 0u);
  Bytes expected(16, 0);
  // A set pixel converts to 255 and a clear one to 0.
  expected[0] = expected[2] = expected[15] = 255;
  EXPECT_EQ(Bytes(grey.Image(), grey.Image() + 16), expected);
  // A MONO1 buffer converts into another by the copy.
  TestBuffer again(kBufferFormatMono1, 16, 1);
  ASSERT_EQ(BufferFormatCall(BufferFormatOps.Convert, bits->formatIndex, bits.desc(), again.desc(), 2u), 0u);
  EXPECT_EQ(ImageBytes(again), ImageBytes(bits));
}

}  // namespace
