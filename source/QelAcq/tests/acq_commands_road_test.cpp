// Acquisition commands 4000-4029 on the road of the SDK's users: client
// processes (quillet-helper-acqclient) that reach their server driver through
// "QelApi.dll", one of them killed with SIGKILL.
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/testing/other_account.h"
#include "platform/win/registry/registry.h"
#include "source/QelAPI/QelHandle.h"
#include "source/firmware/tests/road_test_support.h"

namespace {

using namespace road_test;
using plat::testing::ChildProcess;

constexpr std::uint32_t kBoardServer = 0x01DE0100;
constexpr std::uint32_t kInUse = 0x400054;
constexpr std::uint32_t kFrameEvents = 0x1002000;  // frame start and frame end

std::string ServerHex() { return Word(kBoardServer) + Word(0) + Word(0) + Quad(0) + Word(kQelTagServer) + Quad(0); }

using Answer = LineAnswer;
constexpr auto Parse = ParseAnswer;
constexpr auto WordAt = HexWordAt;

std::size_t LogCount(const std::string& text) {
  const std::string log = plat::support::read_machine_log();
  std::size_t count = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
  return count;
}

std::string Text(const std::string& hex) {
  std::string text;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const char c = static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16));
    if (c == '\0') break;
    text += c;
  }
  return text;
}

class AcqCommands : public Road {
 protected:
  ChildProcess& Client(const char* mode = "open") {
    ChildProcess& client = Start("quillet-helper-acqclient");
    EXPECT_EQ(Ask(client, mode), std::string(mode) + " 0");
    return client;
  }

  static Answer Send(ChildProcess& client, std::uint32_t command, const std::string& hex) {
    return Parse(Ask(client, "send 0 " + std::to_string(command) + " " + hex));
  }

  // 4001 on device 0 of board 0: the device's handle as the answer carries it.
  static Answer Open(ChildProcess& client) { return Send(client, 4001, ServerHex() + Word(0)); }

  static std::uint32_t Prm(ChildProcess& client, const std::string& handle, std::uint32_t id) {
    const Answer answer = Send(client, 4005, handle + Word(id));
    EXPECT_EQ(answer.status, 0u) << std::hex << id;
    return answer.payload.size() >= 8 ? WordAt(answer.payload, 0) : 0xFFFFFFFF;
  }
};

TEST_F(AcqCommands, ADeviceOpensOnceAndIsReclaimedFromAKilledOwner) {
  ChildProcess& first = Client();
  const Answer count = Send(first, 4000, ServerHex());
  ASSERT_EQ(count.status, 0u);
  EXPECT_GE(WordAt(count.payload, 0), 1u);
  const Answer opened = Open(first);
  ASSERT_EQ(opened.status, 0u);
  EXPECT_EQ(WordAt(opened.payload, 20), kQelTagAcqDevice);
  EXPECT_EQ(WordAt(opened.payload, 0), kBoardServer);
  // The device's parameters are its defaults: 8-bit pixels.
  EXPECT_EQ(Prm(first, opened.payload, 0x60004), 8u);
  EXPECT_EQ(Text(Send(first, 4005, opened.payload + Word(0x7000080)).payload).empty(), false);

  ChildProcess& second = Client();
  EXPECT_EQ(Open(second).status, kInUse);
  first.kill_hard();
  const Answer reopened = Open(second);
  ASSERT_EQ(reopened.status, 0u);
  EXPECT_TRUE(LogShows({"terminated abnormally", "recovered successfully"}));
  // Lock and callback fields are clear.
  EXPECT_EQ(Prm(second, reopened.payload, 0x7010004), 0u);
  EXPECT_EQ(Send(second, 4005, reopened.payload + Word(0x7030008)).payload, Quad(0));
  EXPECT_EQ(Send(second, 4002, reopened.payload).status, 0u);
  EXPECT_EQ(Send(second, 4002, reopened.payload).status, 0u);  // not open: nothing to do
}

TEST_F(AcqCommands, ARefusedValueLeavesTheOldOneAndForgedHandlesAreRefused) {
  ChildProcess& client = Client();
  const Answer opened = Open(client);
  ASSERT_EQ(opened.status, 0u);
  const std::string& handle = opened.payload;
  const std::uint32_t depth = Prm(client, handle, 0x60004);
  const Answer refused = Send(client, 4006, handle + Word(0x60004) + Word(99));
  EXPECT_NE(refused.status, 0u);
  EXPECT_EQ(refused.status & 0xFFFFF00u, 0x400600u);
  EXPECT_EQ(Prm(client, handle, 0x60004), depth);
  // An id whose size is not the parameter's is undefined; the answer stays within it.
  EXPECT_EQ(Send(client, 4005, handle + Word(0x60008)).status, 0x400628u);
  // A read-only acquisition-level parameter.
  EXPECT_EQ(Send(client, 4006, handle + Word(0x7010004) + Word(1)).status, 0x47012Cu);

  const std::string forged = handle.substr(0, 48) + Quad(0x1234);
  EXPECT_EQ(Send(client, 4003, forged).status, 0x408C01u);
  EXPECT_EQ(Send(client, 4005, forged + Word(0x60004)).status, 0x408C01u);
  // A request short of its second argument.
  EXPECT_EQ(Send(client, 4005, handle).status, 0x400232u);
}

TEST_F(AcqCommands, TheSerialPortIsNamedByTheBoardOrByTheRegistrysCOMPort) {
  ChildProcess& client = Client();
  const Answer opened = Open(client);
  ASSERT_EQ(opened.status, 0u);
  // The serial-port manager named the board's first port in the machine's serial-port map.
  const Answer named = Send(client, 4025, opened.payload);
  EXPECT_EQ(named.status, 0u);
  EXPECT_EQ(Text(named.payload), "COM3");

  plat::RegistryKey* key = nullptr;
  ASSERT_EQ(plat::reg_open_key(plat::RegistryRoot::kLocalMachine, "HARDWARE\\DEVICEMAP\\SERIALCOMM", &key), 0u);
  char name[256];
  std::uint32_t size = sizeof name, type = 0;
  ASSERT_EQ(plat::reg_enum_value(key, 0, name, &size, &type, nullptr, nullptr), 0u);
  EXPECT_NE(std::string(name).find("Tramond-CL_RZ6_1_Serial_0"), std::string::npos) << name;
  EXPECT_EQ(plat::reg_delete_value(key, name), 0u);
  plat::reg_close_key(key);
  EXPECT_EQ(Text(Send(client, 4025, opened.payload).payload), "Tramond-CL_RZ6_1_Serial_0");
}

// Asks `line` until the reply is `want` (ten seconds at most); whether it came.
bool AwaitReply(ChildProcess& client, const std::string& line, const std::string& want) {
  for (int attempt = 0; attempt < 400; ++attempt) {
    if (AskLine(client, line) == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// The number of client callbacks and the last count, once at least `count` arrived.
std::string AwaitCalls(ChildProcess& client, std::uint32_t count) {
  std::string line;
  for (int attempt = 0; attempt < 600; ++attempt) {
    line = AskLine(client, "calls");
    std::istringstream in(line);
    std::string word;
    std::uint32_t calls = 0;
    in >> word >> calls;
    if (calls >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return line;
}

// Whole CAM/VIC blocks exchanged with a device (4008, 4009) under the
// parameter lock: the locked device refuses single sets and every other pair,
// a refused block is rolled back with the lock kept, 4007 releases the lock;
// unlocked, the whole object is validated and applied.
TEST_F(AcqCommands, CamVicBlocksAreExchangedUnderTheLockWithRollBack) {
  ChildProcess& host = Client("host");
  const std::string handle = Open(host).payload;
  ASSERT_FALSE(handle.empty());
  const auto pair = [&] {
    std::istringstream in(Ask(host, "camvic"));
    std::string word, vic, cam;
    in >> word >> vic >> cam;
    return vic + cam;
  };
  const std::string other = pair(), own = pair();  // the helper's objects are the last pair's
  const auto exchange = [&](std::uint32_t command, const std::string& objects, std::uint32_t flag) {
    return Send(host, command, handle + objects + Word(flag)).status;
  };
  const auto object = [&](std::uint32_t id) { return Ask(host, "objprm cam " + std::to_string(id)); };
  constexpr std::uint32_t kDepth = 0x60004;
  const std::uint32_t depth = Prm(host, handle, kDepth);

  ASSERT_EQ(Ask(host, "objset cam 393220 99"), "objset 0");  // 0x60004, overwritten by the get below
  ASSERT_EQ(exchange(4008, own, 1), 0u);
  EXPECT_EQ(object(kDepth), "objprm 0 " + std::to_string(depth));
  EXPECT_EQ(Send(host, 4006, handle + Word(kDepth) + Word(10)).status, 0x400057u);
  EXPECT_EQ(exchange(4008, other, 1), 0x400057u);
  EXPECT_EQ(exchange(4009, other, 0), 0x400057u);

  struct Case {
    std::uint32_t value;
    bool taken;
  };
  for (const Case& c : {Case{10, true}, Case{99, false}, Case{12, true}}) {
    const std::uint32_t before = Prm(host, handle, kDepth);
    ASSERT_EQ(Ask(host, "objset cam 393220 " + std::to_string(c.value)), "objset 0");
    const std::uint32_t status = exchange(4009, own, 0);
    EXPECT_EQ(status == 0, c.taken) << c.value << " " << std::hex << status;
    EXPECT_EQ(Prm(host, handle, kDepth), c.taken ? c.value : before) << c.value;
    // The lock stays with the pair either way.
    EXPECT_EQ(Send(host, 4006, handle + Word(kDepth) + Word(8)).status, 0x400057u) << c.value;
  }
  EXPECT_EQ(Send(host, 4007, handle + own).status, 0u);
  EXPECT_EQ(Send(host, 4006, handle + Word(kDepth) + Word(8)).status, 0u);

  // Unlocked, every parameter of the object is validated and applied.
  ASSERT_EQ(Ask(host, "objset cam 393220 99"), "objset 0");
  EXPECT_NE(exchange(4009, own, 0), 0u);
  EXPECT_EQ(Prm(host, handle, kDepth), 8u);
  ASSERT_EQ(Ask(host, "objset cam 393220 10"), "objset 0");
  EXPECT_EQ(exchange(4009, own, 0), 0u);
  EXPECT_EQ(Prm(host, handle, kDepth), 10u);
}

TEST_F(AcqCommands, BoardEventsOfATransferConnectedDeviceReachTheClientsCallback) {
  ChildProcess& host = Client("host");
  const Answer opened = Open(host);
  ASSERT_EQ(opened.status, 0u);
  EXPECT_EQ(Ask(host, "threads"), "threads 1");
  const std::string callback = Ask(host, "callback").substr(9);
  const std::string registration =
      opened.payload + ServerHex() + Quad(std::stoull(callback)) + Quad(77) + Word(kFrameEvents);
  ASSERT_EQ(Send(host, 4014, registration).status, 0u);
  EXPECT_EQ(Send(host, 4014, registration).status, kInUse);
  EXPECT_EQ(Prm(host, opened.payload, 0x7010004), kFrameEvents);

  // Not transfer-connected: the events are dropped.
  EXPECT_EQ(Ask(host, "control 0 0 2"), "control 0");
  EXPECT_EQ(Ask(host, "control 0 0 -2"), "control 0");
  EXPECT_EQ(Ask(host, "xfer 0 0 1"), "xfer 0");
  EXPECT_EQ(Ask(host, "control 0 0 -1"), "control 0");
  const std::string calls = AwaitCalls(host, 3);
  EXPECT_EQ(Ask(host, "control 0 0 -2"), "control 0");
  std::istringstream in(calls);
  std::string word;
  std::uint32_t delivered = 0, last = 0, type = 0, events = 0, outOfOrder = 1;
  in >> word >> delivered >> last >> type >> events >> outOfOrder;
  EXPECT_GE(delivered, 3u) << calls;
  EXPECT_EQ(outOfOrder, 0u) << calls;  // each callback's count is one above the last
  EXPECT_NE(type & kFrameEvents, 0u) << calls;
  EXPECT_GE(Prm(host, opened.payload, 0x7020004), delivered);

  EXPECT_EQ(Ask(host, "xfer 0 0 0"), "xfer 0");
  EXPECT_EQ(Send(host, 4002, opened.payload).status, 0u);
  EXPECT_EQ(Ask(host, "threads"), "threads 0");
  EXPECT_EQ(Prm(host, opened.payload, 0x7010004), 0u);
}

}  // namespace

namespace {

// A monitor code through manager control (command 1006 to the process's board
// server, 8 bytes of output): "monitor <status> <output hex>".
std::string MonitorCall(ChildProcess& process, std::uint32_t code, const std::string& hex) {
  const std::string request = ServerHex() + Word(code) + Word(static_cast<std::uint32_t>(hex.size() / 2)) + Word(8);
  const std::string line = AskLine(process, "send 0 1006 " + request + hex);
  const Answer answer = Parse(line);
  if (answer.status == 0xFFFFFFFF) return line;
  return "monitor " + std::to_string(answer.status) + " " + answer.payload;
}

std::uint64_t QuadAt(const std::string& hex) {
  return (static_cast<std::uint64_t>(WordAt(hex, 4)) << 32) | WordAt(hex, 0);
}

std::string MonitorHandleHex(std::uint64_t address) {
  return Word(0) + Word(0) + Word(0) + Quad(1) + Word(kQelTagAcqDevice) + Quad(address);
}

std::uint32_t EventsDelivered(ChildProcess& process, std::uint32_t atLeast) {
  std::uint32_t events = 0;
  for (int attempt = 0; attempt < 600 && events < atLeast; ++attempt) {
    std::istringstream in(AskLine(process, "calls"));
    std::string word;
    std::uint32_t calls = 0, last = 0, type = 0;
    in >> word >> calls >> last >> type >> events;
    if (events < atLeast) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return events;
}

// The monitor's event calls whose event type has a bit of `mask`, once at
// least `atLeast` came (half a minute at most) and the calls have settled.
std::uint32_t EventsWith(ChildProcess& process, std::uint32_t mask, std::uint32_t atLeast) {
  const std::string line = "eventswith " + std::to_string(mask);
  std::uint32_t events = 0;
  for (int attempt = 0; attempt < 600 && events < atLeast; ++attempt) {
    events = static_cast<std::uint32_t>(std::stoul(AskLine(process, line).substr(11)));
    if (events < atLeast) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for one too many
  return static_cast<std::uint32_t>(std::stoul(AskLine(process, line).substr(11)));
}

TEST_F(AcqCommands, AMonitorReadsAnotherProcesssDeviceAndReceivesItsEvents) {
  ChildProcess& acquiring = Client("host");
  ASSERT_EQ(Open(acquiring).status, 0u);
  ChildProcess& monitor = Client("host");
  // The monitor's calls come on a request to its board server, as manager control's do.
  ASSERT_EQ(Send(monitor, 4000, ServerHex()).status, 0u);
  const std::string taken = MonitorCall(monitor, 0x80000059, Word(0));
  ASSERT_EQ(taken.substr(0, 10), "monitor 0 ") << taken;
  const std::uint64_t address = QuadAt(taken.substr(10));
  EXPECT_EQ(MonitorCall(acquiring, 0x80000059, Word(0)).substr(0, 18), "monitor " + std::to_string(0x680004B) + " ");
  // Released, the handle can be taken by another process, and then again.
  ASSERT_EQ(MonitorCall(monitor, 0x8000005A, Quad(address)), "monitor 0 " + Quad(0));
  const std::string other = MonitorCall(acquiring, 0x80000059, Word(0));
  ASSERT_EQ(other.substr(0, 10), "monitor 0 ") << other;
  ASSERT_EQ(MonitorCall(acquiring, 0x8000005A, Quad(QuadAt(other.substr(10)))), "monitor 0 " + Quad(0));
  ASSERT_EQ(MonitorCall(monitor, 0x80000059, Word(0)), taken);
  const std::string handle = MonitorHandleHex(address);
  EXPECT_EQ(Prm(monitor, handle, 0x60004), 8u);

  const std::uint64_t event = std::stoull(Ask(monitor, "event").substr(6));
  const std::string registration = Quad(address) + Word(kFrameEvents) + Quad(event) + Quad(5);
  ASSERT_EQ(MonitorCall(monitor, 0x8000005B, registration), "monitor 0 " + Quad(0));
  EXPECT_EQ(MonitorCall(monitor, 0x8000005B, registration), "monitor " + std::to_string(kInUse) + " " + Quad(0));
  EXPECT_EQ(Ask(acquiring, "xfer 0 0 1"), "xfer 0");
  EXPECT_EQ(Ask(acquiring, "control 0 0 -1"), "control 0");
  EXPECT_GE(EventsDelivered(monitor, 3), 3u);
  EXPECT_EQ(Ask(acquiring, "control 0 0 -2"), "control 0");
  // The transfer events' registration, and the FIFOs cleared by the acquiring process.
  EXPECT_EQ(MonitorCall(monitor, 0x8000005C, Quad(address) + Word(0x4000000) + Quad(event) + Quad(6)),
            "monitor 0 " + Quad(0));
  for (std::uint32_t selector : {1u, 19u})
    EXPECT_EQ(MonitorCall(monitor, 0x80000068, Quad(address) + Word(selector)), "monitor 0 " + Quad(0)) << selector;
  EXPECT_NE(MonitorCall(monitor, 0x80000068, Quad(address + 8) + Word(1)).substr(0, 10), "monitor 0 ");

  acquiring.kill_hard();
  EXPECT_EQ(Send(monitor, 4005, handle + Word(0x60004)).status, 0x400032u);
}

// The instance closes while two threads keep reading a device's parameter:
// the module's commands go before its tables, so every request in flight
// answers (its value, or a status once the module is gone) within its time-out
// and none reads a table the end freed (the sanitizer build would stop the
// process).
TEST_F(AcqCommands, AModuleEndWhileRequestsAreInFlightLetsEachAnswer) {
  ChildProcess& host = Client("host");
  const Answer opened = Open(host);
  ASSERT_EQ(opened.status, 0u);
  ASSERT_EQ(Ask(host, "storm start 0 4005 " + opened.payload + Word(0x60004)), "storm");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Ask(host, "closeinstance"), "closeinstance 0");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::istringstream storm(Ask(host, "storm stop"));
  std::string word;
  std::uint32_t sent = 0, answered = 0, unanswered = 1;
  storm >> word >> sent >> answered >> unanswered;
  EXPECT_EQ(word, "storm");
  EXPECT_GT(answered, 0u);
  EXPECT_EQ(unanswered, 0u) << sent << " sent";
  EXPECT_EQ(Ask(host, "threads"), "threads 0");
}

// The board event thread stuck in a client callback longer than the stop's
// bound: the stop answers 98 after about 5 s, and the next start starts a
// fresh thread that delivers the events again.
TEST_F(AcqCommands, ABoardEventThreadThatDoesNotEndInTimeIsLetGoAndANewOneStarts) {
  ChildProcess& host = Client("host");
  const Answer opened = Open(host);
  ASSERT_EQ(opened.status, 0u);
  const std::string callback = Ask(host, "callback").substr(9);
  ASSERT_EQ(Send(host, 4014, opened.payload + ServerHex() + Quad(std::stoull(callback)) + Quad(77) + Word(kFrameEvents))
                .status,
            0u);
  EXPECT_EQ(Ask(host, "xfer 0 0 1"), "xfer 0");
  EXPECT_EQ(Ask(host, "stall 9000"), "stall");
  EXPECT_EQ(Ask(host, "control 0 0 -1"), "control 0");
  ASSERT_TRUE(AwaitReply(host, "stalled", "stalled 1"));
  std::istringstream stop(Ask(host, "evstop 0"));
  std::string word;
  std::uint32_t status = 0, taken = 0;
  stop >> word >> status >> taken;
  EXPECT_EQ(status, 98u);
  EXPECT_GE(taken, 4500u);
  EXPECT_LT(taken, 8500u);
  EXPECT_EQ(Ask(host, "evstart 0"), "evstart 0");
  std::istringstream before(Ask(host, "calls"));
  std::uint32_t calls = 0;
  before >> word >> calls;
  const std::string later = AwaitCalls(host, calls + 3);
  std::istringstream after(later);
  std::uint32_t more = 0;
  after >> word >> more;
  EXPECT_GE(more, calls + 3) << later;
  EXPECT_EQ(Ask(host, "control 0 0 -2"), "control 0");
}

// The instance's close releases the acquisition module: when every device
// of the process went, the board library's acquisition handles go after
// them; a device whose release fails (its board event thread did not stop)
// fails the module's release, which the close logs, and the handles stay.
TEST_F(AcqCommands, AnInstanceCloseThatCannotReleaseADeviceSaysTheModuleCouldNotBeReleased) {
  constexpr char kLine[] = "Quillet.DLL: UninstallFunctions => Acquisition Module could not be released";
  ChildProcess& released = Client("host");
  ASSERT_EQ(Open(released).status, 0u);
  EXPECT_EQ(Ask(released, "hwhandle 0 0"), "hwhandle 1");
  EXPECT_EQ(Ask(released, "closeinstance"), "closeinstance 0");
  EXPECT_EQ(Ask(released, "hwhandle 0 0"), "hwhandle 0");
  EXPECT_FALSE(Logged(kLine));

  ChildProcess& kept = Client("host");
  ASSERT_EQ(Open(kept).status, 0u);
  ASSERT_EQ(Ask(kept, "failstop 0 0"), "failstop");
  EXPECT_EQ(Ask(kept, "closeinstance"), "closeinstance 0");
  EXPECT_TRUE(LogShows({kLine}));
  EXPECT_EQ(Ask(kept, "hwhandle 0 0"), "hwhandle 1");
}

// A registration taken back while no process acquires closes the device's
// FIFO event in the monitor; its event thread goes on, so the next
// registration still hears every frame of an acquirer that comes later.
TEST_F(AcqCommands, AMonitorRegisteredAgainAfterAnUnregistrationReceivesTheFramesOfALaterAcquirer) {
  ChildProcess& monitor = Client("host");
  ASSERT_EQ(Send(monitor, 4000, ServerHex()).status, 0u);
  const std::string taken = MonitorCall(monitor, 0x80000059, Word(0));
  ASSERT_EQ(taken.substr(0, 10), "monitor 0 ") << taken;
  const std::uint64_t address = QuadAt(taken.substr(10));
  const std::uint64_t event = std::stoull(Ask(monitor, "event").substr(6));
  const std::string registration = Quad(address) + Word(kFrameEvents) + Quad(event) + Quad(5);
  const std::string none = Quad(address) + Word(0) + Quad(0) + Quad(0);
  ASSERT_EQ(MonitorCall(monitor, 0x8000005B, registration), "monitor 0 " + Quad(0));
  ASSERT_EQ(MonitorCall(monitor, 0x8000005B, none), "monitor 0 " + Quad(0));
  ASSERT_EQ(MonitorCall(monitor, 0x8000005B, registration), "monitor 0 " + Quad(0));

  ChildProcess& acquiring = Client("host");
  ASSERT_EQ(Open(acquiring).status, 0u);
  EXPECT_EQ(Ask(acquiring, "xfer 0 0 1"), "xfer 0");
  // Each of five frames' start and end, once. The frames are grabbed one at
  // a time: a board whose camera clock caught up after a late wake raises a
  // second start while the first is still pending, and one status bit makes
  // one event of both.
  for (std::uint32_t frame = 1; frame <= 5; ++frame) {
    EXPECT_EQ(Ask(acquiring, "control 0 0 1"), "control 0");
    for (const std::uint32_t event : {kFrameEvents & 0xFFFF, kFrameEvents & ~0xFFFFu})
      EXPECT_EQ(EventsWith(monitor, event, frame), frame) << std::hex << event;
  }
  EXPECT_EQ(MonitorCall(monitor, 0x8000005B, none), "monitor 0 " + Quad(0));
  EXPECT_FALSE(plat::testing::machine_log_shows({"Could not change monitor state"}, 0s));
}

// The shared records are 116 bytes each, so every other device's record
// starts 4 bytes off an 8-byte boundary: registering and taking back both
// kinds of callback on either kind of record answers 0.
TEST_F(AcqCommands, MonitorCallbacksRegisterAndGoOnRecordsOfEveryAlignment) {
  ChildProcess& monitor = Client("host");
  ASSERT_EQ(Send(monitor, 4000, ServerHex()).status, 0u);
  const std::uint64_t event = std::stoull(Ask(monitor, "event").substr(6));
  for (const std::uint32_t device : {0u, 1u}) {
    const std::string taken = MonitorCall(monitor, 0x80000059, Word(device));
    ASSERT_EQ(taken.substr(0, 10), "monitor 0 ") << device << " " << taken;
    const std::uint64_t address = QuadAt(taken.substr(10));
    for (const std::uint32_t code : {0x8000005Bu, 0x8000005Cu}) {
      EXPECT_EQ(MonitorCall(monitor, code, Quad(address) + Word(kFrameEvents) + Quad(event) + Quad(5)),
                "monitor 0 " + Quad(0))
          << device << " " << std::hex << code;
      EXPECT_EQ(MonitorCall(monitor, code, Quad(address) + Word(0) + Quad(0) + Quad(0)), "monitor 0 " + Quad(0))
          << device << " " << std::hex << code;
    }
    EXPECT_EQ(MonitorCall(monitor, 0x8000005A, Quad(address)), "monitor 0 " + Quad(0)) << device;
  }
}

// Two monitor requests of one process at once, each waiting for the
// acquiring process's answer with the API lock given back: both end.
TEST_F(AcqCommands, TwoMonitorRequestsOnTwoThreadsOfOneProcessBothEnd) {
  ChildProcess& acquiring = Client("host");
  ASSERT_EQ(Open(acquiring).status, 0u);
  ChildProcess& monitor = Client("host");
  ASSERT_EQ(Send(monitor, 4000, ServerHex()).status, 0u);
  const std::string taken = MonitorCall(monitor, 0x80000059, Word(0));
  ASSERT_EQ(taken.substr(0, 10), "monitor 0 ") << taken;
  const std::uint64_t address = QuadAt(taken.substr(10));
  const std::uint64_t event = std::stoull(Ask(monitor, "event").substr(6));
  const auto request = [&](std::uint32_t code, std::uint32_t mask) {
    const std::string input = Quad(address) + Word(mask) + Quad(mask != 0 ? event : 0) + Quad(0);
    return ServerHex() + Word(code) + Word(static_cast<std::uint32_t>(input.size() / 2)) + Word(8) + input;
  };
  for (int round = 0; round < 8; ++round) {
    const std::uint32_t mask = round % 2 == 0 ? kFrameEvents : 0;
    EXPECT_EQ(Ask(monitor, "race 0 1006 " + request(0x8000005B, mask) + " " + request(0x8000005C, mask ? 0x4000000 : 0)),
              "race 0 0")
        << round;
  }
}

TEST_F(AcqCommands, AMonitorFifoHolds4095UnreadEventsAndLogsTheFirstLossOnce) {
  ChildProcess& acquiring = Client("host");
  ASSERT_EQ(Open(acquiring).status, 0u);
  ChildProcess& monitor = Client("host");
  ASSERT_EQ(Send(monitor, 4000, ServerHex()).status, 0u);
  const std::string taken = MonitorCall(monitor, 0x80000059, Word(0));
  const std::uint64_t address = QuadAt(taken.substr(10));
  const std::uint64_t event = std::stoull(Ask(monitor, "event").substr(6));
  ASSERT_EQ(MonitorCall(monitor, 0x8000005B, Quad(address) + Word(kFrameEvents) + Quad(event) + Quad(5)),
            "monitor 0 " + Quad(0));
  monitor.kill_hard();  // nobody reads the FIFO any more
  EXPECT_EQ(Ask(acquiring, "fill 0 0 4095"), "fill 0");
  EXPECT_EQ(Ask(acquiring, "fill 0 0 1"), "fill 1");
  EXPECT_EQ(Ask(acquiring, "fill 0 0 1"), "fill 2");
  const std::string log = plat::support::read_machine_log();
  const std::string line = "monitor acqCallback, fifo overflow brd=0, acq=0";
  const std::size_t first = log.find(line);
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(log.find(line, first + 1), std::string::npos);
}

// The monitor handle of (board 0, device 0) taken by a process: its address.
std::uint64_t TakeMonitorHandle(ChildProcess& monitor) {
  EXPECT_EQ(Parse(AskLine(monitor, "send 0 4000 " + ServerHex())).status, 0u);
  const std::string taken = MonitorCall(monitor, 0x80000059, Word(0));
  EXPECT_EQ(taken.substr(0, 10), "monitor 0 ") << taken;
  return taken.size() > 10 ? QuadAt(taken.substr(10)) : 0;
}

std::string Routed(ChildProcess& acquiring) { return AskLine(acquiring, "routed 0 0"); }

// Board 0's first device opened by one process and watched by another, on a
// machine other accounts may enter.
class AcqMonitorSections : public AcqCommands {
 protected:
  void Watch() {
    ASSERT_EQ(::chmod(machine_.dir().c_str(), 0755), 0);
    acquiring_ = &Client("host");
    ASSERT_EQ(Open(*acquiring_).status, 0u);
    monitor_ = &Client("host");
    address_ = TakeMonitorHandle(*monitor_);
  }

  ChildProcess* acquiring_ = nullptr;
  ChildProcess* monitor_ = nullptr;
  std::uint64_t address_ = 0;
};

// The monitor's sections are open to every account. Another account writes
// garbage over a device's FIFOs while the monitor's event thread is held in a
// callback with records queued, and again before the acquiring process puts
// more: the reader and the writer each find the FIFO inconsistent and reset
// it, or drop a record that is not the device's, and say so; both live, and
// the records put after the garbage are delivered.
TEST_F(AcqMonitorSections, AFifoAnotherAccountFilledWithGarbageIsResetAndServesOn) {
  constexpr std::uintmax_t kFifoBytes = 213044;
  ASSERT_NO_FATAL_FAILURE(Watch());
  ChildProcess& acquiring = *acquiring_;
  ChildProcess& monitor = *monitor_;
  const std::uint64_t address = address_;
  const std::uint64_t event = std::stoull(Ask(monitor, "event").substr(6));
  ASSERT_EQ(MonitorCall(monitor, 0x8000005B, Quad(address) + Word(kFrameEvents) + Quad(event) + Quad(5)),
            "monitor 0 " + Quad(0));
  // Control words, then 0x41 up to 64 KiB.
  const auto garbage = [](std::vector<std::uint32_t> control) {
    std::vector<std::uint8_t> bytes(65536, 0x41);
    if (!control.empty()) std::memcpy(bytes.data(), control.data(), control.size() * sizeof control[0]);
    return bytes;
  };
  struct Garbage {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* said;  // what the log says of it
  };
  const std::string reset = "monitor acq event fifo of device 0 found inconsistent";
  const std::string dropped = "records of the monitor acq event fifo of device 0 dropped";
  const Garbage rows[] = {
      {"0x41 over the whole FIFO", garbage({}), reset.c_str()},
      {"indexes far past the store", garbage({0x3FFFFFFF, 0x3FFFFFFE, 0xFFFFFFFF, 0, 0, 0, 52}), reset.c_str()},
      {"a record that is not the device's, behind sound control words", garbage({1, 0, 4096, 0, 0, 0, 52}),
       dropped.c_str()},
  };
  // How often the log says it, once more than `than` (10 s at most).
  const auto saidMore = [](const std::string& said, std::size_t than) {
    std::size_t count = LogCount(said);
    for (int look = 0; look < 200 && count <= than; ++look, count = LogCount(said))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return count;
  };
  const auto eventCalls = [&monitor] {
    std::istringstream in(AskLine(monitor, "calls"));
    std::string word;
    std::uint32_t calls = 0, last = 0, type = 0, events = 0;
    in >> word >> calls >> last >> type >> events;
    return events;
  };
  for (const Garbage& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t before = LogCount(row.said);
    const std::uint32_t delivered = eventCalls();
    // One record held in the monitor's callback, two queued behind it.
    ASSERT_EQ(Ask(monitor, "evstall 1500"), "evstall");
    Ask(acquiring, "fill 0 0 1");
    for (int look = 0; look < 100 && Ask(monitor, "evstalled") != "evstalled 1"; ++look)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Ask(acquiring, "fill 0 0 2");
    ASSERT_TRUE(plat::testing::overwrite_as_other_account(machine_.path("sections"), row.bytes, kFifoBytes));
    for (int look = 0; look < 200 && Ask(monitor, "evstalled") != "evstalled 0"; ++look)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::size_t read = saidMore(row.said, before);
    EXPECT_GT(read, before) << "found by the reader";
    ASSERT_TRUE(plat::testing::overwrite_as_other_account(machine_.path("sections"), row.bytes, kFifoBytes));
    Ask(acquiring, "fill 0 0 3");
    EXPECT_GT(saidMore(row.said, read), read) << "found again once the acquiring process put more";
    // The first record and the three put after the second garbage.
    EXPECT_GE(EventsDelivered(monitor, delivered + 4), delivered + 4);
  }
}

// Another account writes garbage over the message area while a monitor's
// request waits there for an acquiring process whose message thread is
// stopped: once it runs again, it refuses the request it finds, the monitor
// refuses the answer, each says so in the log, both live, and the channel
// serves the next request.
TEST_F(AcqMonitorSections, AChannelAnotherAccountFilledWithGarbageIsRefusedAndServesOn) {
  constexpr std::uintmax_t kAreaBytes = 2072;
  constexpr std::uint32_t kNoResource = 0x400079;
  ASSERT_NO_FATAL_FAILURE(Watch());
  ChildProcess& acquiring = *acquiring_;
  ChildProcess& monitor = *monitor_;
  const std::uint64_t address = address_;
  ASSERT_EQ(Ask(acquiring, "monfree"), "monfree 0");
  monitor.write_line("send 0 4005 " + MonitorHandleHex(address) + Word(0x60004));
  EXPECT_EQ(monitor.read_line(1s), "");  // nobody serves it yet
  ASSERT_TRUE(plat::testing::overwrite_as_other_account(machine_.path("sections"),
                                                        std::vector<std::uint8_t>(65536, 0x41), kAreaBytes));
  ASSERT_EQ(Ask(acquiring, "moninit"), "moninit 0");
  EXPECT_EQ(Parse(monitor.read_line(30s)).status, kNoResource);
  EXPECT_TRUE(LogShows({"HandleMonitorMessage, request refused (type 1094795585"}));
  EXPECT_TRUE(LogShows({"no longer names the request"}));
  EXPECT_EQ(Prm(monitor, MonitorHandleHex(address), 0x60004), 8u);
}

// A monitor killed with its registration: the next process that asks for the
// monitor handle releases it, and the acquiring process is told, so that the
// board events routed for the dead monitor alone go and only the client's stay
// routed. The new monitor registers and receives the device's events.
TEST_F(AcqCommands, AKilledMonitorsRoutesGoWhenItsHandleIsTakenAgainAndTheNewMonitorHearsTheDevice) {
  constexpr std::uint32_t kClientEvents = 0x2000;
  ChildProcess& acquiring = Client("host");
  const Answer opened = Open(acquiring);
  ASSERT_EQ(opened.status, 0u);
  const std::string callback = Ask(acquiring, "callback").substr(9);
  ASSERT_EQ(
      Send(acquiring, 4014, opened.payload + ServerHex() + Quad(std::stoull(callback)) + Quad(77) + Word(kClientEvents))
          .status,
      0u);
  EXPECT_EQ(Routed(acquiring), "routed " + std::to_string(kClientEvents));

  ChildProcess& dead = Client("host");
  const std::uint64_t first = TakeMonitorHandle(dead);
  const std::uint64_t deadEvent = std::stoull(Ask(dead, "event").substr(6));
  ASSERT_EQ(MonitorCall(dead, 0x8000005B, Quad(first) + Word(kFrameEvents) + Quad(deadEvent) + Quad(5)),
            "monitor 0 " + Quad(0));
  EXPECT_EQ(Routed(acquiring), "routed " + std::to_string(kFrameEvents));
  dead.kill_hard();

  ChildProcess& monitor = Client("host");
  const std::uint64_t address = TakeMonitorHandle(monitor);
  EXPECT_TRUE(LogShows({"monitor handle released for abnormally terminated process"}));
  EXPECT_EQ(Routed(acquiring), "routed " + std::to_string(kClientEvents));
  const std::uint64_t event = std::stoull(Ask(monitor, "event").substr(6));
  ASSERT_EQ(MonitorCall(monitor, 0x8000005B, Quad(address) + Word(kFrameEvents) + Quad(event) + Quad(5)),
            "monitor 0 " + Quad(0));
  EXPECT_EQ(Routed(acquiring), "routed " + std::to_string(kFrameEvents));
  EXPECT_EQ(Ask(acquiring, "xfer 0 0 1"), "xfer 0");
  EXPECT_EQ(Ask(acquiring, "control 0 0 -1"), "control 0");
  EXPECT_GE(EventsDelivered(monitor, 3), 3u);
  EXPECT_EQ(Ask(acquiring, "control 0 0 -2"), "control 0");
}

// The acquiring process serves a monitor's request with the host's server
// index set to its device handle's server (the board's server the device was
// opened on), and gives the index back afterwards.
TEST_F(AcqCommands, AMonitorsRequestIsServedUnderTheDevicesServerIndexWhichIsGivenBackAfter) {
  constexpr std::uint32_t kOtherServer = 0x01DE0200;
  ChildProcess& acquiring = Client("host");
  ASSERT_EQ(Open(acquiring).status, 0u);
  ASSERT_EQ(Ask(acquiring, "probe 0 0"), "probe");
  ASSERT_EQ(Ask(acquiring, "index " + std::to_string(kOtherServer)), "index " + std::to_string(kOtherServer));
  ChildProcess& monitor = Client("host");
  const std::uint64_t address = TakeMonitorHandle(monitor);
  // A capability of the video input, read by the acquiring process.
  EXPECT_EQ(Send(monitor, 4004, MonitorHandleHex(address) + Word(0x8000004)).status, 0u);
  EXPECT_EQ(Ask(acquiring, "probed"), "probed " + std::to_string(kBoardServer));
  EXPECT_EQ(Ask(acquiring, "index"), "index " + std::to_string(kOtherServer));
}

// An acquiring process whose monitor threads stopped (its instance's close
// stops them before it lets its devices go) serves no request: a request that
// waits for it is taken back once the device goes, and answered from the
// device's shared record.
TEST_F(AcqCommands, AMonitorsRequestThatNobodyServesIsTakenBackWhenTheDeviceGoes) {
  ChildProcess& acquiring = Client("host");
  const Answer opened = Open(acquiring);
  ASSERT_EQ(opened.status, 0u);
  ChildProcess& monitor = Client("host");
  const std::uint64_t address = TakeMonitorHandle(monitor);
  ASSERT_EQ(Ask(acquiring, "monfree"), "monfree 0");
  monitor.write_line("send 0 4005 " + MonitorHandleHex(address) + Word(0x60004));
  EXPECT_EQ(monitor.read_line(1s), "");  // nobody serves it
  EXPECT_EQ(Send(acquiring, 4002, opened.payload).status, 0u);
  const Answer answer = Parse(monitor.read_line(30s));
  EXPECT_EQ(answer.status, 0u);
  EXPECT_EQ(answer.payload.substr(0, 8), Word(8));
}

// The process's acquisition monitor freed while one of its threads is held
// past the stop's bound: the end answers the monitor's time-out after about
// 5 s and logs that the thread did not stop.
void FreeMonitorLettingGo(ChildProcess& process, const std::string& thread) {
  constexpr std::uint32_t kMonitorTimeout = 0x400062;
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(AskLine(process, "monfree"), "monfree " + std::to_string(kMonitorTimeout));
  const auto taken = std::chrono::steady_clock::now() - stopping;
  EXPECT_GE(taken, 4500ms);
  EXPECT_LT(taken, 8500ms);
  EXPECT_TRUE(plat::testing::machine_log_shows({"monitor " + thread + " thread did not stop within 5000 ms"}, 30s));
}

// The monitor's event thread held in a monitor's event function longer than
// the stop's bound: the monitor's end answers its time-out after about 5 s
// and says so, the thread is let go, and the next start makes a fresh one
// that delivers a later registration's events.
TEST_F(AcqCommands, AMonitorEventThreadThatDoesNotEndInTimeIsLetGoAndANewOneStarts) {
  ChildProcess& acquiring = Client("host");
  ASSERT_EQ(Open(acquiring).status, 0u);
  ChildProcess& monitor = Client("host");
  const std::uint64_t event = std::stoull(Ask(monitor, "event").substr(6));
  const auto registerFrames = [&] {
    const std::uint64_t address = TakeMonitorHandle(monitor);
    return MonitorCall(monitor, 0x8000005B, Quad(address) + Word(kFrameEvents) + Quad(event) + Quad(5));
  };
  ASSERT_EQ(registerFrames(), "monitor 0 " + Quad(0));
  EXPECT_EQ(Ask(monitor, "evstall 9000"), "evstall");
  EXPECT_EQ(Ask(acquiring, "xfer 0 0 1"), "xfer 0");
  EXPECT_EQ(Ask(acquiring, "control 0 0 -1"), "control 0");
  ASSERT_TRUE(AwaitReply(monitor, "evstalled", "evstalled 1"));
  FreeMonitorLettingGo(monitor, "event");
  // The let-go thread comes back from the function and ends on its own.
  ASSERT_TRUE(AwaitReply(monitor, "evstalled", "evstalled 0"));
  ASSERT_EQ(Ask(monitor, "moninit"), "moninit 0");
  ASSERT_EQ(registerFrames(), "monitor 0 " + Quad(0));
  const std::uint32_t before = EventsWith(monitor, kFrameEvents, 0);
  EXPECT_GE(EventsWith(monitor, kFrameEvents, before + 4), before + 4);
  EXPECT_EQ(Ask(acquiring, "control 0 0 -2"), "control 0");
}

// The acquiring process's monitor message thread held in a request it serves
// longer than the stop's bound: the monitor's end answers its time-out after
// about 5 s and says so, the thread is let go with the request's message area
// still mapped for it, and the next start makes a fresh thread that serves
// the monitor's next request.
TEST_F(AcqCommands, AMonitorMessageThreadThatDoesNotEndInTimeIsLetGoAndANewOneStarts) {
  ChildProcess& acquiring = Client("host");
  ASSERT_EQ(Open(acquiring).status, 0u);
  ASSERT_EQ(Ask(acquiring, "probe 0 0 9000"), "probe");
  ChildProcess& monitor = Client("host");
  const std::string capability = MonitorHandleHex(TakeMonitorHandle(monitor)) + Word(0x8000004);
  monitor.write_line("send 0 4004 " + capability);
  ASSERT_TRUE(AwaitReply(acquiring, "probing", "probing 1"));
  FreeMonitorLettingGo(acquiring, "message");
  // The let-go thread ends its request and answers it.
  EXPECT_NE(monitor.read_line(30s), "");
  ASSERT_TRUE(AwaitReply(acquiring, "probing", "probing 0"));
  ASSERT_EQ(Ask(acquiring, "moninit"), "moninit 0");
  EXPECT_EQ(Send(monitor, 4004, capability).status, 0u);
}

}  // namespace

