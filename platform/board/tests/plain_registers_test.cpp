/*
 * Drives one board model through its BAR0 accessors to check how each kind of plain register
 * answers: read/write, write-only, read-only, registers with input bits, front-end identity words,
 * memory windows, the processing-unit page window, per-unit index pairs, and the interrupt line
 * when the board vanishes. The fixture builds a "FolvantX4Dual" board inside a ScopedMachine. Its
 * helpers wrap bar_write32 and bar_read32 on BAR 0, board_peek_register for the value stored
 * behind the bus, and a search of the machine log. gtest builds a fresh fixture for each test, so
 * no register state carries from one test to the next.
 */
#include <gtest/gtest.h>

#include "platform/board/registers/control_registers.h"
#include "platform/board/registers/interrupt_block.h"
#include "platform/board/dma/memory_windows.h"
#include "platform/board/registers/processing_unit.h"
#include "platform/board/tests/board_fixture.h"
#include "platform/support/machine_log.h"

namespace plat::board {
namespace {

class PlainRegistersTest : public ::testing::Test {
 protected:
  void write(std::uint32_t offset, std::uint32_t value) { bar_write32(board.get(), 0, offset, value); }
  std::uint32_t read(std::uint32_t offset) { return bar_read32(board.get(), 0, offset); }
  // peek returns the stored value rather than what a bus read gives; 0xDEADBEEF survives only when
  // board_peek_register fails, and the EXPECT_TRUE then reports the offset in hex.
  std::uint32_t peek(std::uint32_t offset) {
    std::uint32_t value = 0xDEADBEEF;
    EXPECT_TRUE(board_peek_register(board.get(), offset, &value)) << std::hex << offset;
    return value;
  }
  // The whole machine log is searched, so this tells only whether any unknown-register line has
  // been written since the machine started, not which access wrote it.
  bool logged_unknown() {
    return plat::support::read_machine_log().find("unknown register") != std::string::npos;
  }

  // Members are built in declaration order, so the machine exists before make_board runs and
  // outlives the board.
  plat::testing::ScopedMachine machine;
  BoardPtr board = make_board("FolvantX4Dual");
};

TEST_F(PlainRegistersTest, EachKindAnswersAsItsBoardWould) {
  struct Case {
    std::uint32_t offset;
    std::uint32_t written;
    std::uint32_t inputs;     // set before the read
    std::uint32_t read_back;  // what the bus reads then
  };
  // All rows run in order against one board; the two kRegBoardControl rows write the same value
  // and differ only in their inputs, so with a 5-bit input mask 0x15 reads back unchanged while
  // 0xFFFFFFFF reads back as 0x1F.
  const Case cases[] = {
      {0x41C, 0x12345678, 0, 0x12345678},                       // read/write
      {0x420, 0x0000FFFF, 0, 0},                                // write-only
      {kRegBoardControl, 0xABCDEF00, 0x15, 0x15},               // mixed: low 5 bits are inputs
      {kRegBoardControl, 0xABCDEF00, 0xFFFFFFFF, 0x1F},         // inputs beyond the mask are dropped
      {0x110C, 0x1, 0x0C000000, 0x0C000000},                    // read-only
      {kRegChannelControl + 7 * kChannelStride, 4, 0x80000000, 0x80000000},  // channel 7: busy bit
      {0x3048, 0xFF, 0x00001200, 0x00001200},                   // upper bits inputs
  };
  // Each case writes first and sets inputs second, so the read shows both; the write-only row
  // reads 0 although its written value is still stored.
  for (const Case& c : cases) {
    write(c.offset, c.written);
    board_set_register_inputs(board.get(), c.offset, c.inputs);
    EXPECT_EQ(read(c.offset), c.read_back) << std::hex << c.offset;
  }
  // peek shows what the writes stored: 0x420 kept 0x0000FFFF although it read 0, and channel 7
  // kept 4 although it read its 0x80000000 busy input.
  EXPECT_EQ(peek(0x420), 0x0000FFFFu);
  EXPECT_EQ(peek(kRegChannelControl + 7 * kChannelStride), 4u);
  EXPECT_EQ(peek(0x110C), 0u);  // read-only: the write was not taken
  // A plain read/write register has no input bits, so setting inputs on it is refused.
  EXPECT_FALSE(board_set_register_inputs(board.get(), 0x41C, 1));  // no inputs
  EXPECT_FALSE(logged_unknown());
}

// The identity answers at the first front end and one channel stride further, and a write of 0
// does not change it.
TEST_F(PlainRegistersTest, FrontEndsIdentifyThemselves) {
  EXPECT_EQ(read(kRegFrontEndIdentity), kFrontEndIdentity);
  EXPECT_EQ(read(kRegFrontEndIdentity + kChannelStride), kFrontEndIdentity);
  write(kRegFrontEndIdentity, 0);
  EXPECT_EQ(read(kRegFrontEndIdentity), kFrontEndIdentity);
}

TEST_F(PlainRegistersTest, MemoryWindowsHoldWords) {
  // 0x15000..0x1501C read as the host message window (host_messages.h).
  for (std::uint32_t offset : {0x4000u, 0x7F7Cu, 0xF3FCu, 0x15020u, 0x16FFCu}) {
    // Each offset stores offset ^ 0x5A5A5A5A, so every word carries its own pattern; 0x4000 stores
    // 0x5A5A1A5A.
    write(offset, offset ^ 0x5A5A5A5A);
    EXPECT_EQ(read(offset), offset ^ 0x5A5A5A5A) << std::hex << offset;
  }
  // The log is checked clean first, so the unknown-register line found afterwards can only come
  // from the read at 0xF400.
  EXPECT_FALSE(logged_unknown());
  EXPECT_EQ(read(0xF400), 0xFFFFFFFFu);  // the end of the last block is no window
  EXPECT_TRUE(logged_unknown());
}

// Unit 1's registers lie one kProcessingUnitStride above unit 0's. A write count of 12 covers
// three 4-byte words: window offsets 0x3F8 and 0x3FC under page 0x2400 land at 0x27F8 and 0x27FC,
// and offset 0 under page 0x2800 lands at 0x2800, after which no bytes are left.
TEST_F(PlainRegistersTest, ProcessingMemoryIsWrittenPageByPageThroughTheWindow) {
  const std::uint32_t unit = 1, base = unit * kProcessingUnitStride;
  EXPECT_EQ(read(base + kRegPuStatus) & kPuWriteReady, kPuWriteReady);
  write(base + kRegPuWriteCount, 12);
  write(base + kRegPuWriteAddress, 0x2400);
  write(base + kPuDataWindow + 0x3F8, 0x11);
  write(base + kPuDataWindow + 0x3FC, 0x22);
  write(base + kRegPuWriteAddress, 0x2800);
  write(base + kPuDataWindow, 0x33);
  EXPECT_EQ(read(base + kRegPuBytesLeft), 0u);
  std::uint32_t word = 0;
  ASSERT_TRUE(board_peek_processing(board.get(), unit, 0x27FC, false, &word));
  EXPECT_EQ(word, 0x22u);
  // Read-ready stays clear until a read address is written; reads then follow that address, giving
  // 0x33 at 0x2800 and 0x11 at 0x27F8.
  EXPECT_EQ(read(base + kRegPuStatus) & kPuReadReady, 0u);
  write(base + kRegPuReadAddress, 0x2800);
  EXPECT_EQ(read(base + kRegPuStatus) & kPuReadReady, kPuReadReady);
  EXPECT_EQ(read(base + kRegPuReadWord), 0x33u);
  write(base + kRegPuReadAddress, 0x27F8);
  EXPECT_EQ(read(base + kRegPuReadWord), 0x11u);
  ASSERT_TRUE(board_peek_processing(board.get(), 0, 0x27FC, false, &word));
  EXPECT_EQ(word, 0u);  // the other unit has its own memory
}

// Index 5 gets different data in unit 0 and unit 1, and each unit's read pair returns its own;
// kPuIndexRegisters, one past the last index, reads all ones.
TEST_F(PlainRegistersTest, IndexRegistersArePairsPerUnit) {
  write(kRegPuIndex, 5);
  write(kRegPuData, 0xCAFE);
  write(kProcessingUnitStride + kRegPuIndex, 5);
  write(kProcessingUnitStride + kRegPuData, 0xBEEF);
  write(kRegPuReadIndex, 5);
  EXPECT_EQ(read(kRegPuReadData), 0xCAFEu);
  write(kProcessingUnitStride + kRegPuReadIndex, 5);
  EXPECT_EQ(read(kProcessingUnitStride + kRegPuReadData), 0xBEEFu);
  write(kRegPuReadIndex, kPuIndexRegisters);
  EXPECT_EQ(read(kRegPuReadData), 0xFFFFFFFFu);
}

// With the master enable set, bit 15 of main status asserts the line. kVanishedLineHeld keeps the
// line up while reads give all ones and the write to bit 15 is dropped. kVanished releases the
// line, and kPresent brings it back with the status still 0x8000.
TEST_F(PlainRegistersTest, AVanishedBoardMayHoldItsInterruptLine) {
  write(kRegInterruptMask, kMaskMasterEnable);
  board_raise_status(board.get(), kRegMainStatus, 1u << 15);
  ASSERT_TRUE(board_interrupt_asserted(board.get()));
  board_set_vanish_mode(board.get(), VanishMode::kVanishedLineHeld);
  EXPECT_TRUE(board_interrupt_asserted(board.get()));
  EXPECT_EQ(read(kRegHostDmaStatus), 0xFFFFFFFFu);
  write(kRegMainStatus, 1u << 15);  // dropped: the status stays
  EXPECT_TRUE(board_interrupt_asserted(board.get()));
  board_set_vanish_mode(board.get(), VanishMode::kVanished);
  EXPECT_FALSE(board_interrupt_asserted(board.get()));
  board_set_vanish_mode(board.get(), VanishMode::kPresent);
  EXPECT_TRUE(board_interrupt_asserted(board.get()));
  EXPECT_EQ(read(kRegMainStatus), 1u << 15);
}

}  // namespace
}  // namespace plat::board
