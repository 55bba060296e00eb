// What a process that ends while it owns a channel leaves to the others: the
// channel is free the moment the process ended, however large or many the
// transfers its clean-up still stops and gives back, and the next owner
// grabs through it undisturbed.
#include <initializer_list>
#include <string>

#include "driver/kernel/tests/acq_fixture.h"

namespace {

using namespace acq_test;
using transfer_test::TransferSetup;

class AcqCleanup : public AcqGrabTest {
 protected:
  // No trace line for each piece of what an owner leaves.
  void SetUp() override {
    AcqGrabTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Ask(YAT_IOCTRL_SET_DEBUG_LEVEL, YatIocValueIn{Board(0), 0}, 4).status, QELHW_OK);
  }
  // The owner opens the driver and claims channel 0 of each board named.
  static void Claim0(AcqClient& owner, std::initializer_list<std::uint32_t> boards) {
    ASSERT_TRUE(owner.ready());
    ASSERT_EQ(owner.Say("open"), "opened");
    for (std::uint32_t board : boards) ASSERT_EQ(owner.Say("start " + std::to_string(board) + " 0"), Status(QELHW_OK));
  }
};

// A chain of one descriptor per pixel of 2048 x 2048: 4.2 million
// descriptors in 16,513 buckets, whose freeing took seconds when each
// bucket's free walked every block in use, and room for it in region 0.
constexpr std::uint32_t kSide = 2048;
constexpr std::uint32_t kBankMb = 1024;
// Building it writes each descriptor into the board's memory, which the
// sanitizer build on a busy two-processor machine does at some hundred
// thousand a second or fewer.
constexpr auto kBuiltWithin = 300s;

TEST_F(AcqCleanup, AnEndedOwnersChannelIsClaimedAndGrabbedThroughAtOnce) {
  AcqClient owner;
  Claim0(owner, {0});
  if (HasFatalFailure()) return;
  const std::string side = std::to_string(kSide);
  ASSERT_EQ(owner.Say("mirrored 0 " + side + " " + side + " " + std::to_string(kBankMb), kBuiltWithin),
            Status(QELHW_OK));
  StartGrab(0, 0);
  ASSERT_EQ(owner.Exit(), 0);
  ASSERT_TRUE(WaitUntil([&] { return Claim(YAT_IOCTRL_KERNEL_ACQ_START, 0, 0) == QELHW_OK; }, 1s))
      << "the ended owner's channel was still refused a second after its end";
  EXPECT_EQ(BoardWord(0, kChannelControl), kStop);

  TransferSetup t(device_, false);
  Build(t, kBankMb);
  if (HasFatalFailure()) return;
  ASSERT_EQ(t.Command(YAT_IOCTRL_START_AUTO_XFER), QELHW_OK);
  StartGrab(0, 0);
  EXPECT_EQ(Inject(1), 1u);
  EXPECT_TRUE(Holds(t, 0, 1));
  EXPECT_EQ(Inject(2), 1u);
  EXPECT_TRUE(Holds(t, 1, 2));
  EXPECT_EQ(t.Destroy(), QELHW_OK);
  EXPECT_EQ(Claim(YAT_IOCTRL_KERNEL_ACQ_ABORT, 0, 0), QELHW_OK);
}

// As many transfers as a process may hold, none of them built.
constexpr std::uint32_t kManyTransfers = 4096;

// The clean-up stops each of the killed owner's transfers under its channel's
// transfer mutex and frees them after; the channels it claimed are given
// back before any of that, in the same step that stops them, so the first
// claim once the stops are seen on the board answers 0.
TEST_F(AcqCleanup, AKilledOwnerOfThousandsOfTransfersLeavesItsChannelsAtOnce) {
  AcqClient owner;
  Claim0(owner, {0, 1});
  if (HasFatalFailure()) return;
  ASSERT_EQ(owner.Say("transfers 0 0 " + std::to_string(kManyTransfers)),
            "made " + std::to_string(kManyTransfers) + " status 0");
  StartGrab(0, 0);
  StartGrab(1, 0);
  owner.Kill();
  ASSERT_TRUE(WaitForBoardWord(0, kChannelControl, kStop));
  ASSERT_TRUE(WaitForBoardWord(1, kChannelControl, kStop));
  EXPECT_EQ(Claim(YAT_IOCTRL_KERNEL_ACQ_START, 0, 0), QELHW_OK);
  EXPECT_EQ(Claim(YAT_IOCTRL_KERNEL_ACQ_START, 1, 0), QELHW_OK);

  // Built on the channel at once, the new owner's transfer is not stopped by
  // the late stops of the dead one's.
  TransferSetup t(device_, false);
  Build(t);
  if (HasFatalFailure()) return;
  ASSERT_EQ(t.Command(YAT_IOCTRL_START_AUTO_XFER), QELHW_OK);
  StartGrab(0, 0);
  EXPECT_EQ(Inject(1), 1u);
  EXPECT_TRUE(Holds(t, 0, 1));
  // How many transfer handles the driver lists, whoever holds them.
  const auto listed = [&] {
    const StavroReply reply = AskBytes(YAT_IOCTRL_DBG_GET_XFER_HANDLES, nullptr, 0, 4 + 8 * kManyTransfers);
    std::size_t count = 0;
    for (std::uint32_t i = 0; i < kManyTransfers; ++i) count += (reply.Word(4 + 8 * i) | reply.Word(8 + 8 * i)) != 0;
    return count;
  };
  EXPECT_TRUE(WaitUntil([&] { return listed() == 1; }))
      << "the killed owner's transfers were not all destroyed";
  EXPECT_EQ(t.Destroy(), QELHW_OK);
  for (std::uint32_t board : {0u, 1u}) EXPECT_EQ(Claim(YAT_IOCTRL_KERNEL_ACQ_ABORT, board, 0), QELHW_OK);
}

}  // namespace
