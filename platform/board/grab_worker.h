// The board's threads for frames (grab_controller.h). The timing thread
// keeps the cameras' clocks: it ends readouts and starts the frames that are
// due, and hands each ended frame to its camera's carrying thread through
// that camera's queue; it copies no frame larger than 256 KiB, so a slow copy
// cannot shift a camera's clock (a smaller one it carries itself while the
// camera's carrier is idle and its queue empty: waking the carrier would cost
// more than the copy). Both take the interrupts they raise themselves
// (plat::kernel::InterruptsTakenHere): the driver's interrupt routine and
// its DPC run on them, with no thread woken. Each camera's carrying thread moves that camera's frames,
// in order, along the acquisition path (dma_frames.h) and reports what became
// of them, so two cameras keep two processors busy. A queue holds as many
// frames as the board's memory holds of that camera's frames; a frame that
// finds it full is dropped and counted. The timing thread starts with the
// board's first acquisition, a carrying thread with its camera's first frame,
// and all end with the board. A frame an abort cuts short takes the same
// queue.
//
// Stopping a DMA channel lets the frames that ended while it ran through it
// first (grab_worker_drain): the model moves a frame whole, so there is no
// channel status in between for the driver to poll.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/board/board.h"
#include "platform/board/dma_frames.h"
#include "platform/board/grab_controller.h"

namespace plat::board {

// The largest frame the timing thread carries itself, while its camera's
// carrier is idle and its queue empty.
inline constexpr std::uint64_t kGrabTimingCarriesBytes = std::uint64_t{256} << 10;

// One camera's frames ended and not carried yet, and the thread carrying them.
struct CarryLane {
  std::thread carrier;
  std::condition_variable frames_ready;
  std::deque<CameraFrame> queue;
  bool carrying = false;  // the carrier has taken a frame and not ended it
};

class GrabWorker {
 public:
  GrabWorker() = default;
  ~GrabWorker();
  GrabWorker(const GrabWorker&) = delete;
  GrabWorker& operator=(const GrabWorker&) = delete;

  // All guarded by the board's lock.
  Board* board = nullptr;
  std::thread timing;
  std::condition_variable wake;           // the timing thread
  std::condition_variable frame_carried;  // those draining the queues
  std::array<CarryLane, kGrabCameras> lanes;
  std::uint64_t handed = 0;   // frames queued since the board began
  std::uint64_t carried = 0;  // of them, those carried to their end
  bool stop = false;
};

// The frames of `frame_bytes` the board's memory holds for one camera, at
// least one: how many ended frames a camera's queue takes.
std::size_t grab_worker_queue_frames(const Board& board, std::uint64_t frame_bytes);

// With the board's lock held: something the timing thread times may have changed.
void grab_worker_wake(Board& board);

// With the board's lock held: an ended frame for its camera's carrying
// thread; one that finds the queue full is dropped and counted.
void grab_worker_hand_over(Board& board, const CameraFrame& frame);

// With the board's lock held by `guard`: waits, the lock given back
// meanwhile, until every frame handed over so far has been carried.
void grab_worker_drain(Board& board, std::unique_lock<std::mutex>& guard);

}  // namespace plat::board
