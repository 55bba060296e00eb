/*
 * Exercises the binding of the log library: LoadQelLog binds LogPutLog, LogPutMsg and
 * QelLogOnline, and UnloadQelLog drops the binding. Each test runs inside a ScopedMachine fixture
 * and unbinds in TearDown, so no binding carries over from one test to the next. Lines are found
 * in the machine log with LogLineWith. The checks cover the level prefix, source and line, the
 * 255-character cut, a repeated load, calls made while unbound, and unloading while other threads
 * write.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qellib/QelLog.h"
#include "qellib_test_support.h"

namespace {

using qellib_test::LogLineWith;

class LogBindingTest : public ::testing::Test {
 protected:
  void TearDown() override { UnloadQelLog(); }
  plat::testing::ScopedMachine machine_;
};

TEST_F(LogBindingTest, LinesReachTheLogWithLevelSourceAndLine) {
  ASSERT_TRUE(LoadQelLog());
  LogPutLog(2, "source/Board.cpp", 120, "%s, Board %d => ready", "Pardow.DLL", 3);
  LogPutMsg(1, "%s plain message", "Quillet.dll");

  std::string line = LogLineWith("Pardow.DLL, Board 3 => ready");
  // rfind at position 0 tests a prefix: the line must begin with L followed by the level.
  EXPECT_EQ(line.rfind("L2 ", 0), 0u) << line;
  EXPECT_NE(line.find(" source/Board.cpp:120 Pardow.DLL, Board 3 => ready"), std::string::npos)
      << line;
  EXPECT_EQ(LogLineWith("Quillet.dll plain message").rfind("L1 ", 0), 0u);
  // While bound, QelLogOnline answers 1; the unbound test expects 0.
  EXPECT_EQ(QelLogOnline(0, 0, 0, 0, 0, 0), 1);
}

TEST_F(LogBindingTest, LongTextIsCutAt255Characters) {
  ASSERT_TRUE(LoadQelLog());
  const std::string long_text(300, 'x');
  LogPutLog(0, "Cut.cpp", 5, "%s", long_text.c_str());

  std::string line = LogLineWith("Cut.cpp:5 ");
  ASSERT_FALSE(line.empty());
  // 10 is the length of "Cut.cpp:5 ", so the rest of the line must be exactly 255 of the 300 x
  // characters.
  EXPECT_EQ(line.substr(line.find("Cut.cpp:5 ") + 10), std::string(255, 'x'));
}

TEST_F(LogBindingTest, SecondLoadAnswersFalseAndKeepsTheBinding) {
  EXPECT_FALSE(IsQelLogBound());
  ASSERT_TRUE(LoadQelLog());
  // The second load answers false, yet the first binding stays in force, as the line below shows.
  EXPECT_FALSE(LoadQelLog());
  EXPECT_TRUE(IsQelLogBound());
  LogPutLog(3, "Twice.cpp", 1, "still bound");
  EXPECT_FALSE(LogLineWith("still bound").empty());
}

TEST_F(LogBindingTest, UnboundLinesAreDroppedWithoutFormatting) {
  // Formatting this argument would read through a wild pointer.
  const char* never_read = reinterpret_cast<const char*>(16);
  // Passing here means the calls returned without reading the argument.
  LogPutLog(0, "Unbound.cpp", 1, "%s", never_read);
  LogPutMsg(0, "%s", never_read);
  EXPECT_EQ(QelLogOnline(0, 0, 0, 0, 0, 0), 0);

  ASSERT_TRUE(LoadQelLog());
  UnloadQelLog();
  EXPECT_FALSE(IsQelLogBound());
  LogPutLog(0, "Unloaded.cpp", 2, "%s", never_read);
  // An empty machine log shows that no line from either unbound phase was written.
  EXPECT_EQ(plat::support::read_machine_log(), "");
  // Unbinding again is harmless, and a new binding works.
  UnloadQelLog();
  EXPECT_TRUE(LoadQelLog());
}

// Threads keep writing lines while the library is unloaded and loaded again:
// no line may run into code the unload unmapped.
TEST_F(LogBindingTest, AnUnloadWaitsForTheLinesBeingWritten) {
  ASSERT_TRUE(LoadQelLog());
  std::atomic<bool> writing{true};
  std::atomic<std::uint32_t> lines{0};
  std::vector<std::thread> writers;
  for (int n = 0; n < 3; ++n)
    writers.emplace_back([&] {
      while (writing) {
        LogPutLog(3, "Writer.cpp", 1, "line %u", lines.load());
        LogPutMsg(3, "message");
        QelLogOnline(0, 0, 0, 0, 0, 0);
        ++lines;
      }
    });
  // 200 unload and load rounds race with the writers, and every load must still succeed.
  for (int round = 0; round < 200; ++round) {
    UnloadQelLog();
    ASSERT_TRUE(LoadQelLog());
  }
  writing = false;
  for (std::thread& writer : writers) writer.join();
  // At least one line got through while the library was bound.
  EXPECT_GT(lines.load(), 0u);
  EXPECT_FALSE(LogLineWith("Writer.cpp:1 line").empty());
}

}  // namespace
