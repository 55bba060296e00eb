// What a second process finds: the devices, slots, capabilities and LUT the
// first one detected and initialised, without touching the board again; and
// what a process finds after a first start that was killed in the middle.
#include <string>
#include <vector>

#include "source/QelAcq/tests/acq_device_fixture.h"

namespace acq_device_test {
namespace {

plat::board::ControlBoardActivity Activity(int board) {
  plat::board::ControlBoardActivity activity{};
  EXPECT_EQ(plat::testing::board_control_activity(board, &activity), plat::board::kControlOk);
  return activity;
}

TEST_F(AcqDevices, ASecondProcessGetsTheSameDevicesWithoutTouchingTheBoard) {
  StartBoards({Factory("FolvantX4Dual"), Factory("FolvantX4Full")});
  ChildProcess& first = Helper();
  const auto before = Activity(0);
  ASSERT_EQ(Ask(first, "start"), "started 0");
  EXPECT_EQ(LogLines("could not be initialised"), std::vector<std::string>{});
  const auto detected = Activity(0);
  EXPECT_GT(detected.eeprom_accesses, before.eeprom_accesses) << "the first start reads the EEPROMs";
  EXPECT_GT(detected.logic_resets, before.logic_resets) << "resets the FPGA";
  EXPECT_GT(detected.flash_array_reads, before.flash_array_reads) << "and reads its firmware records";
  const auto otherBoard = Activity(1);
  const std::string devices = Ask(first, "devices 0");
  const std::string caps = Ask(first, "cap 0 2 0 128");
  const std::string vicCaps = Ask(first, "cap 0 2 2048 216");

  ChildProcess& second = StartedHelper();
  EXPECT_EQ(Ask(second, "devices 0"), devices);
  EXPECT_EQ(Ask(second, "devices 1"), "devices 2 1:1:0 6:1:0");
  EXPECT_EQ(Ask(second, "cap 0 2 0 128"), caps);
  EXPECT_EQ(Ask(second, "cap 0 2 2048 216"), vicCaps);
  for (const auto& [board, before] : {std::pair{0, detected}, std::pair{1, otherBoard}}) {
    const auto after = Activity(board);
    EXPECT_EQ(after.logic_resets, before.logic_resets) << "board " << board;
    EXPECT_EQ(after.flash_array_reads, before.flash_array_reads) << "board " << board;
    EXPECT_EQ(after.eeprom_accesses, before.eeprom_accesses) << "board " << board;
  }
  // A mono device's LUT is the identity of its camera's 8 bits, as the first
  // process left it; a colour device's LUT is the colour shadow's identity.
  EXPECT_EQ(Ask(second, "lut 0 0 0 512"), "lut 0x0 256");
  EXPECT_EQ(Ask(second, "lut 0 2 0 1536 colour"), "lut 0x0 256");
}

// The first start of a board is killed while its first device has its input
// registered for its initialisation (another process holds the mutex that
// the registration's release needs). The board was never initialised, so the
// next start is the first one again: it gives back the registration left
// behind and initialises every device, and the device opens.
TEST_F(AcqDevices, AStartAfterAFirstStartKilledInsideADevicesInitialisationInitialisesEveryDevice) {
  StartBoards({Factory("FolvantX4Dual")});
  ChildProcess& holder = Helper();  // it also keeps the shared tables of the killed start
  holder.write_line("catch 0 0");
  ChildProcess& killed = Helper();
  killed.write_line("start");
  ASSERT_EQ(holder.read_line(150s), "caught 1");
  Kill(killed);
  ASSERT_EQ(Ask(holder, "uncatch"), "uncaught");

  ChildProcess& next = Helper();
  EXPECT_EQ(Ask(next, "start"), "started 0");
  EXPECT_EQ(LogLines("could not be initialised"), std::vector<std::string>{});
  EXPECT_EQ(Ask(next, "devices 0"), "devices 4 2:1:0 3:2:0 4:1:0 5:2:0");
  EXPECT_EQ(Ask(next, "validate 0 0"), "validate 0x0");
  EXPECT_EQ(Ask(next, "open 0 0"), "open 0x0 0");
}

}  // namespace
}  // namespace acq_device_test
