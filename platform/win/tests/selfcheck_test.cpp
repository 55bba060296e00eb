// plat-selfcheck on a fresh machine: every service of the platform passes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"

namespace {

TEST(PlatformSelfCheck, EveryServicePassesOnAFreshMachine) {
  plat::testing::ScopedMachine machine;
  plat::testing::ChildProcess check(plat::testing::sibling_program("plat-selfcheck"), {});
  std::string output;
  for (std::string line = check.read_line(std::chrono::seconds(60)); !line.empty();
       line = check.read_line(std::chrono::seconds(60)))
    output += line + "\n";
  EXPECT_EQ(check.wait(), 0) << output;
  for (const char* service : {"service control manager", "string table", "message box", "named pipe"}) {
    const std::size_t at = output.find(std::string("\n") + service + " ");
    ASSERT_NE(at, std::string::npos) << service << "\n" << output;
    const std::string line = output.substr(at + 1, output.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find(" ok"), std::string::npos) << line;
  }
  EXPECT_NE(output.find("platform self-check passed"), std::string::npos) << output;
}

}  // namespace
