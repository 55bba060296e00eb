// A board whose DMA reaches the kernel host's simulated physical memory, as
// the driver leaves it: memory space and bus mastering on.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <thread>

#include "platform/board/pci/board_state.h"
#include "platform/board/pci/config_space.h"
#include "platform/board/grab/grab_board.h"
#include "platform/board/grab/grab_controller.h"
#include "platform/board/tests/board_fixture.h"
#include "platform/kernel/memory/physical_memory.h"
#include "platform/testing/machine_fixture.h"

namespace plat::board {

class HostDmaBoardTest : public ::testing::Test {
 protected:
  // A dual board over physical memory of `arena` bytes.
  void start(std::size_t arena) {
    ASSERT_TRUE(plat::kernel::physmem_start(arena));
    board_ = make_board("FolvantX4Dual");
    config_write(board_.get(), kCfgCommand, 2, kCommandMemorySpace | kCommandBusMaster);
  }
  void TearDown() override {
    board_.reset();
    plat::kernel::physmem_stop();
  }

  void write(std::uint32_t offset, std::uint32_t value) { bar_write32(board_.get(), 0, offset, value); }
  void onboard(std::uint32_t address, std::span<const std::uint32_t> words) {
    onboard_write_words(board_.get(), address, words);
  }

  // A counted grab of `frames` frames from camera 0 as `model` makes them,
  // waited for to its end.
  GrabView grab_counted(const CameraModel& model, std::uint32_t frames) {
    using namespace std::chrono_literals;
    EXPECT_TRUE(board_grab_set_camera(board_.get(), 0, model));
    write(kRegGrabGroupCount, 1);
    write(kRegGrabGroupFrames, frames);
    write(kRegGrabControl, kGrabCounted);
    const auto limit = std::chrono::steady_clock::now() + 60s;
    GrabView view{};
    while (std::chrono::steady_clock::now() < limit) {
      board_grab_view(board_.get(), 0, &view);
      if (!view.running && view.frames_started == view.frames_completed + view.frames_dropped) break;
      std::this_thread::sleep_for(1ms);
    }
    return view;
  }

  plat::testing::ScopedMachine machine_;
  BoardPtr board_;
};

}  // namespace plat::board
