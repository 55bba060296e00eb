// One writer of a board's flash at a time, across processes and threads. The
// claim is a named mutex per board, taken at once or not at all (never waited
// for): the board library takes it around every write, erase and protection
// change of the flash, whatever road the request came by, and the
// device-control module holds it for the whole run of a programming, so that
// meanwhile every other thread's and process's write is refused before it
// touches the flash. The thread that holds it takes it again freely. A claim
// whose thread or process died (killed mid-programming) is free again.
#pragma once

#include <cstdint>

#include "driver/user/requests/QelHwStatus.h"
#include "platform/win/objects/objects.h"

// "HABRIX_QELYATCLFOLVA4X_FLASH_MUTEX_<board>".
inline constexpr char kQelFlashClaimPrefix[] = "HABRIX_QELYATCLFOLVA4X_FLASH_MUTEX_";

// QELHW_OK with the claim in *claim, or QELHW_ERROR_RESOURCE_IN_USE (logged
// with the module label `owner`) while another thread holds it or the mutex
// cannot be had at all.
QelHwStatus QelFlashClaimTake(std::uint32_t board, const char* owner, plat::Handle* claim);
void QelFlashClaimGive(plat::Handle claim);

// A claim held for a scope.
class QelFlashClaim {
 public:
  QelFlashClaim(std::uint32_t board, const char* owner) : status_(QelFlashClaimTake(board, owner, &claim_)) {}
  ~QelFlashClaim() { QelFlashClaimGive(claim_); }
  QelFlashClaim(const QelFlashClaim&) = delete;
  QelFlashClaim& operator=(const QelFlashClaim&) = delete;
  QelHwStatus Status() const { return status_; }

 private:
  plat::Handle claim_ = plat::kNullHandle;
  QelHwStatus status_;
};
