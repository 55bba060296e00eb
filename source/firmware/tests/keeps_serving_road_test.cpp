// A server that keeps serving: whatever a client of "QelApi.dll" does (close
// the SDK while it grabs, die with SIGKILL at any moment, open a device
// through another process's server, ask for any size, wait or path), the
// next client opens, connects and grabs, and every request is answered.
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sdk/qelapi.h"
#include "platform/testing/board_control.h"
#include "platform/win/registry/profile.h"
#include "platform/win/registry/registry.h"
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
constexpr std::uint32_t kXferNotConnected = 0x4C00058;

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
// begun at once while the killed one's last request may still run in the
// driver, finishes or redoes it.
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
// file that is no regular file is refused at once. The server stops on
// request with a wait outstanding: its instance's close releases the
// transfer waited on, answers the wait, and ends within a bound; the process
// then ends.
TEST_F(KeepsServing, WaitsForEverAndFifoLoadsHoldNoThreadThatAnswersOthersAndTheServerStopsInOrder) {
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
  const auto stopping = Clock::now();
  EXPECT_EQ(Ask(server, "closeinstance"), "closeinstance 0");
  EXPECT_LT(Clock::now() - stopping, 20s);
  // The close disconnects the transfer and releases it: the wait answers
  // either, as it met the transfer.
  const std::string ended = Ask(grabber, "join");
  EXPECT_TRUE(ended == "wait " + std::to_string(kXferBadHandle) || ended == "wait " + std::to_string(kXferNotConnected))
      << ended;
  server.write_line("exit");
  EXPECT_EQ(server.wait(20s), 0);
}

// 7. A size beyond what the machine can give is refused before any section
// is made or mapped: beyond the 32 bits of the memory library's sizes (4 GiB
// and a line, 256 GiB), and beyond the machine's memory (a machine of
// 256 MiB by its settings). A size within both is made, in a section file of
// its own.
TEST_F(KeepsServing, ASharedBufferLargerThanTheMachineIsRefusedAtOnce) {
  ChildProcess& client = Client();
  // The first request of a client makes sections of its own.
  ASSERT_EQ(Send(client, 0, 4000, ServerHex(0)).status, 0u);
  const std::string sections = machine_.path("sections");
  ::mkdir(sections.c_str(), 0777);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, sections.c_str(), IN_CREATE), 0);
  // The files made in the folder since the last look.
  const auto filesMade = [watch] {
    std::size_t made = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
      for (const char* at = events; at < events + n; at += sizeof(inotify_event) + reinterpret_cast<const inotify_event*>(at)->len)
        ++made;
    return made;
  };
  const auto make = [&](std::uint32_t lines, const std::string& name) {
    return Send(client, 0, 9035, ServerHex(0) + Word(1u << 20) + Word(lines) + Word(kMono8) + Word(0) +
                                     TextField(name, 64));
  };
  struct Row {
    std::uint32_t lines;  // of 1 MiB
    const char* machine;  // the machine's memory by its settings, or its own
  };
  for (const Row row : {Row{4097, nullptr}, Row{256u * 1024, nullptr}, Row{300, "268435456"}}) {
    SCOPED_TRACE(row.lines);
    ASSERT_TRUE(plat::write_private_profile_string("Memory", "Total", row.machine,
                                                   machine_.path("machine.ini").c_str()));
    filesMade();
    const auto asked = Clock::now();
    EXPECT_EQ(make(row.lines, "Huge").status, kBufferNoMemory);
    EXPECT_LT(Clock::now() - asked, 10s);
    EXPECT_EQ(filesMade(), 0u) << "a section file was made";
  }
  EXPECT_EQ(make(16, "Fits").status, 0u);
  EXPECT_EQ(filesMade(), 1u);
  ::close(watch);
}

// 8. Every request is answered within a bound, on a server with one request
// thread. A clear to black (9026) of a buffer whose display surface is locked
// around the clear locks it through the buffer's own server: named on the
// other board's server, that lock is a request the server must answer
// meanwhile, so the clear is answered apart and the lock finds the request
// thread free. Fuzzed 9026 requests (handles of every kind of the client's
// buffers on either board, with a word changed, words added or cut, or any
// bytes) are each answered within the bound.
TEST_F(KeepsServing, AFuzzed9026IsAnsweredWithinItsBound) {
  SdkThreads(1);
  ChildProcess& server = Client("host");
  (void)server;
  ChildProcess& client = Client("");
  std::vector<std::string> handles;
  for (std::uint32_t board : {0u, 1u})
    for (std::uint32_t kind : {0u, 1u, 6u, 0x20u, 0x40u, 0x100u}) {
      const Answer made = Send(client, board, 9001, ServerHex(board) + Word(64) + Word(16) + Word(kMono8) + Word(kind));
      ASSERT_EQ(made.status, 0u) << "board " << board << " kind " << kind;
      handles.push_back(made.payload.substr(0, 64));
    }
  for (std::uint32_t board : {0u, 1u})
    for (std::uint32_t to : {0u, 1u}) {
      const auto asked = Clock::now();
      EXPECT_EQ(Send(client, to, 9026, handles[board * 6 + 2]).status, 0u) << board << " to " << to;
      EXPECT_LT(Clock::now() - asked, 5s) << "a surface of board " << board << " cleared through board " << to;
    }
  std::mt19937 random(9026);
  for (int request = 0; request < 300; ++request) {
    std::string hex = handles[random() % handles.size()];
    switch (random() % 4) {
      case 0: hex.replace((random() % 8) * 8, 8, Word(static_cast<std::uint32_t>(random()))); break;
      case 1: hex += Word(static_cast<std::uint32_t>(random())); break;
      case 2: hex.resize((random() % 16) * 4); break;
      default:
        hex.clear();
        for (std::uint32_t words = random() % 24; words > 0; --words) hex += Word(static_cast<std::uint32_t>(random()));
    }
    const auto asked = Clock::now();
    const Answer answer = Send(client, random() % 2, 9026, hex.empty() ? "00" : hex);
    EXPECT_NE(answer.status, 0xFFFFFFFFu) << hex;
    EXPECT_LT(Clock::now() - asked, 5s) << hex;
  }
}

}  // namespace
