/*
 * Connects each board's interrupt so that all boards use the manager's single spin lock and one
 * shared synchronize level, and routes each interrupt to BoardIsr. A board whose level exceeds the
 * shared level first reconnects every connected board at the higher level.
 */
#include "driver/kernel/core/StavroLog.h"
#include "driver/kernel/core/YatBoard.h"

using namespace plat::kernel;
using plat::NtStatus;

namespace {

NtStatus ConnectBoardInterrupt(DeviceObject* device, YatManagerExtension* manager) {
  YatBoardExtension* board = BoardOf(device);
  // Uses the manager's single spin lock and shared synchronize level, level-sensitive mode and a
  // shareable vector.
  return connect_interrupt(&board->interrupt, DrvIsr, device, &manager->sharedInterruptLock, board->interruptVector,
                           board->interruptLevel, manager->sharedSyncLevel, InterruptMode::kLevelSensitive, true,
                           board->interruptAffinity, false);
}

// Every board runs its interrupt routine at the one shared level: a board
// with a higher level lifts all those already connected.
NtStatus RaiseSharedLevel(YatManagerExtension* manager, Irql level) {
  manager->sharedSyncLevel = level;
  // Stops at the first failed reconnect and returns it. By then sharedSyncLevel already holds the
  // new level.
  for (std::uint32_t slot = 0; slot < manager->boardCount && slot < YAT_MAX_BOARDS; ++slot) {
    DeviceObject* other = manager->boardSlots[slot];
    if (other == nullptr || BoardOf(other)->interrupt == nullptr) continue;
    disconnect_interrupt(BoardOf(other)->interrupt);
    BoardOf(other)->interrupt = nullptr;
    NtStatus status = ConnectBoardInterrupt(other, manager);
    if (!plat::nt_success(status)) {
      STAVRO_LOG(kLogError, "%s: DRVREGISTERINTERRUPT => Unable to re-connect interrupt %d [0x%08lx]",
                 static_cast<int>(BoardOf(other)->interruptVector), static_cast<unsigned long>(status));
      return status;
    }
  }
  return plat::kStatusSuccess;
}

}  // namespace

NtStatus DrvRegisterInterrupt(DeviceObject* device) {
  YatBoardExtension* board = BoardOf(device);
  YatManagerExtension* manager = ManagerOf(board->managerDevice);
  // Level 0 means no interrupt was assigned.
  if (board->interruptLevel == 0) {
    STAVRO_LOG(kLogError, "%s: DRVREGISTERINTERRUPT => No interrupt has been assigned to this board");
    return plat::kStatusInvalidParameter;
  }
  // The DPC is set up before the interrupt is connected.
  initialize_dpc(&device->dpc, YatMgrDpc, device);
  set_dpc_importance(&device->dpc, DpcImportance::kHigh);
  // With a shared level of 5, a board at 7 first reconnects all others at 7, while a board at 4
  // connects at 5 with no reconnect.
  if (board->interruptLevel > manager->sharedSyncLevel) {
    NtStatus status = RaiseSharedLevel(manager, board->interruptLevel);
    if (!plat::nt_success(status)) return status;
  }
  NtStatus status = ConnectBoardInterrupt(device, manager);
  if (!plat::nt_success(status)) {
    // A failed connect leaves no interrupt object, so RaiseSharedLevel skips this board later.
    board->interrupt = nullptr;
    STAVRO_LOG(kLogError, "%s: DRVREGISTERINTERRUPT => Unable to connect interrupt %d [0x%08lx]",
               static_cast<int>(board->interruptVector), static_cast<unsigned long>(status));
  }
  return status;
}

bool DrvIsr(InterruptObject*, void* context) {
  auto* device = static_cast<DeviceObject*>(context);
  // True only when BoardIsr returns QELHW_OK. On a shared vector, false lets other handlers claim
  // the interrupt.
  return BoardIsr(BoardOf(device), device, nullptr) == QELHW_OK;
}
