// The board's reconfiguration from flash, and the flash identification of
// the board start-up.
#include "driver/kernel/board/BoardControl.h"
#include "driver/kernel/flash/FlashMemory.h"
#include "driver/kernel/core/StavroLog.h"
#include "driver/kernel/core/YatBoard.h"
#include "platform/kernel/pnp/registers.h"
#include "platform/kernel/sync/sync.h"
#include "platform/kernel/sync/time.h"

using namespace plat::kernel;

namespace {

// Byte offset in the first mapped range, written as a 32-bit index (offset / 4); writing the value
// 1 there starts the reconfiguration.
constexpr std::uint32_t kRegBoardConfig = 0x1000C;
constexpr std::uint32_t kReconfigure = 0x1;
// A fixed 2 s wait, then up to 100 configuration reads 10 ms apart, about 3 s in all.
constexpr std::int64_t kReconfigureMs = 2000;
constexpr std::uint32_t kComebackReads = 100;
constexpr std::int64_t kComebackPollMs = 10;
constexpr std::uint32_t kPciCommandOffset = 4;
// An all-ones read means the device does not yet answer on the bus.
constexpr std::uint32_t kNoDevice = 0xFFFFFFFF;
constexpr std::uint32_t kStartupIdentifier = 1;  // the device code

// Starts the reconfiguration unless a register access is running; register
// access stays off from here on.
QelHwStatus StartReconfiguration(YatBoardExtension* board, std::uint8_t* kept) {
  Irql old{};
  acquire_spin_lock(&board->reloadLock, &old);
  QelHwStatus status = QELHW_ERROR_RESOURCE_IN_USE;
  // Refused with QELHW_ERROR_RESOURCE_IN_USE while any register access runs or no range is mapped.
  // The check, the write and the flag change all happen together under reloadLock.
  if (board->registers.accessesInProgress.load() == 0 && board->rangeCount > 0 && board->ranges[0].mapped != nullptr) {
    write_register32(board->ranges[0].mapped + kRegBoardConfig / 4, kReconfigure);
    memory_barrier();
    *kept = board->registers.accessEnabled.load();
    board->registers.accessEnabled = 0;
    status = QELHW_OK;
  }
  release_spin_lock(&board->reloadLock, old);
  return status;
}

}  // namespace

// Returns the status of the first read that gives anything but all ones. word starts as all ones,
// so a read that stores nothing counts as no answer. After 100 misses *kept is cleared, so the
// caller leaves register access off.
QelHwStatus ReloadDeviceFromFlash(YatBoardExtension* board, std::uint8_t* kept) {
  QelHwStatus status = StartReconfiguration(board, kept);
  if (status != QELHW_OK) return status;
  delay_execution(relative_milliseconds(kReconfigureMs));
  for (std::uint32_t read = 0; read < kComebackReads; ++read) {
    delay_execution(relative_milliseconds(kComebackPollMs));
    std::uint32_t word = kNoDevice;
    status = GDrv_ReadPciConfigurationSpace(board, &word, kPciCommandOffset, sizeof word);
    if (word != kNoDevice) return status;
  }
  STAVRO_LOG(kLogError, "%s: ReloadDeviceFromFlash %08X", static_cast<unsigned>(QELHW_ERROR_RESET_NEEDS_REBOOT));
  *kept = 0;
  return QELHW_ERROR_RESET_NEEDS_REBOOT;
}

QelHwStatus YatReloadFromFlash(YatBoardExtension* board, std::uint32_t, bool* accessAllowed) {
  std::uint8_t kept = 0;
  const QelHwStatus status = ReloadDeviceFromFlash(board, &kept);
  *accessAllowed = kept != 0;
  return status;
}

QelHwStatus YatStartupReadFlashId(YatBoardExtension* board) {
  // No timeout is given, so start-up blocks until the flash mutex is free.
  wait_for_object(&board->flashMutex, nullptr);
  const QelHwStatus status = ReadFlashIdentifier(board, kStartupIdentifier, &board->flashId);
  release_mutex(&board->flashMutex);
  return status;
}
