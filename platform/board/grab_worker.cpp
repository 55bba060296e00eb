#include "platform/board/grab_worker.h"

#include <pthread.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/board/board_state.h"
#include "platform/board/interrupt_line.h"
#include "platform/kernel/interrupt.h"

namespace plat::board {

namespace {

// Carries one frame, the board's lock given back meanwhile (the copy takes it
// itself, for its on-board part only, and reports the frame's end, counted
// before its messages go out so that a driver that reads the last frame's
// message finds the controller gone idle, and the interrupt line under the
// lock it takes last).
void carry(Board* board, const CameraFrame& frame, std::unique_lock<std::mutex>& guard) {
  GrabWorker& worker = board->grab_worker;
  guard.unlock();
  board_carry_frame(board, frame, [&frame, &worker](Board& carrying, const FrameDelivery& delivery) {
    grab_frame_delivered(carrying, frame, delivery.dropped == 0 ? FrameFate::kDelivered : FrameFate::kNoHostBuffer);
    ++worker.carried;
    worker.frame_carried.notify_all();
  });
  guard.lock();
}

// A small frame is carried by the timing thread itself when its camera's
// carrier has nothing to do: the carrier's wake-up would cost more than the
// copy, which shifts the cameras' clocks by a few microseconds at most (they
// run on absolute times, so nothing adds up).
bool carried_here(const Board& board, const CameraFrame& frame) {
  const CarryLane& lane = board.grab_worker.lanes[frame.channel % kGrabCameras];
  const std::uint64_t bytes = std::uint64_t{frame.width} * frame.bytes_per_pixel * frame.height;
  return bytes <= kGrabTimingCarriesBytes && lane.queue.empty() && !lane.carrying;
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

void carrying_loop(Board* board, std::uint32_t camera) {
  ::pthread_setname_np(::pthread_self(), ("board-carrier-" + std::to_string(camera)).c_str());
  const plat::kernel::InterruptsTakenHere takes_interrupts;
  GrabWorker& worker = board->grab_worker;
  CarryLane& lane = worker.lanes[camera];
  std::unique_lock guard(board->lock);
  for (;;) {
    lane.frames_ready.wait(guard, [&] { return worker.stop || !lane.queue.empty(); });
    if (worker.stop) return;
    const CameraFrame frame = lane.queue.front();
    lane.queue.pop_front();
    lane.carrying = true;
    carry(board, frame, guard);
    lane.carrying = false;
  }
}

void start_carrier(Board& board, std::uint32_t camera) {
  GrabWorker& worker = board.grab_worker;
  CarryLane& lane = worker.lanes[camera];
  if (!lane.carrier.joinable()) lane.carrier = std::thread(carrying_loop, &board, camera);
}

}  // namespace

GrabWorker::~GrabWorker() {
  if (board == nullptr) return;
  {
    std::lock_guard guard(board->lock);
    stop = true;
  }
  wake.notify_all();
  for (CarryLane& lane : lanes) lane.frames_ready.notify_all();
  frame_carried.notify_all();
  timing.join();
  for (CarryLane& lane : lanes)
    if (lane.carrier.joinable()) lane.carrier.join();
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
  start_carrier(board, frame.channel % kGrabCameras);
  lane.queue.push_back(frame);
  ++worker.handed;
  lane.frames_ready.notify_one();
}

void grab_worker_drain(Board& board, std::unique_lock<std::mutex>& guard) {
  GrabWorker& worker = board.grab_worker;
  const std::uint64_t handed = worker.handed;
  worker.frame_carried.wait(guard, [&] { return worker.stop || worker.carried >= handed; });
}

}  // namespace plat::board
