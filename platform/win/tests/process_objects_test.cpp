// Process and thread objects, process creation, exit codes and command lines,
// with real processes of the machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/accounts/administrator.h"
#include "platform/win/machine/errors.h"
#include "platform/win/objects/objects.h"
#include "platform/win/processes/process.h"
#include "platform/win/loader/program_file.h"
#include "platform/win/processes/shell.h"

namespace plat {
namespace {

using testing::ChildProcess;
using testing::ScopedMachine;
using testing::sibling_program;

// The 32-bit form of exit code -13009: 4294967296 - 13009 = 4294954287.
constexpr std::uint32_t kMinus13009 = static_cast<std::uint32_t>(-13009);

std::string helper() { return sibling_program("plat-helper-process"); }

// With no application set, the first word of the line names the program; failure is reported but
// not fatal, and the returned ProcessInformation then stays empty.
ProcessInformation start_line(const std::string& line) {
  ProcessStart request;
  request.command_line = line.c_str();
  ProcessInformation created{};
  EXPECT_TRUE(create_process(request, &created)) << line << ": " << last_error();
  return created;
}

// Waits for both the process and its first thread, reads the code and closes both handles, so the
// ProcessInformation must not be used afterwards.
std::uint32_t exit_code_after_end(const ProcessInformation& created) {
  EXPECT_EQ(wait_for_object(created.process, 20000), kWaitObject0);
  EXPECT_EQ(wait_for_object(created.thread, 20000), kWaitObject0);
  std::uint32_t code = 0;
  EXPECT_TRUE(get_exit_code_process(created.process, &code));
  close_handle(created.thread);
  close_handle(created.process);
  return code;
}

TEST(ProcessObjectsTest, ExitCodesReachTheCreatorWhole) {
  ScopedMachine machine;
  struct Case {
    std::string arguments;
    std::uint32_t expected;
  };
  // Only codes the program records survive whole; for "plain 300" the creator sees 300 & 0xFF =
  // 44, as a shell would.
  const std::vector<Case> cases{
      {"report-and-exit -13009", kMinus13009},   // exit_process
      {"return -13009", kMinus13009},            // returned from main, recorded
      {"return 0x12345678", 0x12345678u},
      {"plain 300", 300u & 0xFFu},               // returned unrecorded: what a shell sees
      {"plain 0", 0u},
  };
  for (const Case& c : cases) {
    // Each case starts a fresh helper; its arguments are printed when its code differs.
    EXPECT_EQ(exit_code_after_end(start_line(helper() + " " + c.arguments)), c.expected) << c.arguments;
  }
}

TEST(ProcessObjectsTest, AProgramOfAnotherAccountHandsItsWholeExitCodeBack) {
  ScopedMachine machine;
  if (::geteuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
  // The machine's object table, made by root, is everyone's.
  ::chmod(machine.dir().c_str(), 0755);
  ProcessStart request;
  const std::string line = helper() + " return 0x7FFF0003";
  request.command_line = line.c_str();
  // The id the admin test calls nobody, for both user and group; the whole 32-bit code must still
  // come back across accounts.
  request.user_id = 65534;
  request.group_id = 65534;
  ProcessInformation created{};
  ASSERT_TRUE(create_process(request, &created)) << last_error();
  EXPECT_EQ(exit_code_after_end(created), 0x7FFF0003u);
}

TEST(ProcessObjectsTest, AShellSeesTheLowEightBits) {
  ScopedMachine machine;
  ChildProcess child(helper(), {"report-and-exit", "-13009"});
  // ChildProcess::wait gives the status a shell sees, so only the low byte is left: 4294954287 &
  // 0xFF = 47.
  EXPECT_EQ(child.wait(), static_cast<int>(kMinus13009 & 0xFFu));
}

TEST(ProcessObjectsTest, AQuotedLineAndAWholeCodeCrossBetweenTwoOfOurPrograms) {
  ScopedMachine machine;
  // The line mixes plain words, a quoted phrase, escaped quotes and an empty argument; the first
  // helper starts it through the platform and reports what the second saw and its whole exit code.
  const std::string line =
      "\"" + helper() + "\" report-and-exit -13009 \"two words\" \"a \\\"quoted\\\" word\" plain \"\"";
  ChildProcess first(helper(), {"start", line});
  EXPECT_EQ(first.read_line(), "line " + line);
  const std::vector<std::string> expected{helper(), "report-and-exit", "-13009", "two words",
                                          "a \"quoted\" word", "plain", ""};
  // Arguments arrive unquoted and unescaped, e.g. "a \\\"quoted\\\" word" on the line becomes a
  // "quoted" word.
  for (const std::string& argument : expected) EXPECT_EQ(first.read_line(), "argument " + argument);
  EXPECT_EQ(first.read_line(), "exit code -13009");
  // The first helper itself exits 0 after reporting the second's code.
  EXPECT_EQ(first.wait(), 0);
}

TEST(ProcessObjectsTest, AProgramStartedByAShellReadsItsArgumentsJoined) {
  ScopedMachine machine;
  ChildProcess child(helper(), {"report-and-exit", "7", "two words", "", "back\\slash\"quote"});
  // Only arguments that need it get quotes: "two words" and the empty string do, and in the last
  // one the quote is escaped while the backslash not before a quote stays single.
  std::string joined = helper() + " report-and-exit 7 \"two words\" \"\" \"back\\slash\\\"quote\"";
  EXPECT_EQ(child.read_line(), "line " + joined);
  for (const std::string& argument :
       {helper(), std::string("report-and-exit"), std::string("7"), std::string("two words"), std::string(),
        std::string("back\\slash\"quote")})
    EXPECT_EQ(child.read_line(), "argument " + argument);
  // 7 fits in eight bits, so the shell-visible status equals the code.
  EXPECT_EQ(child.wait(), 7);
}

TEST(ProcessObjectsTest, CommandLinesSplitAsTheRuntimeDoes) {
  struct Case {
    const char* line;
    std::vector<std::string> arguments;
  };
  // Backslashes are literal unless a quote follows: 2n backslashes before a quote give n and the
  // quote toggles quoting, 2n+1 give n and a literal quote, so \\"c d\\" yields \c d\. A doubled
  // quote inside quotes gives one quote, an unended quote runs to the end, and an empty line gives
  // no arguments.
  const std::vector<Case> cases{
      {"prog", {"prog"}},
      {"  prog  a   b ", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" -a", {"C:\\Program Files\\x.exe", "-a"}},
      {"C:\\dir\\ a", {"C:\\dir\\", "a"}},
      {"p \"a b\" c", {"p", "a b", "c"}},
      {"p a\\\\b \\\\\"c d\\\\\"", {"p", "a\\\\b", "\\c d\\"}},
      {"p \\\"x\\\"", {"p", "\"x\""}},
      {"p \"\" \"\"", {"p", "", ""}},
      {"p \"a\"\"b\"", {"p", "a\"b"}},
      {"p a\"b c\"d", {"p", "ab cd"}},
      {"p \"unended arg", {"p", "unended arg"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_command_line(c.line), c.arguments) << c.line;
  // Empty strings, tabs, quotes and trailing backslashes must round-trip; an argument like "end
  // \\" gets quoted, so its trailing backslash has to be doubled to keep the closing quote a
  // quote.
  const std::vector<std::string> tricky{"prog", "", "a b", "tab\there", "q\"uote", "end\\", "end \\", "\\\\\""};
  EXPECT_EQ(split_command_line(join_command_line(tricky)), tricky) << join_command_line(tricky);
}

TEST(ProcessObjectsTest, AKilledChildSignalsItsHandlesAtOnce) {
  ScopedMachine machine;
  ProcessInformation created = start_line(helper() + " sleep 30000");
  // A 50 ms wait times out and the code reads kStillActive while the child sleeps.
  EXPECT_EQ(wait_for_object(created.process, 50), kWaitTimeout);
  std::uint32_t code = 0;
  EXPECT_TRUE(get_exit_code_process(created.process, &code));
  EXPECT_EQ(code, kStillActive);
  auto before = std::chrono::steady_clock::now();
  // Killed from outside the platform; process_id is the host pid.
  ASSERT_EQ(::kill(static_cast<pid_t>(created.process_id), SIGKILL), 0);
  // A killed process gets 128 plus the signal number, 137 for SIGKILL, as a shell reports it.
  EXPECT_EQ(exit_code_after_end(created), 128u + SIGKILL);
  // Well under the child's 30-second sleep, so the handles were signalled by the kill itself.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

TEST(ProcessObjectsTest, AnOpenedProcessSignalsWhenItEndsWhoeverStartedIt) {
  ScopedMachine machine;
  // Started by the test fixture, not through the platform: its end is found
  // by looking, and its code only if it recorded one.
  ChildProcess recorded(helper(), {"wait-line-then-exit", "0x80000001"});
  ChildProcess killed(helper(), {"sleep", "30000"});
  ASSERT_EQ(recorded.read_line(), "ready");
  // These children were not started through the platform; they are opened by their host pids.
  Handle recorded_handle = open_process(static_cast<std::uint32_t>(recorded.pid()));
  Handle killed_handle = open_process(static_cast<std::uint32_t>(killed.pid()));
  ASSERT_NE(recorded_handle, kNullHandle);
  ASSERT_NE(killed_handle, kNullHandle);
  Handle again = open_process(static_cast<std::uint32_t>(recorded.pid()));
  // Opening the same pid again gives the same handle value, and the test relies on recorded_handle
  // staying usable after again is closed.
  EXPECT_EQ(again, recorded_handle) << "one object per process";
  close_handle(again);
  Handle both[] = {recorded_handle, killed_handle};
  EXPECT_EQ(wait_for_objects(both, false, 100), kWaitTimeout);
  recorded.write_line("go");
  // Wait-any returns index 0 once "go" lets the recorded child exit, while the other still sleeps.
  EXPECT_EQ(wait_for_objects(both, false, 20000), kWaitObject0);
  killed.kill_hard();
  // Wait-all now also needs the hard-killed child.
  EXPECT_EQ(wait_for_objects(both, true, 20000), kWaitObject0);
  std::uint32_t code = 0;
  EXPECT_TRUE(get_exit_code_process(recorded_handle, &code));
  EXPECT_EQ(code, 0x80000001u);
  EXPECT_TRUE(get_exit_code_process(killed_handle, &code));
  // A child outside the platform that was killed recorded no code, so its code is
  // kExitCodeUnknown.
  EXPECT_EQ(code, kExitCodeUnknown);
  close_handle(recorded_handle);
  close_handle(killed_handle);
  recorded.wait();
  // Once both handles are closed, the killed child's pid no longer opens, failing with
  // kErrorInvalidParameter.
  EXPECT_EQ(open_process(static_cast<std::uint32_t>(killed.pid())), kNullHandle);
  EXPECT_EQ(last_error(), kErrorInvalidParameter);
}

TEST(ProcessObjectsTest, AProgramWhoseStarterEndedFirstEndsWithItsOwnCode) {
  ScopedMachine machine;
  ChildProcess starter(helper(), {"start-and-leave", helper() + " wait-line-then-exit 0x80000002"});
  // The program shares the starter's standard input and output, so its
  // "ready" and the starter's line come in whichever order the two ran.
  std::string started = starter.read_line();
  std::string other = starter.read_line();
  if (started == "ready") std::swap(started, other);
  // The starter's own line has the form "child <pid>", and the pid is read from character 6 on.
  ASSERT_EQ(started.rfind("child ", 0), 0u) << started;
  ASSERT_EQ(other, "ready");
  // The starter has ended before the program is opened, so its end cannot supply the program's
  // code.
  ASSERT_EQ(starter.wait(), 0);
  const Handle program = open_process(static_cast<std::uint32_t>(std::stoul(started.substr(6))));
  ASSERT_NE(program, kNullHandle);
  // The program reads the starter's inherited input, so "go" written there reaches it.
  starter.write_line("go");
  ASSERT_EQ(wait_for_object(program, 20000), kWaitObject0);
  std::uint32_t code = 0;
  EXPECT_TRUE(get_exit_code_process(program, &code));
  EXPECT_EQ(code, 0x80000002u) << "not ended by its own exit";
  close_handle(program);
}

TEST(ProcessObjectsTest, TheCurrentThreadsDuplicateIsSignalledWhenItEnds) {
  ScopedMachine machine;
  std::atomic<Handle> handle{kNullHandle};
  std::atomic<bool> finish{false};
  std::thread worker([&] {
    // Made inside the worker, so the duplicate refers to that thread; the atomic publishes it to
    // the test thread.
    handle = duplicate_current_thread_handle();
    while (!finish) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (handle == kNullHandle) std::this_thread::yield();
  EXPECT_EQ(object_kind(handle), ObjectKind::kThread);
  EXPECT_EQ(wait_for_object(handle, 50), kWaitTimeout);
  finish = true;
  EXPECT_EQ(wait_for_object(handle, 20000), kWaitObject0);
  // A 0 ms wait only polls, and still sees the signal.
  EXPECT_EQ(wait_for_object(handle, 0), kWaitObject0) << "stays signalled";
  worker.join();
  EXPECT_TRUE(close_handle(handle));
  std::uint32_t code = 0;
  // After close the handle value is invalid, so even an exit code query on it fails with
  // kErrorInvalidHandle.
  EXPECT_FALSE(get_exit_code_process(handle, &code));
  EXPECT_EQ(last_error(), kErrorInvalidHandle);
}

TEST(ProcessObjectsTest, TheShellsOpenStartsAProgramWithItsParameters) {
  ScopedMachine machine;
  ShellExecuteInfo info{};
  // Asks shell_execute to fill info.process so the test can wait on it and read its code.
  info.mask = kSeeMaskNoCloseProcess;
  info.verb = "open";
  std::string file = helper();
  info.file = file.c_str();
  info.parameters = "return 0x7FFF0001";
  info.show = kSwShow;
  ASSERT_TRUE(shell_execute(&info)) << last_error();
  ASSERT_NE(info.process, kNullHandle);
  EXPECT_EQ(wait_for_object(info.process, 20000), kWaitObject0);
  std::uint32_t code = 0;
  EXPECT_TRUE(get_exit_code_process(info.process, &code));
  EXPECT_EQ(code, 0x7FFF0001u);
  close_handle(info.process);
  // Through a program of ours, as a launcher starts one.
  ChildProcess launcher(helper(), {"open", helper(), "report-and-exit -13009 \"x y\""});
  EXPECT_EQ(launcher.read_line(), "line " + helper() + " report-and-exit -13009 \"x y\"");
  std::string seen;
  // Skips the argument lines, however many there are, up to the line with the exit code.
  while ((seen = launcher.read_line()).rfind("argument", 0) == 0) {
  }
  EXPECT_EQ(seen, "exit code -13009");
}

TEST(ProcessObjectsTest, TheShellsOpenOfAHeldFileStartsThatFileWhateverItsPathNamesLater) {
  ScopedMachine machine;
  const std::string path = machine.path("drives/c/tools/app.exe");
  std::filesystem::create_directories(machine.path("drives/c/tools"));
  std::filesystem::copy_file(helper(), path);
  const Handle file = open_program_file("C:\\Tools\\App.exe");
  ASSERT_NE(file, kNullHandle) << last_error();
  // The path now names a text file, while the held handle still refers to the copied helper.
  testing::write_file(path + ".new", "not a program");
  std::filesystem::rename(path + ".new", path);
  ShellExecuteInfo info{};
  info.mask = kSeeMaskNoCloseProcess;
  info.verb = "open";
  info.file = "C:\\Tools\\App.exe";
  info.parameters = "return 0x7FFF0002";
  info.show = kSwShow;
  // The held file takes precedence over whatever info.file names now.
  info.program_file = file;
  ASSERT_TRUE(shell_execute(&info)) << last_error();
  EXPECT_EQ(wait_for_object(info.process, 20000), kWaitObject0);
  std::uint32_t code = 0;
  EXPECT_TRUE(get_exit_code_process(info.process, &code));
  EXPECT_EQ(code, 0x7FFF0002u);
  close_handle(info.process);
  close_handle(file);
}

TEST(ProcessObjectsTest, ProgramsThatCannotStartSayWhy) {
  ScopedMachine machine;
  const std::string text_file = machine.path("notes.txt");
  testing::write_file(text_file, "not a program");
  struct Case {
    const char* verb;
    std::string file;
    std::uint32_t error;
  };
  // A missing file is not found, a text file has no program to open it with, and the helper has no
  // print verb.
  const std::vector<Case> cases{
      {"open", machine.path("missing"), kErrorFileNotFound},
      {"open", text_file, kErrorNoAssociation},
      {"print", helper(), kErrorNoAssociation},
  };
  for (const Case& c : cases) {
    ShellExecuteInfo info{};
    info.mask = kSeeMaskNoCloseProcess;
    info.verb = c.verb;
    info.file = c.file.c_str();
    EXPECT_FALSE(shell_execute(&info)) << c.file;
    EXPECT_EQ(last_error(), c.error) << c.verb << " " << c.file;
    // On failure no process handle is returned, even with kSeeMaskNoCloseProcess set.
    EXPECT_EQ(info.process, kNullHandle);
  }
  ProcessStart request;
  ProcessInformation created{};
  std::string missing = machine.path("missing") + " a";
  request.command_line = missing.c_str();
  EXPECT_FALSE(create_process(request, &created));
  EXPECT_EQ(last_error(), kErrorFileNotFound);
  // Named directly as the application, the text file is refused as access denied while not
  // executable, and as a bad format once it is.
  request.application = text_file.c_str();
  EXPECT_FALSE(create_process(request, &created));
  EXPECT_EQ(last_error(), kErrorAccessDenied);
  ::chmod(text_file.c_str(), 0755);
  EXPECT_FALSE(create_process(request, &created));
  EXPECT_EQ(last_error(), kErrorBadExeFormat);
}

TEST(ProcessObjectsTest, AProgramInTheSystemDirectoryReadsItsOwnNameThere) {
  ScopedMachine machine;
  std::filesystem::create_directories(machine.path("system"));
  // As the kernel host furnishes a fresh machine: links to the build's files.
  std::filesystem::create_symlink(helper(), machine.path("system/plat-helper-process"));
  // The system directory path maps onto the machine's system folder created above.
  const std::string in_system = "C:\\Windows\\System32\\plat-helper-process";
  struct Case {
    std::string line;
    std::string name;
  };
  // The name is matched whatever its case, and the helper reports it in the system directory's own
  // spelling, as in_system.
  const std::vector<Case> cases{
      {in_system + " name", in_system},
      {"C:\\WINDOWS\\SYSTEM32\\PLAT-HELPER-PROCESS name", in_system},
      // A bare name is found beside the program that starts it first.
      {"plat-helper-process name", helper()},
  };
  for (const Case& c : cases) {
    ChildProcess starter(helper(), {"start", c.line});
    EXPECT_EQ(starter.read_line(), "name " + c.name) << c.line;
    EXPECT_EQ(starter.read_line(), "exit code 0");
  }
  // Started outside the platform, the helper reports its host path.
  ChildProcess outside(helper(), {"name"});
  EXPECT_EQ(outside.read_line(), "name " + helper());
}

TEST(ProcessObjectsTest, AdministratorsAreRootAndTheConfiguredGroup) {
  ScopedMachine machine;
  if (::geteuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
  // The other user reads the machine's settings.
  ::chmod(machine.dir().c_str(), 0755);
  const std::string line = helper() + " admin";
  // Runs the helper's admin check as the given user through a start-as helper, returns its
  // one-line answer and expects the starter's second line to be exit code 0.
  auto answer_as = [&](const std::string& user) {
    ChildProcess starter(helper(), {"start-as", user, line});
    std::string answer = starter.read_line();
    EXPECT_EQ(starter.read_line(), "exit code 0") << user;
    return answer;
  };
  const std::string nobody = "65534";
  // The "-1" argument is answered administrator; nobody is an administrator only while
  // set_administrators_group names its group, and passing nullptr clears that.
  EXPECT_EQ(answer_as("-1"), "administrator");
  EXPECT_EQ(answer_as(nobody), "not administrator");
  ASSERT_TRUE(set_administrators_group(nobody.c_str()));
  EXPECT_EQ(answer_as(nobody), "administrator");
  ASSERT_TRUE(set_administrators_group(nullptr));
  EXPECT_EQ(answer_as(nobody), "not administrator");
}

}  // namespace
}  // namespace plat
