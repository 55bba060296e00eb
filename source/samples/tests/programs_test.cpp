// The command lines of the programs a user runs from build/bin: each answers
// --help with its usage and exit code 0, and refuses what it does not take, or
// work it cannot do, with a line that says why and a non-zero exit code; a
// failure never reads as success.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/kernel_host.h"
#include "platform/testing/machine_fixture.h"

namespace {

using namespace std::chrono_literals;
using plat::testing::ChildProcess;

// Both streams of a run land in one text, because RunPath sends the program's standard error into
// the same file as its standard output; exit stays -1 until RunPath stores what the shell's wait
// returns.
struct Outcome {
  int exit = -1;
  std::string output;  // standard output and standard error
};

// Each test gets a fresh ScopedMachine: SetUp makes its driver directory, an empty images folder
// that the grabbers are given as their output folder, and a plain file named a-file that exists
// but is no folder.
class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::testing::make_driver_directory(machine_);
    folder_ = machine_.path("images");
    std::filesystem::create_directories(folder_);
    // AnOutputFolderThatTakesNoFileIsRefused passes this path where a folder is expected.
    plat::testing::write_file(machine_.path("a-file"), "not a folder");
  }
  // Clears the variable in this process after every test, so a value left by one test does not
  // reach the programs started by the next.
  void TearDown() override { ::unsetenv("YATFOLVA4XDIR"); }

  // Runs a program of build/bin through a shell (arguments as the shell reads them).
  Outcome RunProgram(const std::string& program, const std::string& arguments) {
    // The program's path goes to RunPath quoted as one word; arguments stay unquoted, so the shell
    // splits and unquotes them.
    return RunPath(plat::testing::sibling_program(program), arguments);
  }

  // exec replaces the shell with the program, so the code wait returns is the program's own exit
  // code and not the shell's. Both streams are written to output.txt in the machine's folder,
  // which each run overwrites; it is read only after wait returns, when the program has finished
  // writing. Because arguments are read by the shell, a case's "' 3'" reaches the program as the
  // single argument " 3".
  Outcome RunPath(const std::string& path, const std::string& arguments) {
    const std::string out = machine_.path("output.txt");
    // For program /x/quillet-grab and arguments --register the shell runs: exec '/x/quillet-grab'
    // --register >'<machine>/output.txt' 2>&1.
    ChildProcess shell("/bin/sh", {"-c", "exec '" + path + "' " + arguments + " >'" + out + "' 2>&1"});
    Outcome run;
    run.exit = shell.wait(120s);
    run.output = plat::testing::read_file(out);
    return run;
  }

  static bool Exists(const std::string& program) {
    return std::filesystem::exists(plat::testing::sibling_program(program));
  }

  // Each char is cast to unsigned char before std::tolower, since passing a negative char value to
  // it is undefined.
  static std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  }

  // A refusal: the exit code, the reason in the output, and no word of success.
  static void ExpectRefusal(const Outcome& run, int exit, const std::string& reason, bool one_line) {
    EXPECT_EQ(run.exit, exit) << run.output;
    EXPECT_NE(run.output.find(reason), std::string::npos) << "expected: " << reason << "\n" << run.output;
    EXPECT_EQ(Lower(run.output).find("success"), std::string::npos) << run.output;
    if (one_line) {
      EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    }
  }

  plat::testing::ScopedMachine machine_;
  std::string folder_;
};

// Every name in kTools must answer --help with a text that starts "usage: <name>". The benchmark
// programs must mention --benchmark_filter instead.
const std::vector<std::string> kTools = {"quillet-grab", "pardow-grab", "pardow-boards", "plat-boards",
                                         "plat-selfcheck", "kernel-host"};
const std::vector<std::string> kBenchmarks = {"plat-bench", "quillet-bench", "buffer-formats-bench",
                                              "quillet-fastcopy-bench"};

TEST_F(Programs, HelpShowsTheUsage) {
  for (const std::string& program : kTools) {
    SCOPED_TRACE(program);
    const Outcome run = RunProgram(program, "--help");
    EXPECT_EQ(run.exit, 0);
    // rfind with position 0 can only match at the start, so comparing its result with 0 checks a
    // prefix.
    EXPECT_EQ(run.output.rfind("usage: " + program, 0), 0u) << run.output;
  }
  for (const std::string& program : kBenchmarks) {
    SCOPED_TRACE(program);
    // ASSERT ends the whole test at the first missing benchmark program, so the --help check below
    // never runs against a path that is not there.
    ASSERT_TRUE(Exists(program)) << "tools/setup.sh installs Google Benchmark";
    const Outcome run = RunProgram(program, "--help");
    EXPECT_EQ(run.exit, 0);
    EXPECT_NE(run.output.find("--benchmark_filter"), std::string::npos) << run.output;
  }
}

// Each runs from a folder of its own, where a script that took --help for
// something else would find no build to start.
TEST_F(Programs, TheScriptsAnswerHelpWithTheirOwnUsage) {
  // The scripts are copied into checkout/tools inside the machine's folder and run from there,
  // away from the source tree.
  const std::string tools = machine_.path("checkout/tools");
  std::filesystem::create_directories(tools);
  for (const std::string script : {"demo.sh", "test.sh", "bench.sh"}) {
    SCOPED_TRACE(script);
    std::filesystem::copy_file(std::string(QEL_SOURCE_DIR) + "/tools/" + script, tools + "/" + script);
    const Outcome run = RunPath(tools + "/" + script, "--help");
    EXPECT_EQ(run.exit, 0) << run.output;
    // The usage must start with the script's path relative to the checkout, followed by " [".
    EXPECT_EQ(run.output.rfind("tools/" + script + " [", 0), 0u) << run.output;
  }
}

TEST_F(Programs, AnUnknownOptionIsRefusedInOneLine) {
  std::vector<std::string> programs = kTools;
  programs.insert(programs.end(), kBenchmarks.begin(), kBenchmarks.end());
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    // No name in kTools contains "bench", so this picks out exactly the programs of kBenchmarks.
    // Those use the wording "unknown option or bad value"; the tools say "unknown option".
    const bool benchmark = program.find("bench") != std::string::npos;
    ExpectRefusal(RunProgram(program, "--no-such-option"), 2,
                  program + (benchmark ? ": unknown option or bad value '--no-such-option'"
                                       : ": unknown option '--no-such-option'"),
                  true);
  }
}

TEST_F(Programs, ABadValueIsRefusedInOneLine) {
  struct Case {
    const char* program;
    std::string arguments;
    std::string reason;
  };
  // The frame counts accept only plain digits from 1 to 64. 0 and 65 fall outside that range.
  // 4294967297 is 2^32 + 1, which would wrap to 1 if kept in 32 bits. " 3" and "+3" are refused,
  // although number parsers that skip leading blanks or take a sign would read them as 3. Every
  // case must exit with 2 and print one line.
  const Case cases[] = {
      {"quillet-grab", folder_ + " abc", "the frame count must be a number from 1 to 64, not 'abc'"},
      {"quillet-grab", folder_ + " 0", "the frame count must be a number from 1 to 64, not '0'"},
      {"quillet-grab", "--register now", "--register takes no argument"},
      {"pardow-grab", folder_ + " abc", "frames per camera must be a number from 1 to 64, not 'abc'"},
      {"pardow-grab", folder_ + " 65", "frames per camera must be a number from 1 to 64, not '65'"},
      {"pardow-grab", folder_ + " 4294967297", "frames per camera must be a number from 1 to 64, not '4294967297'"},
      {"pardow-grab", folder_ + " ' 3'", "frames per camera must be a number from 1 to 64, not ' 3'"},
      {"pardow-grab", folder_ + " +3", "frames per camera must be a number from 1 to 64, not '+3'"},
      {"kernel-host", "--board FolvantX4Half",
       "unknown board model 'FolvantX4Half': the models are FolvantX4Full and FolvantX4Dual"},
      {"kernel-host", "--board", "--board needs a value"},
      {"pardow-boards", "abc", "unexpected argument 'abc'"},
      {"plat-boards", "abc", "unexpected argument 'abc'"},
      {"plat-selfcheck", "abc", "unexpected argument 'abc'"},
      // Google Benchmark's own complaint about a value is not shown.
      {"plat-bench", "--benchmark_repetitions=abc",
       "plat-bench: unknown option or bad value '--benchmark_repetitions=abc'"},
      {"buffer-formats-bench", "--benchmark_min_time=x",
       "buffer-formats-bench: unknown option or bad value '--benchmark_min_time=x'"},
      {"quillet-bench", "--benchmark_repetitions=many",
       "quillet-bench: unknown option or bad value '--benchmark_repetitions=many'"},
      {"quillet-fastcopy-bench", "--benchmark_repetitions=1x",
       "quillet-fastcopy-bench: unknown option or bad value '--benchmark_repetitions=1x'"},
      // A count below one, which Google Benchmark takes and then fails on.
      {"plat-bench", "--benchmark_repetitions=-3",
       "plat-bench: unknown option or bad value '--benchmark_repetitions=-3'"},
      {"quillet-bench", "--benchmark_repetitions=2 --benchmark_repetitions=-1",
       "quillet-bench: unknown option or bad value '--benchmark_repetitions=-1'"},
      {"buffer-formats-bench", "--benchmark_repetitions=-2",
       "buffer-formats-bench: unknown option or bad value '--benchmark_repetitions=-2'"},
      {"quillet-fastcopy-bench", "--benchmark_repetitions=0",
       "quillet-fastcopy-bench: unknown option or bad value '--benchmark_repetitions=0'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.arguments);
    ExpectRefusal(RunProgram(c.program, c.arguments), 2, c.reason, true);
  }
}

TEST_F(Programs, WithoutAKernelHostNothingIsGrabbed) {
  // Before --register the grab fails with 1. The second run then checks the reason it gives.
  ASSERT_EQ(RunProgram("quillet-grab", folder_).exit, 1);  // not registered yet
  ExpectRefusal(RunProgram("quillet-grab", folder_), 1,
                "the device-control module is not registered with the SDK: run quillet-grab --register", true);
  // After registration the failures below are about the missing kernel host, not about
  // registration.
  ASSERT_EQ(RunProgram("quillet-grab", "--register").exit, 0);
  // pardow-grab and pardow-boards print the same board-library reason, each after its own name.
  const std::string no_board = "the board library did not open: QELHW_ERROR_NO_BOARD_FOUND (-3004): no kernel host "
                               "answers on this machine, or it runs no board: start kernel-host first";
  struct Case {
    const char* program;
    std::string arguments;
    std::string reason;
  };
  const Case cases[] = {
      {"quillet-grab", folder_ + " 1",
       "quillet-grab: the SDK found no Tramond-CL_RZ6 board: no kernel-host runs on the machine " + machine_.dir()},
      {"pardow-grab", folder_ + " 1", "pardow-grab: " + no_board},
      {"pardow-boards", "", "pardow-boards: " + no_board},
      {"plat-boards", "", "plat-boards: no kernel host runs on the machine " + machine_.dir() +
                              ": start kernel-host first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.arguments);
    ExpectRefusal(RunProgram(c.program, c.arguments), 1, c.reason, true);
  }
  // None of the refused grabs may leave a file in the output folder.
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

TEST_F(Programs, AnOutputFolderThatTakesNoFileIsRefused) {
  // The missing path does not exist at all. The file path exists but is not a folder. Both must be
  // refused with exit code 1.
  const std::string missing = machine_.path("no-such-folder");
  const std::string file = machine_.path("a-file");
  struct Case {
    const char* program;
    std::string arguments;
    int exit;
    std::string reason;
  };
  const Case cases[] = {
      {"quillet-grab", missing, 1, "the output folder '" + missing + "' does not exist or is not a folder"},
      {"quillet-grab", file + " 2", 1, "the output folder '" + file + "' does not exist or is not a folder"},
      {"pardow-grab", missing, 1, "the output folder '" + missing + "' does not exist or is not a folder"},
      {"pardow-grab", file + " 2", 1, "the output folder '" + file + "' does not exist or is not a folder"},
      {"quillet-fastcopy-bench", "--benchmark_out=" + missing + "/out.json", 1, "invalid file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.arguments);
    ExpectRefusal(RunProgram(c.program, c.arguments), c.exit, c.reason, true);
  }
}

TEST_F(Programs, ABenchmarkRunThatMeasuresNothingFails) {
  // Exit code 3 sets this refusal apart from the option errors (2) and the work failures (1).
  // one_line is false, so lines other than the reason are allowed.
  ExpectRefusal(RunProgram("quillet-fastcopy-bench", "--benchmark_filter=NoSuchBenchmark"), 3,
                "quillet-fastcopy-bench: no benchmark was run", false);
}

TEST_F(Programs, ASecondKernelHostSaysOneAlreadyServesTheMachine) {
  // The first host serves FolvantX4Full. The second asks for a different model and is still
  // refused, because the machine is already served.
  plat::testing::KernelHostProcess first({"FolvantX4Full"});
  ASSERT_TRUE(first.ready());
  ExpectRefusal(RunProgram("kernel-host", "--board FolvantX4Dual"), 1,
                "kernel-host: a kernel host already serves the machine " + machine_.dir(), true);
  // The refused second start must leave the first host able to stop with exit code 0.
  EXPECT_EQ(first.stop(), 0);
}

}  // namespace
