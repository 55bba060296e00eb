/*
 * Wraps Yat_WriteReg and Yat_SetBitsReg in one context record so that a single callback can run
 * either of them. The callback runs under synchronize_with_interrupt only for register 0x820 on a
 * non-null board whose interrupt is connected; every other case runs it directly. Its status
 * travels back in the record, because the callback itself always returns true.
 */
#include "driver/kernel/board/IoLineRegister.h"

#include "driver/kernel/board/ResourceManager.h"
#include "platform/kernel/sync/interrupt.h"

namespace {

struct RegisterChange {
  YatBoardExtension* board;
  std::uint32_t offset, value, mask;
  bool setBits;
  QelHwStatus status;
};

bool Change(void* context) {
  auto* change = static_cast<RegisterChange*>(context);
  change->status = change->setBits ? Yat_SetBitsReg(change->board, change->offset, change->value, change->mask)
                                   : Yat_WriteReg(change->board, change->offset, change->value);
  return true;
}

QelHwStatus ChangeBesideIsr(RegisterChange change) {
  if (change.offset == kYatIoLineRegister && change.board != nullptr && change.board->interrupt != nullptr)
    plat::kernel::synchronize_with_interrupt(change.board->interrupt, Change, &change);
  else
    Change(&change);
  return change.status;
}

}  // namespace

QelHwStatus YatWriteRegBesideIsr(YatBoardExtension* board, std::uint32_t offset, std::uint32_t value) {
  // mask is unused for a plain write.
  return ChangeBesideIsr(RegisterChange{board, offset, value, 0, false, QELHW_OK});
}

QelHwStatus YatSetBitsRegBesideIsr(YatBoardExtension* board, std::uint32_t offset, std::uint32_t value,
                                   std::uint32_t mask) {
  return ChangeBesideIsr(RegisterChange{board, offset, value, mask, true, QELHW_OK});
}
