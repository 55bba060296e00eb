// The serial-port, general I/O and pixel-processor commands are the
// instance's: installed by its server-mode open, gone once it closes, their
// modules released first in the close's order (quillet-helper-instance, the
// instance opened without the SDK).
#include "source/firmware/tests/road_test_support.h"

namespace {

using IoInstance = road_test::Road;

TEST_F(IoInstance, AClosedInstanceLeavesNoHandlerForTheSerialGeneralIoAndPixelProcessorCommands) {
  auto& process = Start("quillet-helper-instance");
  struct Range {
    const char* ask;
    const char* served;
  };
  const Range ranges[] = {
      {"served 27000 27011", "served 12"}, {"served 21000 21014", "served 13"}, {"served 19000 19033", "served 34"}};
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(Ask(process, "open 1"), "open 0");
    for (const Range& range : ranges) EXPECT_EQ(Ask(process, range.ask), range.served) << range.ask;
    ASSERT_EQ(Ask(process, "close"), "close 0");
    for (const Range& range : ranges) EXPECT_EQ(Ask(process, range.ask), "served 0") << range.ask;
  }
}

// Serial, general I/O, transfer, pixel processor, board buffers, buffer,
// acquisition, manager, lookup table: the order a careful client gives back
// what it holds.
TEST_F(IoInstance, TheCloseOfAnOpenedInstanceRunsEveryReleaseInItsOrder) {
  auto& process = Start("quillet-helper-instance");
  EXPECT_EQ(Ask(process, "releases"), "releases");
  ASSERT_EQ(Ask(process, "open 1"), "open 0");
  ASSERT_EQ(Ask(process, "close"), "close 0");
  EXPECT_EQ(Ask(process, "order"), "order 1 2 3 4 5 6 7 8 9");
}

}  // namespace
