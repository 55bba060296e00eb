// The grab-controller routines through the library's register access, the
// driver and the simulated board: what each routine leaves in the camera's
// grab-controller registers and in the board's multi-camera register.
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver/user/tests/pardow_test_support.h"
#include "platform/board/control/control_protocol.h"
#include "platform/testing/board_control.h"

namespace pardow_test {
namespace {

// Camera 1's grab-controller registers sit this far above camera 0's, so a test adds it once to
// reach camera 1: kCameraStride + kFramesPerGroup is 0x1418.
constexpr std::uint32_t kCameraStride = 0x400;
// These offsets are camera 0's board registers. kMultiCamera is the exception: it is a single
// board register, and camera 1 reaches it at 0x448 too, with no stride added.
constexpr std::uint32_t kGroupCount = 0x1014, kFramesPerGroup = 0x1018, kTriggerValue = 0x101C,
                        kTriggerControl = 0x1020, kTriggerWord = 0x1024, kAcqControl = 0x1010,
                        kLineControl = 0x1028, kLineValue = 0x102C, kMultiCamera = 0x448, kGrabStatus = 0x1078;
// The grab-status bit that the board itself reports. Tests fetch it with Read rather than Peek,
// because it is not a value the driver wrote.
constexpr std::uint32_t kGrabbing = 1u << 24;
// Logical registers.
constexpr std::uint32_t kLogGroupCount = 4, kLogFramesPerGroup = 5, kLogTriggerValue = 6, kLogTriggerControl = 7,
                        kLogAcqControl = 8, kLogLineControl = 9, kLogLineValue = 10, kLogTriggerCount = 24,
                        kLogMultiCamera = 25;

using Registers = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // offset (or logical), value

// Each test gets a "Dual" board and a helper process that has opened the library and taken handles
// on cameras 0 and 1. Commands go to the helper as text lines, and it answers with a status
// followed by any values.
class GrabCtrl : public PardowMachine {
 protected:
  // The host must be running before the helper starts, and no command is sent until the helper
  // prints "ready". An ASSERT failing here skips the test body.
  void SetUp() override {
    PardowMachine::SetUp();
    start_host({"FolvantX4Dual"});
    helper_ = std::make_unique<ChildProcess>("pardow-helper-grabctrl", std::vector<std::string>{});
    ASSERT_EQ(helper_->read_line(60s), "ready");
    ASSERT_EQ(Ask("open"), "0");
    ASSERT_EQ(Ask("handle 0"), "0");
    ASSERT_EQ(Ask("handle 1"), "0");
  }

  // helper_ is null if SetUp failed before creating the helper, hence the check. finish runs
  // before reset so that the helper's exit is still checked.
  void TearDown() override {
    if (helper_) finish(*helper_);
    helper_.reset();
    PardowMachine::TearDown();
  }

  // This is only valid once SetUp has created helper_.
  std::string Ask(const std::string& command) { return ask(*helper_, command); }

  // The value last written to a register, whatever it reads as.
  static std::uint32_t Peek(std::uint32_t offset) {
    // A failed peek leaves this sentinel in value instead of returning 0. Several expectations
    // compare registers with 0, so a failed peek cannot pass them by accident.
    std::uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(plat::testing::board_control_peek_register(0, offset, &value), plat::board::kControlOk);
    return value;
  }

  // Read, unlike Peek, returns the register as the board reads it back, for example the live grab
  // status.
  static std::uint32_t Read(std::uint32_t offset) {
    std::uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(plat::testing::board_control_register_read(0, offset, &value), plat::board::kControlOk);
    return value;
  }

  // Puts whole values into logical registers of camera 0 through the library,
  // so that the driver's copy of each register holds them too.
  void Seed(const Registers& registers) {
    // The mask 0xFFFFFFFF replaces the whole register. The write goes through the library, so
    // later partial writes merge with these values. An ASSERT failure only ends Seed, and the test
    // then carries on.
    for (const auto& [logical, value] : registers)
      ASSERT_EQ(Ask("setbits 0 " + std::to_string(logical) + " " + std::to_string(value) + " 0xFFFFFFFF"), "0");
  }

  // On failure the message gives the register offset in hex.
  static void ExpectRegisters(const Registers& registers) {
    for (const auto& [offset, value] : registers) EXPECT_EQ(Peek(offset), value) << std::hex << "register 0x" << offset;
  }

  std::unique_ptr<ChildProcess> helper_;
};

// Each logical index gets its own value, so a write that lands on the wrong register shows. For
// example, logical 4 writes 5 << 20 = 0x500000 to 0x1014 on camera 0, or to 0x1414 on camera 1.
TEST_F(GrabCtrl, LogicalRegistersReachTheCameraRegistersTheyStandFor) {
  // Logical index -> camera register (camera 1 is 0x400 further).
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> map = {
      {1, 0x1004},  {2, 0x1008},  {3, 0x100C},  {4, 0x1014},  {5, 0x1018},  {6, 0x101C},  {7, 0x1020},
      {8, 0x1010},  {9, 0x1028},  {10, 0x102C}, {11, 0x1030}, {12, 0x1034}, {13, 0x1038}, {14, 0x103C},
      {15, 0x1040}, {16, 0x1044}, {17, 0x1048}, {18, 0x104C}, {19, 0x1050}, {20, 0x1054}, {21, 0x1058},
      {22, 0x1060}, {23, 0x105C}, {26, 0x1180}, {27, 0x1184}, {28, 0x1188}, {29, 0x118C}, {30, 0x1190}};
  // The same map is checked for both handles. Only the stride differs.
  for (std::uint32_t camera : {0u, 1u}) {
    for (const auto& [logical, offset] : map) {
      SCOPED_TRACE("camera " + std::to_string(camera) + " logical " + std::to_string(logical));
      // Bits 20 and up only: no command, no trigger.
      const std::uint32_t value = (logical + 1) << 20;
      ASSERT_EQ(Ask("write " + std::to_string(camera) + " " + std::to_string(logical) + " " + std::to_string(value)),
                "0");
      // camera * kCameraStride moves the expected offset into camera 1's block.
      EXPECT_EQ(Peek(camera * kCameraStride + offset), value);
    }
    // The capability word: a grab controller is present.
    const std::string capability = Ask("read " + std::to_string(camera) + " 0");
    // The read answers "status value", with the value in hex. The capability word must be neither
    // 0 nor all ones.
    EXPECT_EQ(capability.substr(0, 2), "0 ");
    EXPECT_NE(capability, "0 0");
    EXPECT_NE(capability, "0 ffffffff");
  }
}

TEST_F(GrabCtrl, TriggerWordHalvesAndMultiCameraRegisterAndBadIndices) {
  // Both halves of the trigger word start out known. Logical 24 owns the low byte and logical 31
  // the upper 16 bits. Writing 0x1234 keeps only 0x34, and writing 0x12345 puts 0x2345 on top, so
  // the other half stays put.
  Seed({{kLogTriggerCount, 0x2BCD00FF}});
  EXPECT_EQ(Ask("write 0 24 0"), "0");  // a count of 0 reaches the board as 1
  EXPECT_EQ(Peek(kTriggerWord), 0x2BCD0001u);
  EXPECT_EQ(Ask("write 0 24 0x1234"), "0");
  EXPECT_EQ(Peek(kTriggerWord), 0x2BCD0034u);
  EXPECT_EQ(Ask("write 0 31 0x12345"), "0");
  EXPECT_EQ(Peek(kTriggerWord), 0x23450034u);

  // setbits merges (0x5050 & ~0x0F0F) | (0x202 & 0x0F0F) = 0x5252. Camera 1's handle writes the
  // same board register.
  Seed({{kLogMultiCamera, 0x5050}});
  EXPECT_EQ(Ask("setbits 1 25 0x202 0x0F0F"), "0");
  EXPECT_EQ(Peek(kMultiCamera), 0x5252u);

  // Indices 32 and 33 are past the end. The read answers -13 with a value of 0, and the two log
  // lines name the index.
  EXPECT_EQ(Ask("read 0 32"), "-13 0");
  EXPECT_EQ(Ask("write 1 33 5"), "-13");
  EXPECT_EQ(Ask("setbits 0 32 5 5"), "-13");
  EXPECT_TRUE(log_shows({"Pardow.DLL, reg 32, GrabCtrl_ReadDataReg PARAMETER INVALID",
                         "Pardow.DLL, reg 33, GrabCtrl_WriteDataReg PARAMETER INVALID"}));
}

// "counts" sets frames per trigger and per group, and "count" then splits a total. With 3/0, a
// count of 9 gives 3 groups of 3. 10 is not a multiple and is refused. The endless count
// 0xFFFFFFFF gives a single group of the larger of the two settings.
TEST_F(GrabCtrl, FrameCountSplitsIntoGroups) {
  struct Case {
    std::uint32_t perTrigger, perGroup;
    const char* count;
    const char* status;
    std::uint32_t framesPerGroup, groups;  // 0xEE: not written
  };
  const Case cases[] = {
      {3, 0, "9", "0", 3, 3},
      {3, 0, "10", "-10500", 0xEE, 0xEE},
      {1, 4, "8", "0", 4, 2},
      {1, 4, "6", "-10501", 0xEE, 0xEE},
      {1, 5, "0xFFFFFFFF", "0", 5, 1},
      {4, 2, "0xFFFFFFFF", "0", 4, 1},
      {1, 0, "7", "0", 7, 1},  // no frame-trigger set-up yet
      {1, 0, "0xFFFFFFFF", "0", 1, 1},  // endless before any set-up: groups of one frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.perTrigger) + "/" + std::to_string(c.perGroup) + " count " + c.count);
    // Seeding 0xEE before every case makes "not written" visible when a count is refused.
    Seed({{kLogFramesPerGroup, 0xEE}, {kLogGroupCount, 0xEE}});
    ASSERT_EQ(Ask("counts 0 " + std::to_string(c.perTrigger) + " " + std::to_string(c.perGroup)), "0");
    EXPECT_EQ(Ask(std::string("count 0 ") + c.count), c.status);
    ExpectRegisters({{kFramesPerGroup, c.framesPerGroup}, {kGroupCount, c.groups}});
  }
}

// Each start or stop changes only the low nibble of the acquisition control word (continuous 9,
// freeze 2, counted 1, abort 4). The seeded upper bits 0x2BCD0010 must survive every command.
TEST_F(GrabCtrl, StartsAndStopsChangeOnlyTheCommand) {
  struct Case {
    const char* command;
    std::uint32_t nibble;
    bool grabbing;
  };
  const Case cases[] = {
      {"continuous 0", 9, true}, {"freeze 0", 2, false}, {"nframes 0 8", 1, true}, {"abort 0", 4, false}};
  // With 4 frames per group, the counted start of 8 frames gives 2 groups.
  ASSERT_EQ(Ask("counts 0 1 4"), "0");
  Seed({{kLogAcqControl, 0x2BCD0010}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(Ask(c.command), "0");
    EXPECT_EQ(Peek(kAcqControl), 0x2BCD0010u | c.nibble);
    if (c.grabbing) {
      EXPECT_NE(Read(kGrabStatus) & kGrabbing, 0u);
    }
  }
  // The last case, abort, leaves the board not grabbing.
  EXPECT_EQ(Read(kGrabStatus) & kGrabbing, 0u);
  // The counted start's 8 frames in groups of 4.
  ExpectRegisters({{kFramesPerGroup, 4}, {kGroupCount, 2}});
}

// The multi command takes a routine, a frame count, then camera indices. It merges a camera mask
// into bits 8..11 and the routine's nibble into bits 0..3, for example cameras 0 and 1 with freeze
// give 0x0302. A refused list (none, or a repeated camera) or a count that is not a multiple of 3
// leaves 0x5050.
TEST_F(GrabCtrl, SynchronisedCommandsWriteTheMultiCameraRegisterOnce) {
  struct Case {
    const char* command;
    const char* status;
    std::uint32_t multi;  // 0x5050 + what was merged under 0x0F0F
  };
  const Case cases[] = {
      {"multi continuous 0 0 1", "0", 0x5359}, {"multi freeze 0 0 1", "0", 0x5352},
      {"multi freeze 0 1", "0", 0x5252},       {"multi abort 0 0 1", "0", 0x5354},
      {"multi nframes 6 1 0", "0", 0x5351},    {"multi nframes 5 0 1", "-10501", 0x5050},
      {"multi freeze 0 0 0 1", "-3", 0x5050},  {"multi freeze 0", "-3", 0x5050},
  };
  // Both cameras get 3 frames per group, so "multi nframes 5" fails with the same status that
  // "count" uses.
  ASSERT_EQ(Ask("counts 0 1 3"), "0");
  ASSERT_EQ(Ask("counts 1 1 3"), "0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Seed({{kLogMultiCamera, 0x5050}});
    EXPECT_EQ(Ask(c.command), c.status);
    EXPECT_EQ(Peek(kMultiCamera), c.multi);
  }
  // The counted start prepared each camera's 6 frames in groups of 3.
  ExpectRegisters({{kFramesPerGroup, 3}, {kGroupCount, 2}, {kCameraStride + kFramesPerGroup, 3},
                   {kCameraStride + kGroupCount, 2}});

  // A camera that cannot be prepared ends the walk before the board is told.
  ASSERT_EQ(Ask("unusable 1"), "0");
  Seed({{kLogMultiCamera, 0x5050}});
  // Camera 0 is listed first and is still usable, yet the whole command fails and the board
  // register keeps its seed.
  EXPECT_EQ(Ask("multi freeze 0 0 1"), "-3");
  EXPECT_EQ(Peek(kMultiCamera), 0x5050u);
}

// Records are key=value pairs. "context" answers frames per trigger then frames per group. A
// refused record leaves the registers at their zero seed and the group setting at 0, while an
// accepted one sets it.
TEST_F(GrabCtrl, FrameTriggerSetUp) {
  struct Case {
    const char* record;
    const char* status;
    Registers registers;
    const char* context;  // frames per trigger, frames per group
  };
  const Case cases[] = {
      // Long delay in thousands: 70, bit 9; source 5 -> code 4.
      {"2=1 3=5 7=70000", "0", {{kTriggerControl, 0x00469204}, {kTriggerWord, 0x00000001}}, "1 1"},
      {"2=1 3=5 7=65535001", "-3", {{kTriggerControl, 0}, {kTriggerWord, 0}}, "1 0"},
      {"2=1 3=1 7=1000 9=2 5=3 16=3", "0", {{kTriggerControl, 0x03E89802}, {kTriggerWord, 0x00000003}}, "3 1"},
      // Filter above 16383: thousands with bit 14, and bit 15.
      {"2=1 34=20000", "0", {{kTriggerControl, 0x00001000}, {kTriggerWord, 0xC0140001}}, "1 1"},
      {"11=1 12=0x12345 13=4", "0", {{kTriggerControl, 0x00002010}, {kTriggerValue, 0x12345}}, "1 1"},
      {"11=1 13=3", "-3", {{kTriggerControl, 0}}, "1 0"},
      {"19=1 20=3 21=77 35=4", "0", {{kLineControl, 9}, {kLineValue, 77}}, "1 4"},
      // Above the line threshold (65535 here): thousands.
      {"19=1 20=1 21=70000", "0", {{kLineControl, 0xD}, {kLineValue, 70}}, "1 1"},
      {"19=1 20=1 21=700", "0", {{kLineControl, 1}, {kLineValue, 700}}, "1 1"},
      {"19=1 20=2", "-3", {{kLineControl, 0}}, "1 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    // Zeroing the trigger and line registers before each case means only the current record's
    // writes show.
    Seed({{kLogTriggerControl, 0}, {kLogTriggerValue, 0}, {kLogTriggerCount, 0}, {kLogLineControl, 0},
          {kLogLineValue, 0}});
    // The fourth argument is the threshold above which line values are given in thousands. 70000
    // becomes 70, while 700 stays 700.
    ASSERT_EQ(Ask("counts 0 1 0 65535"), "0");
    EXPECT_EQ(Ask(std::string("trigger 0 ") + c.record), c.status);
    ExpectRegisters(c.registers);
    EXPECT_EQ(Ask("context 0").substr(0, 3), c.context);
  }
}

// The trigger is fired without touching the trigger control word's seeded bits.
TEST_F(GrabCtrl, SoftwareTriggerLeavesTheTriggerControlAsItWas) {
  Seed({{kLogTriggerControl, 0x00001004}});
  EXPECT_EQ(Ask("softtrigger 0"), "0");
  EXPECT_EQ(Peek(kTriggerControl), 0x00001004u);
}

// The cases are cumulative and nothing is reseeded between them. A refused row is therefore
// checked against what earlier rows left: 0x1038 = 5 from the fourth row and 0x1048 = 3 from the
// fifth. The handle's time bases ("context" from its fifth character on) are left the same way.
TEST_F(GrabCtrl, CameraControlTimersChooseTheirTimeBase) {
  struct Case {
    const char* command;
    const char* status;
    Registers registers;  // control, first, second, count
    const char* bases;    // timer 0, timer 1, strobe
  };
  const Case cases[] = {
      // 100000 and 50 do not fit base 0; base 1 gives 100 and (50 + 500) / 1000 = 0 -> 1.
      {"timer 0 0 auto 1=1 8=1 3=100000 4=50", "0", {{0x1034, 0x2025}, {0x1038, 100}, {0x103C, 1}, {0x1040, 0}},
       "1 0 0"},
      {"timer 0 0 auto 1=1 5=1 8=1 3=1000 4=200", "0", {{0x1034, 0x0011}, {0x1038, 1000}, {0x103C, 200}}, "0 0 0"},
      // Fine steps asked (byte 52 = 2, byte 53 = 2): base 2, tenths.
      {"timer 0 0 auto 1=1 8=1 13=0x202 3=100 4=50", "0", {{0x1034, 0xE025}, {0x1038, 1000}, {0x103C, 500}},
       "2 0 0"},
      {"timer 0 0 auto 1=1 8=6 3=5 4=7 11=5 12=6", "0",
       {{0x1034, 0xE1025}, {0x1038, 5}, {0x103C, 7}, {0x1040, 5}}, "3 0 0"},
      {"timer 0 1 4 1=1 8=1 3=300000 4=100000 10=1", "0", {{0x1044, 0x2005}, {0x1048, 3}, {0x104C, 1}}, "3 4 0"},
      // Refused: the registers and the handle's slots stay.
      {"timer 0 1 0 1=1 8=1 3=100000", "-3", {{0x1048, 3}}, "3 4 0"},
      {"timer 0 0 auto 1=1 8=2", "-3", {{0x1038, 5}}, "3 4 0"},
      {"timer 0 0 auto 1=1 8=1 11=1 12=4", "-3", {{0x1038, 5}}, "3 4 0"},
      {"timer 0 2 auto 1=1 8=1", "-3", {}, "3 4 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Ask(c.command), c.status);
    ExpectRegisters(c.registers);
    EXPECT_EQ(Ask("context 0").substr(4), c.bases);
  }
}

// As with the timers, rows build on each other. The refused fifth row still shows the 10000 that
// the fourth left in 0x1058. The strobe's base is the last character of the context.
TEST_F(GrabCtrl, StrobeValuesByTheirTimeBase) {
  struct Case {
    const char* record;
    const char* status;
    Registers registers;  // control, A, B, C
    char base;
  };
  const Case cases[] = {
      {"1=1 10=1 4=10 5=20 6=30 7=1 9=1", "0", {{0x1054, 0x00C1}, {0x1058, 10}, {0x105C, 20}, {0x1060, 30}}, '0'},
      // Too long for base 0: thousands, and B before A never ends.
      {"1=1 10=1 4=100000 5=50000 6=10", "0",
       {{0x1054, 0x2005}, {0x1058, 100}, {0x105C, 0xFFFFFFFF}, {0x1060, 0}}, '1'},
      {"1=1 10=5 4=1000 5=2000 6=300 8=2", "0", {{0x1054, 0x6005}, {0x1058, 10}, {0x105C, 20}, {0x1060, 3}}, '2'},
      {"1=1 10=5 4=10000000 5=20000000 6=300", "0", {{0x1058, 10000}, {0x105C, 20000}, {0x1060, 0}}, '0'},
      {"1=1 10=1 4=100000 9=5", "-3", {{0x1058, 10000}}, '0'},
      // Output 4, as the acquisition module's records name it, selects what 0 does.
      {"1=1 10=1 4=100000 9=4", "0", {{0x1054, 0x2005}, {0x1058, 100}, {0x105C, 0xFFFFFFFF}, {0x1060, 0}}, '1'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(Ask(std::string("strobe 0 ") + c.record), c.status);
    ExpectRegisters(c.registers);
    EXPECT_EQ(Ask("context 0").back(), c.base);
  }
}

// The second call has no key 9, and 0x1184 reads 0 afterwards. The first word (0x1180) also takes
// different fields, 500 landing in its upper bits as 0x1F4.
TEST_F(GrabCtrl, DoublePulseControlAndPairs) {
  EXPECT_EQ(Ask("pulse 0 1=1 2=2 3=0 5=1 8=70000 9=0x12345 10=2 11=3 12=4 13=5 14=6 15=7 16=8"), "0");
  ExpectRegisters({{0x1180, 0x4681F}, {0x1184, 0x22345}, {0x1188, 0x40003}, {0x118C, 0x60005}, {0x1190, 0x80007}});
  EXPECT_EQ(Ask("pulse 0 2=1 3=1 7=1 8=500"), "0");
  ExpectRegisters({{0x1180, 0x1F4040}, {0x1184, 0}});
}

TEST_F(GrabCtrl, InitAndModeSetUps) {
  // Init must overwrite the seeded control bits and the defaults listed below. The seed is kept so
  // that "format" changes can be compared against it later.
  Seed({{kLogAcqControl, 0x2BCD00E8}});
  ASSERT_EQ(Ask("init 0"), "0");
  ExpectRegisters({{0x1004, 1}, {0x1008, 1}, {kTriggerValue, 10000}, {kTriggerControl, 1}, {kTriggerWord, 1},
                   {kLineControl, 0}, {kLineValue, 0}, {0x1054, 0}, {kGroupCount, 1}, {kFramesPerGroup, 1},
                   {0x1034, 0}, {0x1044, 0}});
  ASSERT_EQ(Ask("modebits 0 1"), "0");
  ExpectRegisters({{0x1004, 0}, {0x1008, 0}});

  // Format 2 sets bit 4 (0xE8 becomes 0xF8), and format 1 clears it again.
  ASSERT_EQ(Ask("format 0 2"), "0");
  EXPECT_EQ(Peek(kAcqControl), 0x2BCD00F8u);
  ASSERT_EQ(Ask("format 0 1"), "0");
  EXPECT_EQ(Peek(kAcqControl), 0x2BCD00E8u);

  // Trigger mode (a, b, c) over a control word holding bits 3 and 5..7.
  const std::vector<std::pair<const char*, std::uint32_t>> modes = {
      {"3 0 0", 0x2BCD0088}, {"0 0 0", 0x2BCD00C8}, {"1 2 0", 0x2BCD00A8},
      {"1 1 0", 0x2BCD00E8}, {"1 0 0", 0x2BCD0028}, {"1 1 2", 0x2BCD0008}};
  // Each mode starts from the same seed, so only bits 5..7 differ between results and bit 3 is
  // always kept.
  for (const auto& [arguments, expected] : modes) {
    SCOPED_TRACE(arguments);
    Seed({{kLogAcqControl, 0x2BCD00E8}});
    EXPECT_EQ(Ask(std::string("triggermode 0 ") + arguments), "0");
    EXPECT_EQ(Peek(kAcqControl), expected);
  }
  // The line mode goes to camera 1's register at 0x1430.
  EXPECT_EQ(Ask("linemode 1 2 1"), "0");
  EXPECT_EQ(Peek(kCameraStride + 0x1030), 9u);
  // As with logical 24, a trigger count of 0 reaches the board as 1.
  EXPECT_EQ(Ask("triggercount 1 0"), "0");
  EXPECT_EQ(Peek(kCameraStride + kTriggerWord) & 0xFF, 1u);
  // Camera 1 was never started, so it reports not active.
  EXPECT_EQ(Ask("active 1"), "0 0");
}

TEST_F(GrabCtrl, CallbacksStoredByAnotherProcessAreNeverCalled) {
  // The shared context holds another process's addresses: the routines still
  // reach this handle's camera through this process's callbacks.
  ASSERT_EQ(Ask("foreign 1"), "0");
  // The counted start still splits 6 frames into 3 groups of 2 and sets the command nibble to 1,
  // all on camera 1's registers.
  ASSERT_EQ(Ask("counts 1 1 2"), "0");
  EXPECT_EQ(Ask("nframes 1 6"), "0");
  ExpectRegisters({{kCameraStride + kFramesPerGroup, 2}, {kCameraStride + kGroupCount, 3}});
  EXPECT_EQ(Peek(kCameraStride + kAcqControl) & 0xF, 1u);
  EXPECT_EQ(Ask("multi abort 0 1"), "0");
  // Camera 1's mask bit (0x200) with abort's nibble 4.
  EXPECT_EQ(Peek(kMultiCamera) & 0x0F0F, 0x204u);
}

TEST_F(GrabCtrl, AnUnusableContextIsRefusedEverywhere) {
  // After this, every routine on camera 0 answers -3, and "active" also reports 7 as its value.
  ASSERT_EQ(Ask("unusable 0"), "0");
  Seed({{kLogAcqControl, 0}});
  for (const char* command :
       {"count 0 1", "nframes 0 1", "continuous 0", "freeze 0", "abort 0", "softtrigger 0", "init 0", "trigger 0 2=1",
        "timer 0 0 auto 1=1 8=1", "strobe 0 1=1", "pulse 0 1=1", "format 0 2", "modebits 0 2", "triggermode 0 1 1 1",
        "triggercount 0 1", "linemode 0 2 1", "multi continuous 0 0"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(Ask(command), "-3");
  }
  EXPECT_EQ(Ask("active 0"), "-3 7");
  // The zero seeded into the acquisition control register proves that no refused command reached
  // it.
  EXPECT_EQ(Peek(kAcqControl), 0u);
}

}  // namespace
}  // namespace pardow_test
