// The kill soak: client processes grab through the board library (open it,
// take on-board memory, build and start transfers, claim channels, wait for
// frames) and are killed with SIGKILL at random moments; every fourth is let
// run to its end. Afterwards 16 processes open the library at once, every
// region of on-board memory can be had whole, no client page stays locked, a
// grab gives every frame and the kernel host stops cleanly. Every image of a
// grab that ended by itself (whole or not, during the soak and the last one)
// holds its camera's pattern in every pixel, and a whole grab leaves every
// image; the soak goes on until grabs that ended during it left images.
//
// Apart from the soak, an open that finds the driver's count of processes
// full (16) waits, within a bound, for a killed holder's entry to come back.
//
// QEL_SOAK_KILLS (default 20) kills at least, for QEL_SOAK_SECONDS (default 0)
// at least; QEL_SOAK_SEED repeats a run's random moments.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/board/control/control_protocol.h"
#include "platform/testing/board_control.h"
#include "platform/testing/child_process.h"
#include "platform/testing/image_check.h"
#include "platform/testing/kernel_host.h"
#include "platform/testing/machine_fixture.h"
#include "platform/support/machine_log.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using plat::testing::ChildProcess;

constexpr int kWorkers = 3;
constexpr int kHolders = 16;
constexpr int kKilledCode = 128 + 9;
constexpr std::uint64_t kImagesOfAWholeGrab = 6;  // two frames of each of the three camera inputs
constexpr auto kLongestLife = 2000ms;              // a worker is killed within this of its start
constexpr int kLetRunEvery = 4;                    // every fourth worker runs to its end
constexpr auto kLetRunLife = 120s;                 // far beyond a grab's end
constexpr auto kPoll = 20ms;                       // how soon a worker's own end is seen
constexpr auto kSoakBound = 600s;                  // beyond the wanted kills and time
constexpr const char* kWaitingLine = "the driver's process table is full: waiting";

std::uint64_t Setting(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

struct Worker {
  std::unique_ptr<ChildProcess> process;
  Clock::time_point killAt;
  bool letRun = false;
  std::string folder;  // its own, so that no other worker writes over its images
};

// The images pardow-grab left ("board<B>-camera<C>-frame<F>.pgm", nothing
// else in the folder) that do not hold their camera's pattern, each with the
// first wrong pixel; a file of any other name counts as damage.
std::vector<std::string> DamagedImages(const std::string& folder, std::uint64_t* checked) {
  std::vector<std::string> damaged;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    int board = -1, end = 0;
    unsigned camera = 0, frame = 0;
    const std::string name = entry.path().filename().string();
    if (std::sscanf(name.c_str(), "board%d-camera%u-frame%u.pgm%n", &board, &camera, &frame, &end) != 3 ||
        static_cast<std::size_t>(end) != name.size()) {
      damaged.push_back(name + ": not an image name of the grab");
      continue;
    }
    std::string problem;
    const plat::testing::SavedImage image = plat::testing::read_saved_image(entry.path().string());
    if (plat::testing::pattern_frame_of(image, board, camera, &problem) < 0)
      damaged.push_back(name + ": " + problem);
    ++*checked;
  }
  return damaged;
}

// How many opens so far found the driver's count full and waited.
std::size_t OpensWaiting() {
  const std::string log = plat::support::read_machine_log();
  std::size_t count = 0;
  for (std::size_t at = log.find(kWaitingLine); at != std::string::npos; at = log.find(kWaitingLine, at + 1)) ++count;
  return count;
}

class KillSoak : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::testing::make_driver_directory(machine_);
    host_ = std::make_unique<plat::testing::KernelHostProcess>(std::vector<std::string>{"FolvantX4Full", "FolvantX4Dual"});
    ASSERT_TRUE(host_->ready());
    images_ = machine_.path("images");
    std::filesystem::create_directories(images_);
  }
  void TearDown() override { ::unsetenv("YATFOLVA4XDIR"); }

  void Start(Worker& worker, std::mt19937_64& random) {
    std::uniform_int_distribution<long> life(0, kLongestLife.count());
    worker.letRun = started_ % kLetRunEvery == kLetRunEvery - 1;
    worker.folder = images_ + "/" + std::to_string(started_++);
    std::filesystem::create_directories(worker.folder);
    worker.process = std::make_unique<ChildProcess>("pardow-grab", std::vector<std::string>{worker.folder, "2"});
    worker.killAt = Clock::now() + (worker.letRun ? kLetRunLife : std::chrono::milliseconds(life(random)));
  }

  // A grab that ended by itself: its exit code says whether it gave every
  // frame, and every image it left holds the camera's pattern.
  void CheckEnded(const Worker& worker, int code) {
    EXPECT_TRUE(code == 0 || code == 1) << "pardow-grab ended with " << code;
    std::uint64_t images = 0;
    const std::vector<std::string> damaged = DamagedImages(worker.folder, &images);
    std::string said;
    if (!damaged.empty())
      for (std::string line = worker.process->read_line(1s); !line.empty(); line = worker.process->read_line(1s))
        said += line + "\n";
    for (const std::string& damage : damaged) ADD_FAILURE() << worker.folder << "/" << damage << "\n" << said;
    if (code == 0) {
      EXPECT_EQ(images, kImagesOfAWholeGrab) << worker.folder;
    }
    soakImages_ += images;
  }

  // The worker's end, by itself or by its kill at its moment; false while it runs on.
  bool Ended(Worker& worker) {
    int code = worker.process->wait(0ms);
    if (code < 0) {
      if (Clock::now() < worker.killAt) return false;
      worker.process->kill_hard();
      code = worker.process->wait(60s);
      EXPECT_FALSE(worker.letRun) << "a grab let run did not end within " << kLetRunLife.count() << " s";
    }
    if (code == kKilledCode) {
      ++kills_;
    } else {
      ++finished_;
      CheckEnded(worker, code);
    }
    return true;
  }

  static std::uint32_t LockedBuffers() {
    std::uint32_t count = 0xFFFFFFFF;
    plat::testing::board_control_locked_buffers(&count);
    return count;
  }

  // The memory driver's locks come back as the killed processes' closes run.
  static bool NoPageLocked() {
    for (auto deadline = Clock::now() + 60s; Clock::now() < deadline; std::this_thread::sleep_for(50ms))
      if (LockedBuffers() == 0) return true;
    return false;
  }

  plat::testing::ScopedMachine machine_;
  std::unique_ptr<plat::testing::KernelHostProcess> host_;
  std::string images_;
  std::uint64_t started_ = 0;
  std::uint64_t kills_ = 0, finished_ = 0, soakImages_ = 0;
};

TEST_F(KillSoak, KilledClientsLeaveTheDriverWhole) {
  const std::uint64_t wantedKills = Setting("QEL_SOAK_KILLS", 20);
  const auto wantedTime = std::chrono::seconds(Setting("QEL_SOAK_SECONDS", 0));
  const std::uint64_t seed = Setting("QEL_SOAK_SEED", std::random_device{}());
  std::cout << "soak seed " << seed << std::endl;
  std::mt19937_64 random(seed);

  std::vector<Worker> workers(kWorkers);
  for (Worker& worker : workers) Start(worker, random);
  const auto began = Clock::now();
  while (kills_ < wantedKills || Clock::now() - began < wantedTime || soakImages_ == 0) {
    if (Clock::now() - began > wantedTime + kSoakBound) break;
    Clock::time_point next = Clock::now() + kPoll;
    for (const Worker& worker : workers) next = std::min(next, worker.killAt);
    std::this_thread::sleep_until(next);  // a kill's random moment itself, or a look for grabs that ended
    for (Worker& worker : workers)
      if (Ended(worker)) Start(worker, random);
  }
  for (Worker& worker : workers) worker.process->kill_hard();
  std::cout << "soak: " << kills_ << " kills, " << finished_ << " grabs ended by themselves, " << soakImages_
            << " of their images checked pixel for pixel, "
            << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count() << " s" << std::endl;
  EXPECT_GE(kills_, wantedKills);
  EXPECT_GT(soakImages_, 0u) << "no grab that ended during the soak left an image";

  EXPECT_TRUE(NoPageLocked()) << LockedBuffers() << " client buffers still locked";

  std::vector<std::unique_ptr<ChildProcess>> holders;
  for (int i = 0; i < kHolders; ++i)
    holders.push_back(std::make_unique<ChildProcess>("qel-soak-check", std::vector<std::string>{"hold"}));
  for (auto& holder : holders) EXPECT_EQ(holder->read_line(120s), "opened 0");
  for (auto& holder : holders) holder->write_line("close");
  for (auto& holder : holders) {
    EXPECT_EQ(holder->read_line(120s), "closed 0");
    EXPECT_EQ(holder->wait(60s), 0);
  }

  ChildProcess memory("qel-soak-check", {"memory"});
  EXPECT_TRUE(memory.wait_for_line("memory whole", 120s));
  EXPECT_EQ(memory.wait(60s), 0);

  const std::string last = images_ + "/last";
  std::filesystem::create_directories(last);
  ChildProcess grab("pardow-grab", {last, "2"});
  EXPECT_EQ(grab.wait(120s), 0);
  std::uint64_t lastImages = 0;
  for (const std::string& damage : DamagedImages(last, &lastImages)) ADD_FAILURE() << damage;
  EXPECT_EQ(lastImages, kImagesOfAWholeGrab);
  std::cout << "soak: " << soakImages_ + lastImages << " images checked pixel for pixel" << std::endl;
  EXPECT_TRUE(NoPageLocked());
  EXPECT_EQ(host_->stop(), 0);
}

// The driver counts at most 16 processes; one killed a moment ago stays
// counted until the kernel has run its close. An open that finds the count
// full waits for an entry to come back, within a bound.
TEST_F(KillSoak, AnOpenWaitsForTheEntryOfAKilledClient) {
  std::vector<std::unique_ptr<ChildProcess>> holders;
  for (int i = 0; i < kHolders; ++i) {
    holders.push_back(std::make_unique<ChildProcess>("qel-soak-check", std::vector<std::string>{"hold"}));
    ASSERT_EQ(holders.back()->read_line(120s), "opened 0");
  }

  ChildProcess refused("qel-soak-check", {"hold"});
  EXPECT_EQ(refused.read_line(120s), "opened -1073741824") << "no entry came back: the bounded wait ends";
  refused.write_line("close");
  EXPECT_EQ(refused.read_line(60s), "closed 0");
  EXPECT_EQ(OpensWaiting(), 1u);

  ChildProcess late("qel-soak-check", {"hold"});
  for (auto deadline = Clock::now() + 30s; OpensWaiting() < 2 && Clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
  }
  ASSERT_EQ(OpensWaiting(), 2u);
  holders.front()->kill_hard();
  EXPECT_EQ(late.read_line(120s), "opened 0");
  late.write_line("close");
  EXPECT_EQ(late.read_line(60s), "closed 0");
  for (auto it = holders.begin() + 1; it != holders.end(); ++it) {
    (*it)->write_line("close");
    EXPECT_EQ((*it)->read_line(60s), "closed 0");
  }
  EXPECT_EQ(host_->stop(), 0);
}

}  // namespace
