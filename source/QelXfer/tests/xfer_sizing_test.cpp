// The arithmetic of the automatic internal buffers: their geometry, how many
// fit, the reserve beside them and the strips of a tall camera.
#include <gtest/gtest.h>

#include "source/QelXfer/XferStatus.h"
#include "source/QelXfer/board/XferYatSizing.h"

namespace {

// Builds an acquisition of mode 2 with the given width, lines, format and bits, and leaves every
// other field at 1 or 0, so each case below differs only in the fields it sets after the call.
XferAcqGeometry AreaScan(std::uint32_t width, std::uint32_t lines, std::uint32_t format = 0x1010800,
                         std::uint32_t bits = 8) {
  return XferAcqGeometry{2, width, 1, lines, format, 1, 1, 1, bits, 0};
}

TEST(XferSizing, TheBufferGeometryFollowsTheAcquisition) {
  struct Case {
    const char* name;
    XferAcqGeometry acq;
    XferStageGeometry expected;
  };
  // A mode 1 acquisition of 16 lines a frame and 4 frames, expected as one buffer of 16 × 4 = 64
  // lines.
  XferAcqGeometry lineScan = AreaScan(1024, 0);
  lineScan.mode = 1;
  lineScan.lines = 16;
  lineScan.frames = 4;
  XferAcqGeometry halved = AreaScan(512, 100);
  halved.multiplier = 4;
  halved.layout = 1;
  XferAcqGeometry widened = AreaScan(512, 100);
  widened.multiplier = 3;
  widened.layout = 4;
  XferAcqGeometry deep = AreaScan(640, 480);
  deep.depth = 16;
  deep.bits = 12;
  // Worked widths for a bus of 16: 1000 is padded to 1008 (63 × 16), 512 × 4 gives 2048 and 512 ×
  // 3 gives 1536; 12 bits in an 8-bit format move to 0x1021000 at 16 bits a pixel.
  const Case cases[] = {
      {"a bus-wide line", AreaScan(1024, 768), {0x1010800, 8, 1024, 768}},
      {"a line padded to the bus", AreaScan(1000, 10), {0x1010800, 8, 1008, 10}},
      {"mode 1: frames of several lines", lineScan, {0x1010800, 8, 1024, 64}},
      {"the multiplier halved, the width doubled", halved, {0x1010800, 8, 2048, 100}},
      {"the width multiplied", widened, {0x1010800, 8, 1536, 100}},
      {"depth 16 of 12 bits", deep, {0x1021000, 16, 640, 480}},
      {"12 bits in an 8-bit format", AreaScan(640, 480, 0x1010800, 12), {0x1021000, 16, 640, 480}},
      {"12 bits of colour", AreaScan(640, 480, 0x61092000, 12), {0x611B4000, 64, 640, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XferStageGeometry g{};
    ASSERT_EQ(XferStageGeometryOf(c.acq, 16, &g), QEL_OK);
    EXPECT_EQ(g.format, c.expected.format);
    EXPECT_EQ(g.bits, c.expected.bits);
    EXPECT_EQ(g.width, c.expected.width);
    EXPECT_EQ(g.height, c.expected.height);
  }
}

TEST(XferSizing, NoBitsNoBusAndNoPixelsAreRefusedBeforeAnyDivision) {
  XferStageGeometry g{};
  // A format that carries no bits, a bus of 0, a width of 0 and a line count of 0 each give
  // kXferRegionIncompatible.
  EXPECT_EQ(XferStageGeometryOf(AreaScan(640, 480, 0x1000000), 16, &g), kXferRegionIncompatible);
  EXPECT_EQ(XferStageGeometryOf(AreaScan(640, 480), 0, &g), kXferRegionIncompatible);
  EXPECT_EQ(XferStageGeometryOf(AreaScan(0, 480), 16, &g), kXferRegionIncompatible);
  EXPECT_EQ(XferStageGeometryOf(AreaScan(640, 0), 16, &g), kXferRegionIncompatible);
}

TEST(XferSizing, TheReserveIsAPercentOfTheSmallerOfTotalAndMemoryWithAPageMore) {
  // 10 % of the smaller of 10000000 and 50000000 is 1000000; 1000000 / 4096 rounds down to 244
  // pages, and one more page gives 245 × 4096 = 1003520.
  EXPECT_EQ(XferFrameReserve(10, 10000000, 50000000), 1003520u);
  EXPECT_EQ(XferFrameReserve(10, 4096000, 50000000), 413696u);  // a whole page more although 409600 divides
  EXPECT_EQ(XferFrameReserve(10, 20000000, 10000000), 1003520u);
  EXPECT_EQ(XferFrameReserve(0, 10000000, 50000000), 0u);
  // 5 % of 4096000 is 204800, which is 50 pages, so 51 × 4096 = 208896 even though the percent
  // passed is 0.
  EXPECT_EQ(XferStripReserve(0, 4096000), 208896u);  // strips keep 5 % even without a reserve
  EXPECT_EQ(XferStripReserve(10, 4096000), 413696u);
}

TEST(XferSizing, TheCountIsWhatFitsAndNeverBelowTwo) {
  // After the reserve of 10, 990 bytes hold three buffers of 300, fewer than the 5 asked for.
  EXPECT_EQ(XferFitCount(5, 10, 1000, 300), 3u);
  EXPECT_EQ(XferFitCount(5, 0, 1000, 100), 5u);
  // 1000 / 250 is exactly 4, yet only 3 are counted, so the buffers must leave some memory over.
  EXPECT_EQ(XferFitCount(4, 0, 1000, 250), 3u);  // four would take all of the memory
  // Memory that holds none, or a negative amount, still gives the floor of two buffers.
  EXPECT_EQ(XferFitCount(2, 0, 100, 1000), 2u);
  EXPECT_EQ(XferFitCount(6, 0, -5, 100), 2u);
}

TEST(XferSizing, ATallCameraGetsTheFirstStripsThatFit) {
  // A 1000 × 1000 frame at 8 bits; the expected strips are 1000 / k for k = 3 to 7, rounded up,
  // then raised by one where odd (167 becomes 168, 143 becomes 144).
  const XferStageGeometry g{0x1010800, 8, 1000, 1000};
  // Strips of 334, 250, 200, 168 and 144 lines for two buffers, 5 % kept free.
  const std::uint32_t lines[] = {334, 250, 200, 168, 144};
  for (std::uint32_t i = 0; i < 5; ++i) {
    // Bytes of one strip size over both buffers: lines × 2 buffers × 1000 bytes a line.
    const std::uint64_t bytes = std::uint64_t{lines[i]} * 2 * 1000;
    const std::uint64_t needed = bytes + XferStripReserve(0, bytes);
    XferStripChoice choice{};
    // With one byte more than the strips and their reserve need, this strip size is chosen; with
    // exactly that amount (below) the next smaller one is.
    ASSERT_EQ(XferChooseStrips(g, 2, 1, 1, 0, static_cast<std::int64_t>(needed) + 1, &choice), QEL_OK);
    EXPECT_EQ(choice.lines, lines[i]);
    EXPECT_EQ(choice.bytes, bytes);
    if (i + 1 < 5) {
      ASSERT_EQ(XferChooseStrips(g, 2, 1, 1, 0, static_cast<std::int64_t>(needed), &choice), QEL_OK);
      EXPECT_EQ(choice.lines, lines[i + 1]);
    }
  }
  XferStripChoice choice{};
  // Strips of 2 lines take 2 × 2 × 1000 = 4000 bytes, and 5 % of them (200) plus a page is 4096,
  // so 8096 is one byte short.
  EXPECT_EQ(XferChooseStrips(g, 2, 1, 1, 0, 8096, &choice), kXferOutOfMemory);  // not even strips of 2 lines
  EXPECT_EQ(XferChooseStrips(g, 2, 1, 1, 0, 8097, &choice), QEL_OK);
  EXPECT_EQ(choice.lines, 2u);
}

}  // namespace
