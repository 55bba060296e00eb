/*
 * Tests how the full board's interrupt line follows its status registers. Status bits latch
 * through board_raise_status, and the driver clears them by writing ones. The tests check that the
 * line needs the mask's master enable, the own enable of bits that have one, a clear
 * interrupt-disable in the command register and a board that has not vanished. SetUp connects the
 * board's line reports to a LineRecorder, which keeps them under a lock so concurrent reporters
 * can be checked. Acknowledging from inside the callback, late connection and concurrent raising
 * and clearing are covered too.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/board/registers/interrupt_block.h"
#include "platform/board/tests/board_fixture.h"

namespace plat::board {
namespace {

// Records every level the board reports, as the kernel's callback would see it.
struct LineRecorder {
  std::mutex lock;
  std::vector<bool> levels;
  // It is static so it can be passed as a plain function pointer, with the recorder as its
  // context.
  static void report(void* context, bool asserted) {
    auto* self = static_cast<LineRecorder*>(context);
    std::lock_guard guard(self->lock);
    self->levels.push_back(asserted);
  }
  // Returns a copy taken under the lock, so it can be read while the board may still be reporting.
  std::vector<bool> seen() {
    std::lock_guard guard(lock);
    return levels;
  }
};

class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board = make_board("FolvantX4Full");
    board_set_interrupt_callback(board.get(), &LineRecorder::report, &recorder);
  }
  // Members are destroyed in reverse order, so the recorder goes before the board. Disconnecting
  // here keeps the board from reporting into a destroyed recorder.
  void TearDown() override { board_set_interrupt_callback(board.get(), nullptr, nullptr); }
  bool line() { return board_interrupt_asserted(board.get()); }
  void write(std::uint32_t offset, std::uint32_t value) { bar_write32(board.get(), 0, offset, value); }
  std::uint32_t read(std::uint32_t offset) { return bar_read32(board.get(), 0, offset); }

  plat::testing::ScopedMachine machine;
  BoardPtr board;
  LineRecorder recorder;
};

TEST_F(InterruptTest, LineNeedsMasterEnableAndPendingStatus) {
  // Bit 6 latches and reads back even while interrupts are masked.
  ASSERT_TRUE(board_raise_status(board.get(), kRegMainStatus, 1u << 6));
  EXPECT_FALSE(line());  // master enable off
  EXPECT_EQ(read(kRegMainStatus), 1u << 6);
  write(kRegInterruptMask, kMaskMasterEnable);
  EXPECT_TRUE(line());
  // An asserted line also shows in the interrupt bit of the PCI status register.
  EXPECT_NE(config_read(board.get(), kCfgStatus, 2) & kStatusInterrupt, 0u);
  write(kRegMainStatus, read(kRegMainStatus));  // the routine acknowledges what it read
  EXPECT_FALSE(line());
  EXPECT_EQ(read(kRegMainStatus), 0u);
  // There is one report per change: up when the mask is enabled, down when the bit is
  // acknowledged.
  EXPECT_EQ(recorder.seen(), (std::vector<bool>{true, false}));
}

TEST_F(InterruptTest, WriteOneClearsOnlyTheWrittenBits) {
  write(kRegInterruptMask, kMaskMasterEnable);
  board_raise_status(board.get(), kRegMainStatus, 0x3);
  // Writing 0x1 clears bit 0 alone. Writing 0 changes nothing, so bit 1 holds the line up until it
  // is written as well.
  write(kRegMainStatus, 0x1);
  EXPECT_EQ(read(kRegMainStatus), 0x2u);
  EXPECT_TRUE(line());
  write(kRegMainStatus, 0x0);
  EXPECT_EQ(read(kRegMainStatus), 0x2u);
  write(kRegMainStatus, 0x2);
  EXPECT_FALSE(line());
}

TEST_F(InterruptTest, EnablesGateTheirStatusBits) {
  write(kRegInterruptMask, kMaskMasterEnable);
  struct Case {
    std::uint32_t main_bit, enable_register, enable_value;
  };
  // Each of these bits needs its own enable on top of the master enable: bits 3 and 4 in the event
  // enables, bit 7 in the transfer event enables, and bits 10 and 20 in mask bits 8 and 11.
  const Case cases[] = {
      {1u << 3, kRegEventEnables, 1u << 16},
      {1u << 4, kRegEventEnables, 1u << 18},
      {1u << 7, kRegTransferEventEnables, 1u << 17},
      {1u << 10, kRegInterruptMask, kMaskMasterEnable | (1u << 8)},
      {1u << 20, kRegInterruptMask, kMaskMasterEnable | (1u << 11)},
  };
  for (const Case& c : cases) {
    board_raise_status(board.get(), kRegMainStatus, c.main_bit);
    EXPECT_FALSE(line()) << std::hex << c.main_bit;
    write(c.enable_register, c.enable_value);
    EXPECT_TRUE(line()) << std::hex << c.main_bit;
    // Dropping the enable drops the line while the bit stays latched. The mask keeps its master
    // enable, so later cases still have it.
    write(c.enable_register, c.enable_register == kRegInterruptMask ? kMaskMasterEnable : 0);
    EXPECT_FALSE(line()) << std::hex << c.main_bit;
    // The bit is cleared so the next case starts with no status latched.
    write(kRegMainStatus, c.main_bit);
  }
}

TEST_F(InterruptTest, AuxiliaryAndDmaStatusesAreAcknowledgedWhereTheyLatch) {
  write(kRegInterruptMask, kMaskMasterEnable);
  board_raise_status(board.get(), kRegAuxStatusA, 0x10);
  board_raise_status(board.get(), kRegAuxStatusB, 0x1);
  // Auxiliary statuses latch in their own registers and appear in the main status only as summary
  // bits. Acknowledging an auxiliary register clears its summary.
  EXPECT_EQ(read(kRegMainStatus), kMainAuxASummary | kMainAuxBSummary);
  write(kRegAuxStatusA, read(kRegAuxStatusA));
  EXPECT_EQ(read(kRegMainStatus), kMainAuxBSummary);
  write(kRegAuxStatusB, 0x1);
  EXPECT_FALSE(line());

  board_raise_status(board.get(), kRegHostDmaStatus, kHostDmaMessagePending);
  EXPECT_TRUE(line());
  // The empty bit also reads set because no message is queued; writing back what was read clears
  // pending.
  EXPECT_EQ(read(kRegHostDmaStatus), kHostDmaMessagePending | kHostDmaQueueEmpty);
  write(kRegHostDmaStatus, read(kRegHostDmaStatus));
  EXPECT_FALSE(line());

  // Mask bit 4 enables the memory-region summary.
  write(kRegInterruptMask, kMaskMasterEnable | (1u << 4));
  board_raise_status(board.get(), kRegMemoryRegionEvents, 0x5);
  EXPECT_EQ(read(kRegMainStatus), kMainMemoryRegionEvent);
  write(kRegMemoryRegionEvents, read(kRegMemoryRegionEvents));
  write(kRegMainStatus, kMainMemoryRegionEvent);
  EXPECT_EQ(read(kRegMemoryRegionEvents), 0u);
  EXPECT_FALSE(line());
  // Raising a bit at an offset that is not a status register is refused.
  EXPECT_FALSE(board_raise_status(board.get(), 0x400, 1));
}

TEST_F(InterruptTest, VanishingAndInterruptDisableDropTheLine) {
  write(kRegInterruptMask, kMaskMasterEnable);
  board_raise_status(board.get(), kRegMainStatus, 1);
  EXPECT_TRUE(line());
  // Interrupt-disable hides the line without touching the status, so clearing it brings the line
  // back.
  config_write(board.get(), kCfgCommand, 2, kCommandMemorySpace | kCommandInterruptDisable);
  EXPECT_FALSE(line());
  config_write(board.get(), kCfgCommand, 2, kCommandMemorySpace);
  EXPECT_TRUE(line());
  board_set_vanished(board.get(), true);
  EXPECT_FALSE(line());
  write(kRegMainStatus, 1);  // ignored while vanished
  board_set_vanished(board.get(), false);
  EXPECT_TRUE(line());
  // There are five reports, one for each change of level.
  EXPECT_EQ(recorder.seen(), (std::vector<bool>{true, false, true, false, true}));
}

// The kernel's routine runs inside the callback on the reporting thread and
// acknowledges there; the line then falls without a deadlock.
TEST_F(InterruptTest, CallbackMayAcknowledgeFromInside) {
  struct Acknowledger {
    Board* board;
    int calls = 0;
    static void report(void* context, bool asserted) {
      auto* self = static_cast<Acknowledger*>(context);
      ++self->calls;
      // Acknowledges inside the callback on the reporting thread. The second call, with the line
      // falling, shows the board reporting again from inside the first report.
      if (asserted) bar_write32(self->board, 0, kRegMainStatus, bar_read32(self->board, 0, kRegMainStatus));
    }
  } acknowledger{board.get()};
  board_set_interrupt_callback(board.get(), &Acknowledger::report, &acknowledger);
  write(kRegInterruptMask, kMaskMasterEnable);
  // Bit 25 has no enable of its own, so the master enable alone raises the line.
  board_raise_status(board.get(), kRegMainStatus, 1u << 25);
  EXPECT_FALSE(line());
  EXPECT_EQ(acknowledger.calls, 2);
}

TEST_F(InterruptTest, ConnectingReportsAnAlreadyAssertedLine) {
  // Disconnected first, so the line rises with no one told.
  board_set_interrupt_callback(board.get(), nullptr, nullptr);
  write(kRegInterruptMask, kMaskMasterEnable);
  board_raise_status(board.get(), kRegMainStatus, 1);
  LineRecorder late;
  board_set_interrupt_callback(board.get(), &LineRecorder::report, &late);
  // The newly connected callback is told at once that the line is up.
  EXPECT_EQ(late.seen(), std::vector<bool>{true});
}

// Events and acknowledgements from several threads at once: whatever the
// interleaving, the last level reported is the line's level.
TEST_F(InterruptTest, LastReportMatchesTheLineUnderConcurrentChanges) {
  write(kRegInterruptMask, kMaskMasterEnable);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      const std::uint32_t bit = 1u << (21 + t % 2 * 4);  // bits 21 and 25: no enable of their own
      for (int i = 0; i < 2000; ++i) {
        // Threads 0 and 2 work on bit 21, threads 1 and 3 on bit 25. Each thread alternates
        // raising and clearing, and within each bit the two threads keep the same phase, so a bit
        // is raised and cleared from two threads at once.
        if ((i + t) % 2 == 0)
          board_raise_status(board.get(), kRegMainStatus, bit);
        else
          write(kRegMainStatus, bit);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<bool> seen = recorder.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), line());
  // Consecutive reports never repeat a level, because only changes of the line are reported.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]) << "report " << i;
}

}  // namespace
}  // namespace plat::board
