/*
 * Takes and gives back a board's named flash mutex with a single zero-timeout wait, so a caller
 * never blocks on it; a taken handle stays open in *claim until QelFlashClaimGive releases and
 * closes it.
 */
#include "qellib/QelFlashClaim.h"

#include <string>

#include "qellib/QelLog.h"
#include "qellib/QelSharedMutex.h"

QelHwStatus QelFlashClaimTake(std::uint32_t board, const char* owner, plat::Handle* claim) {
  *claim = plat::kNullHandle;
  const char* label = owner != nullptr ? owner : "";
  const std::string name = kQelFlashClaimPrefix + std::to_string(board);
  plat::SecurityAttributes* attributes = nullptr;
  plat::SecurityDescriptor* descriptor = nullptr;
  // A failure to build the security attributes is reported as in use, with no log line.
  if (!CreateSecurityAttributes(&attributes, &descriptor, label)) return QELHW_ERROR_RESOURCE_IN_USE;
  const plat::Handle mutex = plat::create_mutex(attributes, false, name.c_str());
  FreeSecurityAttributes(attributes, descriptor);
  if (mutex == plat::kNullHandle) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s[%u]: the flash claim %s cannot be had: refused.", label,
              static_cast<unsigned>(board), name.c_str());
    return QELHW_ERROR_RESOURCE_IN_USE;
  }
  // Abandoned: its holder died, and the claim is free again.
  const std::uint32_t taken = plat::wait_for_object(mutex, 0);
  // Any other wait result means someone else holds the mutex; the handle is closed so that refusal
  // leaks nothing.
  if (taken == plat::kWaitObject0 || taken == plat::kWaitAbandoned0) {
    *claim = mutex;
    return QELHW_OK;
  }
  plat::close_handle(mutex);
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s[%u]: the board's flash is being programmed: refused.", label,
            static_cast<unsigned>(board));
  return QELHW_ERROR_RESOURCE_IN_USE;
}

void QelFlashClaimGive(plat::Handle claim) {
  if (claim == plat::kNullHandle) return;
  plat::release_mutex(claim);
  plat::close_handle(claim);
}
