// plat-selfcheck on a fresh machine: every service of the platform passes,
// among them programs started from the Windows folder by the shell and as a
// service, with their whole exit code and command line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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
  for (const char* service : {"service control manager", "string table", "message box", "named pipe",
                              "Windows folders", "shell open", "whole exit code", "command line"}) {
    const std::size_t at = output.find(std::string("\n") + service + " ");
    ASSERT_NE(at, std::string::npos) << service << "\n" << output;
    const std::string line = output.substr(at + 1, output.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find(" ok"), std::string::npos) << line;
  }
  EXPECT_NE(output.find("started C:\\Windows\\plat-selfcheck.exe"), std::string::npos) << output;
  EXPECT_NE(output.find("0xffffcd2f"), std::string::npos) << output;
  EXPECT_NE(output.find("plat-selfcheck.exe \"two words\" plain"), std::string::npos) << output;
  if (output.find("refused to a non-administrator") == std::string::npos) {
    EXPECT_NE(output.find("started from %SystemRoot%\\plat-selfcheck.exe"), std::string::npos) << output;
  }
  EXPECT_NE(output.find("platform self-check passed"), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(machine.path("drives/c/Windows/plat-selfcheck.exe"))) << "the copy is removed";
}

}  // namespace
