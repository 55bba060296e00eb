// A device's event callback from a client of "QelApi.dll" (one per device,
// routed on the board, delivered by the process's class-4 event thread), and
// a transfer from an acquisition device into a pixel processor.
#include <thread>

#include "platform/testing/board_control.h"
#include "source/QelPixP/tests/pixpro_road_fixture.h"

namespace pixpro_road {
namespace {

// "calls <n> <type> <count>" once n callbacks came; the last line after a minute.
std::string AwaitCalls(ChildProcess& client, std::uint32_t count) {
  std::string line;
  for (int attempt = 0; attempt < 600; ++attempt) {
    line = road_test::AskLine(client, "calls");
    std::istringstream in(line);
    std::string word;
    std::uint32_t calls = 0;
    in >> word >> calls;
    if (calls >= count) break;
    std::this_thread::sleep_for(100ms);
  }
  return line;
}

TEST_F(PixProRoad, OneCallbackADeviceReceivesItsEventsThroughTheEventThread) {
  StartProcessingBoards();
  ChildProcess& client = Client("host");
  const std::string device = Open(client, 0);
  const std::uint64_t callback = std::stoull(Ask(client, "callback").substr(9));
  const std::string registration = Quad(callback) + Quad(7) + Word(3) + Server(0);
  ASSERT_EQ(Send(client, 19032, device + registration).status, 0u);
  EXPECT_EQ(Ask(client, "threads"), "threads 1");
  EXPECT_EQ(Send(client, 19032, device + registration).status, 0x5800335u);
  EXPECT_EQ(Send(client, 19033, device + Quad(callback + 8)).status, 0x5800235u);

  // Class-4 messages for the device reach its callback with the value and a
  // rising count; one for the other device or board is dropped.
  EXPECT_EQ(Ask(client, "dispatch 0 1 9"), "dispatch");
  EXPECT_EQ(Ask(client, "dispatch 1 0 9"), "dispatch");
  EXPECT_EQ(Ask(client, "dispatch 0 0 5"), "dispatch");
  EXPECT_EQ(AwaitCalls(client, 1), "calls 1 5 1");
  EXPECT_EQ(Ask(client, "dispatch 0 0 6"), "dispatch");
  EXPECT_EQ(AwaitCalls(client, 2), "calls 2 6 2");

  ASSERT_EQ(Send(client, 19033, device + Quad(callback)).status, 0u);
  EXPECT_EQ(Ask(client, "threads"), "threads 0");
  EXPECT_EQ(Ask(client, "dispatch 0 0 7"), "dispatch");
  EXPECT_EQ(Send(client, 19033, device + Quad(callback)).status, 0x5800235u);
  EXPECT_EQ(AwaitCalls(client, 2), "calls 2 6 2");
  // A closed device takes its callback with it.
  ASSERT_EQ(Send(client, 19032, device + registration).status, 0u);
  ASSERT_EQ(Send(client, 19001, device).status, 0u);
  EXPECT_EQ(Ask(client, "threads"), "threads 0");
}

TEST_F(PixProRoad, AKilledOwnersCallbackGoesWithItsDevice) {
  StartProcessingBoards();
  ChildProcess& next = Client();  // keeps the shared section while the owner dies
  ChildProcess& owner = Client();
  const std::string device = Open(owner, 1);
  const std::uint64_t callback = std::stoull(Ask(owner, "callback").substr(9));
  ASSERT_EQ(Send(owner, 19032, device + Quad(callback) + Quad(0) + Word(1) + Server(0)).status, 0u);
  owner.kill_hard();
  const std::string mine = Open(next, 1);
  EXPECT_TRUE(plat::testing::machine_log_shows({"QELPIXP: PixPro handle released for abnormally terminated process"}));
  const std::uint64_t own = std::stoull(Ask(next, "callback").substr(9));
  EXPECT_EQ(Send(next, 19032, mine + Quad(own) + Quad(0) + Word(1) + Server(0)).status, 0u);
}

TEST_F(PixProRoad, AnAcquisitionIntoAPixelProcessorIsRefusedAtConnectAndTheDeviceStillGrabs) {
  StartProcessingBoards();
  ChildProcess& client = Client();
  const Answer acquisition = Send(client, 4001, Server() + Word(0));
  ASSERT_EQ(acquisition.status, 0u);
  const std::string acq = acquisition.Handle();
  const auto AcqValue = [&](std::uint32_t id) { return Send(client, 4005, acq + Word(id)).WordAt(0); };
  const std::uint32_t width = AcqValue(0xA0004), height = AcqValue(0x8140004);
  ASSERT_GT(width * height, 0u);
  ASSERT_EQ(plat::testing::board_control_set_camera_model(0, 0, {width, height, 1, 8, 2000}), plat::board::kControlOk);

  const std::string pixpro = Open(client, 0);
  const Answer toPixPro = Send(client, 16000, Server() + acq + pixpro + std::string(40, '0'));
  ASSERT_EQ(toPixPro.status, 0u);
  EXPECT_EQ(Send(client, 16002, toPixPro.Handle()).status, 0x5802028u);  // 0x200004 is not served
  ASSERT_EQ(Send(client, 16001, toPixPro.Handle()).status, 0u);

  const auto [image, expected] = lut_road::GrabFrame(
      [&](std::uint32_t command, const std::string& hex) { return Send(client, command, hex); }, acq, width, height,
      [](std::uint8_t byte) { return byte; });
  ASSERT_FALSE(image.empty());
  EXPECT_EQ(image, expected);
}

}  // namespace
}  // namespace pixpro_road
