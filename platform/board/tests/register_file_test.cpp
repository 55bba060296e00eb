/*
 * Checks BAR decoding of board models. Accesses that hit no register read 0xFFFFFFFF and leave an
 * "unknown register" line in the machine log with the board index, the kind of access and the
 * offset; writes also log the value written. Known registers such as the FPGA id answer without
 * logging. Clearing memory-space decoding in the PCI command register makes BAR reads give all
 * ones until the bit is set again.
 */
#include <gtest/gtest.h>

#include "platform/board/registers/identity_block.h"
#include "platform/board/tests/board_fixture.h"
#include "platform/support/machine_log.h"

namespace plat::board {
namespace {

TEST(RegisterFile, UnknownAccessesReadAllOnesAndAreLogged) {
  plat::testing::ScopedMachine machine;
  BoardPtr board = make_board("FolvantX4Full", 4);
  struct Case {
    int bar;
    std::uint64_t offset;
    const char* logged;
  };
  const Case cases[] = {
      {0, 0x7FC, "board 4: unknown register read at BAR0+0x007fc"},
      {0, 0x402, "board 4: unknown register read at BAR0+0x00402"},    // misaligned
      {0, 0x18000, "board 4: unknown register read at BAR0+0x18000"},  // beyond the blocks
      {0, 0xFFFFFFFFFFFFull, "unknown register read at BAR0+0xffffffffffff"},
      {2, 0x400, "board 4: unknown register read at BAR0+0x20000"},    // no such BAR
  };
  for (const Case& c : cases) {
    // Every case must both read all ones and find its own text in the log; the text is streamed
    // into the failure so a failing case names itself.
    EXPECT_EQ(bar_read32(board.get(), c.bar, c.offset), 0xFFFFFFFFu) << c.logged;
    EXPECT_NE(plat::support::read_machine_log().find(c.logged), std::string::npos) << c.logged;
  }
  // The write to an unknown offset is logged with the written value as eight hex digits.
  bar_write32(board.get(), 0, 0x7F8, 0x1234);
  EXPECT_NE(plat::support::read_machine_log().find("unknown register write at BAR0+0x007f8 (0x00001234)"),
            std::string::npos);
}

TEST(RegisterFile, KnownRegistersAnswerWithoutLogging) {
  plat::testing::ScopedMachine machine;
  BoardPtr full = make_board("FolvantX4Full");
  BoardPtr dual = make_board("FolvantX4Dual", 1);
  // The two models answer different FPGA ids, 0x227 and 0x238; the write of 0 to the read-only id
  // leaves 0x227 in place.
  EXPECT_EQ(bar_read32(full.get(), 0, kRegFpgaId), 0x227u);
  EXPECT_EQ(bar_read32(dual.get(), 0, kRegFpgaId), 0x238u);
  bar_write32(full.get(), 0, kRegFpgaId, 0);  // read-only
  EXPECT_EQ(bar_read32(full.get(), 0, kRegFpgaId), 0x227u);
  EXPECT_NE(bar_read32(full.get(), 0, 0x10018), 0xFFFFFFFFu);
  // The top four bits are masked off; the remaining 0x4 is what an empty queue with nothing
  // pending reads.
  EXPECT_EQ(bar_read32(full.get(), 0, 0x10014) & 0x0FFFFFFFu, 0x4u);  // queue empty, nothing pending
  EXPECT_EQ(plat::support::read_machine_log().find("unknown register"), std::string::npos);
}

TEST(RegisterFile, MemoryDecodingOffReadsAllOnes) {
  plat::testing::ScopedMachine machine;
  BoardPtr board = make_board("FolvantX4Full");
  // A 2-byte write of 0 clears every command bit, memory-space decoding included; writing
  // kCommandMemorySpace alone is enough to bring the FPGA id back.
  config_write(board.get(), kCfgCommand, 2, 0);
  EXPECT_EQ(bar_read32(board.get(), 0, kRegFpgaId), 0xFFFFFFFFu);
  config_write(board.get(), kCfgCommand, 2, kCommandMemorySpace);
  EXPECT_EQ(bar_read32(board.get(), 0, kRegFpgaId), 0x227u);
}

}  // namespace
}  // namespace plat::board
