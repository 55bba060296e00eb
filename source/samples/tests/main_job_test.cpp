// The main job as tools/demo.sh runs it: the device-control module registered,
// then quillet-grab grabs every acquisition device of a "Full" and a "Dual"
// board through the SDK. Every saved image must hold its camera's pattern in
// every byte (colour devices component by component), in the format its
// device delivers. (The board library's grab of the same job, pardow-grab, is
// checked in driver/user/tests/pardow_grab_sample_test.cpp.) Neither sample
// calls a failure success: a frame short of its lines, a save refused, a
// camera input whose acquisition handle is refused. The SDK's grab ends with
// an error exit, never of a signal, when the shared tables are cut under it,
// and another account's hands on what it makes and waits on change none of
// its frames.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/board/control/control_protocol.h"
#include "platform/testing/board_control.h"
#include "platform/testing/child_process.h"
#include "platform/testing/image_check.h"
#include "platform/testing/kernel_host.h"
#include "platform/testing/machine_fixture.h"
#include "platform/testing/other_account.h"
#include "platform/win/objects/account_sections.h"

namespace {

using namespace std::chrono_literals;
using plat::testing::ChildProcess;

constexpr std::uint32_t kFrames = 3;
constexpr std::uint32_t kCameraWidth = 640, kCameraHeight = 480;
constexpr int kSanitizerExit = 66;

struct Device {
  int board;
  std::uint32_t device;
  std::uint32_t camera;           // the camera input that feeds it
  std::uint32_t bytes_per_pixel;  // 1 mono, 4 colour
};

// What the two boards' firmware offers: the "Full" board a mono and a colour
// device on its one input, the "Dual" board a mono and a colour device on each
// of its two. A colour device's camera sends colour, which its frames hold
// component by component.
constexpr Device kDevices[] = {
    {0, 0, 0, 1}, {0, 1, 0, 4}, {1, 0, 0, 1}, {1, 1, 1, 1}, {1, 2, 0, 4}, {1, 3, 1, 4},
};

// The frames a camera's grab controller has started so far.
std::uint32_t FramesStarted(int board, std::uint32_t camera) {
  plat::board::ControlGrabState state{};
  return plat::testing::board_control_grab_state(board, camera, &state) == plat::board::kControlOk
             ? state.frames_started
             : 0;
}

// Whether the camera's grab controller has started `count` frames within the time.
bool FramesStartedReach(int board, std::uint32_t camera, std::uint32_t count, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (FramesStarted(board, camera) < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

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

  // The frames of one device's files, of its format and size, each holding
  // the camera's pattern, one frame after the other.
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
      const int frame = plat::testing::pattern_frame_of(image, board, camera, &problem);
      EXPECT_GE(frame, 0) << problem;
      if (previous >= 0) {
        EXPECT_EQ(frame, (previous + 1) & 0xFF) << "frames follow one another";
      }
      previous = frame;
    }
  }

  struct Run {
    int exit = -1;
    std::string said;  // standard output
  };

  // A sample started. The leak checker does not judge the SDK grab's end:
  // the server driver keeps the objects its instance's close retires for as
  // long as it is loaded, and the SDK's close unloads it. A sanitizer's report
  // (a fault it caught among them) ends the sample with kSanitizerExit, which
  // no sample answers, rather than with 1.
  static std::unique_ptr<ChildProcess> StartSample(const std::string& program,
                                                   const std::vector<std::string>& arguments) {
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string saved = options != nullptr ? options : "";
    ::setenv("ASAN_OPTIONS", (saved + ":detect_leaks=0:exitcode=" + std::to_string(kSanitizerExit)).c_str(), 1);
    auto sample = std::make_unique<ChildProcess>(program, arguments);
    if (options != nullptr) {
      ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
    } else {
      ::unsetenv("ASAN_OPTIONS");
    }
    return sample;
  }

  // What a sample said until its end, and its exit code.
  static Run FinishSample(ChildProcess& sample) {
    Run run;
    for (std::string line = sample.read_line(400s); !line.empty(); line = sample.read_line(400s))
      run.said += line + "\n";
    run.exit = sample.wait(120s);
    return run;
  }

  static Run RunSample(const std::string& program, const std::vector<std::string>& arguments) {
    return FinishSample(*StartSample(program, arguments));
  }

  // Every image in the folder holds its device's camera pattern.
  static void ExpectOnlyImagesOfTheirCameras(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      SCOPED_TRACE(entry.path().string());
      int board = -1;
      std::uint32_t device = 0, frame = 0;
      ASSERT_EQ(std::sscanf(entry.path().filename().c_str(), "board%d-device%u-frame%u.bmp", &board, &device, &frame),
                3);
      const auto d = std::find_if(std::begin(kDevices), std::end(kDevices),
                                  [&](const Device& known) { return known.board == board && known.device == device; });
      ASSERT_NE(d, std::end(kDevices));
      const plat::testing::SavedImage image = plat::testing::read_saved_image(entry.path().string());
      ASSERT_EQ(image.problem, "");
      std::string problem;
      EXPECT_GE(plat::testing::pattern_frame_of(image, d->board, d->camera, &problem), 0) << problem;
    }
  }

  static std::string FileOf(const std::string& folder, int board, std::uint32_t device, std::uint32_t frame) {
    return folder + "/board" + std::to_string(board) + "-device" + std::to_string(device) + "-frame" +
           std::to_string(frame) + ".bmp";
  }

  plat::testing::ScopedMachine machine_;
  std::unique_ptr<plat::testing::KernelHostProcess> host_;
  std::string folder_;
};

TEST_F(MainJob, TheSdkSavesEveryDeviceInItsOwnFormat) {
  ASSERT_EQ(RunSample("quillet-grab", {"--register"}).exit, 0);
  const Run grab = RunSample("quillet-grab", {folder_, std::to_string(kFrames)});
  const std::string& said = grab.said;
  ASSERT_EQ(grab.exit, 0) << said;
  EXPECT_NE(said.find("3 frames saved from each of 6 acquisition devices on 2 boards"), std::string::npos) << said;
  for (const Device& d : kDevices) {
    std::vector<std::string> files;
    for (std::uint32_t frame = 0; frame < kFrames; ++frame) files.push_back(FileOf(folder_, d.board, d.device, frame));
    ExpectFramesOfTheCamera(files, d.board, d.camera, d.bytes_per_pixel);
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder_)) ++files;
  EXPECT_EQ(files, std::size(kDevices) * kFrames) << "one file per frame of each device, nothing else";
}

// A camera shorter than its devices' window: its frames fill 100 of 480
// lines, and neither sample calls that success. The SDK's grab saves nothing
// of those devices (and every frame of the others); the board library's grab
// names the frames that came short.
TEST_F(MainJob, FramesShortOfTheirLinesAreNoSuccess) {
  const plat::board::ControlCameraModel short_camera{kCameraWidth, 100, 1, 8, 10000};
  ASSERT_EQ(plat::testing::board_control_set_camera_model(1, 1, short_camera), plat::board::kControlOk);
  ASSERT_EQ(RunSample("quillet-grab", {"--register"}).exit, 0);
  const Run grab = RunSample("quillet-grab", {folder_, "1"});
  EXPECT_EQ(grab.exit, 1) << grab.said;
  for (const std::uint32_t device : {1u, 3u}) {
    EXPECT_NE(grab.said.find("board 1 device " + std::to_string(device) +
                             ": frame 0 did not fill every line of its buffer"),
              std::string::npos)
        << grab.said;
    EXPECT_FALSE(std::filesystem::exists(FileOf(folder_, 1, device, 0)));
  }
  for (const Device& d : kDevices) {
    if (d.board != 1 || d.camera != 1) {
      EXPECT_TRUE(std::filesystem::exists(FileOf(folder_, d.board, d.device, 0)));
    }
  }
  EXPECT_EQ(grab.said.find("frames saved from each"), std::string::npos) << grab.said;

  const std::string images = machine_.path("grab-images");
  std::filesystem::create_directories(images);
  const Run board_grab = RunSample("pardow-grab", {images, "1"});
  EXPECT_EQ(board_grab.exit, 1) << board_grab.said;
  EXPECT_NE(board_grab.said.find("board 1 camera 1: 640x480, 1 of 1 frames (status 0, QELHW_OK)\n"
                                 "  1 of them did not fill every line of the window and were not saved\n"),
            std::string::npos)
      << board_grab.said;
  EXPECT_FALSE(std::filesystem::exists(images + "/board1-camera1-frame0.pgm"));
  EXPECT_TRUE(std::filesystem::exists(images + "/board1-camera0-frame0.pgm"));
}

// The machine's shared object table cut short while root's SDK grab waits
// for its first device's frames: another account's cut is refused (only the
// machine's owner and root may write the table), its owner's lands. The grab
// ends by itself, never of a signal (an abort as the server driver is
// unloaded with its transfer worker joinable, a fault in a module unloaded
// under code that still runs): with an error exit that names what failed, or
// true; whatever it saved is its camera's; the kernel host lives on, and the
// next grab succeeds.
TEST_F(MainJob, ACutOfTheSharedTableEndsTheGrabByItself) {
  ASSERT_EQ(::chmod(machine_.dir().c_str(), 0755), 0);
  // 8 frames of the first device's camera take 3.2 s: the cut falls among
  // them, once the grab's start has been answered.
  const plat::board::ControlCameraModel slow{kCameraWidth, kCameraHeight, 1, 8, 400000};
  ASSERT_EQ(plat::testing::board_control_set_camera_model(0, 0, slow), plat::board::kControlOk);
  ASSERT_EQ(RunSample("quillet-grab", {"--register"}).exit, 0);
  const std::uint32_t before = FramesStarted(0, 0);
  const std::unique_ptr<ChildProcess> grab = StartSample("quillet-grab", {folder_, "8"});
  ASSERT_TRUE(FramesStartedReach(0, 0, before + 2, 60s)) << "the first device's frames come";
  if (::geteuid() == 0) {
    EXPECT_FALSE(plat::testing::cut_short_as_other_account(machine_.path("objects.table")));
  }
  ASSERT_EQ(::truncate(machine_.path("objects.table").c_str(), 0), 0);
  const Run run = FinishSample(*grab);
  ASSERT_TRUE(run.exit == 0 || run.exit == 1) << run.exit << "\n" << run.said;
  EXPECT_NE(run.said.find(run.exit == 0 ? "frames saved from each of 6 acquisition devices" : " failed: "),
            std::string::npos)
      << run.said;
  ExpectOnlyImagesOfTheirCameras(folder_);
  ASSERT_EQ(::kill(host_->pid(), 0), 0) << "the kernel host lives";
  const Run next = RunSample("quillet-grab", {folder_, "1"});
  EXPECT_EQ(next.exit, 0) << next.said;
  ExpectOnlyImagesOfTheirCameras(folder_);
}

// Another account's hands on what root's grab makes and waits on, while the
// grab waits for its first device's frames: every event of the machine's
// shared object table set over and over, or reset over and over, or the
// transfer module's named mutex taken (before the grab) and held. None
// reaches root's objects: the grab ends as it would alone, true, every frame
// of every device its camera's.
TEST_F(MainJob, AnotherAccountsHandsOnTheObjectsOfRootsGrabChangeNoFrameItReports) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(::chmod(machine_.dir().c_str(), 0755), 0);
  ASSERT_FALSE(plat::account_sections_folder().empty());  // the folder every account makes its own in
  // 4 frames of the first board's camera take a second: the hands fall among them.
  constexpr std::uint32_t kSlowFrames = 4;
  const plat::board::ControlCameraModel slow{kCameraWidth, kCameraHeight, 1, 8, 250000};
  ASSERT_EQ(plat::testing::board_control_set_camera_model(0, 0, slow), plat::board::kControlOk);
  ASSERT_EQ(RunSample("quillet-grab", {"--register"}).exit, 0);
  enum class Hand { kSetEvents, kResetEvents, kHoldTransferMutex };
  const std::pair<const char*, Hand> cases[] = {
      {"every event of the shared table set", Hand::kSetEvents},
      {"every event of the shared table reset", Hand::kResetEvents},
      {"the transfer mutex's name held", Hand::kHoldTransferMutex},
  };
  const std::string table = machine_.path("objects.table");
  for (const auto& [name, hand] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    std::unique_ptr<ChildProcess> holder;
    if (hand == Hand::kHoldTransferMutex) {
      holder = std::make_unique<ChildProcess>("plat-helper-objects", std::vector<std::string>{"as", "65534"});
      holder->write_line("create-mutex HABRIX_QELYATCLFOLVA4X_VELISK_MUTEX 1");
      const std::string made = holder->read_line();
      ASSERT_EQ(made.rfind("handle ", 0), 0u) << made;
      ASSERT_NE(made.rfind("handle 0 ", 0), 0u) << made;
    }
    const std::uint32_t before = FramesStarted(0, 0);
    const std::unique_ptr<ChildProcess> grab = StartSample("quillet-grab", {folder_, std::to_string(kSlowFrames)});
    if (hand != Hand::kHoldTransferMutex) {
      ASSERT_TRUE(FramesStartedReach(0, 0, before + 2, 60s)) << "the first device's frames come";
    }
    std::thread hands([&table, hand = hand, pid = grab->pid()] {
      if (hand != Hand::kHoldTransferMutex)
        plat::testing::set_table_events_as_other_account(table, hand == Hand::kSetEvents, pid);
    });
    const Run run = FinishSample(*grab);
    if (run.exit < 0) grab->kill_hard();  // the hands end with the grab
    hands.join();
    EXPECT_EQ(run.exit, 0) << run.said;
    EXPECT_NE(run.said.find(std::to_string(kSlowFrames) + " frames saved from each of 6 acquisition devices on 2 boards"),
              std::string::npos)
        << run.said;
    for (const Device& d : kDevices) {
      std::vector<std::string> files;
      for (std::uint32_t frame = 0; frame < kSlowFrames; ++frame)
        files.push_back(FileOf(folder_, d.board, d.device, frame));
      ExpectFramesOfTheCamera(files, d.board, d.camera, d.bytes_per_pixel);
    }
  }
}

// A file the SDK's buffer save cannot create (a folder holds its name): the
// device fails with the save's status in words, and the grab is no success.
TEST_F(MainJob, ASaveThatFailsNamesItsStatusInWords) {
  const std::string taken = FileOf(folder_, 1, 2, 0);
  std::filesystem::create_directories(taken);
  ASSERT_EQ(RunSample("quillet-grab", {"--register"}).exit, 0);
  const Run grab = RunSample("quillet-grab", {folder_, "1"});
  EXPECT_EQ(grab.exit, 1) << grab.said;
  EXPECT_NE(grab.said.find("board 1 device 2: saving " + taken +
                           " failed: 0x80003c (buffer: the file cannot be created)\n"),
            std::string::npos)
      << grab.said;
  EXPECT_TRUE(std::filesystem::exists(FileOf(folder_, 1, 3, 0))) << "the other devices are saved";
  EXPECT_EQ(grab.said.find("frames saved from each"), std::string::npos) << grab.said;
}

// A server published under a board's name by another process, which answers
// every request 0 and does nothing: another account's draws none of root's
// requests (its servers are not root's to find), and the grab is true; one of
// root's own draws the grab's requests for a third board, but its saves are
// believed only with their files there: that board fails the grab.
TEST_F(MainJob, OnlyTheBoardsAndFilesTheGrabReallyHasAreReported) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(::chmod(machine_.dir().c_str(), 0755), 0);
  ASSERT_FALSE(plat::account_sections_folder().empty());  // the folder every account makes its own in
  ASSERT_EQ(RunSample("quillet-grab", {"--register"}).exit, 0);
  struct Case {
    const char* name;
    std::vector<std::string> publisher;
    int exit;
    std::string said;
  };
  const Case cases[] = {
      {"another account's", {"as", "65534"}, 0, "1 frames saved from each of 6 acquisition devices on 2 boards\n"},
      {"root's own", {}, 1,
       "board 2 device 0: saving " + FileOf(folder_, 2, 0, 0) + " was answered, but no such file was written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess fake("plat-helper-sdk", c.publisher);
    ASSERT_EQ(fake.read_line(), "ready");
    fake.write_line("fake-board Tramond-CL_RZ6_3 " + std::to_string(0x01050000u));
    ASSERT_EQ(fake.read_line(), "fake-board 0");
    const Run grab = RunSample("quillet-grab", {folder_, "1"});
    EXPECT_EQ(grab.exit, c.exit) << grab.said;
    EXPECT_NE(grab.said.find(c.said), std::string::npos) << grab.said;
    EXPECT_EQ(grab.said.find("wrote " + FileOf(folder_, 2, 0, 0)), std::string::npos) << grab.said;
  }
}

// A camera input the board has, whose grab controller does not answer as
// present: the board library refuses its acquisition handle, and the board
// library's grab names it and fails instead of passing it by. (Only an input
// the board does not have, the "Full" board's second, is left out.)
TEST_F(MainJob, ACameraInputWhoseHandleIsRefusedFailsTheBoardLibrarysGrab) {
  constexpr std::uint32_t kSecondCameraCapability = 0x1400;
  ASSERT_EQ(plat::testing::board_control_set_inputs(1, kSecondCameraCapability, 0), plat::board::kControlOk);
  const Run board_grab = RunSample("pardow-grab", {folder_, "1"});
  EXPECT_EQ(board_grab.exit, 1) << board_grab.said;
  EXPECT_NE(board_grab.said.find("board 1 camera 1: the acquisition handle was refused: QELHW_ERROR_ARG_INVALID ("),
            std::string::npos)
      << board_grab.said;
  EXPECT_EQ(board_grab.said.find("board 0 camera 1"), std::string::npos) << board_grab.said;
  for (const char* saved : {"board0-camera0-frame0.pgm", "board1-camera0-frame0.pgm"})
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/" + saved)) << saved;
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/board1-camera1-frame0.pgm"));
}

}  // namespace
