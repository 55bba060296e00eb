// Arbitration records of video formats: entry counts, control words and byte
// selectors, the tap-polarity rearrangement and the short-list error.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "driver/user/transfers/YatPackerArbiter.h"

namespace {

// Short names for the three packer geometries, so each case in the table fits on one line.
constexpr std::uint32_t I = YAT_GEOMETRY_INTERLEAVED, S = YAT_GEOMETRY_SEGMENTED, P = YAT_GEOMETRY_PACKED;
// Bit 11 of an entry's control word; every case expects it set on the record's final entry, and
// the two-entry segmented cases expect it clear on entry 0.
constexpr std::uint32_t kLast = 1u << 11;

// Builds a 640-wide format; only the colour kind switches the lane mode to 2, and the default kind
// 2 is the one the mono cases use.
YatPackerFormat Format(std::uint32_t depth, std::uint32_t taps, std::uint32_t geometry, std::uint32_t kind = 2) {
  YatPackerFormat f;
  f.depth = depth;
  f.taps = taps;
  f.geometry = geometry;
  f.colourKind = kind;
  f.laneMode = kind == YAT_COLOUR_KIND ? 2 : 0;
  f.frameWidth = 640;
  return f;
}

// Plans the packer writes for the camera, then turns the plan into an arbitration record over DMA
// channels 3 to 6; a failing plan returns its status unchanged and leaves the record untouched.
QelHwStatus Arbitrate(const YatPackerFormat& f, std::uint32_t code, PackerArbitration* record,
                      std::uint32_t camera = 0) {
  YatPackerTarget target;
  target.camera = camera;
  YatPackerPlan plan;
  const QelHwStatus status = Yat_Packer_Plan(target, f, code, &plan);
  if (status != QELHW_OK) return status;
  // The first lane is expected on channel 3 (3u << 13) and the second on channel 4 (4u << 13), so
  // the lanes take these channels in order.
  constexpr std::array<std::uint32_t, 4> channels = {3, 4, 5, 6};
  return Yat_Packer_Arbitration(target, plan, channels, record);
}

TEST(Arbitration, FormatsGiveTheirEntries) {
  struct Case {
    const char* name;
    YatPackerFormat format;
    std::uint32_t code, count, control0, selector0;
  };
  // For mono 8 with one tap, control0 is 0x1 + 0x400 + 0x800 + 0x6000 + 0x40000 = 0x46C01.
  const Case cases[] = {
      // lane 0, one entry: bit 10, last, DMA channel 3, entry mode 2
      {"mono 8, one tap", Format(8, 1, I), 1, 1, 0x1 | 0x400 | kLast | 3u << 13 | 2u << 17, 0x01230123},
      {"mono 10, one tap", Format(10, 1, I), 2, 1, 0x1 | 0x400 | kLast | 3u << 13 | 2u << 17, 0x01230123},
      {"mono 12, one tap", Format(12, 1, I), 2, 1, 0x1 | 0x400 | kLast | 3u << 13 | 2u << 17, 0x01230123},
      {"mono 8, two taps", Format(8, 2, I), 1, 1, 0x1 | 0x400 | kLast | 3u << 13 | 2u << 17, 0x01230123},
      // two lanes, one entry each, each to its own channel
      {"mono 10, two segmented taps", Format(10, 2, S), 2, 2, 0x1 | 0x400 | 3u << 13 | 2u << 17, 0x01230123},
      {"mono 12, two segmented taps", Format(12, 2, S), 2, 2, 0x1 | 0x400 | 3u << 13 | 2u << 17, 0x01230123},
      // 24-bit words: all lanes on the one entry, bit 12, bytes in order
      {"packed 3 x 8", Format(8, 3, P), 5, 1, 0x1 | 0x400 | kLast | 0x1000 | 3u << 13 | 2u << 17, 0x01234567},
      {"packed 1 x 12", Format(12, 1, P), 2, 1, 0x1 | 0x400 | kLast | 3u << 13 | 2u << 17, 0x01230123},
      {"packed 2 x 12", Format(12, 2, P), 2, 3, 0x1 | 0x400 | 0x1000 | 3u << 13 | 2u << 17, 0x01234567},
      // 32-bit colour words: the empty slot of the lane map stays 10
      {"colour 8, one tap", Format(8, 1, I, YAT_COLOUR_KIND), 6, 1,
       0x1 | 0x400 | kLast | 0x1000 | 3u << 13 | 2u << 17, 0x012A012A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackerArbitration record{};
    ASSERT_EQ(Arbitrate(c.format, c.code, &record), QELHW_OK);
    EXPECT_EQ(record.entryCount, c.count);
    EXPECT_EQ(record.entries[0].control, c.control0) << std::hex << record.entries[0].control;
    EXPECT_EQ(record.entries[0].selector, c.selector0) << std::hex << record.entries[0].selector;
    // Indexing count - 1 is valid because every case has at least one entry; only the final entry
    // is checked for the last flag.
    EXPECT_NE(record.entries[c.count - 1].control & kLast, 0u);
  }
}

// For camera 1, the second entry carries lane bit 0x2, channel 4 and 1u << 19, and its selector
// 0x12341234 differs from the first lane's 0x01230123.
TEST(Arbitration, SecondLaneGoesToItsOwnChannelAndCameraField) {
  PackerArbitration record{};
  ASSERT_EQ(Arbitrate(Format(10, 2, S), 2, &record, 1), QELHW_OK);
  EXPECT_EQ(record.entries[1].control, 0x2u | 0x400 | kLast | 4u << 13 | 2u << 17 | 1u << 19);
  EXPECT_EQ(record.entries[1].selector, 0x12341234u);
}

// A tap flag of 2 sets bit 23 of the control word, and each byte pair of the selector swaps:
// 0x01230123 becomes 0x10321032.
TEST(Arbitration, TapOfTheOtherPolaritySwapsItsBytePairs) {
  YatPackerFormat f = Format(8, 1, I);
  f.tapFlags[0] = 2;
  PackerArbitration record{};
  ASSERT_EQ(Arbitrate(f, 1, &record), QELHW_OK);
  EXPECT_NE(record.entries[0].control & (1u << 23), 0u);
  EXPECT_EQ(record.entries[0].selector, 0x10321032u);
}

// Two interleaved taps at depth 10 are refused with -14, while the same format segmented succeeds
// with two entries.
TEST(Arbitration, ListShorterThanItsLanesIsASoftwareError) {
  PackerArbitration record{};
  EXPECT_EQ(Arbitrate(Format(10, 2, I), 2, &record), -14);
}

// A record prepared with active set keeps that flag after arbitration fills it in, so the slot's
// state survives a new format.
TEST(Arbitration, KeepsTheSlotsActiveFlag) {
  PackerArbitration record{};
  record.active = 1;
  ASSERT_EQ(Arbitrate(Format(8, 1, I), 1, &record), QELHW_OK);
  EXPECT_EQ(record.active, 1);
}

}  // namespace
