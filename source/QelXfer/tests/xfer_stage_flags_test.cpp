// The stage flag word of a host destination from the pair's options and the
// acquisition's pixel layout, and the refusals it carries.
#include <gtest/gtest.h>

#include "source/QelXfer/board/XferYatFlags.h"

namespace {

// Builds inputs for an acquisition of the given options and format at depth 8 in mode 1; every
// other field stays zero.
XferFlagInputs Acquisition(std::uint32_t options, std::uint32_t format = 0x1010800) {
  XferFlagInputs in{};
  in.options = options;
  in.acquisition = true;
  in.format = format;
  in.depth = 8;
  in.mode = 1;
  return in;
}

struct FlagCase {
  const char* what;
  XferFlagInputs in;
  std::uint32_t flags;
  QelStatus status;
};

TEST(XferStageFlags, OptionsAndFormatsGiveTheirFlagsAndRefusals) {
  // A 16-bit format with the 16-bit extension on a 32-bit bus and 8 bits out, expected to give
  // 0x40000004.
  XferFlagInputs sixteen = Acquisition(0, 0x1021000);
  sixteen.depth = 16;
  sixteen.extension16 = 1;
  sixteen.mode = 2;
  sixteen.busBits = 32;
  sixteen.outputBits = 8;
  XferFlagInputs second = Acquisition(1u << 6, 0x61092000);
  second.connector = 1;
  // Refused cases still report the flag word the options asked for, as with 0x9000 beside its
  // refusal. Against the plain word 0x1000, option bit 0 adds 0x400, option bit 4 adds 0x8000 and
  // option bit 20 adds 0x20000.
  const FlagCase cases[] = {
      {"plain 8-bit acquisition", Acquisition(0), 0x1000, QEL_OK},
      {"option bit 0", Acquisition(1), 0x1400, QEL_OK},
      {"option bit 4 with a packed format", Acquisition(1u << 4, 0x3810800), 0x9000, QEL_OK},
      {"option bit 4 with another format", Acquisition(1u << 4), 0x9000, 0x48282B},
      {"a packed format without option bit 4", Acquisition(0, 0x611C2000), 0x1000, 0x48282B},
      {"option bits 7, 9, 10, 11", Acquisition(0xE80), 0x51050, QEL_OK},
      {"an option bit from 15 up", Acquisition(1u << 20), 0x21000, QEL_OK},
      {"option bit 6 on connector 1 with a planar format", second, 0x5000, QEL_OK},
      {"option bit 12 with a format that is not planar", Acquisition(1u << 12), 0x1004, 0x48282B},
      {"1-bit format", Acquisition(0, 0x1180100), 0x1200, QEL_OK},
      {"16-bit extension, 8 bits out", sixteen, 0x40000004, QEL_OK},
  };
  for (const FlagCase& c : cases) {
    const XferFlagResult result = XferStageFlags(c.in);
    EXPECT_EQ(result.flags, c.flags) << c.what;
    EXPECT_EQ(result.status, c.status) << c.what;
  }
}

TEST(XferStageFlags, TheCounterOfOptionBit3FollowsItsMode) {
  // Option bit 3 adds 0x2000 to the flag word; counter mode 2 counts the element index through
  // counterValue buffers.
  XferFlagInputs in = Acquisition(1u << 3);
  in.counterMode = 2;
  in.counterValue = 3;
  in.elementIndex = 4;
  XferFlagResult result = XferStageFlags(in);
  EXPECT_EQ(result.flags, 0x3000u);
  EXPECT_EQ(result.counter, 2u);  // (4 mod 3) + 1
  // A counting range of 0 is refused with its own status.
  in.counterValue = 0;
  EXPECT_EQ(XferStageFlags(in).status, 0x4C01D2Bu);
  // Mode 1 takes the value itself as the counter; mode 0 takes the buffer's own counter, and a
  // buffer counter of 0 is refused.
  in.counterMode = 1;
  in.counterValue = 7;
  EXPECT_EQ(XferStageFlags(in).counter, 7u);
  in.counterMode = 0;
  in.bufferCounter = 0;
  EXPECT_EQ(XferStageFlags(in).status, 0x4C01C2Bu);  // a buffer without a counter
}

struct CameraInsertCase {
  const char* what;
  std::uint32_t mode;
  std::uint32_t value;
  std::uint32_t bufferCounter;
  std::uint32_t element;
  std::uint32_t buffers;  // the onboard buffers that exist
  std::uint32_t counter;
  QelStatus status;
};

// The counter names the connector's onboard buffer whose bytes lead the
// frame (1 to 16); one that does not exist is refused.
TEST(XferStageFlags, TheCounterNamesAnOnboardBufferThatExists) {
  // The buffers field is a mask with bit n − 1 for onboard buffer n: 0x7 holds buffers 1 to 3, 0x3
  // only 1 and 2, 0xFFFF all 16. The counter is reported even when refused, so 17 and 40 show as
  // they were computed.
  const CameraInsertCase cases[] = {
      {"counted through buffers 1-3, element 4", 2, 3, 0, 4, 0x7, 2, QEL_OK},
      {"counted to buffer 3, which does not exist", 2, 3, 0, 2, 0x3, 3, 0x4C01C2B},
      {"the group's value, buffer 16", 1, 16, 0, 0, 0xFFFF, 16, QEL_OK},
      {"the group's value past the 16 buffers", 1, 17, 0, 0, 0xFFFF, 17, 0x4C01C2B},
      {"the group's value far past them", 1, 40, 0, 0, 0xFFFF, 40, 0x4C01C2B},
      {"the buffer's own counter", 0, 0, 2, 0, 0x2, 2, QEL_OK},
      {"the buffer's own counter, not made", 0, 0, 2, 0, 0x1, 2, 0x4C01C2B},
      {"no onboard buffer at all", 1, 1, 0, 0, 0, 1, 0x4C01C2B},
  };
  for (const CameraInsertCase& c : cases) {
    // Every case sets option bit 3, so the flag word stays 0x3000 whatever the counter's outcome.
    XferFlagInputs in = Acquisition(1u << 3);
    in.counterMode = c.mode;
    in.counterValue = c.value;
    in.bufferCounter = c.bufferCounter;
    in.elementIndex = c.element;
    in.cameraInsertBuffers = c.buffers;
    const XferFlagResult result = XferStageFlags(in);
    EXPECT_EQ(result.flags, 0x3000u) << c.what;
    EXPECT_EQ(result.counter, c.counter) << c.what;
    EXPECT_EQ(result.status, c.status) << c.what;
  }
}

// The acquisition with the correction on over coefficient buffers 1-3,
// buffer 1 selected and made for an area camera.
XferFlagInputs Corrected(std::uint32_t use, std::uint32_t options = 0, std::uint32_t format = 0x1010800) {
  // coefficientBuffers 0x7 marks buffers 1 to 3 as existing; storedMode 1 is the area-camera
  // layout the selected buffer was made for.
  XferFlagInputs in = Acquisition(options, format);
  in.flatField = true;
  in.selected = 1;
  in.storedMode = 1;
  in.coefficientUse = use;
  in.coefficientBuffers = 0x7;
  return in;
}

struct FlatFieldCase {
  const char* what;
  XferFlagInputs in;
  std::uint32_t flags;
  std::uint32_t insertIndex;
  QelStatus status;
};

TEST(XferStageFlags, FlatFieldCoefficientsGiveTheirInsertFlagsAndBuffer) {
  // Copies the base inputs and applies one change to the copy, so the cases do not share edits.
  auto with = [](XferFlagInputs in, auto change) {
    change(in);
    return in;
  };
  const XferFlagInputs selected = Corrected(1);
  // The correction adds 0x1 for an area layout and 0x2 for a line-scan layout or a mode 2
  // acquisition. Use 1 takes the selection, use 2 counts ((4 mod 3) + 1 = 2) and use 4 takes the
  // pair's own buffer. With mask 0x6 the count at element 0 gives buffer 1, which is missing, so
  // the case is refused with index 0. A later counter or format refusal replaces the coefficient
  // refusal.
  const FlatFieldCase cases[] = {
      {"correction off", with(selected, [](auto& in) { in.flatField = false; }), 0x1000, 0, QEL_OK},
      {"the selection, made for an area camera", selected, 0x1001, 1, QEL_OK},
      {"the selection, made for a line-scan camera", with(selected, [](auto& in) { in.storedMode = 2; }), 0x1002, 1,
       QEL_OK},
      {"a line-scan acquisition", with(selected, [](auto& in) { in.mode = 2; in.selected = 3; }), 0x1002, 3, QEL_OK},
      {"counted through buffers 1-3, element 4", with(Corrected(2), [](auto& in) { in.elementIndex = 4; }), 0x1001, 2,
       QEL_OK},
      {"the pair's own buffer", with(Corrected(4), [](auto& in) { in.pairCoefficient = 3; }), 0x1001, 3, QEL_OK},
      {"no selection", with(selected, [](auto& in) { in.selected = 0; }), 0x1001, 0, 0x470C2B},
      {"a selection that does not exist", with(selected, [](auto& in) { in.selected = 4; }), 0x1001, 4, 0x470C2B},
      {"counted without buffer 1", with(Corrected(2), [](auto& in) { in.coefficientBuffers = 0x6; }), 0x1001, 0,
       0x4C01A2B},
      {"the pair names no buffer", Corrected(4), 0x1001, 0, 0x4C0172B},
      {"the pair names buffer 9", with(Corrected(4), [](auto& in) { in.pairCoefficient = 9; }), 0x1001, 9, 0x4C0172B},
      {"a later counter refusal wins", Corrected(4, 1u << 3), 0x3001, 0, 0x4C01C2B},
      {"a later format refusal wins", with(selected, [](auto& in) { in.selected = 0; in.options = 1u << 4; }), 0x9001,
       0, 0x48282B},
      {"a later counter that is sound keeps the refusal",
       with(selected,
            [](auto& in) {
              // Buffer counter 5 exists in mask 0x1F (buffers 1 to 5), so the counter check passes
              // and the earlier refusal for no selection remains.
              in.selected = 0;
              in.options = 1u << 3;
              in.bufferCounter = 5;
              in.cameraInsertBuffers = 0x1F;
            }),
       0x3001, 0, 0x470C2B},
  };
  for (const FlatFieldCase& c : cases) {
    // Each case also checks the insert index the coefficient choice produced, which is reported
    // even when the case is refused.
    const XferFlagResult result = XferStageFlags(c.in);
    EXPECT_EQ(result.flags, c.flags) << c.what;
    EXPECT_EQ(result.insertIndex, c.insertIndex) << c.what;
    EXPECT_EQ(result.status, c.status) << c.what;
  }
}

}  // namespace
