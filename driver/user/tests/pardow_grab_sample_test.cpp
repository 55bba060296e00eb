// The grab sample, as the main job runs it: every camera of a "Full" and a
// "Dual" board leaves its frames as images that hold the camera's pattern.
#include <cstdint>
#include <string>

#include "driver/user/tests/pardow_test_support.h"
#include "platform/testing/image_check.h"

namespace pardow_test {
namespace {

class GrabSample : public PardowMachine {};

TEST_F(GrabSample, EveryCameraLeavesItsFramesAsImages) {
  start_host({"FolvantX4Full", "FolvantX4Dual"});
  const std::string folder = machine_.path("images");
  std::filesystem::create_directories(folder);
  ChildProcess sample("pardow-grab", {folder, "2"});
  EXPECT_EQ(sample.wait(120s), 0);
  struct Camera {
    int board;
    std::uint32_t camera;
  };
  for (const Camera& c : {Camera{0, 0}, Camera{1, 0}, Camera{1, 1}})
    for (std::uint32_t frame = 0; frame < 2; ++frame) {
      const std::string file = folder + "/board" + std::to_string(c.board) + "-camera" + std::to_string(c.camera) +
                               "-frame" + std::to_string(frame) + ".pgm";
      const plat::testing::SavedImage image = plat::testing::read_saved_image(file);
      EXPECT_EQ(image.width * image.height * image.bytes_per_pixel, 640u * 480u) << file;
      std::string problem;
      EXPECT_EQ(plat::testing::pattern_frame_of(image, c.board, c.camera, &problem), static_cast<int>(frame))
          << file << ": " << problem;
    }
  // The "Full" board has one camera input only.
  EXPECT_FALSE(std::filesystem::exists(folder + "/board0-camera1-frame0.pgm"));
}

}  // namespace
}  // namespace pardow_test
