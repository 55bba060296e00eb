// A LUT made and reversed through LUT commands, written into a device's
// input LUT (4011) by the same client of "QelApi.dll", shows in the next
// frame grabbed through the transfer commands.
#include "platform/board/dma_frames.h"
#include "platform/testing/board_control.h"
#include "source/QelLut/tests/lut_road_fixture.h"

namespace lut_road {
namespace {

constexpr std::uint32_t kWidthId = 0xA0004, kHeightId = 0x8140004;
constexpr std::uint32_t kLutFormatId = 0x8320004, kLutEntriesId = 0x85F0004, kLutEnableId = 0x81B0004;
constexpr std::uint32_t kHostServer = 0x01000000;
constexpr std::uint32_t kContiguous = 1;

TEST_F(LutRoad, AReversedLutInTheInputLutMakesTheNextFrameTheCamerasPatternReversed) {
  auto& client = Client();
  const Answer opened = Send(client, 4001, Server() + Word(0));
  ASSERT_EQ(opened.status, 0u);
  const std::string device = opened.Handle();
  const auto AcqValue = [&](plat::testing::ChildProcess& c, const std::string& d, std::uint32_t id) {
    const Answer value = Send(c, 4005, d + Word(id));
    EXPECT_EQ(value.status, 0u) << std::hex << id;
    return value.status == 0 ? value.WordAt(0) : 0u;
  };
  ASSERT_EQ(AcqValue(client, device, kLutFormatId), 0x1010100u);
  ASSERT_EQ(AcqValue(client, device, kLutEntriesId), 256u);
  const std::uint32_t width = AcqValue(client, device, kWidthId), height = AcqValue(client, device, kHeightId);
  ASSERT_GT(width * height, 0u);
  const plat::board::ControlCameraModel camera{width, height, 1, 8, 2000};
  ASSERT_EQ(plat::testing::board_control_set_camera_model(0, 0, camera), plat::board::kControlOk);

  const std::string lut = NewLut(client, 0, kMono8);
  ASSERT_EQ(Send(client, 13011, lut).status, 0u);
  ASSERT_EQ(Send(client, 4011, device + lut + Word(0)).status, 0u);
  ASSERT_EQ(Send(client, 4006, device + Word(kLutEnableId) + Word(1)).status, 0u);

  const std::string host = Word(kHostServer) + Word(0) + Word(0) + Quad(0) + Word(kQelTagServer) + Quad(0);
  const Answer buffer = Send(client, 9001, host + Words({width, height, kMono8, kContiguous}));
  ASSERT_EQ(buffer.status, 0u);
  const Answer transfer = Send(client, 16000, Server() + device + buffer.Handle() + std::string(40, '0'));
  ASSERT_EQ(transfer.status, 0u);
  ASSERT_EQ(Send(client, 16002, transfer.Handle()).status, 0u);
  plat::board::ControlGrabState state{};
  ASSERT_EQ(plat::testing::board_control_grab_state(0, 0, &state), plat::board::kControlOk);
  ASSERT_EQ(Send(client, 16009, transfer.Handle() + Word(1)).status, 0u);
  ASSERT_EQ(Send(client, 16012, transfer.Handle() + Word(30000)).status, 0u);

  const Answer image = Send(client, 9018, buffer.Handle() + Words({0, 0, width, height, width * height}));
  ASSERT_EQ(image.status, 0u);
  std::string expected;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t pixel = 255 - plat::board::camera_pattern(0, 0, state.next_frame, x, y);
      expected += helper::Hex(&pixel, 1);
    }
  EXPECT_EQ(image.payload, expected);
}

}  // namespace
}  // namespace lut_road
