// What the transfer module asks of the pixel processor: a pixel processor as
// a transfer's source (refused at connect: it has no producer on this board),
// the device's kind behind a handle, and the hooks that trace a transfer's
// connect, bind, disconnect and release in the log.
#include "platform/support/machine_log.h"
#include "platform/testing/board_control.h"
#include "source/QelPixP/tests/pixpro_road_fixture.h"

namespace pixpro_road {
namespace {

constexpr std::uint32_t kNoProducer = 0x5800046;       // the pixel processor's "not supported"
constexpr std::uint32_t kNoStage = 0x4C0004D;          // the transfer's "source not supported"
constexpr std::uint32_t kStartNotConnected = 0x4C00058;

// A host buffer of width x height 8-bit pixels; its handle (hex).
std::string HostBuffer(ChildProcess& client, std::uint32_t width, std::uint32_t height) {
  const std::string host = Word(0x01000000) + Word(0) + Word(0) + Quad(0) + Word(kQelTagServer) + Quad(0);
  const Answer buffer = lut_road::SendRequest(client, 9001, host + Words({width, height, kMono8, 1}));
  EXPECT_EQ(buffer.status, 0u);
  return buffer.Handle();
}

// The hooks' trace lines in the machine log so far, from the hook's name on.
std::vector<std::string> HookLines() {
  std::vector<std::string> lines;
  std::istringstream log(plat::support::read_machine_log());
  for (std::string line; std::getline(log, line);)
    if (const std::size_t at = line.find("QELPIXP: PixProXfer"); at != std::string::npos)
      lines.push_back(line.substr(at + std::strlen("QELPIXP: ")));
  return lines;
}

std::string PixProSource(const std::string& pixpro, const std::string& buffer) {
  return Server() + pixpro + buffer + std::string(40, '0');
}

TEST_F(PixProRoad, APixelProcessorSourceIsRefusedAtConnectAndItsTransferStaysIdle) {
  StartProcessingBoards();
  ChildProcess& client = Client();
  const std::string pixpro = Open(client, 0);
  const Answer made = Send(client, 16000, PixProSource(pixpro, HostBuffer(client, 64, 8)));
  ASSERT_EQ(made.status, 0u);
  const std::string xfer = made.Handle();
  // The board takes four such pairs: a refusal that kept its place would
  // make the fifth connect find them taken (0x4C0004F).
  for (int attempt = 0; attempt < 5; ++attempt)
    EXPECT_EQ(Send(client, 16002, xfer).status, kNoProducer) << attempt;
  EXPECT_EQ(Send(client, 16009, xfer + Word(1)).status, kStartNotConnected);
  EXPECT_EQ(Send(client, 16010, xfer).status, kStartNotConnected);
  EXPECT_EQ(Send(client, 16003, xfer).status, 0u);
  EXPECT_EQ(Send(client, 16001, xfer).status, 0u);
  // No slot was ever taken: nothing was connected to disconnect.
  EXPECT_EQ(HookLines(), std::vector<std::string>{});
  EXPECT_EQ(Send(client, 19001, pixpro).status, 0u);
}

// In the process that serves the requests: the kind word of the board-side
// record behind a live handle (0 on this board, whose host DMA type lacks
// bit 0; the test then sets it), 0 for anything else; a connect asks it.
TEST_F(PixProRoad, ItsStateIsTheBoardSideKindOfALiveHandleAndAConnectAsksIt) {
  StartProcessingBoards();
  ChildProcess& client = Client("host");
  const std::string device0 = Open(client, 0), device1 = Open(client, 1);
  const auto State = [&](const std::string& handle) { return Ask(client, "state " + handle); };
  EXPECT_EQ(State(device0), "state 0");
  ASSERT_EQ(Ask(client, "kind 0 0 2"), "kind");
  EXPECT_EQ(State(device0), "state 2");
  EXPECT_EQ(State(device1), "state 0");

  std::string otherRecord = device0, otherTag = device0;
  otherRecord.replace(24, 2, otherRecord.substr(24, 2) == "08" ? "10" : "08");  // record at byte 12
  otherTag.replace(40, 8, Word(kQelTagLut));                                     // tag at byte 20
  EXPECT_EQ(State(otherRecord), "state 0");
  EXPECT_EQ(State(otherTag), "state 0");
  EXPECT_EQ(State("null"), "state 0");

  // Kind 0 has no producer: the pixel processor's refusal. Kind 2 has one, but
  // the board builds no stage for it: the transfer module's refusal.
  const std::string buffer = HostBuffer(client, 64, 8);
  for (const auto& [device, refusal] : {std::pair{device0, kNoStage}, std::pair{device1, kNoProducer}}) {
    const Answer made = Send(client, 16000, PixProSource(device, buffer));
    ASSERT_EQ(made.status, 0u);
    EXPECT_EQ(Send(client, 16002, made.Handle()).status, refusal) << device;
    EXPECT_EQ(Send(client, 16001, made.Handle()).status, 0u);
  }

  ASSERT_EQ(Send(client, 19001, device0).status, 0u);
  EXPECT_EQ(State(device0), "state 0");
  EXPECT_EQ(Ask(client, "kind 0 0 0"), "kind");
}

// The transfer tells the pixel processor of each of its steps: the
// acquisition's stage into its internal buffers at connect, a destination
// buffer bound, the slot's disconnect and the internal stage's release.
TEST_F(PixProRoad, ATransferTellsThePixelProcessorOfItsConnectBindDisconnectAndRelease) {
  StartProcessingBoards();
  ChildProcess& client = Client();
  const Answer acquisition = Send(client, 4001, Server() + Word(0));
  ASSERT_EQ(acquisition.status, 0u);
  const std::string acq = acquisition.Handle();
  const auto AcqValue = [&](std::uint32_t id) { return Send(client, 4005, acq + Word(id)).WordAt(0); };
  const std::uint32_t width = AcqValue(0xA0004), height = AcqValue(0x8140004);
  const std::string first = HostBuffer(client, width, height), second = HostBuffer(client, width, height);
  const Answer made = Send(client, 16000, Server() + acq + first + std::string(40, '0'));
  ASSERT_EQ(made.status, 0u);
  const std::string xfer = made.Handle();
  ASSERT_EQ(Send(client, 16005, xfer + acq + second + std::string(40, '0')).status, 0u);
  EXPECT_EQ(HookLines(), std::vector<std::string>{});

  const std::string connect = "PixProXferConnectHook (brd=0, slot=0, source=0xcccc0080)";
  ASSERT_EQ(Send(client, 16002, xfer).status, 0u);
  EXPECT_EQ(HookLines(), std::vector<std::string>{connect});
  const std::string bind = "PixProXferBufferHook (brd=0, slot=0, buffer=1)";
  ASSERT_EQ(Send(client, 16015, xfer + acq + second + Word(0)).status, 0u);
  EXPECT_EQ(HookLines(), (std::vector<std::string>{connect, bind}));
  ASSERT_EQ(Send(client, 16003, xfer).status, 0u);
  EXPECT_EQ(HookLines(), (std::vector<std::string>{connect, bind,
                                                   "PixProXferDisconnectHook (brd=0, slot=0, source=0xcccc0080)",
                                                   "PixProXferReleaseHook (brd=0, slot=0)"}));
  EXPECT_EQ(Send(client, 16001, xfer).status, 0u);
}

}  // namespace
}  // namespace pixpro_road
