// The server driver's instance opened by a process without the SDK, as board
// management does: what each server mode sets up and the close removes, a
// failing installation step, and the device-control module absent or
// missing an entry.
#include <filesystem>

#include "platform/testing/child_process.h"
#include "source/firmware/tests/road_test_support.h"

namespace {

using namespace road_test;
namespace fs = std::filesystem;

class Instance : public Road {
 protected:
  ChildProcess& StartInstance() { return Start("quillet-helper-instance"); }

  static std::size_t Count(const std::string& text) {
    const std::string log = plat::support::read_machine_log();
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }
};

TEST_F(Instance, ServerModeZeroInstallsNothingAndItsCloseRemovesNothing) {
  ChildProcess& process = StartInstance();
  EXPECT_EQ(Ask(process, "ext"), "ext 70 70 70 70");  // nothing bound yet
  EXPECT_EQ(Ask(process, "open 0"), "open 0");
  // Open, mode 0: no port server, no event pool, no handler range.
  EXPECT_EQ(Ask(process, "view"), "view 1 0 0 0 0 0 0 0");
  EXPECT_EQ(Ask(process, "counter"), "counter 1");
  EXPECT_EQ(Ask(process, "ext"), "ext 70 70 70 0");  // the board library's table is bound
  EXPECT_EQ(Ask(process, "open 0"), "open 0");        // once per process
  EXPECT_EQ(Ask(process, "counter"), "counter 1");
  EXPECT_EQ(Ask(process, "close"), "close 0");
  EXPECT_EQ(Ask(process, "view"), "view 0 0 0 0 0 0 0 0");
  EXPECT_EQ(Ask(process, "counter"), "counter 0");
  EXPECT_EQ(Ask(process, "close"), "close 0");
  EXPECT_EQ(Ask(process, "counter"), "counter 0");
  // Server mode sets them all up, the buffer commands among them.
  EXPECT_EQ(Ask(process, "open 1"), "open 0");
  EXPECT_EQ(Ask(process, "view"), "view 1 0 1 1 1 1 1 1");
  EXPECT_EQ(Ask(process, "close"), "close 0");
  EXPECT_EQ(Ask(process, "view"), "view 0 0 0 0 0 0 0 0");
  EXPECT_FALSE(Logged("Acquisition Module could not be released"));
}

// A second open of the process with another server mode keeps that mode and,
// asked for server mode first then, records the process as one that relays
// messages; it installs nothing. The close removes what the opens set up,
// whatever mode the last one named, so the next open installs afresh.
TEST_F(Instance, ASecondOpenOfAnotherModeKeepsItsModeAndTheCloseRemovesWhatWasSetUp) {
  ChildProcess& process = StartInstance();
  EXPECT_EQ(Ask(process, "open 0"), "open 0");
  EXPECT_EQ(Ask(process, "view"), "view 1 0 0 0 0 0 0 0");
  EXPECT_EQ(Ask(process, "open 1"), "open 0");
  EXPECT_EQ(Ask(process, "view"), "view 1 0 1 0 0 0 0 1");
  EXPECT_EQ(Ask(process, "served 1000 1018"), "served 0");
  EXPECT_EQ(Ask(process, "counter"), "counter 1");
  EXPECT_EQ(Ask(process, "close"), "close 0");
  EXPECT_EQ(Ask(process, "view"), "view 0 0 0 0 0 0 0 0");
  EXPECT_EQ(Ask(process, "counter"), "counter 0");

  // Board management asked of a server-mode instance, as the device-control
  // module's open nested in a request would ask it.
  EXPECT_EQ(Ask(process, "open 1"), "open 0");
  EXPECT_EQ(Ask(process, "open 0"), "open 0");
  EXPECT_EQ(Ask(process, "view"), "view 1 0 0 1 1 1 1 1");
  EXPECT_EQ(Ask(process, "close"), "close 0");
  EXPECT_EQ(Ask(process, "served 1000 1018"), "served 0");
  EXPECT_EQ(Ask(process, "open 1"), "open 0");
  EXPECT_EQ(Ask(process, "view"), "view 1 0 1 1 1 1 1 1");
  EXPECT_EQ(Ask(process, "close"), "close 0");
  EXPECT_EQ(Ask(process, "counter"), "counter 0");
}

// The common library's registry reads in the server driver come from the
// options file once the instance named it: a DWORD the file lacks reads 0.
TEST_F(Instance, TheOpenTurnsTheCommonLibrarysRegistryReadsToTheOptionsFile) {
  plat::testing::write_file(machine_.path("driver") + "/Yat_Tramond-CL_RZ6_Config.ini",
                            "[HKEY_LOCAL_MACHINE\\Software\\QuilletProbe]\nDepth=42\n");
  plat::RegistryKey* key = nullptr;
  ASSERT_EQ(plat::reg_create_key(plat::RegistryRoot::kLocalMachine, "Software\\QuilletProbe", &key), 0u);
  for (const auto& [name, value] : {std::pair<const char*, std::uint32_t>{"Depth", 7}, {"Width", 5}})
    plat::reg_set_value(key, name, plat::kRegDword, &value, sizeof value);
  plat::reg_close_key(key);
  ChildProcess& process = StartInstance();
  EXPECT_EQ(Ask(process, "optread Software\\QuilletProbe Depth"), "optread 0 7");
  EXPECT_EQ(Ask(process, "open 0"), "open 0");
  EXPECT_EQ(Ask(process, "optread Software\\QuilletProbe Depth"), "optread 0 42");
  EXPECT_EQ(Ask(process, "optread Software\\QuilletProbe Width"), "optread 0 0");
  EXPECT_EQ(Ask(process, "close"), "close 0");
}

TEST_F(Instance, AFailingInstallationStepFailsTheOpenAndTheCloseRemovesTheStepsDoneInItsOrder) {
  ChildProcess& process = StartInstance();
  Ask(process, "releases");
  Ask(process, "bufferstep");
  Ask(process, "failstep 5");
  EXPECT_EQ(Ask(process, "open 1"), "open 86");
  EXPECT_TRUE(LogShows({"Quillet.DLL: InstallFunctions => Transfer Functions could not be initialized",
                        "Quillet.DLL: HostFirmwareInitInstance => Cannot initialize: 0x56"}));
  // Steps 1 to 4 stay until the close; a second open answers the first one's status.
  EXPECT_EQ(Ask(process, "view"), "view 1 86 1 0 1 1 1 1");
  EXPECT_EQ(Ask(process, "open 1"), "open 86");
  EXPECT_EQ(Ask(process, "counter"), "counter 1");
  EXPECT_EQ(Ask(process, "close"), "close 0");
  // Board buffer handlers (always), buffer, acquisition (always), manager;
  // the acquisition monitor went before them all.
  EXPECT_EQ(Ask(process, "order"), "order 5 6 7 8");
  EXPECT_EQ(Ask(process, "bound"), "bound");
  EXPECT_EQ(Ask(process, "view"), "view 0 0 0 0 0 0 0 0");
  EXPECT_EQ(Ask(process, "counter"), "counter 0");
}

TEST_F(Instance, AMissingDriverDirectoryAnswersItsBoardStatusUntilTheClose) {
  ::unsetenv("YATFOLVA4XDIR");
  ChildProcess& process = StartInstance();
  const std::string missing = std::to_string(static_cast<std::uint32_t>(-2009));
  EXPECT_EQ(Ask(process, "open 1"), "open " + missing);
  EXPECT_EQ(Ask(process, "open 1"), "open " + missing);
  EXPECT_EQ(Ask(process, "close"), "close 0");
  EXPECT_EQ(Ask(process, "counter"), "counter 0");
}

TEST_F(Instance, WithoutTheDeviceControlModuleTheOpenAnswers122AndItsFunctions86) {
  ChildProcess& process = Start(Isolated("quillet-helper-instance", "Ormel.VKM"));
  EXPECT_EQ(Ask(process, "open 1"), "open 122");
  EXPECT_TRUE(LogShows({"Ormel.VKM Loader: Cannot load module \"Ormel.VKM\" Error 0x0000007E"}));
  // The functions answer 86 with a line each, and nobody tries to load it again.
  EXPECT_EQ(Ask(process, "fields"), "fields 86 0");
  EXPECT_EQ(Ask(process, "version"), "version 86 0");
  EXPECT_TRUE(LogShows({"Ormel.VKM Loader: Function QelGetNbEepromField not found in Ormel.VKM",
                        "Ormel.VKM Loader: Function QelGetInterfaceVersion not found in Ormel.VKM"}));
  EXPECT_EQ(Count("Cannot load module"), 1u);
  EXPECT_EQ(Ask(process, "close"), "close 0");
  EXPECT_EQ(Ask(process, "counter"), "counter 0");
}

TEST_F(Instance, WithoutTheLogLibraryTheOpenAnswers122) {
  ChildProcess& process = Start(Isolated("quillet-helper-instance", "QelLog.dll"));
  EXPECT_EQ(Ask(process, "open 1"), "open 122");
  EXPECT_EQ(Ask(process, "counter"), "counter 1");  // until the close
  EXPECT_EQ(Ask(process, "close"), "close 0");
  EXPECT_EQ(Ask(process, "counter"), "counter 0");
}

TEST_F(Instance, AModuleMissingAnEntryOpensAndThatEntryAnswers86WithItsLine) {
  const fs::path alternative = machine_.path("alternative");
  fs::create_directories(alternative);
  fs::create_symlink(plat::testing::sibling_program("PartialOrmel.VKM"), alternative / "Ormel.VKM");
  ChildProcess& process = StartInstance();
  ASSERT_EQ(Ask(process, "preload " + (alternative / "Ormel.VKM").string()), "preload 1");
  EXPECT_EQ(Ask(process, "open 1"), "open 0");
  EXPECT_EQ(Ask(process, "version"), "version 0 1");
  EXPECT_EQ(Ask(process, "fields"), "fields 86 0");
  EXPECT_TRUE(LogShows({"Ormel.VKM Loader: Function QelGetNbEepromField not found in Ormel.VKM"}));
  EXPECT_EQ(Ask(process, "close"), "close 0");
}

TEST_F(Instance, WithTheSdksLockHeldEventsGoBackOnceAndMessagesCanBeMade) {
  ChildProcess& process = StartInstance();
  // Released once; a second release and an event never handed out are refused.
  EXPECT_EQ(Ask(process, "apievents"), "apievents 0 " + std::to_string(0x300004C) + " " + std::to_string(0x300004C) +
                                           " 0 " + std::to_string(0x3000362) + " 1");
  EXPECT_TRUE(LogShows({"QelManReleaseEvent => Event 0x", "is not handed out",
                        "QelManWaitEvent => Communication Timeout (50 ms)"}));
}

TEST_F(Instance, ARequestPostedThroughTheWrappersIsAnsweredToItsTransaction) {
  ChildProcess& process = StartInstance();
  // Posted, dispatched to its handler, answered, woken, taken: the status and
  // payload the handler gave; its error text stays on its thread (here the
  // poster's), nothing is appended to an answer for this very server.
  EXPECT_EQ(Ask(process, "apimessages"), "apimessages 0 0 0 " + std::to_string(0x4C00046) + " 42 doubled 0");
}

}  // namespace
