// Files cut short, removed or written over around root's grab: the shared
// object table, in which the kernel host finds each grab's events, which
// only root (the machine's owner) may write and which the owner's own hand
// cuts short or removes (another account's cut is refused), and the
// acquisition monitor's event FIFOs of a device another process watches while
// root's grab through the SDK has it, which another account writes. (The
// board library's shared data is root's own, which no other account may
// open.) The kernel host lives on and follows a table that was replaced, the
// grab ends with its exit code (no signal), and the machine grabs again.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/user/tests/pardow_test_support.h"
#include "platform/testing/image_check.h"
#include "platform/testing/other_account.h"

namespace pardow_test {
namespace {

constexpr std::uintmax_t kMonitorFifoBytes = 213044;  // a FIFO section of the acquisition monitor

// A FIFO's control words whose write and read indexes lie far past the
// FIFO's store, then 0x41 up to 64 KiB.
std::vector<std::uint8_t> FifoIndexesPastTheStore() {
  std::vector<std::uint8_t> bytes(65536, 0x41);
  const std::uint32_t control[] = {0x3FFFFFFF, 0x3FFFFFFE, 0xFFFFFFFF, 0, 0, 0, 52};
  std::memcpy(bytes.data(), control, sizeof control);
  return bytes;
}

class CutShort : public PardowMachine {
 protected:
  // The SDK's grab: the leak checker does not judge its end (the server
  // driver keeps what its instance's close retires while it is loaded).
  static std::unique_ptr<ChildProcess> SdkGrab(const std::vector<std::string>& arguments) {
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string saved = options != nullptr ? options : "";
    ::setenv("ASAN_OPTIONS", (saved + ":detect_leaks=0").c_str(), 1);
    auto grab = std::make_unique<ChildProcess>("quillet-grab", arguments);
    if (options != nullptr) {
      ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
    } else {
      ::unsetenv("ASAN_OPTIONS");
    }
    return grab;
  }
};

TEST_F(CutShort, TheKernelHostAndRootsGrabLiveOn) {
  ASSERT_EQ(::chmod(machine_.dir().c_str(), 0755), 0);
  start_host({"FolvantX4Full"});
  const std::string images = machine_.path("images");
  std::filesystem::create_directories(images);
  ASSERT_EQ(SdkGrab({"--register"})->wait(60s), 0);
  // What the file's owner (root) does to it in the place of another account.
  enum class Owners { kNothing, kCut, kCutToHalf, kRemove };
  struct Attack {
    const char* name;
    const char* file;  // in the machine folder; a folder: its files every account may write
    bool during;       // once the grab has opened the library, else before the grab starts
    bool sdk;          // root's grab through the SDK, a monitor watching board 0's first device, else the
                       // board library's
    std::uintmax_t size = 0;             // only the files of that many bytes, when named
    std::vector<std::uint8_t> garbage{};  // written over the files; none: they are cut short
    Owners owners = Owners::kNothing;
    bool lands = true;  // whether the hand reaches the file
  };
  // The first grab leaves the kernel host with the shared table mapped; a
  // table cut before a grab is replaced by that grab, and the kernel host
  // follows it: the grab (of a few frames: the attack is over) is true.
  const Attack attacks[] = {
      {"another account's cut of the shared object table, during a grab", "objects.table", true, false, 0, {},
       Owners::kNothing, false},
      {"the shared object table cut short by its owner, during a grab", "objects.table", true, false, 0, {},
       Owners::kCut},
      {"the shared object table cut short by its owner, before a grab", "objects.table", false, false, 0, {},
       Owners::kCut},
      {"the shared object table cut to half its size by its owner, before a grab", "objects.table", false, false, 0,
       {}, Owners::kCutToHalf},
      {"the shared object table removed by its owner, before a grab", "objects.table", false, false, 0, {},
       Owners::kRemove},
      {"the monitor's FIFOs, 0x41 behind indexes past their store, before the SDK's grab", "sections", false, true,
       kMonitorFifoBytes, FifoIndexesPastTheStore()},
      {"every file of the sections every account may write, 0x41, during the SDK's grab", "sections", true, true, 0,
       std::vector<std::uint8_t>(65536, 0x41)},
  };
  for (const Attack& a : attacks) {
    SCOPED_TRACE(a.name);
    const auto attack = [&a, this] {
      const std::string path = machine_.path(a.file);
      switch (a.owners) {
        case Owners::kCut: return ::truncate(path.c_str(), 0) == 0;
        case Owners::kCutToHalf:
          return ::truncate(path.c_str(), static_cast<off_t>(std::filesystem::file_size(path) / 2)) == 0;
        case Owners::kRemove: return ::unlink(path.c_str()) == 0;
        case Owners::kNothing: break;
      }
      return a.garbage.empty() ? plat::testing::cut_short_as_other_account(path)
                               : plat::testing::overwrite_as_other_account(path, a.garbage, a.size);
    };
    const std::string fifo_reset = "monitor acq event fifo of device 0 found inconsistent";
    const std::size_t resets = log_count(fifo_reset);
    const std::string last_frame = images + "/board0-device0-frame7.bmp";
    std::filesystem::remove(last_frame);
    ChildProcess* monitor = nullptr;
    if (a.sdk) {
      // The monitor makes the device's FIFOs; the grab maps them as it opens the device.
      clients_.push_back(std::make_unique<ChildProcess>("quillet-helper-acqclient", std::vector<std::string>{}));
      monitor = clients_.back().get();
      ASSERT_EQ(monitor->read_line(60s), "ready");
      ASSERT_EQ(ask(*monitor, "host"), "host 0");
      ASSERT_EQ(ask(*monitor, "watch 0 0"), "watch 0");
    }
    if (!a.during) {
      ASSERT_EQ(attack(), a.lands);
    }
    std::unique_ptr<ChildProcess> sample =
        a.sdk ? SdkGrab({images, "8"})
              : std::make_unique<ChildProcess>("pardow-grab", std::vector<std::string>{images, a.during ? "64" : "4"});
    if (a.during) {
      const std::string opened = a.sdk ? "Tramond-CL_RZ6_1: server 0x01de0100" : "QelHw_Open: 0 (QELHW_OK)";
      EXPECT_EQ(sample->read_line(60s).substr(0, opened.size()), opened);
      EXPECT_EQ(attack(), a.lands);
    }
    const int exit_code = sample->wait(60s);
    if (!a.sdk) {
      if (a.during && a.lands) {
        EXPECT_TRUE(exit_code == 0 || exit_code == 1) << exit_code;
      } else {
        EXPECT_EQ(exit_code, 0) << log_count("RegisterGrabEvent");
      }
      continue;
    }
    // A true finish whose frames are the camera's; FIFOs written over before
    // the grab were found out and reset, and the monitor lives.
    EXPECT_EQ(exit_code, 0);
    std::string problem;
    EXPECT_GE(plat::testing::pattern_frame_of(plat::testing::read_saved_image(last_frame), 0, 0, &problem), 0)
        << problem;
    if (!a.during) {
      EXPECT_GT(log_count(fifo_reset), resets);
    }
    EXPECT_EQ(ask(*monitor, "calls").substr(0, 6), "calls ");
    clients_.clear();
  }
  EXPECT_EQ(ChildProcess("pardow-grab", {images, "1"}).wait(60s), 0) << "the kernel host lives and grabs again";
}

}  // namespace
}  // namespace pardow_test
