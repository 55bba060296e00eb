// A LUT made and reversed through LUT commands, written into a device's
// input LUT (4011) by the same client of "QelApi.dll", shows in the next
// frame grabbed through the transfer commands.
#include "source/QelLut/tests/lut_road_fixture.h"

namespace lut_road {
namespace {

// Ids of acquisition values, read with command 4005 and set with 4006.
constexpr std::uint32_t kWidthId = 0xA0004, kHeightId = 0x8140004;
constexpr std::uint32_t kLutFormatId = 0x8320004, kLutEntriesId = 0x85F0004, kLutEnableId = 0x81B0004;

// Opens a device, checks that its input LUT is 8-bit with 256 entries, and sets the board's camera
// model to the device's frame size. It then makes a LUT, reverses it, writes it into the input
// LUT, enables that LUT and grabs one frame.
TEST_F(LutRoad, AReversedLutInTheInputLutMakesTheNextFrameTheCamerasPatternReversed) {
  auto& client = Client();
  const Answer opened = Send(client, 4001, Server() + Word(0));
  ASSERT_EQ(opened.status, 0u);
  const std::string device = opened.Handle();
  const auto AcqValue = [&](plat::testing::ChildProcess& c, const std::string& d, std::uint32_t id) {
    const Answer value = Send(c, 4005, d + Word(id));
    EXPECT_EQ(value.status, 0u) << std::hex << id;
    // A failed read yields 0, so the assertions that follow fail instead of using an undefined
    // value.
    return value.status == 0 ? value.WordAt(0) : 0u;
  };
  ASSERT_EQ(AcqValue(client, device, kLutFormatId), 0x1010100u);
  ASSERT_EQ(AcqValue(client, device, kLutEntriesId), 256u);
  const std::uint32_t width = AcqValue(client, device, kWidthId), height = AcqValue(client, device, kHeightId);
  // A zero width or height would leave no pixels to compare.
  ASSERT_GT(width * height, 0u);
  const plat::board::ControlCameraModel camera{width, height, 1, 8, 2000};
  ASSERT_EQ(plat::testing::board_control_set_camera_model(0, 0, camera), plat::board::kControlOk);

  const std::string lut = NewLut(client, 0, kMono8);
  ASSERT_EQ(Send(client, 13011, lut).status, 0u);
  ASSERT_EQ(Send(client, 4011, device + lut + Word(0)).status, 0u);
  ASSERT_EQ(Send(client, 4006, device + Word(kLutEnableId) + Word(1)).status, 0u);

  // The expected frame is the camera's pattern with each byte mapped to 255 minus it, which is
  // what a reversed 256-entry LUT produces.
  const auto [image, expected] = GrabFrame(
      [&](std::uint32_t command, const std::string& hex) { return Send(client, command, hex); }, device, width, height,
      [](std::uint8_t byte) { return static_cast<std::uint8_t>(255 - byte); });
  ASSERT_FALSE(image.empty());
  EXPECT_EQ(image, expected);
}

}  // namespace
}  // namespace lut_road
