// Serial-port commands from client processes of "QelApi.dll": bytes
// exchanged with the simulated camera behind a board's Camera Link port,
// settings as one-flag parameters, refused arguments, and the ports' owners
// across processes, killed ones included.
#include <vector>

#include "source/qelgio/tests/io_road_fixture.h"

namespace io_road {
namespace {

constexpr std::uint32_t kOpen = 27002, kClose = 27005, kReset = 27006, kCap = 27007, kPrm = 27008, kSetPrm = 27009,
                        kRead = 27010, kWrite = 27011;

// Text as hex, the form every request and answer payload takes here.
std::string Bytes(const std::string& text) {
  return helper::Hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

class SerialRoad : public IoRoad {
 protected:
  // Port `port` of board `board`, opened through that board's server.
  static Answer OpenPort(ChildProcess& client, std::uint32_t board, std::uint32_t port) {
    // The server handle goes twice, in the serial-handle field at 36 and as the argument at 68,
    // followed by the port word at 100.
    return Send(client, kOpen, Server(board) + Server(board) + Word(port), board);
  }
  static std::string Opened(ChildProcess& client, std::uint32_t board, std::uint32_t port) {
    const Answer opened = OpenPort(client, board, port);
    // A failed open is reported without stopping the test.
    EXPECT_EQ(opened.status, 0u) << std::hex << opened.status;
    return opened.Handle();
  }
  static std::uint32_t Prm(ChildProcess& client, const std::string& port, std::uint32_t id, std::uint32_t board) {
    return Send(client, kPrm, port + Word(id), board).WordAt(0);
  }
};

TEST_F(SerialRoad, BytesReachTheCameraAndItsEchoIsRead) {
  ChildProcess& client = Client();
  // The count comes back as the answer's first word: 1 for board 1.
  const Answer count = Send(client, 27000, Server(1), 1);
  EXPECT_EQ(count.status, 0u);
  EXPECT_EQ(count.WordAt(0), 1u);

  const std::string port = Opened(client, 1, 0);
  // An opened handle comes back as 64 hex characters.
  ASSERT_EQ(port.size(), 64u);
  // Four bytes with a 2000 time-out; all four are counted as written.
  const Answer written = Send(client, kWrite, port + Word(4) + Word(2000) + Bytes("ID?\r"), 1);
  EXPECT_EQ(written.status, 0u);
  EXPECT_EQ(written.WordAt(0), 4u);
  std::vector<std::uint8_t> heard;
  // The simulated port is polled until it has heard all four bytes.
  EXPECT_TRUE(Eventually([&] {
    return plat::testing::board_control_uart_heard(1, 0, &heard) == 0 && heard.size() >= 4;
  }));
  EXPECT_EQ(std::string(heard.begin(), heard.end()), "ID?\r");

  const Answer echo = Send(client, kRead, port + Word(4) + Word(5000), 1);
  EXPECT_EQ(echo.status, 0u);
  EXPECT_EQ(echo.WordAt(0), 4u);
  // The first 8 hex characters are the count word; the bytes follow.
  EXPECT_EQ(echo.payload.substr(8), Bytes("ID?\r"));
  // Nothing more comes: the read ends at its time-out with nothing.
  const Answer idle = Send(client, kRead, port + Word(8) + Word(100), 1);
  EXPECT_EQ(idle.status, 0u);
  EXPECT_EQ(idle.WordAt(0), 0u);

  // The camera speaks first; the bytes wait for the read.
  const std::vector<std::uint8_t> hello{'O', 'K', '\r'};
  ASSERT_EQ(plat::testing::board_control_uart_camera_send(1, 0, hello), 0);
  const Answer spoken = Send(client, kRead, port + Word(3) + Word(5000), 1);
  EXPECT_EQ(spoken.payload.substr(8), Bytes("OK\r"));
  EXPECT_EQ(Send(client, kClose, port, 1).status, 0u);
}

TEST_F(SerialRoad, SettingsAreOneFlagWithinTheirMasks) {
  ChildProcess& client = Client();
  const std::string port = Opened(client, 0, 0);
  EXPECT_EQ(Prm(client, port, 0x10004, 0), 0x10u);
  struct Case {
    std::uint32_t id, value, status;
  };
  // Two flags (0x18), 0x20 and no flag (0) are all refused; each refusal carries the id's upper
  // half, so 0x30004 gives 0x780032B. Only 0x8 and 0x2000 are taken.
  for (const Case& c : {Case{0x10004, 0x18, 0x780012B}, Case{0x10004, 0x20, 0x780012B}, Case{0x10004, 0, 0x780012B},
                        Case{0x4, 0x4000, 0x780002B}, Case{0x30004, 8, 0x780032B}, Case{0x50004, 1, 0x780052C},
                        Case{0x60004, 1, 0x780062C}, Case{0x70004, 1, 0x7800728}, Case{0x10004, 0x8, 0},
                        Case{0x4, 0x2000, 0}}) {
    EXPECT_EQ(Send(client, kSetPrm, port + Word(c.id) + Word(c.value)).status, c.status)
        << std::hex << c.id << " " << c.value;
  }
  EXPECT_EQ(Prm(client, port, 0x10004, 0), 0x8u);
  EXPECT_EQ(Prm(client, port, 0x4, 0), 0x2000u);
  // Accepted values stick until the reset restores the defaults 0x10 and 0x40.
  EXPECT_EQ(Send(client, kReset, port).status, 0u);
  EXPECT_EQ(Prm(client, port, 0x10004, 0), 0x10u);
  EXPECT_EQ(Prm(client, port, 0x4, 0), 0x40u);

  struct Read {
    std::uint32_t command, id, status, value;
  };
  // The mask of 0x4 is 0x3FFF, which holds both 0x2000 and the default 0x40.
  for (const Read& r : {Read{kCap, 0x4, 0, 0x3FFF}, Read{kCap, 0x40004, 0, 7}, Read{kCap, 0x50004, 0x780051E, 0},
                        Read{kPrm, 0x60004, 0, 0}, Read{kPrm, 0x20004, 0, 1}, Read{kPrm, 0x70004, 0x7800728, 0}}) {
    const Answer answer = Send(client, r.command, port + Word(r.id));
    EXPECT_EQ(answer.status, r.status) << r.command << " " << std::hex << r.id;
    if (r.status == 0) {
      EXPECT_EQ(answer.WordAt(0), r.value) << r.command << " " << std::hex << r.id;
    }
  }
}

TEST_F(SerialRoad, BadHandlesPortsAndShortRequestsAreRefused) {
  ChildProcess& client = Client();
  // Each board has only ports 0 and 1, so port 2 gives kSerialNoSuchPort.
  EXPECT_EQ(OpenPort(client, 0, 2).status, 0x7800233u);
  EXPECT_EQ(Send(client, kOpen, Server(0) + Server(0)).status, 0x7800332u);  // no port
  const std::string port = Opened(client, 0, 0);
  // One byte over kSerialLargestRead.
  EXPECT_EQ(Send(client, kRead, port + Word(65537) + Word(10)).status, 0x780022Au);
  // Ten bytes claimed but four sent: the fourth end is unreached.
  EXPECT_EQ(Send(client, kWrite, port + Word(10) + Word(10) + Bytes("abcd")).status, 0x7800432u);
  EXPECT_EQ(Send(client, kSetPrm, port + Word(0x10004)).status, 0x7800332u);
  EXPECT_EQ(Send(client, kClose, port).status, 0u);
  for (std::uint32_t command : {kClose, kReset, kWrite}) {
    // The requests are complete, so the refusal comes from the closed handle.
    EXPECT_EQ(Send(client, command, port + Word(1) + Word(10) + "61").status, 0x7801E01u) << command;
  }
  EXPECT_TRUE(Logged("SerialApi.cpp") && Logged("Unknown error (7801e01)"));
  // A handle of another process names nothing here.
  ChildProcess& other = Client();
  const std::string foreign = Opened(other, 0, 0);
  EXPECT_EQ(Send(client, kRead, foreign + Word(1) + Word(10)).status, 0x7801E01u);
  // The identifier resolves to this server's port 0, which the other holds.
  EXPECT_EQ(Send(client, 27003, Server(0)).status, 0x7800054u);
  EXPECT_EQ(Send(other, kClose, foreign).status, 0u);
  // Once the other closes, 27004's resolved port opens.
  const Answer resolved = Send(client, 27004, Server(0));
  EXPECT_EQ(resolved.status, 0u);
  EXPECT_EQ(Send(client, kClose, resolved.Handle()).status, 0u);
}

TEST_F(SerialRoad, APortHasOneOwnerAndADeadOnesPortIsTakenBack) {
  ChildProcess& first = Client();
  ChildProcess& second = Client();
  const std::string held = Opened(first, 1, 0);
  // Even its owner cannot open the port a second time.
  EXPECT_EQ(OpenPort(first, 1, 0).status, 0x7800054u);
  EXPECT_EQ(OpenPort(second, 1, 0).status, 0x7800054u);
  // Each board has its own port 0.
  const std::string other = Opened(second, 0, 0);

  const pid_t killed = first.pid();
  // Killed with the port held, the first process leaves its slot owned until the next open
  // reclaims it and logs its id.
  first.kill_hard();
  const Answer taken = OpenPort(second, 1, 0);
  EXPECT_EQ(taken.status, 0u);
  EXPECT_TRUE(LogShows({"QELSERIAL: serial port released for abnormally terminated process (ProcessId = " +
                        std::to_string(killed) + ")"}));
  // The port works for its new owner.
  EXPECT_EQ(Send(second, kWrite, taken.Handle() + Word(2) + Word(2000) + Bytes("A\r"), 1).WordAt(0), 2u);
  // The written bytes echo back to the new owner.
  EXPECT_EQ(Send(second, kRead, taken.Handle() + Word(2) + Word(5000), 1).payload.substr(8), Bytes("A\r"));

  // An instance's end gives back its own ports and keeps the others'.
  ChildProcess& third = Client();
  const std::string kept = Opened(third, 0, 1);
  // Closing the second's instance frees both ports it held, board 1 port 0 and board 0 port 0, but
  // not the third's port 1.
  EXPECT_EQ(Ask(second, "closeinstance"), "closeinstance 0");
  EXPECT_EQ(OpenPort(third, 1, 0).status, 0u);
  EXPECT_EQ(OpenPort(third, 0, 0).status, 0u);
  ChildProcess& fourth = Client();
  EXPECT_EQ(OpenPort(fourth, 0, 1).status, 0x7800054u);
  EXPECT_EQ(Send(third, kClose, kept).status, 0u);
  // Only now does the fourth get port 1 of board 0.
  EXPECT_EQ(OpenPort(fourth, 0, 1).status, 0u);
  (void)other;
}

// 27001 gives back every port this instance opened, on every board, at once.
TEST_F(SerialRoad, AReleaseGivesTheInstancesPortsBackAtOnce) {
  ChildProcess& client = Client();
  ChildProcess& other = Client();
  const std::string ports[] = {Opened(client, 0, 0), Opened(client, 0, 1), Opened(client, 1, 0)};
  // The other is refused while the first client holds port 1 of board 0.
  EXPECT_EQ(OpenPort(other, 0, 1).status, 0x7800054u);
  // After the release each of the three handles is unknown and all three ports open for the other.
  EXPECT_EQ(Send(client, 27001, Server(0)).status, 0u);
  for (const std::string& port : ports) EXPECT_EQ(Send(client, kClose, port).status, 0x7801E01u);
  EXPECT_EQ(Opened(other, 0, 0).size(), 64u);
  EXPECT_EQ(Opened(other, 0, 1).size(), 64u);
  // Board 1's port 0, freed too, opens through board 1's server.
  EXPECT_EQ(Send(other, kOpen, Server(1) + Server(1) + Word(0), 1).status, 0u);
}

}  // namespace
}  // namespace io_road
