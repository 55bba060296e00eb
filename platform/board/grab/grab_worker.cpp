#include "platform/board/grab/grab_worker.h"

#include <pthread.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/board/pci/board_state.h"
#include "platform/board/registers/interrupt_line.h"
#include "platform/kernel/sync/interrupt.h"

namespace plat::board {

namespace {

// What the frame's end does to the worker, counted before its messages go
// out so that a driver that reads the last frame's message finds the
// controller gone idle.
FrameCarried count_carried(const CameraFrame& frame) {
  return [&frame](Board& carrying, const FrameDelivery& delivery) {
    GrabWorker& worker = carrying.grab_worker;
    grab_frame_delivered(carrying, frame, delivery.dropped == 0 ? FrameFate::kDelivered : FrameFate::kNoHostBuffer);
    ++worker.carried;
    worker.frame_carried.notify_all();
  };
}

// Carries one frame, both passes, the board's lock given back meanwhile (the
// copy takes it itself, for its on-board part only, and reports the frame's
// end with the interrupt line under the lock it takes last).
void carry(Board* board, const CameraFrame& frame, std::unique_lock<std::mutex>& guard) {
  guard.unlock();
  board_carry_frame(board, frame, count_carried(frame));
  guard.lock();
}

bool small(const CameraFrame& frame) {
  return std::uint64_t{frame.width} * frame.bytes_per_pixel * frame.height <= kGrabTimingCarriesBytes;
}

// A small frame is carried by the timing thread itself when its camera's
// lane has nothing to do: the carrier's wake-up would cost more than the
// copy, which shifts the cameras' clocks by a few microseconds at most (they
// run on absolute times, so nothing adds up).
bool carried_here(const Board& board, const CameraFrame& frame) {
  const CarryLane& lane = board.grab_worker.lanes[frame.channel % kGrabCameras];
  return small(frame) && lane.queue.empty() && !lane.acquiring && lane.staged.empty() &&
         !lane.delivering;
}

void timing_loop(Board* board) {
  ::pthread_setname_np(::pthread_self(), "board-timing");
  // The interrupts this thread raises run here: no thread is woken for them.
  const plat::kernel::InterruptsTakenHere takes_interrupts;
  GrabWorker& worker = board->grab_worker;
  std::unique_lock guard(board->lock);
  std::vector<CameraFrame> ended;
  while (!worker.stop) {
    ended.clear();
    std::optional<GrabClock::time_point> deadline;
    const bool started = grab_advance(*board, GrabClock::now(), &ended, &deadline);
    for (const CameraFrame& frame : ended) {
      if (!carried_here(*board, frame)) {
        grab_worker_hand_over(*board, frame);
        continue;
      }
      ++worker.handed;
      carry(board, frame, guard);
    }
    if (started || !ended.empty()) {
      interrupt_line_update_locked(*board, guard);
      continue;
    }
    if (deadline)
      worker.wake.wait_until(guard, *deadline);
    else
      worker.wake.wait(guard);
  }
}

// The queue's next frame into the lane's next stage, the board's lock given
// back while its pixels are made.
StagedFrame acquire_next(Board* board, CarryLane& lane, std::unique_lock<std::mutex>& guard) {
  const StagedFrame next{lane.stages[lane.next_stage].get(), lane.queue.front()};
  lane.next_stage ^= 1;
  lane.queue.pop_front();
  lane.acquiring = true;
  board_acquire_frame(*board, next.frame, next.stage, guard);
  lane.acquiring = false;
  ++lane.acquired;
  return next;
}

// Whether the acquirer has a frame to work ahead on: a small frame is
// carried whole by the carrier, as waking the acquirer would cost more than
// its acquisition.
bool large_frame_waits(const CarryLane& lane) { return !lane.queue.empty() && !small(lane.queue.front()); }

// The acquirer works ahead only while the carrier is busy with the frame
// before (an idle carrier takes the next frame itself, both passes, with no
// thread woken): a stage is free, the frame writes no on-board memory that
// frame has still to read (walked once for each frame ahead: the acquirer
// wakes at every frame's end), and a host buffer waits for it.
bool may_acquire_ahead(const Board& board, CarryLane& lane) {
  if (!large_frame_waits(lane) || lane.acquiring || !lane.delivering || !lane.staged.empty()) return false;
  const FrameStage& ahead = *lane.stages[lane.next_stage ^ 1];
  if (lane.overwrite_checked != lane.acquired) {
    lane.overwrite_checked = lane.acquired;
    lane.overwrites_ahead = board_frame_overwrites(board, lane.queue.front(), ahead);
  }
  return !lane.overwrites_ahead && board_host_buffer_waits_behind(board, ahead);
}

void acquiring_loop(Board* board, std::uint32_t camera) {
  ::pthread_setname_np(::pthread_self(), ("board-camera-" + std::to_string(camera)).c_str());
  GrabWorker& worker = board->grab_worker;
  CarryLane& lane = worker.lanes[camera];
  std::unique_lock guard(board->lock);
  for (;;) {
    lane.frames_ready.wait(guard, [&] { return worker.stop || may_acquire_ahead(*board, lane); });
    if (worker.stop) return;
    lane.staged.push_back(acquire_next(board, lane, guard));
    ++lane.acquired_ahead;
    lane.frame_staged.notify_one();
  }
}

// The carrier moves the frames the acquirer staged; with none staged and
// the acquirer idle, it acquires the queue's next frame itself (a camera
// whose frames share one acquisition buffer has all its frames carried so),
// and the acquirer may work ahead while that frame goes to the host.
void carrying_loop(Board* board, std::uint32_t camera) {
  ::pthread_setname_np(::pthread_self(), ("board-carrier-" + std::to_string(camera)).c_str());
  const plat::kernel::InterruptsTakenHere takes_interrupts;
  GrabWorker& worker = board->grab_worker;
  CarryLane& lane = worker.lanes[camera];
  std::unique_lock guard(board->lock);
  for (;;) {
    lane.frame_staged.wait(guard, [&] {
      return worker.stop || !lane.staged.empty() || (!lane.acquiring && !lane.queue.empty());
    });
    if (worker.stop) return;
    lane.delivering = true;
    StagedFrame next;
    if (!lane.staged.empty()) {
      next = lane.staged.front();
      lane.staged.pop_front();
    } else {
      next = acquire_next(board, lane, guard);
      if (large_frame_waits(lane)) lane.frames_ready.notify_one();
    }
    board_deliver_frame(*board, *next.stage, count_carried(next.frame), guard);
    lane.delivering = false;
    if (large_frame_waits(lane)) lane.frames_ready.notify_one();
  }
}

void start_lane(Board& board, std::uint32_t camera) {
  CarryLane& lane = board.grab_worker.lanes[camera];
  if (lane.carrier.joinable()) return;
  for (FrameStagePtr& stage : lane.stages) stage = frame_stage_make();
  lane.carrier = std::thread(carrying_loop, &board, camera);
  lane.acquirer = std::thread(acquiring_loop, &board, camera);
}

}  // namespace

GrabWorker::~GrabWorker() {
  if (board == nullptr) return;
  {
    std::lock_guard guard(board->lock);
    stop = true;
  }
  wake.notify_all();
  for (CarryLane& lane : lanes) {
    lane.frames_ready.notify_all();
    lane.frame_staged.notify_all();
  }
  frame_carried.notify_all();
  timing.join();
  for (CarryLane& lane : lanes) {
    if (lane.acquirer.joinable()) lane.acquirer.join();
    if (lane.carrier.joinable()) lane.carrier.join();
  }
}

std::size_t grab_worker_queue_frames(const Board& board, std::uint64_t frame_bytes) {
  const std::uint64_t share = board.onboard.size / kGrabCameras;
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, share / std::max<std::uint64_t>(frame_bytes, 1)));
}

void grab_worker_wake(Board& board) {
  GrabWorker& worker = board.grab_worker;
  if (!worker.timing.joinable()) {
    if (!grab_active(board)) return;
    worker.board = &board;
    worker.timing = std::thread(timing_loop, &board);
  }
  worker.wake.notify_all();
}

void grab_worker_hand_over(Board& board, const CameraFrame& frame) {
  GrabWorker& worker = board.grab_worker;
  CarryLane& lane = worker.lanes[frame.channel % kGrabCameras];
  const std::uint64_t frame_bytes = std::uint64_t{frame.width} * frame.bytes_per_pixel * frame.height;
  if (lane.queue.size() >= grab_worker_queue_frames(board, frame_bytes)) {
    grab_frame_delivered(board, frame, FrameFate::kQueueFull);
    return;
  }
  worker.board = &board;
  start_lane(board, frame.channel % kGrabCameras);
  lane.queue.push_back(frame);
  ++worker.handed;
  if (!small(frame)) lane.frames_ready.notify_one();
  lane.frame_staged.notify_one();
}

void grab_worker_drain(Board& board, std::unique_lock<std::mutex>& guard) {
  GrabWorker& worker = board.grab_worker;
  const std::uint64_t handed = worker.handed;
  worker.frame_carried.wait(guard, [&] { return worker.stop || worker.carried >= handed; });
}

}  // namespace plat::board
