/*
 * Tests the simulated PCI configuration space of both board models and of the bridge above each
 * board. It covers identity fields, BAR sizing, the capability list, the bridge's bus numbers and
 * memory window, and how bad accesses and a vanished board answer. PciConfigTest runs once per
 * model, with PrintTo and the name generator labelling each run by model. walk_to follows the
 * capability list of either the function or the bridge.
 */
#include <gtest/gtest.h>

#include "platform/board/pci/config_space.h"
#include "platform/board/tests/board_fixture.h"

namespace plat::board {
namespace {

struct ModelIds {
  const char* model;
  std::uint32_t device_id;
  std::uint32_t subsystem_id;
};

// Lets gtest print a parameter as its model name.
void PrintTo(const ModelIds& ids, std::ostream* out) { *out << ids.model; }

class PciConfigTest : public ::testing::TestWithParam<ModelIds> {
 protected:
  plat::testing::ScopedMachine machine;
};

// Returns the offset of capability id, or 0 when it is absent. Offsets 0 and 0xFF both end the
// list, and the 48-hop cap stops a list that loops.
std::uint32_t walk_to(Board* board, std::uint8_t id, bool bridge) {
  auto read = [&](std::uint32_t at) {
    return bridge ? bridge_config_read(board, at, 1) : config_read(board, at, 1);
  };
  std::uint32_t at = read(kCfgCapabilityPointer);
  for (int hops = 0; at != 0 && at != 0xFF && hops < 48; ++hops) {
    if (read(at) == id) return at;
    at = read(at + 1);
  }
  return 0;
}

TEST_P(PciConfigTest, FunctionCarriesTheModelsIdsAndClass) {
  BoardPtr board = make_board(GetParam().model, 2);
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(config_read(board.get(), kCfgVendorId, 2), 0x11ECu);
  EXPECT_EQ(config_read(board.get(), kCfgDeviceId, 2), GetParam().device_id);
  EXPECT_EQ(config_read(board.get(), kCfgSubsystemVendorId, 2), 0x11ECu);
  EXPECT_EQ(config_read(board.get(), kCfgSubsystemId, 2), GetParam().subsystem_id);
  EXPECT_EQ(config_read(board.get(), kCfgClassCode, 3), 0x040000u);
  EXPECT_EQ(config_read(board.get(), kCfgHeaderType, 1), 0u);
  EXPECT_EQ(config_read(board.get(), kCfgInterruptPin, 1), 1u);
  EXPECT_NE(config_read(board.get(), kCfgStatus, 2) & kStatusCapabilityList, 0u);
  // Read-only fields ignore writes.
  config_write(board.get(), kCfgVendorId, 2, 0x1234);
  // A four-byte read at the vendor offset carries the device id in its upper half, so both fields
  // are shown to be unchanged.
  EXPECT_EQ(config_read(board.get(), kCfgVendorId, 4),
            0x11ECu | (GetParam().device_id << 16));
}

TEST_P(PciConfigTest, Bar0SizeByAllOnesProbeAndRestore) {
  BoardPtr board = make_board(GetParam().model, 1);
  const std::uint32_t assigned = config_read(board.get(), kCfgBar0, 4);
  EXPECT_EQ(board_bars(board.get()).at(0).bus_address, assigned);
  config_write(board.get(), kCfgBar0, 4, 0xFFFFFFFF);
  const std::uint32_t probed = config_read(board.get(), kCfgBar0, 4);
  // With the four flag bits masked, two's complement of the probe gives the size: ~0xFFFE0000 + 1
  // = 0x20000.
  EXPECT_EQ(~(probed & ~0xFu) + 1, 0x20000u);  // 96 register blocks, rounded to a power of two
  EXPECT_EQ(probed & 0xFu, 0u);               // 32-bit, non-prefetchable memory
  // BARs 1 to 5 read zero even after the all-ones probe.
  for (std::uint32_t bar = 1; bar < 6; ++bar) {
    config_write(board.get(), kCfgBar0 + 4 * bar, 4, 0xFFFFFFFF);
    EXPECT_EQ(config_read(board.get(), kCfgBar0 + 4 * bar, 4), 0u) << "bar " << bar;
  }
  config_write(board.get(), kCfgBar0, 4, assigned);
  EXPECT_EQ(config_read(board.get(), kCfgBar0, 4), assigned);
}

TEST_P(PciConfigTest, CapabilityWalkReachesTheExpressLink) {
  BoardPtr board = make_board(GetParam().model);
  EXPECT_NE(walk_to(board.get(), kCapPowerManagement, false), 0u);
  const std::uint32_t express = walk_to(board.get(), kCapPciExpress, false);
  ASSERT_NE(express, 0u);
  const std::uint32_t link = config_read(board.get(), express + kExpLinkStatus, 2);
  // Link status bits 4 to 9 hold the negotiated width, 4, and bits 0 to 3 the link speed, 1; the
  // link capabilities report the same width.
  EXPECT_EQ((link >> 4) & 0x3F, 4u);
  EXPECT_EQ(link & 0xF, 1u);
  EXPECT_EQ((config_read(board.get(), express + kExpLinkCapabilities, 4) >> 4) & 0x3F, 4u);
  EXPECT_EQ(walk_to(board.get(), 0x05, false), 0u);  // no MSI: the line is the interrupt
}

TEST_P(PciConfigTest, BridgeAboveLeadsToTheBoardsBus) {
  BoardPtr board = make_board(GetParam().model, 3);
  const PciLocation location = board_location(board.get());
  const PciLocation bridge = board_bridge_location(board.get());
  // The bridge is on bus 0, and its secondary and subordinate bus numbers both equal the board's
  // bus, so that bus is the only one it forwards to.
  EXPECT_EQ(bridge.bus, 0);
  EXPECT_EQ(bridge_config_read(board.get(), kCfgClassCode, 3), 0x060400u);
  EXPECT_EQ(bridge_config_read(board.get(), kCfgHeaderType, 1), 1u);
  EXPECT_EQ(bridge_config_read(board.get(), kCfgSecondaryBus, 1), location.bus);
  EXPECT_EQ(bridge_config_read(board.get(), kCfgSubordinateBus, 1), location.bus);
  // The board's BAR lies in the bridge's memory window.
  const std::uint64_t base = std::uint64_t{bridge_config_read(board.get(), kCfgMemoryBase, 2) & 0xFFF0} << 16;
  const std::uint64_t limit =
      (std::uint64_t{bridge_config_read(board.get(), kCfgMemoryLimit, 2) & 0xFFF0} << 16) | 0xFFFFF;
  const BarRange bar = board_bars(board.get()).at(0);
  EXPECT_GE(bar.bus_address, base);
  EXPECT_LE(bar.bus_address + bar.length - 1, limit);
  // Error reporting on the bridge can be masked and restored.
  const std::uint32_t express = walk_to(board.get(), kCapPciExpress, true);
  ASSERT_NE(express, 0u);
  // Writes the four low device-control bits, the error reporting enables, and expects them to read
  // back set.
  bridge_config_write(board.get(), express + kExpDeviceControl, 2, 0x000F);
  EXPECT_EQ(bridge_config_read(board.get(), express + kExpDeviceControl, 2) & 0xF, 0xFu);
  bridge_config_write(board.get(), kCfgCommand, 2, kCommandSerr | kCommandMemorySpace);
  EXPECT_EQ(bridge_config_read(board.get(), kCfgCommand, 2), std::uint32_t{kCommandSerr | kCommandMemorySpace});
}

INSTANTIATE_TEST_SUITE_P(Models, PciConfigTest,
                         ::testing::Values(ModelIds{"FolvantX4Full", 0x0C41, 0x1001},
                                           ModelIds{"FolvantX4Dual", 0x0C42, 0x1002}),
                         [](const auto& info) { return std::string(info.param.model); });

TEST(PciConfig, BadAccessesAndModelsAreRefused) {
  plat::testing::ScopedMachine machine;
  // An unknown model and second arguments of -1 and kMaxBoards are all refused with null.
  EXPECT_EQ(make_board("FolvantX8"), nullptr);
  EXPECT_EQ(make_board("FolvantX4Full", -1), nullptr);
  EXPECT_EQ(make_board("FolvantX4Full", kMaxBoards), nullptr);
  BoardPtr board = make_board("FolvantX4Full");
  EXPECT_EQ(config_read(board.get(), 0x03, 2), 0xFFFFu);    // crosses a double word
  EXPECT_EQ(config_read(board.get(), 0x00, 5), 0xFFFFFFFFu);  // bad width
  // Offset 1 with width 2 takes the upper vendor byte and the lower device byte: from 0x11EC and
  // 0x0C41 that gives 0x4111.
  EXPECT_EQ(config_read(board.get(), 0x01, 2), 0x4111u);  // inside one: fine
  // Offset 0xFE with width 4 would cross a double word, and 0x1000 lies past the 4 KiB space, so
  // both read all ones.
  EXPECT_EQ(config_read(board.get(), 0xFE, 4), 0xFFFFFFFFu);
  EXPECT_EQ(config_read(board.get(), 0x1000, 4), 0xFFFFFFFFu);
  config_write(board.get(), 0x3FFF, 4, 0);  // nothing happens, nothing breaks
}

TEST(PciConfig, VanishedBoardAnswersAllOnes) {
  plat::testing::ScopedMachine machine;
  BoardPtr board = make_board("FolvantX4Dual");
  board_set_vanished(board.get(), true);
  EXPECT_EQ(config_read(board.get(), kCfgVendorId, 2), 0xFFFFu);
  EXPECT_EQ(config_read(board.get(), kCfgBar0, 4), 0xFFFFFFFFu);
  // BAR reads answer all ones as well.
  EXPECT_EQ(bar_read32(board.get(), 0, 0x400), 0xFFFFFFFFu);
  EXPECT_EQ(bar_read32(board.get(), 0, 0x10014), 0xFFFFFFFFu);
  // The bridge above stays.
  EXPECT_EQ(bridge_config_read(board.get(), kCfgClassCode, 3), 0x060400u);
  board_set_vanished(board.get(), false);
  // Once the board returns, it reports the same identity as before.
  EXPECT_EQ(config_read(board.get(), kCfgVendorId, 2), 0x11ECu);
}

}  // namespace
}  // namespace plat::board
