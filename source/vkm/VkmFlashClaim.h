// One programmer of a board's flash at a time. A programming holds the
// board's flash claim (qellib/QelFlashClaim.h) for its whole run: the claim
// that the board library takes around every write, erase and protection
// change of the flash, so that meanwhile every other thread's and process's
// write of the board, by this module's slots, the server driver's manager
// rows or the board library's own exports, is refused at once with 84 before
// it touches anything; so are this module's parameter writes and resets of
// the board. Since the holding thread passes the claim, a programming started
// from inside another's progress is refused by a mark of its own.
#pragma once

#include <cstdint>

#include "platform/win/objects/objects.h"
#include "source/vkm/VkmModule.h"

// 0, or 84 while another thread of any process, or a programming of this
// thread, has the board's flash.
class VkmFlashClaim {
 public:
  explicit VkmFlashClaim(std::uint32_t board);
  ~VkmFlashClaim();
  VkmFlashClaim(const VkmFlashClaim&) = delete;
  VkmFlashClaim& operator=(const VkmFlashClaim&) = delete;
  std::uint32_t Status() const { return status_; }

 private:
  std::uint32_t board_;
  bool marked_ = false;
  plat::Handle claim_ = plat::kNullHandle;
  std::uint32_t status_ = kVkmOk;
};

// 0, or 84 while another thread of any process has the board's flash.
std::uint32_t VkmFlashBusy(std::uint32_t board);
