// A device's registration that no live process holds, on the road of the
// SDK's users: a dead owner's device is reclaimed under the board's mutex by a
// transfer's start, stop and abort (and the acquisition control they call),
// so that the reclaim never comes between the look and the reclaim of another
// process's open of the same connector; a slot registered by a process killed
// before it marked the device open is given back at the next open of its
// connector. Every device opens after.
#include <cstdio>
#include <memory>

#include "source/QelAcq/AcqModule.h"
#include "source/QelAcq/devices/AcqDetect.h"
#include "source/QelAcq/devices/AcqHostMutex.h"
#include "source/QelAcq/tests/acq_client_fixture.h"
#include "source/QelAcq/tests/acq_mutex_waiters.h"

namespace acq_device_test {
namespace {

constexpr char kReclaimed[] = "terminated abnormally";
constexpr std::uint32_t kBufferMono8 = 0x1010800;

class AcqDeviceReclaim : public AcqClientRoad {
 protected:
  // A client with no server of its own: its requests reach the server of the
  // process StartClient started.
  static std::unique_ptr<ChildProcess> Client() {
    auto client = std::make_unique<ChildProcess>("quillet-helper-acqclient", std::vector<std::string>{});
    EXPECT_EQ(client->read_line(60s), "ready");
    return client;
  }
  static std::string BoardMutex() {
    char name[64];
    std::snprintf(name, sizeof name, "%s_ACQ_0", kAcqBoardName);
    return name;
  }
  // A transfer of the serving process from device 0 (opened for a client, its
  // window set) to a host buffer of the window's size, connected.
  std::string Transfer(const std::string& device) {
    SetWindow(0, device);
    const std::string host = Word(0x01000000) + Word(0) + Word(0) + Quad(0) + Word(kQelTagServer) + Quad(0);
    const Answer buffer = Send(0, 9001, host + Word(kWindowWidth) + Word(kWindowLines) + Word(kBufferMono8) + Word(1));
    EXPECT_EQ(buffer.status, 0u);
    const Answer made = Send(0, 16000, Server(0) + device + buffer.payload.substr(0, 64) + std::string(40, '0'));
    EXPECT_EQ(made.status, 0u);
    const std::string xfer = made.payload.substr(0, 64);
    EXPECT_EQ(Send(0, 16002, xfer).status, 0u);
    return xfer;
  }
};

// Device 0's owner is killed: a client of the serving process (whose transfer
// then runs on the device), or a process that opened it itself (the
// acquisition control of the serving process, which the transfer's run calls,
// reaches it). Another client opens device 2, on device 0's connector: its
// open holds the board and reclaims device 0 first, and waits there for the
// host mutex that the release of device 0's input needs (the test holds it).
// The run meanwhile waits for the board instead of reclaiming device 0 beside
// that open, then finds it given back.
TEST_F(AcqDeviceReclaim, ARunOnADeadOwnersDeviceWaitsForAnOpenOfItsConnectorAndEveryDeviceOpensAfter) {
  StartBoards({Factory("FolvantX4Dual")});
  StartClient();
  const std::unique_ptr<ChildProcess> opener = Client();
  struct Row {
    // The request on the transfer (16009 start, 16010 stop, 16011 abort) when
    // the owner was a client; else (0) the owner was a process of its own,
    // and the acquisition control runs on device 0 with the frame count.
    std::uint32_t command;
    std::int32_t frames;
    std::uint32_t status;  // the device is not open by then
  };
  const Row rows[] = {{16009, 2, 0x4c0004b}, {16010, 0, 0x4c0004b}, {16011, -2, 0}, {0, -1, kAcqNotOpen}};
  const std::string board = BoardMutex();
  std::string xfer;
  for (std::size_t n = 0; n < std::size(rows); ++n) {
    const Row& row = rows[n];
    SCOPED_TRACE(std::to_string(row.command) + " " + std::to_string(row.frames));
    if (row.command != 0) {
      const std::unique_ptr<ChildProcess> owner = Client();
      const Answer opened = SendFrom(*owner, 4001, Server(0) + Word(0));
      ASSERT_EQ(opened.status, 0u);
      if (xfer.empty()) xfer = Transfer(opened.payload.substr(0, 64));
      owner->kill_hard();
    } else {
      ChildProcess& owner = ApplyHelper();
      ASSERT_EQ(Ask(owner, "open 0 0"), "0x0");
      Kill(owner);
    }
    auto input = std::make_unique<AcqHostMutex>(kAcqHostMutexName, "test");
    ASSERT_TRUE(input->held());
    const std::uint32_t inputWaits = acq_mutex_waiters::Waiters(kAcqHostMutexName);
    const std::uint32_t boardWaits = acq_mutex_waiters::Waiters(board.c_str());
    opener->write_line("send 0 4001 " + Server(0) + Word(2));
    ASSERT_TRUE(acq_mutex_waiters::AwaitWaiters(kAcqHostMutexName, inputWaits + 1));
    const std::size_t reclaims = LogLines(kReclaimed).size();
    const std::string frames = row.command == 16009 ? Word(static_cast<std::uint32_t>(row.frames)) : "";
    client_->write_line(row.command != 0 ? "send 0 " + std::to_string(row.command) + " " + xfer + frames
                                         : "control 0 0 " + std::to_string(row.frames));
    EXPECT_TRUE(acq_mutex_waiters::AwaitWaiters(board.c_str(), boardWaits + 1,
                                                [&] { return LogLines(kReclaimed).size() > reclaims; }));
    EXPECT_EQ(LogLines(kReclaimed).size(), reclaims) << "device 0 reclaimed beside the open";
    input.reset();
    const Answer opened = Parse(opener->read_line(60s));
    EXPECT_EQ(opened.status, 0u);
    const std::string ran = client_->read_line(60s);
    EXPECT_EQ(row.command != 0 ? Parse(ran).status : std::stoul(ran.substr(8)), row.status) << ran;
    EXPECT_EQ(SendFrom(*opener, 4002, opened.payload.substr(0, 64)).status, 0u);
    EXPECT_EQ(LogLines(kReclaimed).size(), n + 1);
  }
  for (std::uint32_t device = 0; device < 4; ++device) {
    const Answer opened = Send(0, 4001, Server(0) + Word(device));
    EXPECT_EQ(opened.status, 0u) << device;
    EXPECT_EQ(Send(0, 4002, opened.payload.substr(0, 64)).status, 0u) << device;
  }
}

TEST_F(AcqDeviceReclaim, ARegistrationNoLiveProcessHoldsIsGivenBackAtTheNextOpenOfItsConnector) {
  StartBoards({Factory("FolvantX4Dual")});
  StartClient();
  struct Row {
    std::uint32_t registered, opened;  // slots 0 and 2 take connector 1, slots 1 and 3 connector 2
  };
  const Row rows[] = {{1, 1}, {1, 3}, {2, 0}};
  for (const Row& row : rows) {
    ChildProcess& killed = StartedHelper();
    ASSERT_EQ(Ask(killed, "open 0 " + std::to_string(row.registered)), "open 0x0 0");
    Kill(killed);
    const Answer opened = Send(0, 4001, Server(0) + Word(row.opened));
    EXPECT_EQ(opened.status, 0u) << row.registered << " " << row.opened;
    EXPECT_EQ(Send(0, 4002, opened.payload.substr(0, 64)).status, 0u) << row.registered << " " << row.opened;
  }
  EXPECT_EQ(LogLines("held by no open device given back").size(), std::size(rows));
  EXPECT_EQ(Ask(StartedHelper(), "devices 0"), "devices 4 2:1:0 3:2:0 4:1:0 5:2:0");
}

}  // namespace
}  // namespace acq_device_test
