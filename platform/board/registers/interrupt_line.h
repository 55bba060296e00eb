// Reporting the level of the board's interrupt line to the kernel. Any thread
// that may have changed the level calls interrupt_line_update after releasing
// the board's lock; one thread at a time reports, and it keeps reporting until
// the reported level is the current one, so reports never go out of order and
// the last one always tells the truth. A raise the kernel served on the
// reporting thread is followed by a second look at the level: low is
// reported, and a line still high is reported high again, which the kernel
// takes to its interrupt thread.
#pragma once

#include "platform/board/pci/board_state.h"

namespace plat::board {

// The line's level now; the board's lock is held by the caller.
bool interrupt_line_level(const Board& board);

// Called without the board's lock.
void interrupt_line_update(Board& board);
// The same with the board's lock held by `guard`, which is released while
// the kernel is told and held again on return.
void interrupt_line_update_locked(Board& board, std::unique_lock<std::mutex>& guard);

// Replaces the callback once no report is running, then reports the current
// level to the new callback when it is asserted.
void interrupt_line_connect(Board& board, InterruptLineCallback callback, void* context);

}  // namespace plat::board
