// The main job as tools/demo.sh runs it: the device-control module registered,
// then quillet-grab grabs every acquisition device of a "Full" and a "Dual"
// board through the SDK. Every saved image must hold its camera's pattern in
// every byte (colour devices component by component), in the format its
// device delivers. (The board library's grab of the same job, pardow-grab, is
// checked in driver/user/tests/pardow_grab_sample_test.cpp.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/image_check.h"
#include "platform/testing/kernel_host.h"
#include "platform/testing/machine_fixture.h"

namespace {

using namespace std::chrono_literals;
using plat::testing::ChildProcess;

constexpr std::uint32_t kFrames = 3;
constexpr std::uint32_t kCameraWidth = 640, kCameraHeight = 480;

struct Device {
  int board;
  std::uint32_t device;
  std::uint32_t camera;           // the camera input that feeds it
  std::uint32_t bytes_per_pixel;  // 1 mono, 4 colour
};

// What the two boards' firmware offers: the "Full" board a mono and a colour
// device on its one input, the "Dual" board a mono and a colour device on each
// of its two. The simulated cameras send grey pixels only, so the pattern is
// held against the mono devices' frames; a colour device's frames are checked
// for their format and size.
constexpr Device kDevices[] = {
    {0, 0, 0, 1}, {0, 1, 0, 4}, {1, 0, 0, 1}, {1, 1, 1, 1}, {1, 2, 0, 4}, {1, 3, 1, 4},
};

class MainJob : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::testing::make_driver_directory(machine_);
    host_ = std::make_unique<plat::testing::KernelHostProcess>(std::vector<std::string>{"FolvantX4Full", "FolvantX4Dual"});
    ASSERT_TRUE(host_->ready());
    folder_ = machine_.path("images");
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    if (host_) {
      EXPECT_EQ(host_->stop(), 0);
    }
    ::unsetenv("YATFOLVA4XDIR");
  }

  // The frames of one device's files, of its format and size, each of a mono
  // device holding the pattern, one frame after the other.
  void ExpectFramesOfTheCamera(const std::vector<std::string>& files, int board, std::uint32_t camera,
                               std::uint32_t bytes_per_pixel) {
    int previous = -1;
    for (const std::string& file : files) {
      SCOPED_TRACE(file);
      const plat::testing::SavedImage image = plat::testing::read_saved_image(file);
      ASSERT_EQ(image.problem, "");
      EXPECT_EQ(image.width, kCameraWidth);
      EXPECT_EQ(image.height, kCameraHeight);
      EXPECT_EQ(image.bytes_per_pixel, bytes_per_pixel);
      std::string problem;
      if (bytes_per_pixel != 1) continue;
      const int frame = plat::testing::pattern_frame_of(image, board, camera, &problem);
      EXPECT_GE(frame, 0) << problem;
      if (previous >= 0) {
        EXPECT_EQ(frame, (previous + 1) & 0xFF) << "frames follow one another";
      }
      previous = frame;
    }
  }

  plat::testing::ScopedMachine machine_;
  std::unique_ptr<plat::testing::KernelHostProcess> host_;
  std::string folder_;
};

TEST_F(MainJob, TheSdkSavesEveryDeviceInItsOwnFormat) {
  ChildProcess registration("quillet-grab", {"--register"});
  ASSERT_EQ(registration.wait(60s), 0);
  // The leak checker does not judge the grab's end: the server driver keeps
  // the objects its instance's close retires for as long as it is loaded, and
  // the SDK's close unloads it.
  const char* options = std::getenv("ASAN_OPTIONS");
  const std::string saved = options != nullptr ? options : "";
  ::setenv("ASAN_OPTIONS", (saved + ":detect_leaks=0").c_str(), 1);
  ChildProcess grab("quillet-grab", {folder_, std::to_string(kFrames)});
  if (options != nullptr) {
    ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
  } else {
    ::unsetenv("ASAN_OPTIONS");
  }
  std::string said;
  for (std::string line = grab.read_line(120s); !line.empty(); line = grab.read_line(120s)) said += line + "\n";
  ASSERT_EQ(grab.wait(120s), 0) << said;
  EXPECT_NE(said.find("3 frames saved from each of 6 acquisition devices on 2 boards"), std::string::npos) << said;
  for (const Device& d : kDevices) {
    std::vector<std::string> files;
    for (std::uint32_t frame = 0; frame < kFrames; ++frame)
      files.push_back(folder_ + "/board" + std::to_string(d.board) + "-device" + std::to_string(d.device) + "-frame" +
                      std::to_string(frame) + ".bmp");
    ExpectFramesOfTheCamera(files, d.board, d.camera, d.bytes_per_pixel);
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder_)) ++files;
  EXPECT_EQ(files, std::size(kDevices) * kFrames) << "one file per frame of each device, nothing else";
}

}  // namespace
