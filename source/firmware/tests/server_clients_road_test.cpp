// What a client makes or opens in a long-lived server is that client's: a
// process serves both boards (quillet-helper-acqclient "host"), and clients
// that open no SDK of their own send it their requests. A client that dies,
// or ends without closing, leaves nothing behind (memory, units, ports,
// devices, monitor handles, transfers and their connection places), and a
// client's request reaches only what that client made or opened.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "platform/testing/board_control.h"
#include "source/QelXfer/tests/xfer_road_support.h"

namespace {

using namespace road_test;
using plat::testing::ChildProcess;
using xfer_road::Answer;
using xfer_road::ServerHex;
using xfer_road::Zeros;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kClientServer = 0x01000000;  // the asking process's own server: a host buffer
constexpr std::uint32_t kScatterGather = 0x20;
constexpr std::uint32_t kMono8 = 0x1010800;
constexpr std::uint32_t kWidthId = 0x8130004, kHeightId = 0x8140004;
constexpr std::uint32_t kAcqInUse = 0x400054, kAcqNotOpen = 0x40004B;
constexpr std::uint32_t kUnitInUse = 0x6400054, kUnitBadHandle = 0x6401901;
constexpr std::uint32_t kPortInUse = 0x7800054, kPortBadHandle = 0x7801E01;
constexpr std::uint32_t kLutNoMemory = 0x2C00047, kLutBadHandle = 0x2C00B01;
constexpr std::uint32_t kBufferBadHandle = 0x800201, kXferBadHandle = 0x4C01301;
constexpr std::uint32_t kMonitorTaken = 0x680004B, kMonitorNoHandle = 32769;
constexpr std::uint32_t kMonitorTake = 0x80000059, kMonitorRelease = 0x8000005A;

std::string BoardServer(std::uint32_t board) { return ServerHex(0x01DE0000u | ((board + 1) << 8)); }
std::string Handle(const Answer& answer) { return answer.payload.substr(0, 64); }

constexpr std::size_t kAny = SIZE_MAX;

// What the serving process holds that a client's objects take: blocks of
// contiguous memory (every buffer's descriptor, LUTs) and open descriptors
// (the memory of scatter-gather buffers).
struct Held {
  std::uint64_t blocks = 0;
  std::size_t descriptors = 0;
  bool Within(const Held& bound) const { return blocks <= bound.blocks && descriptors <= bound.descriptors; }
};

std::ostream& operator<<(std::ostream& out, const Held& held) {
  return out << held.blocks << " blocks, " << held.descriptors << " descriptors";
}

class ServerClients : public Road {
 protected:
  void SetUp() override {
    Road::SetUp();
    const plat::board::ControlCameraModel model{64, 8, 1, 8, 2000};
    ASSERT_EQ(plat::testing::board_control_set_camera_model(0, 0, model), plat::board::kControlOk);
  }

  // The long-lived server of both boards.
  ChildProcess& Server() {
    ChildProcess& server = Start("quillet-helper-acqclient");
    EXPECT_EQ(Ask(server, "host"), "host 0");
    return server;
  }
  // A client with no SDK of its own: its requests go to the server.
  ChildProcess& Client() { return Start("quillet-helper-acqclient"); }

  static Answer Send(ChildProcess& client, std::uint32_t command, const std::string& hex, std::uint32_t board = 0) {
    return xfer_road::ParseAnswer(
        Ask(client, "send " + std::to_string(board) + " " + std::to_string(command) + " " + hex));
  }

  static Held HeldBy(ChildProcess& server) {
    Held held;
    std::istringstream blocks(Ask(server, "blocks"));
    std::string word;
    blocks >> word >> held.blocks;
    const std::filesystem::path descriptors = "/proc/" + std::to_string(server.pid()) + "/fd";
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(descriptors)) ++held.descriptors;
    return held;
  }

  // Waits until the server holds no more than `bound` (it gives back what an
  // ended client left on its own, without a request); what it holds then.
  static Held HeldWithin(ChildProcess& server, const Held& bound) {
    const auto deadline = Clock::now() + 10s;
    Held held = HeldBy(server);
    while (!held.Within(bound) && Clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      held = HeldBy(server);
    }
    return held;
  }

  static std::uint32_t Prm(ChildProcess& client, const std::string& device, std::uint32_t id) {
    const Answer answer = Send(client, 4005, device + Word(id));
    EXPECT_EQ(answer.status, 0u) << std::hex << id;
    return answer.payload.size() >= 8 ? HexWordAt(answer.payload, 0) : 0;
  }

  // What a grabbing client makes: device 0 of board 0 opened, `buffers` host
  // buffers, LUTs, unit and port `unit` opened (none past unit 1), a transfer
  // into two more buffers connected and started for good.
  static void MakeAll(ChildProcess& client, std::uint32_t unit, int buffers) {
    const std::string device = OpenDevice(client);
    for (int n = 0; n < buffers; ++n) ASSERT_EQ(HostBuffer(client, 256, 1024).status, 0u) << n;
    for (int n = 0; n < 4; ++n) ASSERT_EQ(NewLut(client, 1u << 16).status, 0u) << n;
    if (unit < 2) {
      ASSERT_EQ(OpenUnit(client, unit).status, 0u);
      ASSERT_EQ(OpenPort(client, unit).status, 0u);
    }
    const Answer connected = Connect(client, device);
    ASSERT_EQ(connected.status, 0u);
    ASSERT_EQ(Send(client, 16009, connected.payload + Word(0xFFFFFFFF)).status, 0u);
  }

  static std::string OpenDevice(ChildProcess& client, std::uint32_t device = 0) {
    const Answer opened = Send(client, 4001, BoardServer(0) + Word(device));
    EXPECT_EQ(opened.status, 0u);
    return Handle(opened);
  }

  static Answer HostBuffer(ChildProcess& client, std::uint32_t width, std::uint32_t height) {
    Answer made = Send(client, 9001, ServerHex(kClientServer) + Word(width) + Word(height) + Word(kMono8) +
                                         Word(kScatterGather));
    if (made.status == 0) made.payload = Word(kClientServer) + made.payload.substr(8, 56);
    return made;
  }

  // Two host buffers of the device's window and a transfer into them, connected.
  static Answer Connect(ChildProcess& client, const std::string& device) {
    const std::uint32_t width = Prm(client, device, kWidthId), height = Prm(client, device, kHeightId);
    const std::string first = Handle(HostBuffer(client, width, height));
    const std::string second = Handle(HostBuffer(client, width, height));
    const Answer made = Send(client, 16019, BoardServer(0) + device + Word(0) + first + Word(0) + Zeros(20));
    EXPECT_EQ(made.status, 0u);
    const std::string xfer = Handle(made);
    EXPECT_EQ(Send(client, 16020, xfer + device + Word(0) + second + Word(0) + Zeros(20)).status, 0u);
    Answer connected = Send(client, 16002, xfer);
    connected.payload = xfer;
    return connected;
  }

  static Answer OpenUnit(ChildProcess& client, std::uint32_t unit) {
    return Send(client, 21000, BoardServer(0) + Word(unit));
  }
  static Answer OpenPort(ChildProcess& client, std::uint32_t port) {
    return Send(client, 27002, BoardServer(0) + BoardServer(0) + Word(port));
  }
  static Answer NewLut(ChildProcess& client, std::uint32_t entries) {
    return Send(client, 13001, BoardServer(0) + Word(entries) + Word(kMono8));
  }
  // A monitor's manager-control call (1006): "<status>" and its 8 bytes of output.
  static Answer Monitor(ChildProcess& client, std::uint32_t code, const std::string& input) {
    return Send(client, 1006, BoardServer(0) + Word(code) + Word(static_cast<std::uint32_t>(input.size() / 2)) +
                                  Word(8) + input);
  }
};

// A client that made buffers, LUTs, a unit, a port and a grab is killed, and
// another ends without closing what it made: the next client opens the same
// unit and port and grabs through the same board at once, and the server
// holds no more than it did before they came.
TEST_F(ServerClients, WhatAnEndedClientMadeOrOpenedGoesBackAndTheNextHasItAtOnce) {
  ChildProcess& server = Server();
  // A first client killed with all of it: what the server keeps for good once
  // it has served such a client (its pools, its threads) is there from now on.
  ChildProcess& first = Client();
  MakeAll(first, 0, 8);
  first.kill_hard();
  const Held before = HeldWithin(server, Held{0, kAny});
  EXPECT_EQ(before.blocks, 0u);

  ChildProcess& killed = Client();
  MakeAll(killed, 0, 64);
  ChildProcess& ended = Client();
  for (int n = 0; n < 8; ++n) ASSERT_EQ(HostBuffer(ended, 256, 1024).status, 0u) << n;
  ASSERT_EQ(NewLut(ended, 1u << 16).status, 0u);
  ASSERT_EQ(OpenUnit(ended, 1).status, 0u);
  ASSERT_EQ(OpenPort(ended, 1).status, 0u);
  const int killedPid = killed.pid();
  killed.kill_hard();
  ended.write_line("exit");
  ASSERT_EQ(ended.wait(), 0);
  // A second grab through the board, killed too: the places of both are
  // every place a board has for an acquisition into host buffers.
  ChildProcess& killedToo = Client();
  MakeAll(killedToo, 2, 0);
  killedToo.kill_hard();

  ChildProcess& next = Client();
  const Answer unit = OpenUnit(next, 0), otherUnit = OpenUnit(next, 1);
  const Answer port = OpenPort(next, 0), otherPort = OpenPort(next, 1);
  EXPECT_EQ(unit.status, 0u);
  EXPECT_EQ(otherUnit.status, 0u);
  EXPECT_EQ(port.status, 0u);
  EXPECT_EQ(otherPort.status, 0u);
  const std::string mine = OpenDevice(next);
  const Answer grab = Connect(next, mine);
  EXPECT_EQ(grab.status, 0u) << "the dead clients' connection places are back";
  EXPECT_EQ(Send(next, 16009, grab.payload + Word(2)).status, 0u);
  EXPECT_EQ(Send(next, 16012, grab.payload + Word(10000)).status, 0u);
  next.write_line("exit");  // nothing closed
  EXPECT_EQ(next.wait(), 0);
  const Held after = HeldWithin(server, before);
  EXPECT_TRUE(after.Within(before)) << after << " held, " << before << " before";
  EXPECT_TRUE(LogShows({"QELAPI: what client process " + std::to_string(killedPid) +
                        " made or opened is given back (the process ended)"}));
}

// A client's request reaches only what that client made or opened: another
// client's handles are refused, and a release of all units or ports gives
// back the asking client's alone.
TEST_F(ServerClients, AClientsRequestsReachItsOwnObjectsOnly) {
  Server();
  ChildProcess& first = Client();
  ChildProcess& second = Client();
  const Answer unit = OpenUnit(first, 1), port = OpenPort(first, 1), lut = NewLut(first, 256);
  const Answer buffer = HostBuffer(first, 64, 8);
  ASSERT_EQ(unit.status, 0u);
  ASSERT_EQ(port.status, 0u);
  ASSERT_EQ(lut.status, 0u);
  ASSERT_EQ(buffer.status, 0u);
  const Answer own = OpenUnit(second, 0), ownPort = OpenPort(second, 0);
  ASSERT_EQ(own.status, 0u);
  ASSERT_EQ(ownPort.status, 0u);

  struct Case {
    std::uint32_t command;
    std::string payload;
    std::uint32_t refused;
  };
  for (const Case& c : {Case{21010, Handle(unit), kUnitBadHandle}, Case{21001, Handle(unit), kUnitBadHandle},
                        Case{27007, Handle(port) + Word(0x4), kPortBadHandle},
                        Case{27005, Handle(port), kPortBadHandle}, Case{13003, Handle(lut) + Word(0x20004), kLutBadHandle},
                        Case{13000, Handle(lut), kLutBadHandle}, Case{9000, Handle(buffer), kBufferBadHandle}}) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Send(second, c.command, c.payload).status, c.refused);
  }
  EXPECT_EQ(Send(second, 21012, BoardServer(0)).status, 0u);
  EXPECT_EQ(Send(second, 27001, BoardServer(0)).status, 0u);
  EXPECT_EQ(OpenUnit(second, 1).status, kUnitInUse) << "the other client's unit stays its own";
  EXPECT_EQ(OpenPort(second, 1).status, kPortInUse);
  EXPECT_EQ(Send(second, 21010, Handle(own)).status, kUnitBadHandle) << "released";
  EXPECT_EQ(Send(first, 21010, Handle(unit)).status, 0u);
  EXPECT_EQ(Send(first, 27007, Handle(port) + Word(0x4)).status, 0u);
  EXPECT_EQ(Send(first, 21001, Handle(unit)).status, 0u);
  EXPECT_EQ(Send(first, 27005, Handle(port)).status, 0u);
  EXPECT_EQ(Send(first, 13000, Handle(lut)).status, 0u);
  EXPECT_EQ(Send(first, 9000, Handle(buffer)).status, 0u);
}

// A device and a monitor handle are their client's while it lives: another
// living client neither changes, releases nor takes them; the next client
// has them once their client has ended.
TEST_F(ServerClients, ADeviceAndAMonitorHandleAreRefusedToAnotherClientUntilTheirsEnds) {
  Server();
  ChildProcess& owner = Client();
  ChildProcess& other = Client();
  const std::string device = OpenDevice(owner);
  const std::uint32_t width = Prm(owner, device, kWidthId);
  const Answer monitor = Monitor(owner, kMonitorTake, Word(1));
  ASSERT_EQ(monitor.status, 0u);
  const std::string handle = monitor.payload.substr(0, 16);

  EXPECT_EQ(Send(other, 4006, device + Word(kWidthId) + Word(width / 2)).status, kAcqNotOpen);
  EXPECT_EQ(Send(other, 4002, device).status, kAcqInUse);
  EXPECT_EQ(Send(other, 4001, BoardServer(0) + Word(0)).status, kAcqInUse);
  EXPECT_EQ(Prm(owner, device, kWidthId), width);
  EXPECT_EQ(Monitor(other, kMonitorRelease, handle).status, kMonitorNoHandle);
  EXPECT_EQ(Monitor(other, kMonitorTake, Word(1)).status, kMonitorTaken);
  EXPECT_NE(Connect(other, device).status, 0u) << "a transfer of another client's device";

  owner.kill_hard();
  EXPECT_EQ(Send(other, 4001, BoardServer(0) + Word(0)).status, 0u);
  EXPECT_EQ(Monitor(other, kMonitorTake, Word(1)).status, 0u);
}

// A client's LUTs take no more than its share of the contiguous window below
// 0x4000000 that every host buffer's descriptor needs: a client that asks for
// more is answered out of memory, the others' host buffers are still made,
// and once the clients die their LUTs go back without a request.
TEST_F(ServerClients, AClientsLutsTakeItsShareOfTheWindowAndGoBackWhenItDies) {
  ChildProcess& server = Server();
  ChildProcess& first = Client();
  ChildProcess& second = Client();
  // LUTs of 2^20 entries while they are had, then of 256 until refused.
  const auto makeAll = [](ChildProcess& client, std::uint32_t entries, int most) {
    int made = 0;
    Answer lut;
    for (lut = NewLut(client, entries); lut.status == 0 && made < most; lut = NewLut(client, entries)) ++made;
    EXPECT_EQ(lut.status, kLutNoMemory) << made << " of " << entries << " entries made";
    return made;
  };
  for (ChildProcess* client : {&first, &second}) {
    const int large = makeAll(*client, 1u << 20, 64);
    EXPECT_LT(large, 24) << "a share, not the window";
    EXPECT_GT(large, 0);
    makeAll(*client, 256, 512);
  }
  ChildProcess& third = Client();
  for (int n = 0; n < 64; ++n) ASSERT_EQ(HostBuffer(third, 64, 8).status, 0u) << n;
  for (ChildProcess* client : {&first, &second, &third}) client->kill_hard();
  EXPECT_EQ(HeldWithin(server, Held{0, kAny}).blocks, 0u) << "nothing asked of the server since";
}

}  // namespace
