// PCI functions of the simulated bus as the report sees them: the bytes
// kept, registers read from the copy, BARs, bridges, and names from the
// program's "pci_id.ini".
#include <gtest/gtest.h>

#include <memory>

#include "devmgr/boards/PciDev.h"
#include "devmgr/report/SysInfo.h"
#include "driver/user/pci/QelPciBinding.h"
#include "platform/board/pci/pci_function.h"
#include "platform/testing/kernel_host.h"
#include "platform/testing/machine_fixture.h"

namespace {

// Each test starts its own kernel host with the two named boards and loads the PCI library against
// it. TearDown unloads the library before it stops the host, and fails the test if the host exits
// with anything but 0.
class PciFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_unique<plat::testing::KernelHostProcess>(std::vector<std::string>{"FolvantX4Full", "FolvantX4Dual"});
    ASSERT_TRUE(host_->ready());
    QelPciLoad("Varnis");
  }
  void TearDown() override {
    QelPciUnload();
    if (host_) {
      EXPECT_EQ(host_->stop(), 0);
    }
  }

  // Calls one of CPciDev's name getters through a member pointer, giving it a zeroed 256-byte
  // buffer. The getter must report success, and the text up to the first zero is returned.
  static std::string Name(bool (CPciDev::*get)(char*, std::uint32_t), CPciDev& device) {
    char name[256] = {};
    EXPECT_TRUE((device.*get)(name, sizeof name));
    return name;
  }

  plat::testing::ScopedMachine machine_;
  std::unique_ptr<plat::testing::KernelHostProcess> host_;
};

TEST_F(PciFunctions, TheRequestedBytesAreKeptAndAnyOtherSizeKeeps64) {
  const std::uint16_t board = static_cast<std::uint16_t>(QelPciAddress(1, 0, 0));
  // Each pair is (asked, kept): sizes from 1 to 256 are kept as asked, while 0, negatives and
  // anything over 256 fall back to 64, so 300 keeps 64 and 6 keeps 6.
  for (const auto& [asked, kept] : std::vector<std::pair<std::int32_t, std::int32_t>>{
           {0, 64}, {300, 64}, {-1, 64}, {257, 64}, {1, 1}, {6, 6}, {256, 256}, {64, 64}}) {
    SCOPED_TRACE(asked);
    CPciDev device(board, asked, false);
    EXPECT_EQ(device.Size(), kept);
    EXPECT_TRUE(device.IsPresent());
    // An offset with 0x100 set reads byte n of the kept copy, so the last kept byte fits in a byte
    // and one past it reads all ones.
    EXPECT_LE(device.Read(static_cast<std::uint16_t>(0x100 | (kept - 1)), 0), 0xFFu);
    // At 256 kept, 0x100 | 256 is 0x100 again, byte 0, so there is no byte past the end to probe.
    if (kept < 256) {
      EXPECT_EQ(device.Read(static_cast<std::uint16_t>(0x100 | kept), 0), 0xFFFFFFFFu);
    }
  }
  CPciDev device(board, 1, false);
  // With one byte kept, a normal register read gives all ones, but the kept byte itself is still
  // readable at 0x100.
  EXPECT_EQ(device.Read(kRegVendorId, 0), 0xFFFFFFFFu);
  EXPECT_EQ(device.Read(0x100, 0), 0xECu);
}

TEST_F(PciFunctions, ABridgeReadsItsClassCodeAndKeepsNoBars) {
  // The third argument is true for both functions here, yet only the one at 0:1.0 is a PCI-to-PCI
  // bridge, and it reports no BAR lengths.
  CPciDev bridge(static_cast<std::uint16_t>(QelPciAddress(0, 1, 0)), 64, true);
  ASSERT_TRUE(bridge.IsPresent());
  EXPECT_EQ(bridge.Read(kRegClassCode, 0), 0x060400u);
  EXPECT_TRUE(bridge.IsPciToPciBridge());
  for (std::uint32_t bar = 0; bar < 6; ++bar) EXPECT_EQ(bridge.BarLength(bar), 0u);
  EXPECT_EQ(Name(&CPciDev::GetVendorName, bridge), "Simulated PCI Bus");
  EXPECT_EQ(Name(&CPciDev::GetDeviceName, bridge), "PCI-to-PCI Bridge");

  CPciDev board(static_cast<std::uint16_t>(QelPciAddress(2, 0, 0)), 64, true);
  ASSERT_TRUE(board.IsPresent());
  EXPECT_FALSE(board.IsPciToPciBridge());
  EXPECT_EQ(board.Read(kRegClassCode, 0), 0x040000u);
  EXPECT_EQ(board.BarLength(0), plat::board::kBar0Size);
  // The base is the BAR0 register with its low four flag bits cleared.
  EXPECT_EQ(board.BarBase(0), board.Read(kRegBar0, 0) & ~0xFull);
  EXPECT_EQ(board.BarLength(1), 0u);
  EXPECT_EQ(Name(&CPciDev::GetVendorName, board), "Habrix");
  EXPECT_EQ(Name(&CPciDev::GetDeviceName, board), "Tramond-CL_RZ6 Dual/Medium");
  EXPECT_EQ(Name(&CPciDev::GetClassName, board), "Multimedia Video Controller");

  CPciDev display(static_cast<std::uint16_t>(QelPciAddress(0, 0, 1)), 64, false);
  EXPECT_EQ(Name(&CPciDev::GetDeviceName, display), "VGA Compatible Controller");
  // Bus 3 has no function, so it reads as absent.
  EXPECT_FALSE(CPciDev(static_cast<std::uint16_t>(QelPciAddress(3, 0, 0)), 64, false).IsPresent());
}

TEST_F(PciFunctions, ARefreshReadsTheFunctionAgain) {
  const std::uint16_t board = static_cast<std::uint16_t>(QelPciAddress(1, 0, 0));
  CPciDev device(board, 64, false);
  // With a second argument of 0, Read answers from the copy taken when the device was built.
  const std::uint32_t command = device.Read(0x204, 0);
  // Bit 0x400 of word 4 is flipped directly through the library, behind the device's back.
  ASSERT_EQ(QelPciPutWord(board, 4, static_cast<std::uint16_t>(command ^ 0x400)), 1);
  EXPECT_EQ(device.Read(0x204, 0), command);
  // A second argument of 1 reads the function again and refreshes the copy, so the following read
  // with 0 sees the new word.
  EXPECT_EQ(device.Read(0x204, 1), command ^ 0x400);
  EXPECT_EQ(device.Read(0x204, 0), command ^ 0x400);
  // Puts the original word back.
  QelPciPutWord(board, 4, static_cast<std::uint16_t>(command));
}

TEST_F(PciFunctions, TheScanWalksEveryBusTheLibraryReports) {
  // The scan counts the buses the library reports, three on this simulated bus.
  EXPECT_EQ(SysInfo::PciBusCount(), 3u);
}

}  // namespace
