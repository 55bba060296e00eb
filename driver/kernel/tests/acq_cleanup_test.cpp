// What a process that ends while it owns a channel leaves to the others: the
// channel is free the moment the process ended, however large the transfers
// whose memory its clean-up still gives back, and the next owner grabs
// through it undisturbed.
#include "driver/kernel/tests/acq_fixture.h"

namespace {

using namespace acq_test;
using transfer_test::TransferSetup;

using AcqCleanup = AcqGrabTest;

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
  // No trace line for each of the chain's buckets.
  ASSERT_EQ(Ask(YAT_IOCTRL_SET_DEBUG_LEVEL, YatIocValueIn{Board(0), 0}, 4).status, QELHW_OK);
  AcqClient owner;
  ASSERT_TRUE(owner.ready());
  ASSERT_EQ(owner.Say("open"), "opened");
  ASSERT_EQ(owner.Say("start 0 0"), Status(QELHW_OK));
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

}  // namespace
