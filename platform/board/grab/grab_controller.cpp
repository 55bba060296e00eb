/*
 * Models the per-camera grab controllers. Register writes (act_on_write) turn commands, triggers
 * and resets into GrabCamera state; grab_advance, called with the board's lock held, ends readouts
 * whose time has passed, starts due frames and reports the next deadline. Ended frames come back
 * through grab_frame_delivered, which lowers completing so settle can close the acquisition.
 * Settings are not copied into GrabCamera: the code reads them back from the register file when it
 * needs them, and frame times follow the camera's clock through next_start.
 */
#include "platform/board/grab/grab_controller.h"

#include <algorithm>
#include <string>

#include "platform/board/pci/board_log.h"
#include "platform/board/pci/board_state.h"
#include "platform/board/grab/crop_window.h"
#include "platform/board/grab/grab_worker.h"
#include "platform/board/dma/pixel_packer.h"

namespace plat::board {

namespace {

// Main status bit 3 + c flags a pixel-clock change of camera c.
constexpr std::uint32_t kMainPixelClockBit = 3;  // + camera
constexpr std::uint32_t kMainFrameStartBit = 15;
constexpr std::uint32_t kMainFrameEndBit = 25;
// Bits 8..11 of 0x448 select the cameras; only bits 8 and 9 match a camera.
constexpr std::uint32_t kMultiMaskShift = 8;
constexpr std::uint32_t kLinkPresentShift = 4;  // camera c's "camera present" line is bit 4c

struct CameraRegister {
  std::uint32_t camera;
  std::uint32_t local;  // the offset as camera 0's register
};

// Camera c's registers repeat 0x400 apart from 0x1000 and from 0x3000.
bool split(std::uint32_t offset, CameraRegister* out) {
  // Covers 0x1000..0x17FF and 0x3000..0x37FF. Example: 0x1410 gives camera (0x410 / 0x400) = 1 and
  // local 0x1010; 0x3450 gives camera 1 and local 0x3050.
  for (std::uint32_t base : {0x1000u, 0x3000u}) {
    if (offset < base || offset >= base + kGrabCameras * kGrabCameraStride) continue;
    out->camera = (offset - base) / kGrabCameraStride;
    out->local = offset - out->camera * kGrabCameraStride;
    return true;
  }
  return false;
}

// 0x3050 sits outside the 0x1xxx setting ranges, so it is listed on its own.
bool is_setting(std::uint32_t local) {
  return (local >= 0x1004 && local <= 0x1060) || (local >= 0x1180 && local <= 0x1190) || local == kRegGrabReset;
}

// The camera's register as the register file holds it; 0 when the peek fails.
std::uint32_t written(const Board& board, std::uint32_t camera, std::uint32_t local) {
  std::uint32_t value = 0;
  control_registers_peek(board.registers, local + camera * kGrabCameraStride, &value);
  return value;
}

std::uint64_t frame_clock_us(const Board& board, GrabClock::time_point now) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(now - board.grab.origin).count());
}

void raise_main(Board& board, std::uint32_t bit) {
  interrupt_block_raise(board.interrupts, kRegMainStatus, 1u << bit);
}

// The main bit is offset by the camera: camera 1's frame start raises bit 16.
void raise_if_enabled(Board& board, std::uint32_t camera, std::uint32_t enable, std::uint32_t bit) {
  if ((written(board, camera, kRegGrabChannelEnables) & enable) != 0) raise_main(board, bit + camera);
}

// Only the state is checked here; whether the start time has come is try_start's test. A counted
// acquisition with no frames left never starts.
bool may_start(const GrabCamera& camera) {
  if (camera.mode == GrabMode::kIdle || camera.freezing || camera.waiting_trigger) return false;
  if (camera.reset_held || !camera.pixel_clock || camera.in_progress) return false;
  return camera.mode == GrabMode::kContinuous || camera.frames_left > 0;
}

// An acquisition whose last frame has come through (or was dropped) is over.
void settle(GrabCamera& camera) {
  // Closes the acquisition only once no frame is in progress and none is still in transit, so a
  // counted acquisition stays armed until its last frame is through.
  if (camera.mode == GrabMode::kIdle || camera.in_progress || camera.completing != 0) return;
  const bool counted_out = camera.mode == GrabMode::kCounted && camera.frames_left == 0;
  if (!camera.freezing && !counted_out) return;
  camera.mode = GrabMode::kIdle;
  camera.freezing = false;
  camera.waiting_trigger = false;
}

// The camera keeps its own clock: a frame starts at its slot, and the next
// slot is one period after it, however late the board's timing thread came
// to it (a late frame ends as soon as its readout is past).
void start_frame(Board& board, std::uint32_t c, GrabClock::time_point now) {
  GrabCamera& camera = board.grab.cameras[c];
  // try_start calls this only once now has reached next_start, so the slot is next_start. Example:
  // 10 ms period, slot due at t = 100 ms, thread wakes at 103 ms: the frame begins at 100, and the
  // next slot is 110, not 113.
  const GrabClock::time_point slot = std::min(camera.next_start, now);
  const CropWindow window = crop_window_of(board, c, camera.model);
  const PixelPacking packing = pixel_packing_of(board, c);
  // Colour packing fixes the bytes per pixel whatever the camera model says.
  const std::uint32_t bytes = packing.colour ? kColourBytesPerPixel : camera_bytes_per_pixel(camera.model);
  // next_number is taken then incremented, so the first frame after power-on or a reset carries 0.
  camera.current = CameraFrame{c, window.width, window.height, bytes, camera.next_number++,
                               window.first_pixel * bytes, window.first_line};
  camera.current.packing = packing;
  camera.in_progress = true;
  camera.frame_begin = slot;
  // The full camera height, not the window's, because lines_sent spreads the camera's lines over
  // the readout.
  camera.camera_lines = camera.model.height;
  camera.frame_end = slot + camera_readout_time(camera.model);
  camera.next_start = slot + camera_frame_period(camera.model);
  ++camera.frames_started;
  if (camera.mode == GrabMode::kCounted) --camera.frames_left;
  // Once a released group's last frame has started, the next group waits for a trigger if frames
  // remain. Example: 3 frames per group; the trigger sets group_left to 3 and the third start
  // brings it to 0. frames_left is decremented first, so a counted acquisition's final frame waits
  // for nothing.
  if (camera.triggered && camera.group_left > 0 && --camera.group_left == 0)
    camera.waiting_trigger = camera.mode == GrabMode::kContinuous || camera.frames_left > 0;
  raise_if_enabled(board, c, kEnableFrameStart, kMainFrameStartBit);
}

bool try_start(Board& board, std::uint32_t c, GrabClock::time_point now) {
  GrabCamera& camera = board.grab.cameras[c];
  if (!may_start(camera) || now < camera.next_start) return false;
  start_frame(board, c, now);
  return true;
}

void drop_frame(GrabCamera& camera) {
  // Without a frame in progress nothing is counted.
  if (!camera.in_progress) return;
  camera.in_progress = false;
  ++camera.frames_dropped;
  settle(camera);
}

// The frame in progress ends at `at`: it goes on its way through the
// acquisition path, and the last time stamp register takes its end.
CameraFrame end_frame(Board& board, std::uint32_t c, GrabClock::time_point at) {
  GrabCamera& camera = board.grab.cameras[c];
  camera.in_progress = false;
  // The frame now counts as in transit; settle and grab_active see it until grab_frame_delivered.
  ++camera.completing;
  // Low 32 bits of microseconds, wrapping after about 71.6 minutes (2^32 us).
  camera.current.end_stamp = static_cast<std::uint32_t>(frame_clock_us(board, at));
  // Sets the value that the read-only last time stamp register reads back.
  control_registers_set_inputs(board.registers, kRegGrabLastStamp + c * kGrabCameraStride, camera.current.end_stamp);
  return camera.current;
}

// The lines of the frame in progress (of its crop window) that the camera
// has sent by `now`: its lines arrive evenly over the readout.
std::uint32_t lines_sent(const GrabCamera& camera, GrabClock::time_point now) {
  if (now >= camera.frame_end) return camera.current.height;
  if (now <= camera.frame_begin) return 0;
  const auto elapsed = static_cast<std::uint64_t>((now - camera.frame_begin).count());
  const auto readout = static_cast<std::uint64_t>((camera.frame_end - camera.frame_begin).count());
  const std::uint64_t sent = elapsed * camera.camera_lines / readout;
  const std::uint64_t first = camera.current.first_line;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sent > first ? sent - first : 0, camera.current.height));
}

// An abort cuts the frame in progress: the lines already sent end it short,
// as a camera shorter than the window would; a frame of no line is dropped.
void cut_frame(Board& board, std::uint32_t c, GrabClock::time_point now) {
  GrabCamera& camera = board.grab.cameras[c];
  if (!camera.in_progress) return;
  const std::uint32_t lines = lines_sent(camera, now);
  // Not one window line arrived: the frame is dropped, not handed over empty.
  if (lines == 0) {
    drop_frame(camera);
    return;
  }
  camera.current.height = lines;
  // The end is capped at the readout's end, so an abort after it still stamps the frame's true
  // end.
  grab_worker_hand_over(board, end_frame(board, c, std::min(now, camera.frame_end)));
}

void start_acquisition(Board& board, std::uint32_t c, GrabMode mode, GrabClock::time_point now) {
  GrabCamera& camera = board.grab.cameras[c];
  // A group count of 0 counts as 1; the 64-bit product avoids overflow. Example: 3 groups of 4
  // frames give frames_left 12.
  const std::uint64_t groups = std::max<std::uint32_t>(written(board, c, kRegGrabGroupCount), 1);
  camera.group_frames = written(board, c, kRegGrabGroupFrames);
  // With 0 frames per group the acquisition is idle at once, and grabbed stays as it was.
  camera.mode = camera.group_frames == 0 ? GrabMode::kIdle : mode;
  camera.grabbed = camera.grabbed || camera.mode != GrabMode::kIdle;
  camera.freezing = false;
  camera.frames_left = mode == GrabMode::kCounted ? groups * camera.group_frames : 0;
  // The trigger bit is sampled at the start; later writes to 0x1020 change only the next
  // acquisition.
  camera.triggered = (written(board, c, kRegGrabTrigger) & kTriggerFrameOn) != 0;
  camera.waiting_trigger = camera.triggered;
  camera.group_left = 0;
  camera.start_tick_us = frame_clock_us(board, now);
  camera.drop_logged = false;
  if (!camera.in_progress) camera.next_start = now;  // a frame in progress keeps its successor's time
  try_start(board, c, now);
}

// Applies a command from 0x1010 or 0x448. Anything other than 1, 2, 4 or 9 is only a setting.
void apply_command(Board& board, std::uint32_t c, std::uint32_t command, GrabClock::time_point now) {
  GrabCamera& camera = board.grab.cameras[c];
  switch (command) {
    case kGrabCounted: start_acquisition(board, c, GrabMode::kCounted, now); break;
    case kGrabContinuous: start_acquisition(board, c, GrabMode::kContinuous, now); break;
    case kGrabFreeze:
      // A freeze of an idle camera does nothing; settle ends the acquisition at once unless a
      // frame is in progress or in transit.
      if (camera.mode != GrabMode::kIdle) camera.freezing = true;
      settle(camera);
      break;
    case kGrabAbort:
      // The mode goes idle before the cut, so the settle inside drop_frame returns early; a cut
      // frame that is handed over still counts in completing.
      camera.mode = GrabMode::kIdle;
      camera.freezing = false;
      camera.waiting_trigger = false;
      cut_frame(board, c, now);
      break;
    // Leaves last_command unchanged, so it only ever holds 1, 2, 4 or 9.
    default: return;  // a settings write
  }
  camera.last_command = command;
}

void set_reset(Board& board, std::uint32_t c, bool held, GrabClock::time_point now) {
  GrabCamera& camera = board.grab.cameras[c];
  // Only a change of bit 0 acts; writing the same value again does nothing.
  if (held == camera.reset_held) return;
  camera.reset_held = held;
  if (held) {
    ++camera.reset_holds;
    camera.next_number = 0;
    drop_frame(camera);
    return;
  }
  // The frames the camera sent while the reset held are gone: the next starts now.
  if (!camera.in_progress) camera.next_start = now;
  try_start(board, c, now);
}

bool act_on_write(Board& board, std::uint32_t offset, std::uint32_t value) {
  const GrabClock::time_point now = GrabClock::now();
  // One shared now gives every masked camera the same start instant. The register is written first
  // so that it reads back.
  if (offset == kRegMultiCamera) {
    control_registers_write(board.registers, offset, value);
    const std::uint32_t mask = (value >> kMultiMaskShift) & 0xF;
    for (std::uint32_t c = 0; c < kGrabCameras; ++c)
      if ((mask & (1u << c)) != 0 && grab_camera_present(board, c)) apply_command(board, c, value & kGrabCommandMask, now);
    return true;
  }
  CameraRegister at{};
  // Offsets of an absent camera are refused, so the plain registers take them.
  if (!split(offset, &at) || !grab_camera_present(board, at.camera)) return false;
  switch (at.local) {
    case kRegGrabControl:
      control_registers_write(board.registers, offset, value);
      apply_command(board, at.camera, value & kGrabCommandMask, now);
      return true;
    case kRegGrabTrigger:
      control_registers_write(board.registers, offset, value);
      // Every write with bit 8 set is one trigger, whatever the register held before.
      if ((value & kTriggerSoftware) != 0) grab_trigger(board, at.camera, now);
      return true;
    case kRegGrabReset:
      control_registers_write(board.registers, offset, value);
      set_reset(board, at.camera, (value & 1) != 0, now);
      return true;
    // Settings and other offsets are left to the plain register file.
    default: return false;
  }
}

}  // namespace

bool grab_camera_present(const Board& board, std::uint32_t camera) {
  // Both the controller count and the preset's camera inputs bound the index.
  if (camera >= kGrabCameras || camera >= board.preset->camera_inputs) return false;
  // A firmware built for one camera leaves the second input without its controller.
  return camera == 0 || (board.identity.option_bits & kFirmwareSingleCamera) == 0;
}

bool grab_active(const Board& board) {
  for (const GrabCamera& camera : board.grab.cameras)
    if (camera.mode != GrabMode::kIdle || camera.in_progress || camera.completing != 0) return true;
  return false;
}

namespace {

bool measurement_read(const Board& board, std::uint32_t offset, std::uint32_t* value) {
  const std::uint32_t at = offset - kRegMeasuredLineWidth;
  // Only 0x438..0x444 in steps of 4: at 0 and 4 are camera 0's width and height, 8 and 0xC camera
  // 1's.
  if (offset < kRegMeasuredLineWidth || at >= 8 * kGrabCameras || at % 4 != 0) return false;
  const std::uint32_t c = at / 8;
  const GrabCamera& camera = board.grab.cameras[c];
  const bool running = grab_camera_present(board, c) && camera.pixel_clock;
  *value = !running ? 0 : at % 8 == 0 ? camera.model.width : camera.model.height;
  return true;
}

}  // namespace

bool grab_register_read(const Board& board, std::uint32_t offset, std::uint32_t* value) {
  if (measurement_read(board, offset, value)) return true;
  if (offset == kRegMultiCamera) return control_registers_read_back(board.registers, offset, value);
  CameraRegister at{};
  if (!split(offset, &at)) return false;
  if (!grab_camera_present(board, at.camera)) {
    // An absent camera's capability word reads 0; its other registers fall through to the plain
    // ones.
    if (at.local != kRegGrabCapability) return false;
    *value = 0;
    return true;
  }
  if (at.local == kRegGrabStatus) {
    const GrabCamera& camera = board.grab.cameras[at.camera];
    *value = written(board, at.camera, kRegGrabStatus);
    if (camera.mode != GrabMode::kIdle) *value |= kGrabStatusArmed;
    // While idle, bit 20 means a grab has happened since power-on; while armed, it means a freeze
    // is ending the acquisition.
    if (camera.mode == GrabMode::kIdle ? camera.grabbed : camera.freezing) *value |= kGrabStatusEnded;
    return true;
  }
  // Registers that are neither settings nor status are left to the plain registers.
  return is_setting(at.local) && control_registers_read_back(board.registers, offset, value);
}

bool grab_register_write(Board& board, std::uint32_t offset, std::uint32_t value) {
  // Only a write that acted wakes the worker.
  if (!act_on_write(board, offset, value)) return false;
  grab_worker_wake(board);
  return true;
}

std::uint32_t grab_link_status(const Board& board) {
  std::uint32_t lines = 0;
  for (std::uint32_t c = 0; c < kGrabCameras; ++c)
    if (grab_camera_present(board, c) && board.grab.cameras[c].pixel_clock) lines |= 1u << (kLinkPresentShift * c);
  return lines;
}

bool grab_advance(Board& board, GrabClock::time_point now, std::vector<CameraFrame>* ended,
                  std::optional<GrabClock::time_point>* deadline) {
  bool started = false;
  // The deadline becomes the earliest of the cameras' due times, or stays empty when nothing is
  // due.
  deadline->reset();
  const auto consider = [&](GrabClock::time_point at) {
    if (!deadline->has_value() || at < **deadline) *deadline = at;
  };
  for (std::uint32_t c = 0; c < kGrabCameras; ++c) {
    if (!grab_camera_present(board, c)) continue;
    GrabCamera& camera = board.grab.cameras[c];
    // Ending comes before starting, so a successor due at the same instant can start in this pass.
    // The end is stamped with the readout's end, not with the late now.
    if (camera.in_progress && now >= camera.frame_end) ended->push_back(end_frame(board, c, camera.frame_end));
    // try_start sits on the left of ||, so it runs for every camera.
    started = try_start(board, c, now) || started;
    if (camera.in_progress) consider(camera.frame_end);
    else if (may_start(camera)) consider(camera.next_start);
  }
  return started;
}

void grab_frame_delivered(Board& board, const CameraFrame& frame, FrameFate fate) {
  const std::uint32_t c = frame.channel;
  GrabCamera& camera = board.grab.cameras[c];
  // Guarded so that an unmatched report cannot wrap completing below 0.
  if (camera.completing > 0) --camera.completing;
  if (fate == FrameFate::kDelivered) {
    ++camera.frames_completed;
  } else {
    ++camera.frames_dropped;
    // drop_logged is cleared by each start, so only each acquisition's first drop is logged.
    if (!camera.drop_logged) {
      camera.drop_logged = true;
      board_log(kBoardLogWarning, "board " + std::to_string(board.index) + " camera " + std::to_string(c) + ": frame " +
                                      std::to_string(frame.number) + " dropped (" +
                                      (fate == FrameFate::kNoHostBuffer ? "no armed host buffer or no room for its messages"
                                                                        : "the board's frame queue is full") +
                                      "); further drops of this acquisition are only counted");
    }
  }
  // Raised for dropped frames as well as delivered ones.
  raise_if_enabled(board, c, kEnableFrameEnd, kMainFrameEndBit);
  settle(camera);
}

bool grab_set_pixel_clock(Board& board, std::uint32_t c, bool present, GrabClock::time_point now) {
  if (!grab_camera_present(board, c)) return false;
  GrabCamera& camera = board.grab.cameras[c];
  // An unchanged clock raises no event.
  if (camera.pixel_clock == present) return true;
  camera.pixel_clock = present;
  // Raised without checking 0x116C's enables.
  raise_main(board, kMainPixelClockBit + c);
  if (!present) {
    drop_frame(camera);
    return true;
  }
  // When the clock returns, the next frame starts now rather than at an old slot.
  if (!camera.in_progress) camera.next_start = now;
  try_start(board, c, now);
  return true;
}

bool grab_trigger(Board& board, std::uint32_t c, GrabClock::time_point now) {
  if (!grab_camera_present(board, c)) return false;
  GrabCamera& camera = board.grab.cameras[c];
  // Counted even when no group is waiting.
  ++camera.triggers;
  if (camera.mode == GrabMode::kIdle || !camera.waiting_trigger) return true;
  camera.waiting_trigger = false;
  // Releases one group of group_frames frames.
  camera.group_left = camera.group_frames;
  if (!camera.in_progress) camera.next_start = now;
  try_start(board, c, now);
  return true;
}

}  // namespace plat::board
