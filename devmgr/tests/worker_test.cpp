// Long module calls on the worker thread: the connect around each, what a
// connect that offers no lock lets through, the progress handed to the
// waiting thread in order, and the reset that rebuilds the module's table.
#include <gtest/gtest.h>

#include <thread>

#include "devmgr/boards/DeviceModule.h"
#include "devmgr/boards/NewThread.h"
#include "devmgr/tests/varnis_test_support.h"

namespace {

using namespace varnis_test;

// Collects the progress calls of one run. `waiter` is the id of the thread that builds it, which
// in these tests is the test thread that waits on the worker.
struct Steps {
  std::vector<std::string> seen;
  std::thread::id waiter = std::this_thread::get_id();
};

// Progress callback handed to the worker. The request's `context` carries the Steps pointer as an
// integer. Each call appends "step/total" and whether it ran on the waiting thread: for example,
// the third call of a 3-step write adds "2/3 waiter".
void Record(std::uint64_t step, std::uint64_t total, std::uint64_t context) {
  auto* steps = reinterpret_cast<Steps*>(context);
  steps->seen.push_back(std::to_string(step) + "/" + std::to_string(total) +
                        (std::this_thread::get_id() == steps->waiter ? " waiter" : " elsewhere"));
}

// Runs `NewThread` requests against the fake module that `varnis_test` links in. The module's
// behaviour is set per test through its settings text.
class Worker : public ::testing::Test {
 protected:
  plat::testing::ScopedMachine machine_;
  RecordedApp recorded_;
  DeviceModule module_;

  // Removing the fake module's log after loading leaves only the calls made by the test's own
  // runs, which the tests compare whole.
  void Load(const std::string& settings) {
    LinkFakeModule(machine_, settings);
    ASSERT_EQ(module_.Load(kFakeModule, 0), 1u);
    std::filesystem::remove(machine_.path("fake-module.log"));
  }

  // Builds one request for section 0 with options 0x101 and the file "C:\f.cbf". A progress
  // callback is set only when `steps` is given. The request must come back with `done` set to 1.
  std::uint32_t Run(std::uint32_t operation, Steps* steps = nullptr) {
    NewThreadRequest request;
    request.operation = operation;
    request.sectionIndex = 0;
    request.options = 0x101;
    std::snprintf(request.fileName, sizeof request.fileName, "C:\\f.cbf");
    request.progress = steps != nullptr ? &Record : nullptr;
    request.context = steps;
    request.window = &recorded_.Ui();
    request.table = module_.Table();
    const std::uint32_t result = NewThread().RunWithWorkerThread(&request);
    EXPECT_EQ(request.done, 1u);
    return result;
  }
};

// With `ConnectStatus=70`, write and read still run and return their own statuses (0 and 63).
// Reset and state stop at the connect and return 70. No disconnect follows any of these connects.
TEST_F(Worker, AConnectWithoutALockLetsProgramAndReadRunButNotResetOrState) {
  Load("ConnectStatus=70\nWriteStatus=0\nReadStatus=63\n");
  Steps program, read;
  EXPECT_EQ(Run(kOperationProgram, &program), 0u);
  EXPECT_EQ(Run(kOperationReadToFile, &read), 63u);
  EXPECT_EQ(Run(kOperationReset), 70u);
  EXPECT_EQ(Run(kOperationFirmwareState), 70u);
  EXPECT_EQ(FakeLog(machine_),
            "connect 0 0\nwrite 0 0 0 C:\\f.cbf 1\n"
            "connect 0 0\nread 0 0 0 C:\\f.cbf\n"
            "connect 0 0\n"
            "connect 0 0\n");
  EXPECT_EQ(program.seen, (std::vector<std::string>{"0/3 waiter", "1/3 waiter", "2/3 waiter"}));
  EXPECT_EQ(read.seen, (std::vector<std::string>{"0/2 waiter", "1/2 waiter"}));
}

// With no failing status, the log shows each operation between a connect and a disconnect of
// sub-device 0. `WriteSteps=40` yields 40 progress calls, numbered 0 to 39, all on the waiting
// thread.
TEST_F(Worker, EachCallIsBracketedByConnectAndDisconnectOfSubDevice0) {
  Load("StateValue=16\nWriteSteps=40\n");
  EXPECT_EQ(Run(kOperationReset), 0u);
  EXPECT_EQ(Run(kOperationFirmwareState), 16u);
  Steps many;
  EXPECT_EQ(Run(kOperationProgram, &many), 0u);
  ASSERT_EQ(many.seen.size(), 40u);
  for (std::size_t i = 0; i < many.seen.size(); ++i) EXPECT_EQ(many.seen[i], std::to_string(i) + "/40 waiter");
  EXPECT_EQ(FakeLog(machine_),
            "connect 0 0\nreset 1\ndisconnect 0 0\n"
            "connect 0 0\nstate 0 0 0\ndisconnect 0 0\n"
            "connect 0 0\nwrite 0 0 0 C:\\f.cbf 1\ndisconnect 0 0\n");
}

// A refused connect returns its status, 84, for both reset and state. With the settings emptied, a
// state read of sub-index 5 gives `kStateUnreadable`.
TEST_F(Worker, ARefusedConnectStopsAResetAndAFailingStateReadsAs156) {
  Load("ConnectStatus=84\n");
  EXPECT_EQ(Run(kOperationReset), 84u);
  EXPECT_EQ(Run(kOperationFirmwareState), 84u);
  EXPECT_EQ(FakeLog(machine_), "connect 0 0\nconnect 0 0\n");
  plat::testing::write_file(machine_.path("fake-module.ini"), "[Module]\n");
  NewThreadRequest request;
  request.operation = kOperationFirmwareState;
  request.subIndex = 5;
  request.table = module_.Table();
  EXPECT_EQ(NewThread().RunWithWorkerThread(&request), kStateUnreadable);
  // An operation it does not know leaves the connect's status.
  request.operation = 9;
  // The preset 77 does not survive: the run returns 0.
  request.result = 77;
  EXPECT_EQ(NewThread().RunWithWorkerThread(&request), 0u);
}

// A board reset goes through the worker and is followed by the module's close and re-init. A
// failing reset returns its status and leaves the board marked as neither checked nor current.
TEST_F(Worker, AResetThroughTheBoardHasTheModuleBuildItsTableAgain) {
  Load("ResetStatus=0\n");
  EXPECT_EQ(module_.GetBoard(0)->Reset(&recorded_.Ui()), 0u);
  // The 38 characters are "connect 0 0\n" (12), "reset 1\n" (8), "disconnect 0 0\n" (15) and "clo"
  // (3). So the close comes directly after the reset's disconnect.
  EXPECT_EQ(FakeLog(machine_).substr(0, 38), "connect 0 0\nreset 1\ndisconnect 0 0\nclo");
  EXPECT_NE(FakeLog(machine_).find("close\ninit enter"), std::string::npos);
  plat::testing::write_file(machine_.path("fake-module.ini"), "[Module]\nResetStatus=137\n");
  EXPECT_EQ(module_.GetBoard(0)->Reset(nullptr), 137u);
  EXPECT_FALSE(module_.GetBoard(0)->FirmwareChecked());
  EXPECT_FALSE(module_.GetBoard(0)->FlashInformationCurrent());
}

}  // namespace
