#include "platform/board/registers/interrupt_line.h"

#include "platform/board/pci/pci_function.h"
#include "platform/kernel/sync/interrupt.h"

namespace plat::board {

bool interrupt_line_level(const Board& board) {
  if ((board.vanished && !board.vanished_line_held) || function_interrupt_disabled(board.function_config))
    return false;
  return interrupt_block_requests(board.interrupts);
}

void interrupt_line_update(Board& board) {
  std::unique_lock guard(board.lock);
  interrupt_line_update_locked(board, guard);
}

void interrupt_line_update_locked(Board& board, std::unique_lock<std::mutex>& guard) {
  InterruptLineState& line = board.line;
  line.reevaluate = true;
  if (line.reporting) return;  // that thread will see the change
  line.reporting = true;
  // A raise the kernel served before the callback returned (on this thread,
  // plat::kernel::InterruptsTakenHere) has the level looked at again at
  // once: a line that went low is reported low, and one still high is
  // reported high once more, which leaves it to the kernel's interrupt thread.
  bool served = false;
  while (line.reevaluate) {
    line.reevaluate = false;
    const bool level = interrupt_line_level(board);
    const bool again = level && served;
    if (line.callback == nullptr || (level == line.reported_level && !again)) continue;
    line.reported_level = level;
    const InterruptLineCallback callback = line.callback;
    void* const context = line.context;
    guard.unlock();
    callback(context, level);
    guard.lock();
    served = level && !again && plat::kernel::interrupt_served_here();
    if (served) line.reevaluate = true;
  }
  line.reporting = false;
  line.idle.notify_all();
}

void interrupt_line_connect(Board& board, InterruptLineCallback callback, void* context) {
  {
    std::unique_lock guard(board.lock);
    board.line.idle.wait(guard, [&] { return !board.line.reporting; });
    board.line.callback = callback;
    board.line.context = context;
    board.line.reported_level = false;
  }
  interrupt_line_update(board);
}

}  // namespace plat::board
