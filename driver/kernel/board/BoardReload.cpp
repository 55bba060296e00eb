/*
 * Rebuilds a board's register map after a new FPGA image, and reloads the FPGA from flash while
 * keeping the board's PCI configuration space. A rebuild closes any existing resource manager,
 * resumes DMA, rereads the FPGA ID and builds the map again. It then recreates the serial ports
 * and the master interrupt when register access is enabled. A reload is refused while serial ports
 * are connected. Otherwise it saves the first 108 configuration bytes, removes the resource
 * manager and serial ports, and reloads. After a one-second wait it writes those bytes back and
 * compares the first 64. Both operations take the configuration mutex and then the EEPROM mutex,
 * in that order.
 */
#include "driver/kernel/board/BoardReload.h"

#include <cstring>

#include "driver/kernel/board/BoardControl.h"
#include "driver/kernel/core/MutexHold.h"
#include "driver/kernel/board/ResourceManager.h"
#include "driver/kernel/core/StavroLog.h"
#include "driver/kernel/core/YatBoard.h"
#include "platform/kernel/sync/time.h"

using namespace plat::kernel;

namespace {

constexpr std::uint32_t kRegFpgaId = 0x400;
constexpr std::uint32_t kRegDmaControl = 0x10004;
constexpr std::uint32_t kDmaControlResume = 0x8;
constexpr std::uint32_t kRegDmaReady = 0x10008;
constexpr std::uint32_t kPciSavedBytes = 108;
constexpr std::uint32_t kPciComparedBytes = 64;
constexpr std::uint8_t kNoDevice = 0xFF;

QelHwStatus BuildAfterLoad(YatBoardExtension* board) {
  QelHwStatus status = QELHW_OK;
  if (board->registers.built) {
    DisableMasterInterrupt(board);
    // The old map is closed before anything is rebuilt. After a failure each later step is
    // skipped, and the first failing status is returned.
    status = CloseResourceManager(board, true, true);
  }
  if (status == QELHW_OK) status = Yat_SetBitsReg(board, kRegDmaControl, kDmaControlResume, kDmaControlResume);
  if (status == QELHW_OK) status = YatReadBoardRegister(board, kRegFpgaId, &board->fpgaId);
  if (status == QELHW_OK) status = Yat_InitResourceMan(board);
  std::uint32_t ready = 0;
  if (status == QELHW_OK) status = Yat_ReadReg(board, kRegDmaReady, &ready);
  // Serial ports and the master interrupt come back only when the new map is built and register
  // access is enabled.
  if (status == QELHW_OK && board->registers.built && board->registers.accessEnabled) {
    status = CreateSerialPorts(board);
    if (status == QELHW_OK) status = EnableMasterInterrupt(board);
  }
  return status;
}

void LogReload(const char* what, const YatBoardExtension* board, QelHwStatus status) {
  // The board slot and the status become the format's two arguments after the label.
  KernelLogPrint(kLogError, __FILE__, __LINE__, what, kStavroLabel, static_cast<long>(board->boardSlot),
                 static_cast<unsigned long>(status));
}

// Bytes that the reload may legitimately change: the command and status
// bytes, and the low bits of BAR 0 that carry its type.
bool PciByteMayDiffer(std::uint32_t index) { return index == 4 || index == 6 || index == 7; }

// Byte 16 is compared in its top four bits only. For example, saved 0x04 and current 0x0C match,
// but 0x04 and 0x14 do not.
QelHwStatus ComparePciConfiguration(YatBoardExtension* board, const std::uint8_t* saved) {
  std::uint8_t now[kPciSavedBytes] = {};
  QelHwStatus status = GDrv_ReadPciConfigurationSpace(board, now, 0, kPciSavedBytes);
  if (status != QELHW_OK) return status;
  for (std::uint32_t i = 0; i < kPciComparedBytes; ++i) {
    const std::uint8_t mask = i == 16 ? 0xF0 : 0xFF;
    if (PciByteMayDiffer(i) || (saved[i] & mask) == (now[i] & mask)) continue;
    // A mismatch at byte 0 that reads 0xFF marks the board failed and stores the reboot error, so
    // later requests are answered with it.
    if (i == 0 && now[0] == kNoDevice) {
      board->state = kYatBoardFailed;
      board->storedError = QELHW_ERROR_RESET_NEEDS_REBOOT;
      STAVRO_LOG(kLogError, "%s:IOCTRL_RELOAD, Pci Read Cfg space error => board #%ld : Reboot is required.",
                 static_cast<long>(board->boardSlot));
      return QELHW_ERROR_RESET_NEEDS_REBOOT;
    }
    // Any other mismatch ends the comparison at the first differing byte and reports its index and
    // both values.
    STAVRO_LOG(kLogError, "%s:IOCTRL_RELOAD, Pci Read Cfg space error => board #%ld [0x%08lx] at bytes 0x%x 0x%x != 0x%x",
               static_cast<long>(board->boardSlot), static_cast<unsigned long>(QELHW_ERROR_PCICFG_READ), i, saved[i],
               now[i]);
    return QELHW_ERROR_PCICFG_READ;
  }
  return QELHW_OK;
}

// Each failing step logs and returns at once. By then the master interrupt is already off, and the
// resource manager and serial ports may already be gone.
QelHwStatus ReloadLocked(YatBoardExtension* board, std::uint32_t argument) {
  DisableMasterInterrupt(board);
  std::uint8_t saved[kPciSavedBytes] = {};
  // All 108 bytes are saved to be written back after the reload, though only the first 64 are
  // compared.
  QelHwStatus status = GDrv_ReadPciConfigurationSpace(board, saved, 0, kPciSavedBytes);
  if (status != QELHW_OK) {
    LogReload("%s:IOCTRL_RELOAD, Could not read PCI Configuration Space. => board #%ld [0x%08lx]", board, status);
    return status;
  }
  if (board->registers.built) {
    status = CloseResourceManager(board, true, true);
    if (status != QELHW_OK) {
      LogReload("%s:IOCTRL_RELOAD, Could not Close Resource Manager. => board #%ld [0x%08lx]", board, status);
      return status;
    }
  }
  status = YatRemoveSerialPorts(board);
  if (status != QELHW_OK) {
    LogReload("%s:IOCTRL_RELOAD, Could not remove Serial Ports. => board #%ld [0x%08lx]", board, status);
    return status;
  }
  bool accessAllowed = false;
  status = YatReloadFromFlash(board, argument, &accessAllowed);
  if (status == QELHW_ERROR_RESET_NEEDS_REBOOT) {
    // The board never came back: every later request is answered with this.
    board->state = kYatBoardFailed;
    board->storedError = status;
  }
  if (status != QELHW_OK) {
    LogReload("%s:IOCTRL_RELOAD, Could not reload Device From Flash. => board #%ld [0x%08lx]", board, status);
    return status;
  }
  // A fixed one-second delay separates the flash reload from writing back the saved configuration.
  delay_execution(relative_milliseconds(1000));
  status = GDrv_WritePciConfigurationSpace(board, saved, 0, kPciSavedBytes);
  if (status != QELHW_OK) {
    LogReload("%s:IOCTRL_RELOAD, Pci Write Configuration space error => board #%ld [0x%08lx]", board, status);
    return QELHW_ERROR_PCICFG_WRITE;
  }
  status = ComparePciConfiguration(board, saved);
  // Register access takes the value reported by the flash reload only when the configuration
  // matches; after a mismatch, accessEnabled keeps its old value.
  if (status == QELHW_OK) board->registers.accessEnabled = accessAllowed ? 1 : 0;
  return status;
}

}  // namespace

QelHwStatus YatRebuildRegisterMap(YatBoardExtension* board) {
  // The configuration mutex is taken before the EEPROM mutex, the same order as in YatReloadBoard.
  // Both are released when the holds go out of scope.
  YatMutexHold configuring(&board->configurationMutex);
  YatMutexHold held(&board->eepromMutex);
  QelHwStatus status = BuildAfterLoad(board);
  if (status != QELHW_OK) {
    STAVRO_LOG(kLogError, "%s:ERROR <YAT_IOCTRL_LOAD_FPG>< Device Manager Disable");
    // A failed rebuild leaves the resource manager closed. The status of that close is not
    // returned; the rebuild's own status is.
    CloseResourceManager(board, false, false);
  }
  return status;
}

QelHwStatus YatReloadBoard(YatBoardExtension* board, std::uint32_t mode, std::uint32_t argument) {
  // The reload is refused before anything is read or torn down while any serial port is connected.
  if (board->serial.portsConnected != 0) {
    STAVRO_LOG(kLogError, "%s:IOCTRL_RELOAD, serialPortConnected(0x%X) => board #%ld [0x%08lx]",
               board->serial.portsConnected, static_cast<long>(board->boardSlot),
               static_cast<unsigned long>(QELHW_ERROR_RESOURCE_IN_USE));
    return QELHW_ERROR_RESOURCE_IN_USE;
  }
  QelHwStatus status = YatReadEepromImage(board);
  // An EEPROM read failure is only logged; the mode check and the reload still go ahead.
  if (status != QELHW_OK) LogReload("%s:IOCTRL_RELOAD, EEPROM could not be read. => board #%ld [0x%08lx]", board, status);
  // Any mode other than 2 returns success after the EEPROM read, even when that read failed.
  if (mode != 2) return QELHW_OK;
  YatMutexHold configuring(&board->configurationMutex);
  YatMutexHold held(&board->eepromMutex);
  return ReloadLocked(board, argument);
}
