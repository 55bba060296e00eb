// Devices of the pixel processor from clients of "QelApi.dll": the count a
// board's processing design gives, open and close, one owner at a time
// across processes, a killed owner's device reclaimed.
#include "platform/testing/board_control.h"
#include "source/QelPixP/tests/pixpro_road_fixture.h"

namespace pixpro_road {
namespace {

constexpr std::uint32_t kInUse = 0x5800054, kOutOfRange = 0x5800133, kBadHandle = 0x5801601;

TEST_F(PixProRoad, EachFpgaWithTheProcessingDesignIsADeviceAndABoardWithoutOneHasNone) {
  StartProcessingBoards();
  ChildProcess& client = Client();
  const Answer count = Send(client, 19002, Server(0));
  ASSERT_EQ(count.status, 0u);
  EXPECT_EQ(count.WordAt(0), 2u);
  const Answer none = Send(client, 19002, Server(1), 1);
  ASSERT_EQ(none.status, 0u);
  EXPECT_EQ(none.WordAt(0), 0u);
  EXPECT_EQ(Send(client, 19000, Server(1) + Word(0), 1).status, kOutOfRange);
  EXPECT_EQ(Send(client, 19000, Server(0) + Word(2)).status, kOutOfRange);

  const std::string device = Open(client, 1);
  EXPECT_EQ(device.substr(40, 8), Word(kQelTagPixelProcessor));
  EXPECT_EQ(device.substr(0, 8), Word(0x01DE0100));
  EXPECT_EQ(Send(client, 19003, device).status, 0u);
  EXPECT_EQ(Send(client, 19001, device).status, 0u);
  EXPECT_EQ(Send(client, 19001, device).status, kBadHandle);
  EXPECT_EQ(Send(client, 19005, device + Word(4)).status, kBadHandle);
}

TEST_F(PixProRoad, AFirmwareWithOneFpgaHasOneDevice) {
  ASSERT_NO_FATAL_FAILURE(StartProcessingBoards());
  // Camera 1's front-end identity cleared: FPGA 1 is not probed.
  ASSERT_EQ(plat::testing::board_control_set_inputs(0, 0x1400, 0), plat::board::kControlOk);
  ChildProcess& client = Client();
  EXPECT_EQ(Send(client, 19002, Server(0)).WordAt(0), 1u);
  EXPECT_EQ(Send(client, 19000, Server(0) + Word(1)).status, kOutOfRange);
  Open(client, 0);
}

TEST_F(PixProRoad, ADeviceHasOneOwnerAcrossProcessesUntilItIsClosedOrItsProcessIsKilled) {
  StartProcessingBoards();
  ChildProcess& first = Client();
  ChildProcess& second = Client();
  const std::string mine = Open(first, 0);
  EXPECT_EQ(Send(first, 19000, Server(0) + Word(0)).status, kInUse);
  EXPECT_EQ(Send(second, 19000, Server(0) + Word(0)).status, kInUse);
  // Another process's handle names nothing in this one.
  EXPECT_EQ(Send(second, 19001, mine).status, kBadHandle);
  EXPECT_EQ(Send(first, 19001, mine).status, 0u);
  const std::string theirs = Open(second, 0);
  EXPECT_EQ(Send(first, 19000, Server(0) + Word(0)).status, kInUse);

  // 19014 closes the devices the caller owns on the board, no other process's.
  Open(first, 1);
  EXPECT_EQ(Send(first, 19014, Server(0)).status, 0u);
  EXPECT_EQ(Send(first, 19000, Server(0) + Word(0)).status, kInUse);
  Open(first, 1);

  const int killed = second.pid();
  second.kill_hard();
  Open(first, 0);
  EXPECT_TRUE(plat::testing::machine_log_shows(
      {"QELPIXP: PixPro handle released for abnormally terminated process (ProcessId = " + std::to_string(killed) +
       ")"}));
}

// In a server of other processes' clients a device is the client's that
// opened it: another client's requests neither close nor release it, and
// the next client has it once its client is killed.
TEST_F(PixProRoad, ADeviceOpenedThroughAnotherProcesssServerIsItsClientsUntilTheClientEnds) {
  StartProcessingBoards();
  Client("host");
  ChildProcess& first = Client("");
  ChildProcess& second = Client("");
  const std::string mine = Open(first, 0);
  EXPECT_EQ(Send(second, 19000, Server(0) + Word(0)).status, kInUse);
  EXPECT_EQ(Send(second, 19001, mine).status, kBadHandle);
  Open(second, 1);
  EXPECT_EQ(Send(first, 19014, Server(0)).status, 0u);
  EXPECT_EQ(Send(first, 19000, Server(0) + Word(1)).status, kInUse) << "the other client's device stays its own";
  Open(first, 0);

  first.kill_hard();
  Open(second, 0);
}

TEST_F(PixProRoad, AClosedInstanceGivesItsDevicesBackAndLeavesNoHandlerForTheCommands) {
  StartProcessingBoards();
  ChildProcess& other = Client();
  auto instance = std::make_unique<ChildProcess>("quillet-helper-instance", std::vector<std::string>{});
  ASSERT_EQ(instance->read_line(60s), "ready");
  EXPECT_EQ(Ask(*instance, "served 19000 19033"), "served 0");
  ASSERT_EQ(Ask(*instance, "open 1"), "open 0");
  EXPECT_EQ(Ask(*instance, "served 19000 19033"), "served 34");
  ASSERT_EQ(Ask(*instance, "close"), "close 0");
  EXPECT_EQ(Ask(*instance, "served 19000 19033"), "served 0");

  ChildProcess& owner = Client();
  Open(owner, 0);
  EXPECT_EQ(Ask(owner, "closeinstance"), "closeinstance 0");
  Open(other, 0);
}

}  // namespace
}  // namespace pixpro_road
