/*
 * Test-side entry points into the grab controllers: each takes the board's lock, rejects a camera
 * the board lacks, then changes or copies that camera's GrabCamera state. Calls that change what a
 * camera may do next wake the grab worker while still holding the lock. The pixel-clock and
 * trigger calls update the interrupt line only after their lock scope closes, because
 * grab_set_pixel_clock and grab_trigger can raise main status bits.
 */
#include "platform/board/grab/grab_board.h"

#include <mutex>

#include "platform/board/pci/board_state.h"
#include "platform/board/grab/grab_controller.h"
#include "platform/board/grab/grab_worker.h"
#include "platform/board/registers/interrupt_line.h"

namespace plat::board {

bool board_grab_set_camera(Board* board, std::uint32_t camera, const CameraModel& model) {
  // The model is checked before the lock is taken, so a refused model never touches the board.
  if (!camera_model_valid(model)) return false;
  std::lock_guard guard(board->lock);
  if (!grab_camera_present(*board, camera)) return false;
  board->grab.cameras[camera].model = model;
  grab_worker_wake(*board);
  return true;
}

bool board_grab_camera(Board* board, std::uint32_t camera, CameraModel* model) {
  std::lock_guard guard(board->lock);
  if (!grab_camera_present(*board, camera)) return false;
  *model = board->grab.cameras[camera].model;
  return true;
}

bool board_grab_set_pixel_clock(Board* board, std::uint32_t camera, bool present) {
  {
    std::lock_guard guard(board->lock);
    if (!grab_set_pixel_clock(*board, camera, present, GrabClock::now())) return false;
    grab_worker_wake(*board);
  }
  // Runs after the guarded block has released the board's lock.
  interrupt_line_update(*board);
  return true;
}

bool board_grab_trigger(Board* board, std::uint32_t camera) {
  {
    std::lock_guard guard(board->lock);
    if (!grab_trigger(*board, camera, GrabClock::now())) return false;
    grab_worker_wake(*board);
  }
  interrupt_line_update(*board);
  return true;
}

bool board_grab_view(Board* board, std::uint32_t camera, GrabView* view) {
  std::lock_guard guard(board->lock);
  if (!grab_camera_present(*board, camera)) return false;
  const GrabCamera& c = board->grab.cameras[camera];
  // waiting_trigger is reported only while running, so an idle camera never shows status bit 20's
  // trigger wait.
  const bool running = c.mode != GrabMode::kIdle;
  *view = GrabView{running,           running && c.waiting_trigger, c.pixel_clock,   c.reset_held,
                   c.frames_started,  c.frames_completed,           c.frames_dropped, c.next_number,
                   c.last_command,    c.reset_holds,                c.triggers,       c.start_tick_us};
  return true;
}

}  // namespace plat::board
