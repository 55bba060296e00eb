// Frames larger than the timing thread carries go through their camera's
// lane in two passes: the acquisition of a frame into on-board memory runs
// beside the DMA of the frame before it into host memory when the two use
// different acquisition buffers, and never when they share one. Either way
// every host buffer ends holding one whole frame as the camera sent it.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>

#include "platform/board/pci/board_state.h"
#include "platform/board/pci/config_space.h"
#include "platform/board/dma/dma_engines.h"
#include "platform/board/grab/grab_board.h"
#include "platform/board/grab/grab_controller.h"
#include "platform/board/grab/grab_worker.h"
#include "platform/board/tests/host_dma_fixture.h"
#include "platform/kernel/memory/physical_memory.h"

namespace plat::board {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kCamera = 0, kWidth = 2048, kHeight = 1024;
constexpr std::uint32_t kFrameBytes = kWidth * kHeight;  // 2 MiB: carried by the lane
static_assert(kFrameBytes > kGrabTimingCarriesBytes);
constexpr std::uint32_t kBuffers = 2;  // host buffers, and acquisition buffers at most
constexpr std::uint32_t kFrames = 40;
// On-board, for acquisition buffer b: its AL and LB entries and descriptors, and the buffer.
constexpr std::uint32_t kAlEntries = 0x1000, kLbEntries = 0x2000;
constexpr std::uint32_t kAlDescriptors = 0x10000, kLbDescriptors = 0x30000, kDescriptorStride = 0x10000;
constexpr std::uint32_t kOnboardBuffers = 0x100000;
constexpr std::uint32_t kAlLastLine = 1u << 21;
constexpr std::uint32_t kLineEnd = 1u << 27;
constexpr std::uint32_t kClosesRegion = (1u << 25) | kLineEnd;
// Host: the BH entries, then each buffer's descriptors, in one block; each
// buffer in a block of its own.
constexpr std::uint64_t kHostListBytes = kHeight * 16;

class GrabOverlapTest : public HostDmaBoardTest, public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  void SetUp() override {
    start(16 << 20);
    ASSERT_TRUE(plat::kernel::physmem_allocate(64 << 10, 0xFFFFFFFF, &lists_));
    for (plat::kernel::ContiguousBlock& image : images_)
      ASSERT_TRUE(plat::kernel::physmem_allocate(kFrameBytes, 0xFFFFFFFF, &image));
  }
  void host(std::uint64_t offset, std::span<const std::uint32_t> words) {
    std::memcpy(static_cast<std::uint8_t*>(lists_.kernel_address) + offset, words.data(), words.size_bytes());
  }

  // `acquisition_buffers` on-board buffers in a ring of AL and LB entries,
  // a line per descriptor; kBuffers host buffers in a ring of BH entries
  // that take every frame (cycle mode 0), a line per descriptor.
  void connect(std::uint32_t acquisition_buffers) {
    for (std::uint32_t b = 0; b < acquisition_buffers; ++b) {
      const std::uint32_t buffer = kOnboardBuffers + b * kFrameBytes;
      const std::uint32_t next = (b + 1) % acquisition_buffers;
      const std::uint32_t al = kAlDescriptors + b * kDescriptorStride, lb = kLbDescriptors + b * kDescriptorStride;
      onboard(kAlEntries + b * 32, std::array<std::uint32_t, 8>{buffer, al, kCamera << 17, 0, 0, 0, 0,
                                                                kAlEntries + next * 32});
      onboard(kLbEntries + b * 32, std::array<std::uint32_t, 8>{buffer, lb, kCamera << 17, 0, 0, 0, 0,
                                                                kLbEntries + next * 32});
      for (std::uint32_t y = 0; y < kHeight; ++y) {
        const bool last = y + 1 == kHeight;
        onboard(al + y * 16, std::array<std::uint32_t, 4>{y * kWidth, 0, kWidth | (last ? kAlLastLine : 0),
                                                          last ? al : al + (y + 1) * 16});
        onboard(lb + y * 16, std::array<std::uint32_t, 4>{y * kWidth, 1, kWidth, last ? lb : lb + (y + 1) * 16});
      }
    }
    for (std::uint32_t b = 0; b < kBuffers; ++b) {
      const std::uint64_t descriptors = lists_.physical + (b + 1) * kHostListBytes;
      const std::uint64_t next = lists_.physical + ((b + 1) % kBuffers) * 32;
      host(b * 32, std::array<std::uint32_t, 8>{0, static_cast<std::uint32_t>(descriptors), kCamera << 17,
                                                static_cast<std::uint32_t>(descriptors >> 32), 0, 0, 0,
                                                static_cast<std::uint32_t>(next)});
      for (std::uint32_t y = 0; y < kHeight; ++y) {
        const std::uint64_t line = images_[b].physical + y * kWidth;
        const bool last = y + 1 == kHeight;
        host(descriptors - lists_.physical + y * 16,
             std::array<std::uint32_t, 4>{static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(line >> 32),
                                          kWidth | (last ? kClosesRegion : kLineEnd),
                                          static_cast<std::uint32_t>(last ? descriptors : descriptors + (y + 1) * 16)});
      }
    }
    write(kAlBlocks + kDmaStartWord * 4, kAlEntries);
    write(kLbBlocks + kDmaStartWord * 4, kLbEntries);
    write(kBhBlocks + kDmaStartWord * 4, static_cast<std::uint32_t>(lists_.physical));
    write(kRegDmaChannelControl, 0x01010101);  // AL 0 and LB 0 run
    write(kRegDmaEnables, 0x3);
  }

  // A counted grab of kFrames frames from a camera faster than the board
  // carries them, waited for to its end.
  GrabView grab() { return grab_counted(CameraModel{kWidth, kHeight, 1, 8, 20}, kFrames); }

  // Whether host buffer b holds one whole frame as the camera sent it.
  ::testing::AssertionResult holds_whole_frame(std::uint32_t b) {
    const auto* image = static_cast<const std::uint8_t*>(images_[b].kernel_address);
    for (std::uint32_t number = 0; number < kFrames; ++number) {
      if (image[0] != camera_pattern(0, kCamera, number, 0, 0)) continue;
      for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x)
          if (image[y * kWidth + x] != camera_pattern(0, kCamera, number, x, y))
            return ::testing::AssertionFailure() << "buffer " << b << " frame " << number << " differs at line " << y
                                                 << " byte " << x;
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "buffer " << b << " starts with no frame's first byte";
  }

  std::uint64_t acquired_ahead() {
    std::lock_guard guard(board_->lock);
    return board_->grab_worker.lanes[kCamera].acquired_ahead;
  }

  plat::kernel::ContiguousBlock lists_{};
  std::array<plat::kernel::ContiguousBlock, kBuffers> images_{};
};

TEST_P(GrabOverlapTest, FramesAreAcquiredBesideTheDmaOfTheFrameBeforeOnlyIntoAnotherBuffer) {
  const std::uint32_t acquisition_buffers = GetParam();
  connect(acquisition_buffers);
  const GrabView view = grab();
  EXPECT_EQ(view.frames_started, kFrames);
  EXPECT_GE(view.frames_completed, kBuffers);
  EXPECT_EQ(view.frames_completed + view.frames_dropped, kFrames);
  for (std::uint32_t b = 0; b < kBuffers; ++b) EXPECT_TRUE(holds_whole_frame(b));
  if (acquisition_buffers == 1)
    EXPECT_EQ(acquired_ahead(), 0u) << "a frame was made over the one its DMA still read";
  else
    EXPECT_GT(acquired_ahead(), 0u) << "no frame was acquired beside the DMA of the one before";
}

INSTANTIATE_TEST_SUITE_P(AcquisitionBuffers, GrabOverlapTest, ::testing::Values(1u, 2u));

}  // namespace
}  // namespace plat::board
