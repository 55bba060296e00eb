// The flash device at bus-cycle level, its factory image and its store.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "driver/user/firmware/CbhRecords.h"
#include "platform/board/flash/flash_device.h"
#include "platform/board/flash/flash_factory.h"
#include "platform/board/flash/flash_store.h"
#include "platform/testing/machine_fixture.h"

namespace {

using namespace plat::board;

// Each test gets an erased array of kFlashWords 16-bit words, and the device works on it directly
// through device_.words, so a test can also inspect memory_ without bus cycles.
class FlashDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_.assign(kFlashWords, 0xFFFF);
    device_.words = memory_.data();
    // With both timings zero, a program or erase has finished before the next cycle, so results
    // read back at once; the busy test raises erase_us to see the other case.
    device_.timing = FlashTiming{0, 0};
  }
  void Cycles(std::initializer_list<std::pair<std::uint32_t, std::uint16_t>> cycles) {
    for (const auto& [address, data] : cycles) flash_write_cycle(device_, address, data);
  }
  // The three-cycle unlock prefix: 0xAA at 0x555, 0x55 at 0x2AA, then the command at 0x555; after
  // 0xA0 the next cycle programs its data at its address.
  void Unlocked(std::uint16_t command) { Cycles({{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, command}}); }
  std::vector<std::uint16_t> memory_;
  FlashDevice device_;
};

TEST_F(FlashDeviceTest, ProgramClearsBitsAndEraseSetsTheBlockBack) {
  Unlocked(0xA0);
  flash_write_cycle(device_, 0x8001, 0x1234);
  EXPECT_EQ(flash_read_cycle(device_, 0x8001), 0x1234);
  Unlocked(0x20);  // bypass: one extra cycle per word
  // In unlock bypass a word takes only 0xA0 and then its address and data; the 0x90, 0 pair
  // afterwards leaves bypass.
  Cycles({{0x555, 0xA0}, {0x8001, 0xFF00}, {0x8000, 0x90}, {0x8000, 0}});
  // 0x1234 programmed again with 0xFF00 gives 0x1234 & 0xFF00 = 0x1200.
  EXPECT_EQ(flash_read_cycle(device_, 0x8001), 0x1200) << "programming only clears bits";
  Unlocked(0x80);
  // Erase setup 0x80, a second unlock, then 0x30 at any address in the block; 0x8123 shares a
  // block with 0x8001, which reads 0xFFFF again.
  Cycles({{0x555, 0xAA}, {0x2AA, 0x55}, {0x8123, 0x30}});
  EXPECT_EQ(flash_read_cycle(device_, 0x8001), 0xFFFF);
}

TEST_F(FlashDeviceTest, BusyDeviceAnswersTheDataPollUntilDone) {
  device_.timing.erase_us = 200000;
  Unlocked(0x80);
  Cycles({{0x555, 0xAA}, {0x2AA, 0x55}, {0, 0x30}});
  EXPECT_FALSE(flash_ready(device_));
  // While the erase runs, a read returns the data poll, whose bit 7 is 0 rather than the erased 1.
  EXPECT_EQ(flash_read_cycle(device_, 0) & 0x80, 0);
  // Moving busy_until to now ends the operation without waiting the 200 ms.
  device_.busy_until = FlashClock::now();
  EXPECT_TRUE(flash_ready(device_));
  EXPECT_EQ(flash_read_cycle(device_, 0), 0xFFFF);
}

TEST_F(FlashDeviceTest, PersistentBitsProtectBlocksAndEraseAllFreesThem) {
  Unlocked(0xC0);
  // Inside the 0xC0 command set, 0xA0 and then a write to a block's first word set that block's
  // persistent bit.
  Cycles({{0, 0xA0}, {3 * kFlashBlockWords, 0}});
  EXPECT_EQ(flash_read_cycle(device_, 3 * kFlashBlockWords), 0) << "0 reads as protected";
  EXPECT_EQ(flash_read_cycle(device_, 4 * kFlashBlockWords), 1);
  // 0x90 then 0 leaves the command set, so the program below is an ordinary one.
  Cycles({{0, 0x90}, {0, 0}});
  Unlocked(0xA0);
  flash_write_cycle(device_, 3 * kFlashBlockWords, 0);
  EXPECT_EQ(memory_[3 * kFlashBlockWords], 0xFFFF) << "a protected block keeps its contents";
  Unlocked(0x90);
  // In autoselect, word 2 of a block reports its protection and word 3 the protection scheme.
  EXPECT_EQ(flash_read_cycle(device_, 3 * kFlashBlockWords + 2), 1);
  EXPECT_EQ(flash_read_cycle(device_, 3), kFlashSchemeWordPersistent);
  flash_write_cycle(device_, 0, 0xF0);
  Unlocked(0xC0);
  // 0x80 then 0x30 inside the command set clears every persistent bit at once.
  Cycles({{0, 0x80}, {0, 0x30}});
  EXPECT_EQ(flash_read_cycle(device_, 0), 1);
  EXPECT_EQ(device_.protected_blocks[3], 0);
}

TEST_F(FlashDeviceTest, LegacyGroupsChangeOnlyUnderTheProgrammingVoltage) {
  device_.scheme = FlashProtectionScheme::kLegacyGroups;
  const std::uint32_t g = (0x80000 | 4) / 2;  // group of blocks 8..11
  // 0x60 at 0 and then at the group's word address; without programming_voltage the group stays as
  // it was.
  Cycles({{0, 0x60}, {g, 0x60}});
  EXPECT_EQ(device_.protected_blocks[8], 0) << "no voltage, no change";
  device_.programming_voltage = true;
  // The 0x40 cycle verifies the group: it reads 1 once blocks 8 to 11 are protected, while block
  // 12 stays free.
  Cycles({{0, 0x60}, {g, 0x60}, {g, 0x40}});
  EXPECT_EQ(flash_read_cycle(device_, g), 1);
  for (std::uint32_t b = 8; b <= 11; ++b) EXPECT_EQ(device_.protected_blocks[b], 1) << b;
  EXPECT_EQ(device_.protected_blocks[12], 0);
  const std::uint32_t u = (0x80000 | 0x84) / 2;
  Cycles({{u, 0x60}, {u, 0x40}});
  EXPECT_EQ(flash_read_cycle(device_, u), 0);
  std::uint32_t first = 0, last = 0;
  // Block 62 forms a group of its own.
  flash_group_of(62, &first, &last);
  EXPECT_EQ(first, 62u);
  EXPECT_EQ(last, 62u);
}

TEST_F(FlashDeviceTest, AWeakWordReadsRightOnceThenFails) {
  // The first programmed word reads right once, then reads 0x00F1; the second, with the one
  // failure used up, reads right each time.
  device_.verify_failures = 1;
  Unlocked(0xA0);
  flash_write_cycle(device_, 10, 0x00F0);
  EXPECT_EQ(flash_read_cycle(device_, 10), 0x00F0);
  EXPECT_EQ(flash_read_cycle(device_, 10), 0x00F1);
  Unlocked(0xA0);
  flash_write_cycle(device_, 12, 0x00F0);
  EXPECT_EQ(flash_read_cycle(device_, 12), 0x00F0);
  EXPECT_EQ(flash_read_cycle(device_, 12), 0x00F0) << "one failure was asked for";
}

// A fresh directory gets the factory image: both sections validate as main-FPGA designs with the
// preset's id, and each header slot holds a CbhHeader 12 bytes in, with componentId equal to the
// slot and 0xFF after it.
TEST(FlashStoreTest, FactoryImageHoldsValidSectionsAndSurvivesReopening) {
  plat::testing::ScopedMachine machine;
  const std::string dir = machine.path("boards/0");
  const BoardPreset& preset = *find_preset("FolvantX4Dual");
  FlashStore store;
  FlashDevice device;
  ASSERT_TRUE(flash_store_open(store, device, preset, dir));
  EXPECT_EQ(device.scheme, FlashProtectionScheme::kLegacyGroups);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(device.words);
  for (std::uint32_t offset : {kFlashMainOffset, kFlashBackupOffset}) {
    BitstreamDesign design{};
    EXPECT_EQ(bitstream_validate(std::span(bytes + offset, kFlashSectionSize), FpgaKind::kMain, &design),
              BitstreamError::kNone);
    EXPECT_EQ(design.design_id, preset.fpga_id);
  }
  for (std::uint32_t slot : {0u, 1u}) {
    const std::uint8_t* at = bytes + kFlashHeaderArea + slot * kFlashHeaderSlotSize;
    CbhHeader header{};
    std::memcpy(&header, at + 12, sizeof header);
    EXPECT_EQ(std::memcmp(header.magic, kCbhMagic.data(), kCbhMagic.size()), 0);
    EXPECT_EQ(header.componentId, slot);
    EXPECT_EQ(at[12 + kCbhHeaderSize], 0xFF);
  }
  // Word and protection changes must come back after close and reopen, and the backing file is
  // exactly kFlashBytes long.
  device.words[100] = 0x1234;
  device.protected_blocks[7] = 1;
  device.protection_changed = true;
  flash_store_close(store, device);
  FlashDevice again;
  ASSERT_TRUE(flash_store_open(store, again, preset, dir));
  EXPECT_EQ(again.words[100], 0x1234);
  EXPECT_EQ(again.protected_blocks[7], 1);
  flash_store_close(store, again);
  EXPECT_EQ(std::filesystem::file_size(flash_store_file(dir)), kFlashBytes);
}

}  // namespace
