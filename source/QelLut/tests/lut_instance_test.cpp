// The LUT commands are the instance's: installed by its server-mode open,
// gone once it closes (quillet-helper-instance, the instance opened
// without the SDK).
#include "source/firmware/tests/road_test_support.h"

namespace {

using LutInstance = road_test::Road;

TEST_F(LutInstance, AClosedInstanceLeavesNoHandlerForTheLutCommands) {
  auto& process = Start("quillet-helper-instance");
  EXPECT_EQ(Ask(process, "served 13000 13032"), "served 0");
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(Ask(process, "open 1"), "open 0");
    EXPECT_EQ(Ask(process, "served 13000 13032"), "served 33");
    EXPECT_EQ(Ask(process, "served 12999 12999"), "served 0");
    EXPECT_EQ(Ask(process, "served 13033 13033"), "served 0");
    ASSERT_EQ(Ask(process, "close"), "close 0");
    EXPECT_EQ(Ask(process, "served 13000 13032"), "served 0");
  }
  // Without server mode no command is installed.
  ASSERT_EQ(Ask(process, "open 0"), "open 0");
  EXPECT_EQ(Ask(process, "served 13000 13032"), "served 0");
  EXPECT_EQ(Ask(process, "close"), "close 0");
}

}  // namespace
