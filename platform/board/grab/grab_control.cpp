/*
 * Decodes the control interface's grab commands for one board, taking request.target as the camera
 * and handing each command to the matching board_grab_* call. Every command answers kControlOk or
 * kControlBadRequest. The two query commands reply with the raw bytes of a fixed record
 * (ControlCameraModel, ControlGrabState) in the host's layout.
 */
#include "platform/board/grab/grab_control.h"

#include <cstring>

#include "platform/board/grab/grab_board.h"

namespace plat::board {

namespace {

// Replaces out's contents with the record's object bytes, padding included, so Record must be
// trivially copyable.
template <typename Record>
void put(const Record& record, std::vector<std::byte>* out) {
  const auto* bytes = reinterpret_cast<const std::byte*>(&record);
  out->assign(bytes, bytes + sizeof record);
}

std::int32_t set_camera(Board* board, std::uint32_t camera, std::span<const std::byte> payload) {
  ControlCameraModel record{};
  // A payload one byte shorter or longer than the record is refused before anything is copied;
  // memcpy also avoids reading a misaligned record straight out of the payload.
  if (payload.size() != sizeof record) return kControlBadRequest;
  std::memcpy(&record, payload.data(), sizeof record);
  // Aggregate order matters: the fields must follow CameraModel's declaration order.
  const CameraModel model{record.width, record.height, record.taps, record.bits_per_pixel, record.frame_period_us};
  return board_grab_set_camera(board, camera, model) ? kControlOk : kControlBadRequest;
}

std::int32_t get_camera(Board* board, std::uint32_t camera, std::vector<std::byte>* out) {
  CameraModel model;
  // An absent camera answers a bad request and leaves out untouched.
  if (!board_grab_camera(board, camera, &model)) return kControlBadRequest;
  put(ControlCameraModel{model.width, model.height, model.taps, model.bits_per_pixel, model.frame_period_us}, out);
  return kControlOk;
}

std::int32_t get_state(Board* board, std::uint32_t camera, std::vector<std::byte>* out) {
  // Each bool of the view becomes a 0 or 1 field, so the record holds no bool.
  GrabView view{};
  if (!board_grab_view(board, camera, &view)) return kControlBadRequest;
  ControlGrabState state{};
  state.running = view.running ? 1 : 0;
  state.waiting_trigger = view.waiting_trigger ? 1 : 0;
  state.pixel_clock = view.pixel_clock ? 1 : 0;
  state.reset_held = view.reset_held ? 1 : 0;
  state.frames_started = view.frames_started;
  state.frames_completed = view.frames_completed;
  state.frames_dropped = view.frames_dropped;
  state.next_frame = view.next_frame;
  state.last_command = view.last_command;
  state.reset_holds = view.reset_holds;
  state.triggers = view.triggers;
  state.start_tick_us = view.start_tick_us;
  put(state, out);
  return kControlOk;
}

}  // namespace

std::int32_t grab_control_command(Board* board, const ControlRequest& request, std::span<const std::byte> payload,
                                  std::vector<std::byte>* out) {
  // The target is not range-checked here; the board calls refuse any camera above 1 or absent.
  const std::uint32_t camera = request.target;
  switch (request.command) {
    case kControlGrabSetCamera: return set_camera(board, camera, payload);
    case kControlGrabCamera: return get_camera(board, camera, out);
    case kControlGrabPixelClock:
      // Only 0 and 1 are meaningful: 2 is refused rather than read as "on".
      if (request.value > 1) return kControlBadRequest;
      return board_grab_set_pixel_clock(board, camera, request.value == 1) ? kControlOk : kControlBadRequest;
    case kControlGrabTrigger: return board_grab_trigger(board, camera) ? kControlOk : kControlBadRequest;
    case kControlGrabState: return get_state(board, camera, out);
    // Unknown commands, including ones outside kControlGrabFirst..kControlGrabLast.
    default: return kControlBadRequest;
  }
}

}  // namespace plat::board
