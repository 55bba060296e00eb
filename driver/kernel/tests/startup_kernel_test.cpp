// Register access, the interrupt routine and DPC, the process clean-up and
// the driver's own on-board blocks, in-process over the kernel services with
// a simulated board started through the bus.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "driver/kernel/board/BoardReload.h"
#include "driver/kernel/dma/PageBucket.h"
#include "driver/kernel/memory/OnboardMemory.h"
#include "driver/kernel/dispatch/ProcessTable.h"
#include "driver/kernel/board/ResourceManager.h"
#include "driver/kernel/core/StavroLog.h"
#include "driver/kernel/core/YatBoard.h"
#include "driver/kernel/tests/stavro_fixture.h"
#include "platform/board/pci/board.h"
#include "platform/kernel/io/client.h"

namespace {

using namespace std::chrono_literals;

class StartupInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts a driver with one FolvantX4Dual board in slot 0 and its register map
    // already built.
    ASSERT_EQ(stavro_.Start(), plat::kStatusSuccess);
    stavro_.AddBoard("FolvantX4Dual");
    board_ = BoardOf(stavro_.manager()->boardSlots[0]);
    ASSERT_NE(board_, nullptr);
    ASSERT_EQ(YatRebuildRegisterMap(board_), QELHW_OK);
  }

  plat::board::Board* model() const { return stavro_.board(0); }
  // Reads the simulated board directly, bypassing the driver's shadow values.
  std::uint32_t ModelRead(std::uint32_t offset) const { return plat::board::bar_read32(model(), 0, offset); }

  template <typename Condition>
  static bool Eventually(Condition condition) {
    // Polls every 5 ms for up to 30 s, for effects that the interrupt path produces on its own
    // thread.
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      if (condition()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  InProcessStavro stavro_;
  YatBoardExtension* board_ = nullptr;
};

TEST_F(StartupInProcess, ReadsComposeBoardAndShadowAsTheAccessWordSays) {
  EXPECT_EQ(board_->fpgaId, 0x238u);
  std::uint32_t value = 0;
  // Write-only: the board reads 0, the driver answers the last value written.
  ASSERT_EQ(Yat_WriteReg(board_, 0x420, 0xCAFE), QELHW_OK);
  EXPECT_EQ(ModelRead(0x420), 0u);
  ASSERT_EQ(Yat_ReadReg(board_, 0x420, &value), QELHW_OK);
  EXPECT_EQ(value, 0xCAFEu);
  // Mixed: the low 5 bits from the board, the rest from the shadow.
  ASSERT_EQ(Yat_WriteReg(board_, 0x414, 0xABCD0000), QELHW_OK);
  ASSERT_TRUE(plat::board::board_set_register_inputs(model(), 0x414, 0x15));
  ASSERT_EQ(Yat_ReadReg(board_, 0x414, &value), QELHW_OK);
  EXPECT_EQ(value, 0xABCD0015u);

  struct Refusal {
    std::uint32_t offset;
    bool write;
    QelHwStatus status;
  };
  const Refusal refusals[] = {
      {0x1000, true, QELHW_ERROR_DEVICE_WRITE},      // read-only
      {0x1224, false, QELHW_ERROR_DEVICE_READ},      // write-only without shadow read
      {0x18000, false, QELHW_ERROR_PARAMETER_INVALID},
      {0x4000, true, QELHW_ERROR_PARAMETER_INVALID},  // a cache block
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(r.write ? Yat_WriteReg(board_, r.offset, 1) : Yat_ReadReg(board_, r.offset, &value), r.status)
        << std::hex << r.offset;
  }
  ASSERT_EQ(Yat_WriteAndDisableReg(board_, 0x420), QELHW_OK);
  // After WriteAndDisable, further writes to 0x420 are refused.
  EXPECT_EQ(Yat_WriteReg(board_, 0x420, 1), QELHW_ERROR_DEVICE_WRITE);
  // Only the out-of-range read is checked in the log.
  EXPECT_NE(stavro_.Log().find("Offset out of range [0x00018000]"), std::string::npos);
}

TEST_F(StartupInProcess, SetBitsAndCacheWordsStayInsideTheirBlock) {
  // Value 0xF0 under mask 0xF0 sets the high nibble. Value 0x0C under mask 0x0F then sets the low
  // nibble to 0xC and keeps 0xF0, giving 0xFC.
  ASSERT_EQ(Yat_SetBitsReg(board_, 0x41C, 0xF0, 0xF0), QELHW_OK);
  ASSERT_EQ(Yat_SetBitsReg(board_, 0x41C, 0x0C, 0x0F), QELHW_OK);
  EXPECT_EQ(ModelRead(0x41C), 0xFCu);
  const std::uint32_t words[3] = {1, 2, 3};
  std::uint32_t back[3] = {};
  // Three words from 0x4FF4 end exactly at 0x5000. From 0x4FF8 they would reach 0x5004, outside
  // the block, and are refused.
  ASSERT_EQ(Yat_WriteCacheDwords(board_, 0x4FF4, words, 3), QELHW_OK);
  ASSERT_EQ(Yat_ReadCacheDwords(board_, 0x4FF4, back, 3), QELHW_OK);
  EXPECT_EQ(back[2], 3u);
  EXPECT_EQ(Yat_WriteCacheDwords(board_, 0x4FF8, words, 3), QELHW_ERROR_PARAMETER_INVALID);
  // 0x4FF6 is not word aligned.
  EXPECT_EQ(Yat_ReadCacheDwords(board_, 0x4FF6, back, 1), QELHW_ERROR_DEVICE_READ);
}

TEST_F(StartupInProcess, ProcessingMemoryAndIndexRegistersReachTheUnit) {
  std::uint32_t words[300];
  for (std::uint32_t i = 0; i < 300; ++i) words[i] = 0x1000 + i;
  ASSERT_EQ(Yat_WriteProcessingMemory(board_, 1, 0x3F0, words, 300), QELHW_OK);
  std::uint32_t word = 0;
  // The 300th word lies at 0x3F0 + 4·299 in unit 1's memory.
  ASSERT_TRUE(plat::board::board_peek_processing(model(), 1, 0x3F0 + 4 * 299, false, &word));
  EXPECT_EQ(word, 0x1000u + 299);
  std::uint32_t back[4] = {};
  // 0x3FC is word 3 from 0x3F0, so it reads 0x1003 through 0x1006.
  ASSERT_EQ(Yat_ReadProcessingMemory(board_, 1, 0x3FC, back, 4), QELHW_OK);
  EXPECT_EQ(back[0], 0x1003u);
  EXPECT_EQ(back[3], 0x1006u);
  // Each pair is an index and its value. Reading index 9 alone must return the value written with
  // it.
  YatRegisterPair pairs[2] = {{7, 0x77}, {9, 0x99}};
  ASSERT_EQ(YatWriteIndexRegisters(board_, 0, pairs, 2), QELHW_OK);
  YatRegisterPair read[1] = {{9, 0}};
  ASSERT_EQ(YatReadIndexRegisters(board_, 0, read, 1), QELHW_OK);
  EXPECT_EQ(read[0].value, 0x99u);
}

TEST_F(StartupInProcess, ABoardReadingAllOnesLosesItsMasterEnable) {
  plat::board::board_raise_status(model(), 0x404, 1u << 15);
  // The driver claims and acknowledges the status, so the register returns to 0.
  ASSERT_TRUE(Eventually([&] { return ModelRead(0x404) == 0; }));  // claimed and acknowledged
  plat::board::board_set_vanish_mode(model(), plat::board::VanishMode::kVanishedLineHeld);
  plat::board::board_raise_status(model(), 0x404, 1u << 16);
  // While the board reads as vanished, the driver clears bit 0 of its mask word rather than
  // claiming.
  ASSERT_TRUE(Eventually([&] { return (board_->interruptMaskWord & 1u) == 0; }));
  plat::board::board_set_vanish_mode(model(), plat::board::VanishMode::kPresent);
  std::this_thread::sleep_for(100ms);
  // Once the board is present again, the new status stays unclaimed and the line stays asserted.
  EXPECT_EQ(ModelRead(0x404), 1u << 16);  // nobody claims it any more
  EXPECT_TRUE(plat::board::board_interrupt_asserted(model()));
  SetInterruptMask(board_, 0, 1);  // quiet the line for the teardown
}

TEST_F(StartupInProcess, TwoInterruptsBeforeOneDpcAreOred) {
  // The board's own mask keeps its line down: the routine runs only when called here.
  plat::board::bar_write32(model(), 0, 0x42C, 0);
  ASSERT_EQ(board_->interruptMaskWord & 1u, 1u);
  stavro_.manager()->traceFlags |= kTraceEvents;
  plat::board::board_raise_status(model(), 0x404, 1u << 15);
  plat::board::board_raise_status(model(), 0x44C, 0x1);
  ASSERT_EQ(BoardIsr(board_, nullptr, nullptr), QELHW_OK);
  plat::board::board_raise_status(model(), 0x404, 1u << 16);
  plat::board::board_raise_status(model(), 0x44C, 0x100);
  ASSERT_EQ(BoardIsr(board_, nullptr, nullptr), QELHW_OK);
  // Word 0 holds the OR of both routine runs, not only the second.
  EXPECT_EQ(board_->pendingStatus[0], (1u << 15) | (1u << 16) | (1u << 9));
  EXPECT_EQ(board_->pendingStatus[8], 0x100u);  // the later value, not ORed
  // The status registers were cleared by the two runs, so a third run finds nothing.
  EXPECT_EQ(BoardIsr(board_, nullptr, nullptr), QELHW_ERROR_NO_INTERRUPT);  // nothing pending now
  // The DPC consumes the pending words and logs the events, as traceFlags asks.
  YatMgrDpc(nullptr, board_->ownDevice, nullptr, nullptr);
  EXPECT_EQ(board_->pendingStatus[0], 0u);
  const std::string log = stavro_.Log();
  EXPECT_NE(log.find("Board(0) event 267"), std::string::npos);
  EXPECT_NE(log.find("Board(0) event 268"), std::string::npos);
}

TEST_F(StartupInProcess, ChannelsOfAProcessThatLeavesGetTheStopCommand) {
  YatManagerExtension* manager = stavro_.manager();
  const std::uint32_t slot = AddProcessID(manager, 4242);
  ASSERT_LT(slot, kYatProcessSlots);
  // Channels 2 and 5 belong to the leaving process; channel 6 belongs to another slot.
  board_->acqOwner[2] = slot;
  board_->acqOwner[5] = slot;
  board_->acqOwner[6] = slot + 1;
  RemoveProcessID(manager, 4242);
  std::uint32_t command = 0;
  for (std::uint32_t channel : {2u, 5u}) {
    // Each channel's command register sits at 0x1010 + 0x400·channel; channel 2 is at 0x1810. A 4
    // written there is the stop.
    ASSERT_TRUE(plat::board::board_peek_register(model(), 0x1010 + 0x400 * channel, &command));
    EXPECT_EQ(command, 4u) << channel;
    EXPECT_EQ(board_->acqOwner[channel], kYatNoOwner);
  }
  ASSERT_TRUE(plat::board::board_peek_register(model(), 0x1010 + 0x400 * 6, &command));
  // Channel 6, owned by another slot, gets no command.
  EXPECT_EQ(command, 0u);
  EXPECT_EQ(FindProcessSlot(manager, 4242), kYatNoProcessSlot);
}

// A descriptor bucket's on-board block that the allocator took back before
// the bucket is freed may be another process's by then: the bucket's free
// leaves it alone, and logs nothing.
TEST_F(StartupInProcess, ABucketsFreeReturnsItsOwnBlockAndNoOther) {
  constexpr std::uint32_t kRegionMb = 1;
  const std::uint32_t sizes[8] = {kRegionMb};
  const std::uint32_t regions[8] = {1};
  // The ended client's pid is given no living process's start time, so the driver treats it as
  // gone.
  const plat::kernel::ClientInfo ended = stavro_.Client(4243);  // no living process has its start time
  plat::kernel::ClientInfo living = stavro_.Client(0);
  living.process = plat::current_process();
  YatManagerExtension* manager = stavro_.manager();
  ASSERT_LT(AddProcessID(manager, static_cast<std::uint64_t>(ended.process.pid)), kYatProcessSlots);
  ASSERT_LT(AddProcessID(manager, static_cast<std::uint64_t>(living.process.pid)), kYatProcessSlots);
  struct Case {
    const char* takenBackBy;
    bool newSetUp;
    bool reused;  // the living process is given the whole region: the bucket's block among it
  };
  const Case cases[] = {
      {"a new set-up of the memory manager", true, false},
      {"a new set-up, the block given again", true, true},
      {"the ended process's reclaim, the block given again", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.takenBackBy);
    YatBucketHeader* chain = nullptr;
    {
      plat::kernel::ScopedClient as(&ended);
      ASSERT_EQ(Yat_InitFpgaMemoryManager(board_, sizes, regions, 1), QELHW_OK);
      // The bucket and its on-board block are taken as the ended client.
      ASSERT_NE(GDrv_GetNextBucketObjectEx(board_, &chain, 0, 16, 0), nullptr);
    }
    const std::uint64_t bucketBlock = chain->base;  // a copy: the header is packed
    plat::kernel::ScopedClient as(&living);
    if (c.newSetUp) {
      // Closing and re-initialising the manager takes back every block, the bucket's included.
      ASSERT_EQ(Yat_CloseFpgaMemoryManager(board_), QELHW_OK);
      ASSERT_EQ(Yat_InitFpgaMemoryManager(board_, sizes, regions, 1), QELHW_OK);
    }
    std::uint32_t whole = 0, more = 0;
    if (c.reused) {
      // The whole region must start at the bucket's block, proving that block now belongs to the
      // living process. In the third case no re-set-up happens, so this succeeds only if the ended
      // client's block was reclaimed.
      ASSERT_EQ(Yat_AllocFPGAMem(board_, 0, 0, kRegionMb << 20, &whole), QELHW_OK);
      ASSERT_EQ(whole, bucketBlock);
    }
    FreePageForPCI(board_, &chain);
    if (c.reused) {
      // The whole region is still held after the bucket's free, so the free released nothing of
      // the living process's.
      EXPECT_EQ(Yat_AllocFPGAMem(board_, 0, 0, 4096, &more), QELHW_ERROR_INSUFFICIENT_MEMORY);
      EXPECT_EQ(Yat_FreeFPGAMem(board_, whole, 0), QELHW_OK);
    }
    EXPECT_EQ(stavro_.Log().find("Invalid address"), std::string::npos);
    // Closed at the end of every case, so the next case starts from a fresh set-up.
    ASSERT_EQ(Yat_CloseFpgaMemoryManager(board_), QELHW_OK);
  }
}

}  // namespace
