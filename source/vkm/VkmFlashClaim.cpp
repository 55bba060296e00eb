/*
 * Keeps one programmer per board at two levels: an atomic mark per board in this process, then the
 * board's shared flash claim for every process. The constructor sets the mark first and only then
 * takes the claim, and the destructor gives the claim back and clears the mark only if this object
 * set it. VkmFlashBusy only probes, with a claim it gives back at once.
 */
#include "source/vkm/VkmFlashClaim.h"

#include <array>
#include <atomic>

#include "qellib/QelFlashClaim.h"
#include "qellib/QelLog.h"

namespace {

// A programming of each board runs in this process.
constinit std::array<std::atomic<bool>, kVkmMaxBoards> g_programming{};

}  // namespace

// A board past the table gets 90 and no mark, so the destructor touches no flag.
VkmFlashClaim::VkmFlashClaim(std::uint32_t board) : board_(board) {
  if (board >= kVkmMaxBoards) {
    status_ = kVkmIndexOutOfRange;
    return;
  }
  bool idle = false;
  // This fails when the flag is already set, whether by another thread or by this thread entering
  // again from a progress callback.
  if (!g_programming[board].compare_exchange_strong(idle, true)) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s[%u]: the board's flash is being programmed: refused.", kVkmLabel,
              static_cast<unsigned>(board));
    status_ = kVkmBoardInUse;
    return;
  }
  marked_ = true;
  // The mark stays set even when the claim is refused; the destructor clears it.
  if (QelFlashClaimTake(board, kVkmLabel, &claim_) != QELHW_OK) status_ = kVkmBoardInUse;
}

VkmFlashClaim::~VkmFlashClaim() {
  QelFlashClaimGive(claim_);
  // Cleared only by the object that set it, so a refused claim never frees another programmer's
  // mark.
  if (marked_) g_programming[board_] = false;
}

std::uint32_t VkmFlashBusy(std::uint32_t board) {
  // A board past the table is reported as not busy.
  if (board >= kVkmMaxBoards) return kVkmOk;
  const QelFlashClaim claim(board, kVkmLabel);
  return claim.Status() == QELHW_OK ? kVkmOk : kVkmBoardInUse;
}
