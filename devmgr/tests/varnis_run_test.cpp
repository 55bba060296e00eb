// The program from its command line to its exit code, as real processes:
// "Varnis.exe" on the console and "varnis-scripted" driven line by line,
// over the tests' own module; unattended runs serialised by "Varnis_Mutex".
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "devmgr/tests/varnis_test_support.h"
#include "platform/win/objects/account_sections.h"
#include "platform/win/objects/objects.h"

namespace {

using namespace varnis_test;

class Program : public ::testing::Test {
 protected:
  plat::testing::ScopedMachine machine_;

  static std::unique_ptr<ChildProcess> Start(const std::string& program, const std::vector<std::string>& args) {
    return std::make_unique<ChildProcess>(plat::testing::sibling_program(program), args);
  }

  // Everything a console run prints, and its exit code.
  static std::pair<std::string, int> Console(const std::vector<std::string>& args) {
    ChildProcess varnis(plat::testing::sibling_program("Varnis.exe"), args);
    std::string printed;
    for (std::string line; !(line = varnis.read_line(120s)).empty();) printed += line + "\n";
    return {printed, varnis.wait(120s)};
  }
};

TEST_F(Program, WithoutAModuleNameOrAModuleTheConsoleSaysWhyAndEndsWith82Or123) {
  EXPECT_EQ(Console({}), std::make_pair(std::string("Varnis: Device name \"argument\" must be supplied.\n"), 82));
  EXPECT_EQ(Console({"/s", "/X"}), std::make_pair(std::string("Varnis: Device name \"argument\" must be supplied.\n"), 82));
  EXPECT_EQ(Console({"/bOrmel"}),
            std::make_pair(std::string("Varnis: No device driver was found which supports this application.\n"), 123));
  EXPECT_EQ(Console({"/bOrmel", "/f"}), std::make_pair(std::string(), 123));
  LinkFakeModule(machine_, "Boards=0\n");
  EXPECT_EQ(Console({"/bFake", "/s"}), std::make_pair(std::string(), 123));
  plat::testing::write_file(machine_.path("fake-module.ini"), "[Module]\nBoards=1\n");
  EXPECT_EQ(Console({"/bFake", "/s"}), std::make_pair(std::string(), 0));
  EXPECT_EQ(Console({"/bFake.VKM", "/s"}), std::make_pair(std::string(), 123));
}

TEST_F(Program, TheModuleIsChosenByItsFileNameUpToTheFirstDotOrByAll) {
  LinkFakeModule(machine_, "Boards=2\n");
  // A second module of another name.
  std::filesystem::create_symlink(plat::testing::sibling_program("varnis-fake-module"),
                                  plat::system_dir() + "/Other.vkm");
  const struct {
    std::vector<std::string> args;
    const char* modules;
    const char* switches;
  } runs[] = {
      {{"/ball"}, "modules 2 Fake,Other", "switches b=all c= i=0 -"},
      {{"/bALL"}, "modules 2 Fake,Other", "switches b=ALL c= i=0 -"},
      {{"/bFAKE more", "/X", "/T"}, "modules 1 Fake", "switches b=FAKE c= i=0 -"},
      {{"/bother", "/x", "/t", "/i12", "/p", "/c..\\x.ini"}, "modules 1 Other", "switches b=other c=x.ini i=12 xtp"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.modules);
    auto scripted = Start("varnis-scripted", run.args);
    EXPECT_EQ(Expect(*scripted, "main"), "main 0");
    EXPECT_EQ(Command(*scripted, "modules", "modules"), run.modules);
    EXPECT_EQ(Command(*scripted, "switches", "switches"), run.switches);
    EXPECT_EQ(Command(*scripted, "boards 0", "boards"), "boards Fake_1(1,0);Fake_2(1,0)");
    scripted->write_line("end 0");
    EXPECT_EQ(Expect(*scripted, "exit"), "exit 0");
    EXPECT_EQ(scripted->wait(60s), 0);
  }
}

TEST_F(Program, AnUpdateRequestShowsTheStartUpDialogWhoseAnswerDecidesTheStart) {
  LinkFakeModule(machine_, "Boards=1\n");
  const std::string row = "row Fake_1||No CFC file available|Update Not Required";
  {
    auto scripted = Start("varnis-scripted", {"/bFake", "/u"});
    EXPECT_EQ(Expect(*scripted, "startup"), "startup 1 show 1.0.0.100");
    EXPECT_EQ(scripted->read_line(60s), row);
    scripted->write_line("1017");
    EXPECT_EQ(scripted->read_line(60s), "exit 0");
    EXPECT_EQ(scripted->wait(60s), 0);
  }
  {
    // Automatic: the update run, which finds no firmware file for the
    // board's section and fails; its status is the dialog's result, which
    // stays open.
    auto scripted = Start("varnis-scripted", {"/bFake", "/u", "/h"});
    EXPECT_EQ(Expect(*scripted, "startup"), "startup 1 hide 1.0.0.100");
    EXPECT_EQ(scripted->read_line(60s), row);
    scripted->write_line("1016");
    EXPECT_EQ(scripted->read_line(60s), "main 1");
    const std::string error = Expect(*scripted, "output 0");
    EXPECT_TRUE(std::regex_match(
        error, std::regex(R"(output 0 \[.*\] \(Fake_1\)  Error: Update of Section 0 cancelled\. No Firmware file available\.)")))
        << error;
    EXPECT_EQ(Expect(*scripted, "box"), "box 0x10 Varnis|Error encountered while upgrading.\\nSee output message or report.");
    scripted->write_line("1");
    scripted->write_line("end 61");
    EXPECT_EQ(Expect(*scripted, "exit"), "exit 61");
    EXPECT_EQ(scripted->wait(60s), 61);
  }
  {
    auto scripted = Start("varnis-scripted", {"/bFake", "/u"});
    EXPECT_EQ(Expect(*scripted, "startup"), "startup 1 show 1.0.0.100");
    scripted->write_line("1005");
    EXPECT_EQ(Expect(*scripted, "main"), "main 0");
    scripted->write_line("end 0");
    EXPECT_EQ(scripted->wait(60s), 0);
  }
  // A quiet run with nothing to update ends before any dialog.
  auto quiet = Start("varnis-scripted", {"/bFake", "/f", "/u"});
  EXPECT_EQ(quiet->read_line(60s), "exit 0");
  EXPECT_EQ(quiet->wait(60s), 0);
}

TEST_F(Program, OutputLinesCarryTheTimeTheDeviceAndTheirLevel) {
  LinkFakeModule(machine_, "Boards=1\n");
  auto scripted = Start("varnis-scripted", {"/bFake"});
  EXPECT_EQ(Expect(*scripted, "main"), "main 0");
  EXPECT_EQ(Command(*scripted, "device Fake_1", "device"), "device");
  auto output = [&](const std::string& command) {
    scripted->write_line(command);
    const std::string line = scripted->read_line(60s);
    EXPECT_EQ(scripted->read_line(60s), "output done");
    return line;
  };
  const std::string warning = output("output 1 33629");
  EXPECT_TRUE(std::regex_match(warning, std::regex(R"(output 1 \[\d\d:\d\d:\d\d\] \(Fake_1\)  Warning: Could not connect to device\.)")))
      << warning;
  EXPECT_TRUE(std::regex_match(output("output 3 0"), std::regex(R"(output 3 \[\d\d:\d\d:\d\d\] \(Fake_1\)  \.)")));
  EXPECT_TRUE(std::regex_match(output("output 2 33478"),
                               std::regex(R"(output 2 \[.*\] \(Fake_1\)  -- Device name "argument" must be supplied\.)")));
  scripted->write_line("end 0");
  EXPECT_EQ(scripted->wait(60s), 0);
}

TEST_F(Program, TwoUnattendedRunsStartedTogetherFollowOneAnother) {
  LinkFakeModule(machine_, "Boards=1\nInitWait=VarnisTestRelease\n");
  const plat::Handle release = plat::create_event(nullptr, true, false, "VarnisTestRelease");
  ASSERT_NE(release, plat::kNullHandle);
  ChildProcess first(plat::testing::sibling_program("Varnis.exe"), {"/bFake", "/s"});
  auto entered = [&](std::size_t count) {
    std::size_t found = 0;
    for (std::size_t at = 0; (at = FakeLog(machine_).find("init enter", at)) != std::string::npos; ++at) ++found;
    return found >= count;
  };
  auto waitFor = [&](auto done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    return done();
  };
  ASSERT_TRUE(waitFor([&] { return entered(1); }, 60s));
  ChildProcess second(plat::testing::sibling_program("Varnis.exe"), {"/bFake", "/s"});
  // The second run's board work waits as long as the first one holds the mutex.
  EXPECT_FALSE(waitFor([&] { return entered(2); }, 1500ms));
  ASSERT_TRUE(plat::set_event(release));
  EXPECT_EQ(first.wait(60s), 0);
  EXPECT_EQ(second.wait(60s), 0);
  const std::string log = FakeLog(machine_);
  const std::string firstPid = std::to_string(first.pid()), secondPid = std::to_string(second.pid());
  EXPECT_LT(log.find("init leave " + firstPid), log.find("init enter " + secondPid)) << log;
  EXPECT_LT(log.find("close", log.find("init leave " + firstPid)), log.find("init enter " + secondPid)) << log;
  plat::close_handle(release);
}

// "Varnis_Mutex" held by another process as an unattended run starts. One of
// root's own runs is waited for a bounded time: the run says that another run
// holds the board and ends with 84 without touching a board, and once the
// holder is gone, its abandoned mutex is taken by the next run. Another
// account's process holds only a mutex of its own account's objects, which
// keeps no run of root's.
TEST_F(Program, AnUnattendedRunThatAnotherRunKeepsFromTheMutexEndsWith84AndAnotherAccountKeepsNone) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and the account \"nobody\"";
  LinkFakeModule(machine_, "Boards=1\n");
  ASSERT_EQ(::chmod(machine_.dir().c_str(), 0755), 0);
  // The machine's owner makes its shared object table and the accounts'
  // private folder, as its first programs do.
  ASSERT_TRUE(plat::close_handle(plat::create_event(nullptr, true, false, nullptr)));
  ASSERT_FALSE(plat::account_sections_folder().empty());
  {
    auto holder = Start("varnis-mutex-holder", {"0"});
    ASSERT_EQ(holder->read_line(), "held");
    const auto started = std::chrono::steady_clock::now();
    ChildProcess varnis(plat::testing::sibling_program("Varnis.exe"), {"/bFake", "/s"});
    EXPECT_EQ(varnis.read_line(30s), "Varnis: Another run of the device manager holds the board.");
    EXPECT_EQ(varnis.read_line(5s), "Firmware was not updated.");
    EXPECT_EQ(varnis.wait(5s), 84);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_EQ(FakeLog(machine_).find("init enter"), std::string::npos);
  }
  EXPECT_EQ(Console({"/bFake", "/s"}), std::make_pair(std::string(), 0));
  auto other = Start("varnis-mutex-holder", {std::to_string(nobody->pw_uid)});
  ASSERT_EQ(other->read_line(), "held");
  EXPECT_EQ(Console({"/bFake", "/s"}), std::make_pair(std::string(), 0));
}

}  // namespace
