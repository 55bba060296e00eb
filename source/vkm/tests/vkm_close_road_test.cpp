// The SDK's close while this process's own requests are held in its boards'
// servers (quillet-helper-xfergrab, a client of "QelApi.dll" whose open loads
// the device-control module and through it the server driver): a serial read
// of 20 s, a transfer wait of 10 s in a continuous grab, and several of them
// at once. The close ends each held request and answers it through the
// module's relay before the relay goes, returns within a few seconds, and
// unloads the module only once no thread of its own runs in it: the process
// lives on.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "source/QelXfer/XferStatus.h"
#include "source/QelXfer/tests/xfer_road_support.h"
#include "source/firmware/tests/road_test_support.h"

namespace {

using namespace std::chrono_literals;
using road_test::ChildProcess;
using road_test::Word;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kSerialOpen = 27002, kSerialRead = 27010;
constexpr std::uint32_t kSerialPortClosed = 0x7801E01;  // the read's port was closed under it
constexpr std::uint32_t kEndOfFrame = 0x800000;
// What a close may take beyond the requests it ends, and what their answers may take after it.
constexpr auto kCloseBound = 5s;

enum class Held { kSerialBoard0, kSerialBoard1, kTransferWait };

class SdkClose : public road_test::Road {
 protected:
  // A continuous grab of device 0 of board 0 into two host buffers.
  static void Grab(ChildProcess& client) {
    ASSERT_EQ(Ask(client, "acq 0 0"), "acq 0");
    const std::string geometry = Ask(client, "geometry 0").substr(9);
    for (int buffer = 0; buffer < 2; ++buffer) ASSERT_EQ(Ask(client, "buffers 0 1 1 " + geometry), "buffers 0");
    ASSERT_EQ(Ask(client, "xfer 0 " + std::to_string(kEndOfFrame)), "xfer 0");
    ASSERT_EQ(Ask(client, "start 0 0xFFFFFFFF"), "start 0");
  }

  // Port 0 of the board's Camera Link serial ports (27002: a server handle
  // of zeros names this server): its serial handle, as hex.
  static std::string SerialPort(ChildProcess& client, std::uint32_t board) {
    const std::string server = xfer_road::ServerHex(xfer_road::kBoardServer + (board << 8));
    const road_test::LineAnswer opened = road_test::ParseAnswer(
        Ask(client, "raw " + std::to_string(board) + " " + std::to_string(kSerialOpen) + " " + server +
                        xfer_road::Zeros(32) + Word(0)));
    EXPECT_EQ(opened.status, 0u);
    return opened.payload.substr(0, 64);
  }

  // The line that holds the request in the server (run in the background)
  // and whether the reply of a request the close ended is right.
  static std::string HoldLine(ChildProcess& client, Held held) {
    if (held == Held::kTransferWait) return "wait 0 10000";
    const std::uint32_t board = held == Held::kSerialBoard0 ? 0 : 1;
    return "raw " + std::to_string(board) + " " + std::to_string(kSerialRead) + " " + SerialPort(client, board) +
           Word(16) + Word(20000);
  }
  static bool EndedByTheClose(Held held, const std::string& reply) {
    if (held == Held::kTransferWait)
      return reply == "wait " + std::to_string(kXferBadHandle) || reply == "wait " + std::to_string(kXferNotConnected);
    const road_test::LineAnswer answer = road_test::ParseAnswer(reply);
    return answer.status == kSerialPortClosed && answer.payload.substr(0, 8) == Word(0);
  }
};

TEST_F(SdkClose, EndsEveryHeldRequestAnswersItAndUnloadsTheModuleOnlyAfter) {
  struct Case {
    const char* name;
    std::vector<Held> held;
  };
  const Case cases[] = {
      {"a serial read of 20 s", {Held::kSerialBoard0}},
      {"a transfer wait of 10 s in a continuous grab", {Held::kTransferWait}},
      {"serial reads of both boards and a transfer wait",
       {Held::kSerialBoard0, Held::kTransferWait, Held::kSerialBoard1}},
  };
  for (const Case& c : cases) {
    ChildProcess& client = Start("quillet-helper-xfergrab");
    ASSERT_EQ(Ask(client, "open"), "open 0") << c.name;
    std::vector<std::string> lines;
    for (Held held : c.held) {
      if (held == Held::kTransferWait) Grab(client);
      lines.push_back(HoldLine(client, held));
    }
    for (const std::string& line : lines) ASSERT_EQ(Ask(client, "bg " + line), "bg") << c.name;
    std::this_thread::sleep_for(500ms);  // each request is in its server by now
    const auto closing = Clock::now();
    EXPECT_EQ(Ask(client, "close"), "close 0") << c.name;
    EXPECT_LT(Clock::now() - closing, kCloseBound) << c.name;
    for (Held held : c.held) {
      client.write_line("join");
      const std::string reply = client.read_line(kCloseBound);
      EXPECT_TRUE(EndedByTheClose(held, reply)) << c.name << ": " << reply;
    }
    EXPECT_LT(Clock::now() - closing, kCloseBound) << c.name;
    // The process lives on, without the module.
    EXPECT_EQ(Ask(client, "loaded Ormel.VKM"), "loaded 0") << c.name;
    processes_.clear();
  }
}

}  // namespace
