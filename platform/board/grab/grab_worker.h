// The board's threads for frames (grab_controller.h). The timing thread
// keeps the cameras' clocks: it ends readouts and starts the frames that are
// due, and hands each ended frame to its camera's lane; it copies no frame
// larger than 256 KiB, so a slow copy cannot shift a camera's clock (a
// smaller one it carries itself, both passes, while the camera's lane is
// idle: waking the lane's threads would cost more than the copy). Each
// camera's lane has two threads, as the board has two sides: its carrier
// moves each frame from on-board memory into host buffers (DMA) and reports
// what became of it, and while it does, the lane's acquirer makes the next
// frame in on-board memory and along the LB chains (the camera side), so
// the two passes of a camera's frames run on two processors. The acquirer
// works ahead only when that frame goes to other on-board memory than the
// DMA still reads (a camera whose frames all go to one acquisition buffer
// gets no overlap) and a host buffer waits for it behind the one the DMA
// fills; else the next frame waits for the DMA's end, and an idle carrier
// makes it itself, with no thread woken. Frames go through in queue
// order. The carrier and the timing thread take the interrupts they raise
// themselves (plat::kernel::InterruptsTakenHere): the driver's interrupt
// routine and its DPC run on them, with no thread woken. A queue holds as
// many frames as the board's memory holds of that camera's frames (besides
// the two a lane's threads hold); a frame that finds it full is dropped and
// counted. The timing thread starts with the board's first acquisition, a
// lane's threads with its camera's first frame handed over, and all end with
// the board. A frame an abort cuts short takes the same queue.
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

#include "platform/board/pci/board.h"
#include "platform/board/dma/dma_frames.h"
#include "platform/board/grab/grab_controller.h"

namespace plat::board {

// The largest frame the timing thread carries itself, while its camera's
// carrier is idle and its queue empty.
inline constexpr std::uint64_t kGrabTimingCarriesBytes = std::uint64_t{256} << 10;

// A frame acquired into on-board memory, waiting for its host part or in it.
struct StagedFrame {
  FrameStage* stage = nullptr;
  CameraFrame frame{};
};

// One camera's frames ended and not carried yet, and the two threads
// carrying them. Frame k of the lane is acquired into stages[k % 2].
struct CarryLane {
  std::thread acquirer;
  std::thread carrier;
  std::condition_variable frames_ready;   // the acquirer: a frame ended, or a stage became free
  std::condition_variable frame_staged;   // the carrier
  std::deque<CameraFrame> queue;          // ended, not acquired yet
  std::array<FrameStagePtr, 2> stages;
  std::uint32_t next_stage = 0;
  bool acquiring = false;                 // a frame is taken from the queue and not staged yet
  std::uint64_t acquired = 0;             // frames acquired, the last of them the one ahead
  std::uint64_t overwrite_checked = ~std::uint64_t{0};  // `acquired` when the next frame was checked
  bool overwrites_ahead = false;          // it would write what the frame ahead has still to read
  std::uint64_t acquired_ahead = 0;       // frames the acquirer acquired beside the carrier's DMA
  std::deque<StagedFrame> staged;         // acquired, in order, waiting for the carrier
  bool delivering = false;                // the carrier has taken a frame and not ended it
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
