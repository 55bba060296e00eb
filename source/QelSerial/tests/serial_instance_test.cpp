// The serial-port and general I/O commands are the instance's: installed by
// its server-mode open, gone once it closes (quillet-helper-instance, the
// instance opened without the SDK).
#include "source/firmware/tests/road_test_support.h"

namespace {

using IoInstance = road_test::Road;

TEST_F(IoInstance, AClosedInstanceLeavesNoHandlerForTheSerialAndGeneralIoCommands) {
  auto& process = Start("quillet-helper-instance");
  struct Range {
    const char* ask;
    const char* served;
  };
  const Range ranges[] = {{"served 27000 27011", "served 12"}, {"served 21000 21014", "served 13"}};
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(Ask(process, "open 1"), "open 0");
    for (const Range& range : ranges) EXPECT_EQ(Ask(process, range.ask), range.served) << range.ask;
    ASSERT_EQ(Ask(process, "close"), "close 0");
    for (const Range& range : ranges) EXPECT_EQ(Ask(process, range.ask), "served 0") << range.ask;
  }
}

}  // namespace
