/*
 * Tests the machine log: how a line is formatted, appending to qel.log in the machine folder, two
 * processes writing at once, and rotation into qel.log.1 once a size limit is set. The concurrency
 * and bound tests start plat-helper-logwriter children that write numbered level-1 entries of 200
 * 'x' each. Each test then reads the log back and rebuilds every expected line with
 * format_log_line, so a torn or mixed line fails the comparison.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <map>
#include <sstream>
#include <string>

#include "platform/support/machine_log.h"
#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"

namespace {

using plat::testing::ScopedMachine;

// The cases show the rules: a trailing CR LF is dropped, an inner newline becomes a space, a null
// module prints "?", and a null or empty source prints "-" with no line number.
TEST(MachineLog, FormatsOneLinePerEntry) {
  const struct {
    std::uint32_t level;
    const char* module;
    const char* source;
    std::uint32_t line;
    const char* text;
    const char* expected;
  } cases[] = {
      {2, "Pardow.DLL", "Init.cpp", 120, "text", "L2 Pardow.DLL Init.cpp:120 text"},
      {0, "Quillet.dll", "Man.cpp", 7, "Fifo overflow (3)\r\n", "L0 Quillet.dll Man.cpp:7 Fifo overflow (3)"},
      {3, "Keldon.exe", nullptr, 0, "first\nsecond", "L3 Keldon.exe - first second"},
      {1, nullptr, "", 9, "", "L1 ? - "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plat::support::format_log_line(c.level, c.module, c.source, c.line, c.text), c.expected);
}

TEST(MachineLog, AppendsToTheMachinesLogFile) {
  ScopedMachine machine;
  EXPECT_EQ(plat::support::read_machine_log(), "");
  ASSERT_TRUE(plat::support::append_log_line(2, "Pardow.DLL", "Init.cpp", 120, "one\n"));
  ASSERT_TRUE(plat::support::append_log_line(0, "Stavro.SYS", "Isr.c", 44, "two"));
  EXPECT_EQ(plat::testing::read_file(machine.path("qel.log")),
            "L2 Pardow.DLL Init.cpp:120 one\nL0 Stavro.SYS Isr.c:44 two\n");
  // Without rotation, read_machine_log returns the file's bytes unchanged.
  EXPECT_EQ(plat::support::read_machine_log(), plat::testing::read_file(machine.path("qel.log")));
}

TEST(MachineLog, ConcurrentWritersKeepLinesWhole) {
  ScopedMachine machine;
  constexpr int kEntries = 400;
  {
    plat::testing::ChildProcess first("plat-helper-logwriter", {"First.dll", std::to_string(kEntries)});
    plat::testing::ChildProcess second("plat-helper-logwriter", {"Second.dll", std::to_string(kEntries)});
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);
  }
  const std::string filler(200, 'x');
  std::map<std::string, int> next_line{{"First.dll", 0}, {"Second.dll", 0}};
  std::istringstream log(plat::support::read_machine_log());
  for (std::string line; std::getline(log, line);) {
    // The level is a single digit, so the prefix "L1 " is 3 characters and the module runs to the
    // next space.
    const std::string module = line.substr(3, line.find(' ', 3) - 3);
    ASSERT_TRUE(next_line.count(module)) << line;
    // Each module's numbers must run 0, 1, 2 and so on, which shows that no line was lost,
    // reordered or split.
    EXPECT_EQ(line, plat::support::format_log_line(1, module.c_str(), "writer.cpp",
                                                   next_line[module]++, filler));
  }
  EXPECT_EQ(next_line["First.dll"], kEntries);
  EXPECT_EQ(next_line["Second.dll"], kEntries);
}

// Two writers far past the limit: the log and its previous part stay within
// it, lines whole, and the latest lines kept, each writer's in their order. An
// account that may not rotate the log writes a little past it, then nothing.
TEST(MachineLog, KeepsABoundedSizeWithOnePreviousPart) {
  ScopedMachine machine;
  ::chmod(machine.dir().c_str(), 0755);
  constexpr std::uint64_t kLimit = 16384;
  // 400 lines of about 225 bytes come to about 90 KiB per writer, far past the 16 KiB limit.
  constexpr int kEntries = 400;  // about 90 KiB each
  plat::support::set_machine_log_size(kLimit);
  {
    plat::testing::ChildProcess first("plat-helper-logwriter", {"First.dll", std::to_string(kEntries)});
    plat::testing::ChildProcess second("plat-helper-logwriter", {"Second.dll", std::to_string(kEntries)});
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);
  }
  // The current log and its previous part together stay within two limits plus 4096 bytes of
  // slack.
  EXPECT_LE(plat::support::machine_log_bytes(), 2 * kLimit + 4096);
  EXPECT_GT(plat::testing::read_file(machine.path("qel.log.1")).size(), kLimit / 2);
  const std::string filler(200, 'x');
  std::map<std::string, int> next_line;
  std::istringstream log(plat::support::read_machine_log());
  for (std::string line; std::getline(log, line);) {
    const std::string module = line.substr(3, line.find(' ', 3) - 3);
    // 11 is the length of "writer.cpp:", so atoi starts at the line number.
    const std::size_t at = line.find("writer.cpp:") + 11;
    const int number = std::atoi(line.c_str() + at);
    // Earlier lines may have been rotated away, so a module's first number can be anything; after
    // it the numbers must run on without gaps.
    if (next_line.count(module) != 0) {
      EXPECT_EQ(number, next_line[module]) << line;
    }
    next_line[module] = number + 1;
    EXPECT_EQ(line, plat::support::format_log_line(1, module.c_str(), "writer.cpp", number, filler));
  }
  // The writer that ended last has its last line kept.
  EXPECT_TRUE(next_line["First.dll"] == kEntries || next_line["Second.dll"] == kEntries);

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to write as another account";
  ::chmod(machine.path("qel.log").c_str(), 0666);
  plat::testing::ChildProcess other("plat-helper-logwriter", {"Other.dll", "2000", "65534"});
  // Exit status 1 means the log refused an entry before all 2000 were written.
  EXPECT_EQ(other.wait(), 1);
  EXPECT_LE(plat::testing::read_file(machine.path("qel.log")).size(), kLimit + 64 * 1024);
}

}  // namespace
