// The hardware reset of a board: the FPGA reloads from flash and the set-up
// chain of the first-time initialisation runs again on the same entry. Two
// switches are read from the registry itself, not from the options file:
// "Reboot On Reset" refuses the reset (the computer must restart), and
// "SerrInterruptDisable" = 16 masks the bridge's error reporting while the
// board is off the bus.
#include "driver/user/library/BoardSetup.h"
#include "driver/user/library/Pardow.h"
#include "driver/user/pci/QelPciBinding.h"
#include "driver/user/pci/QelPciUtil.h"
#include "driver/user/library/YatBoardInit.h"
#include "driver/user/library/YatBoardSetup.h"
#include "driver/user/library/YatLibrary.h"
#include "driver/user/requests/YatManRequests.h"
#include "driver/user/transfers/YatTransfer.h"
#include "qellib/QelLog.h"
#include "qellib/QelWinRegistry.h"

namespace {

// Value names read under YAT_DRIVER_KEY in the local-machine root.
constexpr const char* kRebootOnReset = "Reboot On Reset";
constexpr const char* kSerrInterruptDisable = "SerrInterruptDisable";
// SerrSwitch returns one of these two values; only 16 leads to the bridge being masked.
constexpr std::uint32_t kSerrMaskBridge = 16;
constexpr std::uint32_t kSerrLeaveBridge = 8;
// Bit 0 of the caller's flags. When it is set, the FPGA is reloaded and then unloaded.
constexpr std::uint32_t kReloadFromFlash = 0x1;
constexpr std::uint32_t kReloadMode = 2;
constexpr std::uint32_t kUnloadMain = 0;
// This status is also stored as the board error, so later callers see why the reset was refused.
constexpr QelHwStatus kRebootRequired = QELHW_ERROR_RESET_NEEDS_REBOOT;

// A missing value, or one of another type, counts as 0.
std::uint32_t RebootOnReset() {
  std::uint32_t value = 0;
  if (ReadRegistryDword(plat::RegistryRoot::kLocalMachine, YAT_DRIVER_KEY, kRebootOnReset, &value) != QELHW_OK)
    return 0;
  return value;
}

// 16 or 8; anything else counts as 8, an unreadable value too.
std::uint32_t SerrSwitch() {
  std::uint32_t value = 0;
  if (ReadRegistryDword(plat::RegistryRoot::kLocalMachine, YAT_DRIVER_KEY, kSerrInterruptDisable, &value) !=
      QELHW_OK) {
    // A missing value is logged as an error too, then treated as the default.
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: REGISTRY SerrInterruptDisable is invalid. ", kPardowLabel);
    return kSerrLeaveBridge;
  }
  return value == kSerrMaskBridge ? kSerrMaskBridge : kSerrLeaveBridge;
}

QelHwStatus MaskBridge(std::uint32_t board, std::uint32_t* address, QelPciBridgeState* state) {
  std::uint32_t location[3] = {};
  // The driver fills three words, which QelPciAddress combines into the address the bridge calls
  // take.
  QelHwStatus status = Yat_Man_GetPciLocation(board, reinterpret_cast<std::uint8_t*>(location), sizeof location);
  if (status != QELHW_OK) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, GetBusNumber() failed status %x", kPardowLabel,
              static_cast<unsigned>(status));
    return status;
  }
  *address = QelPciAddress(location[0], location[1], location[2]);
  // Argument 1 disables reporting and saves the prior state into *state, which the call with 0 in
  // Reset restores.
  return QelPci_BridgeInterrupt_Disable(*address, 1, state);
}

// Step 9 of the reset: the set-up chain once more.
QelHwStatus SetUpAgain(std::uint32_t board) {
  // Unlike the first-time chain, this one has no EEPROM init and no manager reset, adds
  // Yat_FPGA_ResetBoard after FPGA init, and skips the PCIe speed query. Only the memory bank step
  // logs here.
  QelHwStatus status = Yat_Man_MiscInit(board);
  if (status == QELHW_OK) status = Yat_FPGA_Initialize(board);
  if (status == QELHW_OK) status = Yat_FPGA_ResetBoard(board);
  if (status == QELHW_OK) status = Yat_Man_InitBoardManager(board);
  if (status == QELHW_OK) {
    status = Yat_FPGA_SetMemoryBank(board);
    if (status != QELHW_OK)
      LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, Yat_Man_Board_HWReset: Yat_FPGA_SetMemoryBank - Failed(0x%x)",
                kPardowLabel, static_cast<unsigned>(status));
  }
  return status;
}

QelHwStatus FreeCameraChannels(std::uint32_t board) {
  std::uint32_t cameras = 0;
  // If the camera count cannot be read, no channel is freed and that status is returned.
  const QelHwStatus status = Yat_Man_GetMaxCamera(board, &cameras);
  for (std::uint32_t camera = 0; status == QELHW_OK && camera < cameras; ++camera)
    Yat_DMA_FreeCameraOwners(board, camera);
  return status;
}

QelHwStatus Reset(std::uint32_t board, std::uint32_t flags, std::uint32_t address) {
  if (RebootOnReset() != 0) {
    Yat_Man_SetBoardError(board, kRebootRequired);
    return kRebootRequired;
  }
  std::uint32_t count = 0;
  QelHwStatus status = Yat_Man_GetNbBoard(&count);
  // The shared board count is refreshed so that later range checks use what the driver reports
  // now.
  if (status == QELHW_OK) Yat_GetSharedBoardInfo()->boardCount = count;
  if (status == QELHW_OK) {
    // The IO board is unloaded before the bridge is masked and the FPGA is reloaded.
    status = Yat_Man_IoBoard_Unload(board);
    if (status != QELHW_OK)
      LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, Board %d, Yat_Man_IoBoard_Unload: failed", kPardowLabel,
                static_cast<int>(board));
  }
  bool bridgeMasked = false;
  std::uint32_t bridgeAddress = 0;
  QelPciBridgeState bridge{};
  // The registry switch is read only when the earlier steps succeeded.
  if (status == QELHW_OK && SerrSwitch() == kSerrMaskBridge) {
    status = MaskBridge(board, &bridgeAddress, &bridge);
    // Recording success separately lets the restore below run even when the reload fails.
    bridgeMasked = status == QELHW_OK;
  }
  if (status == QELHW_OK && (flags & kReloadFromFlash) != 0) status = Yat_Man_Reload(board, kReloadMode, address);
  // The bridge is restored right after the reload and before the unload, whatever the reload
  // returned.
  if (bridgeMasked) QelPci_BridgeInterrupt_Disable(bridgeAddress, 0, &bridge);
  // Without flag bit 0, neither reload nor unload runs, but the set-up chain and the channel
  // release still do.
  if (status == QELHW_OK && (flags & kReloadFromFlash) != 0) status = Yat_FPGA_Unload(board, kUnloadMain);
  if (status == QELHW_OK) status = SetUpAgain(board);
  if (status == QELHW_OK) status = FreeCameraChannels(board);
  return status;
}

}  // namespace

PARDOW_API QelHwStatus Yat_Man_Board_HWReset_At_Address(std::uint32_t board, std::uint32_t flags,
                                                        std::uint32_t address) {
  // An invalid board is refused before any trace is written.
  if (Yat_GetBoardEntry(board) == nullptr) return QELHW_ERROR_ARG_INVALID;
  Yat_DebugTrace("Yat_Board_Reset Start\n");
  const QelHwStatus status = Reset(board, flags, address);
  Yat_DebugTrace("Yat_Board_Reset End\n");
  return status;
}

PARDOW_API QelHwStatus Yat_Man_Board_HWReset(std::uint32_t board, std::uint32_t flags) {
  // Address 0 is passed on to Yat_Man_Reload when a reload is requested.
  return Yat_Man_Board_HWReset_At_Address(board, flags, 0);
}

// Flags 1 sets the reload-from-flash bit.
PARDOW_API QelHwStatus Yat_Man_Board_Reset(std::uint32_t board) { return Yat_Man_Board_HWReset(board, 1); }
