// One programmer of a board's flash at a time. A programming claims the
// board for its whole run, against every other process (in the module's
// shared section: the process's id and start time, so that a claim whose
// process died, killed mid-programming, is free again) and every other
// thread of its own (in process memory). While a board is claimed, the other
// processes' and threads' programmings, parameter writes and resets of it
// are refused at once with 84, before they touch anything.
#pragma once

#include <cstdint>

#include "source/vkm/VkmModule.h"

// 0, or 84 when the board is claimed already (by this thread too: a
// programming started from inside another's progress would mix them).
std::uint32_t VkmClaimFlash(std::uint32_t board);
void VkmReleaseFlash(std::uint32_t board);
// 0, or 84 while another process, or another thread of this one, has the board claimed.
std::uint32_t VkmFlashBusy(std::uint32_t board);

// A claim held for a scope.
class VkmFlashClaim {
 public:
  explicit VkmFlashClaim(std::uint32_t board) : board_(board), status_(VkmClaimFlash(board)) {}
  ~VkmFlashClaim() {
    if (status_ == kVkmOk) VkmReleaseFlash(board_);
  }
  VkmFlashClaim(const VkmFlashClaim&) = delete;
  VkmFlashClaim& operator=(const VkmFlashClaim&) = delete;
  std::uint32_t Status() const { return status_; }

 private:
  std::uint32_t board_;
  std::uint32_t status_;
};
