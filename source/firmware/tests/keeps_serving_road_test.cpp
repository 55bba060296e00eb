// A server that keeps serving: whatever a client of "QelApi.dll" does (close
// the SDK while it grabs, die with SIGKILL at any moment, open a device
// through another process's server, ask for any size, wait or path), the
// next client opens, connects and grabs, and every request is answered.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sdk/qelapi.h"
#include "platform/testing/board_control.h"
#include "platform/win/registry.h"
#include "source/QelAPI/QelHandle.h"
#include "source/firmware/tests/road_test_support.h"

namespace {

using namespace road_test;
using plat::testing::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kEndOfFrame = 0x800000;
constexpr std::uint32_t kMono8 = 0x1010800;
constexpr std::uint32_t kBufferNoMemory = 0x800047;
constexpr std::uint32_t kInUse = 0x400054;
constexpr std::uint32_t kXferBadHandle = 0x4C01301;

std::string ServerHex(std::uint32_t board) {
  return Word(0x01DE0000u | ((board + 1) << 8)) + Word(0) + Word(0) + Quad(0) + Word(kQelTagServer) + Quad(0);
}

using Answer = LineAnswer;
constexpr auto Parse = ParseAnswer;
constexpr auto WordAt = HexWordAt;

class KeepsServing : public Road {
 protected:
  void SetUp() override {
    Road::SetUp();
    for (int board = 0; board < 2; ++board) {
      const plat::board::ControlCameraModel model{64, 8, 1, 8, 2000};
      ASSERT_EQ(plat::testing::board_control_set_camera_model(board, 0, model), plat::board::kControlOk);
    }
  }

  // A client of the SDK that grabs (quillet-helper-xfergrab), the SDK open.
  ChildProcess& Grabber() {
    ChildProcess& client = Start("quillet-helper-xfergrab");
    EXPECT_EQ(Ask(client, "open"), "open 0");
    return client;
  }

  // Device `device` of board `board` open, two host buffers of its size and a
  // transfer into them connected.
  static void Connect(ChildProcess& client, std::uint32_t board, std::uint32_t device) {
    const std::string b = std::to_string(board);
    ASSERT_EQ(Ask(client, "acq " + b + " " + std::to_string(device)), "acq 0");
    std::istringstream geometry(Ask(client, "geometry " + b));
    std::string word, width, height, status, format;
    geometry >> word >> width >> height;
    std::istringstream delivered(Ask(client, "acqprm " + b + " 0x8280004"));  // the format it delivers
    delivered >> word >> status >> format;
    ASSERT_EQ(status, "0");
    ASSERT_EQ(Ask(client, "buffers " + b + " 1 2 " + width + " " + height + " " + format), "buffers 0");
    ASSERT_EQ(Ask(client, "xfer " + b + " " + std::to_string(kEndOfFrame)), "xfer 0");
  }

  // A fresh client opens device `device` of board `board` and grabs a frame into each buffer.
  void NextClientGrabs(std::uint32_t board, std::uint32_t device) {
    ChildProcess& next = Grabber();
    Connect(next, board, device);
    const std::string b = std::to_string(board);
    EXPECT_EQ(Ask(next, "start " + b + " 2"), "start 0");
    EXPECT_EQ(Ask(next, "wait " + b + " 10000"), "wait 0");
    EXPECT_EQ(Ask(next, "disconnect " + b), "disconnect 0");
    EXPECT_EQ(Ask(next, "release " + b), "release 0");
    EXPECT_EQ(Ask(next, "acqrelease " + b), "acqrelease 0");
    EXPECT_EQ(Ask(next, "close"), "close 0");
  }

  // Every region of every board's on-board memory can be taken whole.
  static void MemoryWhole() {
    ChildProcess memory("qel-soak-check", {"memory"});
    EXPECT_TRUE(memory.wait_for_line("memory whole", 120s));
    EXPECT_EQ(memory.wait(60s), 0);
  }

  // A client of the SDK that sends requests as they are written
  // (quillet-helper-acqclient); `mode` "open" opens the SDK, "host" serves the
  // boards from the server driver built into it, "" neither.
  ChildProcess& Client(const std::string& mode = "open") {
    ChildProcess& client = Start("quillet-helper-acqclient");
    if (!mode.empty()) {
      EXPECT_EQ(Ask(client, mode), mode + " 0");
    }
    return client;
  }

  static Answer Send(ChildProcess& client, std::uint32_t board, std::uint32_t command, const std::string& hex) {
    return Parse(Ask(client, "send " + std::to_string(board) + " " + std::to_string(command) + " " + hex));
  }

  static Answer OpenDevice(ChildProcess& client, std::uint32_t board, std::uint32_t device) {
    return Send(client, board, 4001, ServerHex(board) + Word(device));
  }

  // Waits (10 s at most) until neither board has done anything for 200 ms:
  // a request of a killed client that the driver was running has ended.
  static void BoardsAtRest() {
    const auto activity = [] {
      std::vector<std::uint32_t> counts;
      for (int board = 0; board < 2; ++board) {
        plat::board::ControlBoardActivity now{};
        plat::testing::board_control_activity(board, &now);
        counts.insert(counts.end(), {now.logic_resets, now.flash_array_reads, now.eeprom_accesses});
      }
      return counts;
    };
    const auto until = Clock::now() + 10s;
    for (auto last = activity(); Clock::now() < until;) {
      std::this_thread::sleep_for(200ms);  // one look at the boards each period
      const auto now = activity();
      if (now == last) return;
      last = now;
    }
  }

  // The SDK's worker threads of every process started from now on.
  static void SdkThreads(std::uint32_t count) {
    plat::RegistryKey* key = nullptr;
    ASSERT_EQ(plat::reg_create_key(plat::RegistryRoot::kLocalMachine, qelapi::kSettingsKey, &key), 0u);
    plat::reg_set_value(key, "Messaging Number Of Threads", plat::kRegDword, &count, sizeof count);
    plat::reg_close_key(key);
  }
};

// 1. Closing the SDK releases what the client had, in a careful client's order.
TEST_F(KeepsServing, AClientThatClosesTheSdkWhileConnectedOrGrabbingLeavesItsDeviceFree) {
  for (const bool grabbing : {false, true}) {
    SCOPED_TRACE(grabbing ? "grabbing" : "connected");
    ChildProcess& client = Grabber();
    Connect(client, 0, 0);
    if (grabbing) {
      ASSERT_EQ(Ask(client, "start 0 4294967295"), "start 0");
    }
    EXPECT_EQ(Ask(client, "close"), "close 0");
    NextClientGrabs(0, 0);
  }
}

// 2 and 5. A dead client's device frees its connector for every device on
// it, and what it took of the board's memory goes back.
TEST_F(KeepsServing, ClientsKilledWhileGrabbingLeaveTheConnectorAndTheBoardsMemoryToTheNextWhicheverDeviceItOpens) {
  // A process that keeps the server driver's shared tables through the kills.
  ASSERT_EQ(Ask(Client(""), "shared"), "shared 0");
  ChildProcess& client = Grabber();
  Connect(client, 0, 1);  // the other device on camera input 0
  ASSERT_EQ(Ask(client, "start 0 4294967295"), "start 0");
  ChildProcess& grabbing = Grabber();
  Connect(grabbing, 1, 0);
  ASSERT_EQ(Ask(grabbing, "start 1 4294967295"), "start 0");
  client.kill_hard();
  grabbing.kill_hard();
  MemoryWhole();
  NextClientGrabs(0, 0);
  NextClientGrabs(1, 0);
}

// 3. A device belongs to the client that asked for it, whoever serves it.
TEST_F(KeepsServing, ADeviceOpenedThroughAnotherProcesssServerIsReclaimedWhenItsClientDies) {
  Client("host");  // the server of every client below that has no SDK open
  for (const std::string next : {"", "open"}) {
    SCOPED_TRACE("next client " + (next.empty() ? std::string("through the same server") : "through its own"));
    ChildProcess& client = Client("");
    ASSERT_EQ(OpenDevice(client, 0, 0).status, 0u);
    ChildProcess& second = Client("");
    EXPECT_EQ(OpenDevice(second, 0, 0).status, kInUse) << "held by a living client";
    client.kill_hard();
    ChildProcess& after = Client(next);
    const Answer opened = OpenDevice(after, 0, 0);
    ASSERT_EQ(opened.status, 0u);
    EXPECT_EQ(Send(after, 0, 4002, opened.payload.substr(0, 64)).status, 0u);
  }
}

// 4. A start killed in the middle leaves nothing half made: the next start,
// once the boards are at rest, finishes or redoes it.
TEST_F(KeepsServing, ClientsStartedAfterOneKilledInsideItsStartFindEveryDevice) {
  // How long a whole start takes on a fresh machine.
  ChildProcess& first = Client("");
  const auto began = Clock::now();
  ASSERT_EQ(Ask(first, "open"), "open 0");
  const auto whole = Clock::now() - began;
  processes_.clear();
  for (int step = 1; step <= 8; ++step) {
    SCOPED_TRACE("killed after " + std::to_string(step) + "/8 of a start");
    // A process that keeps the server driver's shared tables, starting nothing.
    ChildProcess& holder = Client("");
    ASSERT_EQ(Ask(holder, "shared"), "shared 0");
    ChildProcess& killed = Client("");
    killed.write_line("open");
    std::this_thread::sleep_for(whole * step / 8);  // a moment of the start, not a wait for anything
    killed.kill_hard();
    BoardsAtRest();
    ChildProcess& next = Client();
    for (std::uint32_t board = 0; board < 2; ++board) {
      const Answer count = Send(next, board, 4000, ServerHex(board));
      EXPECT_EQ(count.status, 0u);
      EXPECT_EQ(count.payload.size() >= 8 ? WordAt(count.payload, 0) : 0u, board == 0 ? 2u : 4u) << "board " << board;
    }
    const Answer opened = OpenDevice(next, 0, 0);
    EXPECT_EQ(opened.status, 0u);
    processes_.clear();  // the shared tables go with the last process
  }
}

// 6. Waits without limit hold none of the threads that answer requests; a
// file that is no regular file is refused at once; SIGTERM ends the server.
TEST_F(KeepsServing, WaitsForEverAndFifoLoadsHoldNoThreadThatAnswersOthersAndTheServerStopsOnSigterm) {
  SdkThreads(1);  // the server's one request thread
  ChildProcess& server = Client("host");
  // A client without the SDK open reaches the server of the process above.
  ChildProcess& grabber = Start("quillet-helper-xfergrab");
  Connect(grabber, 0, 0);
  ASSERT_EQ(Ask(grabber, "start 0 4294967295"), "start 0");
  ASSERT_EQ(Ask(grabber, "bg wait 0 4294967295"), "bg");
  ChildProcess& other = Client("");
  const std::string fifo = machine_.path("requests.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string name = TextField(fifo, 256);
  const auto asked = Clock::now();
  const Answer load = Send(other, 0, 9004, ServerHex(0) + Word(0) + name);
  EXPECT_NE(load.status, 0xFFFFFFFFu) << "answered";
  EXPECT_NE(load.status, 0u);
  EXPECT_LT(Clock::now() - asked, 10s);
  const Answer count = Send(other, 0, 4000, ServerHex(0));
  EXPECT_EQ(count.status, 0u) << "answered while a wait lasts";
  // The wait ends, and is answered, when its transfer goes.
  EXPECT_EQ(Ask(grabber, "release 0"), "release 0");
  EXPECT_EQ(Ask(grabber, "join"), "wait " + std::to_string(kXferBadHandle));
  ASSERT_EQ(Ask(grabber, "xfer 0 " + std::to_string(kEndOfFrame)), "xfer 0");
  ASSERT_EQ(Ask(grabber, "start 0 4294967295"), "start 0");
  ASSERT_EQ(Ask(grabber, "bg wait 0 4294967295"), "bg");
  ::kill(server.pid(), SIGTERM);
  EXPECT_EQ(server.wait(10s), 128 + SIGTERM);
}

// 7. A size beyond the machine's memory is refused before anything is mapped.
TEST_F(KeepsServing, ASharedBufferLargerThanTheMachineIsRefusedAtOnce) {
  ChildProcess& client = Client();
  // Lines of 1 MiB: four times the machine's memory, and 256 GiB.
  const std::uint64_t machine = (static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                                 static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE))) >> 20;
  for (const std::uint32_t lines : {static_cast<std::uint32_t>(std::min<std::uint64_t>(machine * 4, 0xFFFFFFFF)), 256u * 1024}) {
    SCOPED_TRACE(lines);
    const auto asked = Clock::now();
    const Answer made = Send(client, 0, 9035,
                             ServerHex(0) + Word(1u << 20) + Word(lines) + Word(kMono8) + Word(0) + TextField("Huge", 64));
    EXPECT_EQ(made.status, kBufferNoMemory);
    EXPECT_LT(Clock::now() - asked, 10s);
  }
}

}  // namespace
