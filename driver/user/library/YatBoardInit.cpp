/*
 * Runs the first-time bring-up of one board and records the outcome in that board's shared entry.
 * Yat_InitBoardOnce clears the entry's flags and runs BringUpBoard's chain, in which each step
 * runs only after the previous ones succeeded. The chain initialises the EEPROM, resets the
 * manager when the FPGA is present and loaded, then does misc init, FPGA init, the board manager,
 * the memory bank, and finally queries the PCIe speed. Only after full success are the DMA owner
 * tables freed and the entry marked initialised. Yat_Man_MiscInit and Yat_Man_InitBoardManager are
 * steps of this chain, and both read the EEPROM image.
 */
#include "driver/user/library/YatBoardInit.h"

#include <algorithm>
#include <iterator>

#include "driver/user/library/BoardSetup.h"
#include "driver/user/firmware/EepromI2c.h"
#include "driver/user/library/Pardow.h"
#include "driver/user/library/YatBoardSetup.h"
#include "driver/user/library/YatLibrary.h"
#include "driver/user/requests/YatManRequests.h"
#include "qellib/QelLog.h"

namespace {

// The format must take the label as %s first and the status as %x second, in that order.
void LogFailure(const char* format, QelHwStatus status) {
  LogPutLog(kQelLogError, __FILE__, __LINE__, format, kPardowLabel, static_cast<unsigned>(status));
}

// Each step runs only while the ones before succeeded; each failure names its step.
QelHwStatus BringUpBoard(std::uint32_t board) {
  QelHwStatus status = Yat_Eeprom_Init(board);
  if (status != QELHW_OK) LogFailure("%s, Yat_InitOnce: Yat_Eeprom_Init - Failed(0x%x)", status);
  // The manager reset is skipped, with status still QELHW_OK, when the FPGA is absent or not
  // loaded.
  if (status == QELHW_OK && Yat_FPGA_IsPresent(board) != 0 && Yat_FPGA_IsLoaded(board) != 0) {
    status = Yat_Man_Reset(board, 1);
    if (status != QELHW_OK) LogFailure("%s, Yat_InitOnce: Yat_Man_Reset - Failed(0x%x)", status);
  }
  // Yat_Man_MiscInit in this file returns QELHW_OK whatever happens, so this step cannot stop the
  // chain and has no log of its own.
  if (status == QELHW_OK) status = Yat_Man_MiscInit(board);
  if (status == QELHW_OK) {
    status = Yat_FPGA_Initialize(board);
    if (status != QELHW_OK) LogFailure("%s, Yat_InitOnce: Yat_FPGA_Initialize - Failed(0x%x)", status);
  }
  if (status == QELHW_OK) {
    status = Yat_Man_InitBoardManager(board);
    if (status != QELHW_OK) LogFailure("%s, Yat_InitOnce: Yat_Man_InitBoardManager - Failed(0x%x)", status);
  }
  if (status == QELHW_OK) {
    status = Yat_FPGA_SetMemoryBank(board);
    if (status != QELHW_OK) LogFailure("%s, Yat_InitOnce: Yat_FPGA_SetMemoryBank - Failed(0x%x)", status);
  }
  if (status == QELHW_OK) {
    // The speed is only logged; a failed query still fails the whole bring-up.
    std::uint32_t speed = 0;
    status = Yat_FPGA_GetPciSpeed(board, &speed);
    if (status != QELHW_OK)
      LogFailure("%s: Yat_InitOnce: Yat_FPGA_GetPciSpeed - Failed(0x%x)", status);
    else
      LogPutLog(kQelLogTrace, __FILE__, __LINE__, "%s: Board %d, PCIe Speed = x%d", kPardowLabel,
                static_cast<int>(board), static_cast<int>(speed));
  }
  return status;
}

// The DMA owner tables belong to the transfer operations; initialisation only frees them.
void FreeDmaOwners(YatBoardEntry* entry) {
  // hostDmaOwner is an array of arrays, so each group is filled separately.
  for (auto& group : entry->hostDmaOwner) std::fill(std::begin(group), std::end(group), YAT_DMA_OWNER_FREE);
  std::fill(std::begin(entry->acqDmaOwner), std::end(entry->acqDmaOwner), YAT_DMA_OWNER_FREE);
}

}  // namespace

// Reads the EEPROM image into a stack buffer and returns QELHW_OK whatever the read reports.
QelHwStatus Yat_Man_MiscInit(std::uint32_t board) {
  std::uint8_t image[YAT_EEPROM_IMAGE_SIZE];
  Yat_Eeprom_GetInfo(board, 0, image, sizeof image);
  return QELHW_OK;
}

QelHwStatus Yat_Man_InitBoardManager(std::uint32_t board) {
  std::uint8_t image[YAT_EEPROM_IMAGE_SIZE];
  // The image read acts as a gate: the kernel board manager is initialised only if it succeeds.
  QelHwStatus status = Yat_Eeprom_GetInfo(board, 0, image, sizeof image);
  if (status != QELHW_OK) {
    LogFailure("%s, Yat_InitOnce: Yat_EepromGetInfo - Failed(0x%x)", status);
    return status;
  }
  status = Yat_Man_InitKernelBoardManager(board);
  if (status != QELHW_OK)
    LogFailure("%s, Yat_Man_InitBoardManager: Yat_Man_InitKernelBoardManager - Failed(0x%x)", status);
  return status;
}

QelHwStatus Yat_InitBoardOnce(std::uint32_t board) {
  YatBoardEntry* entry = Yat_GetBoardEntry(board);
  if (entry == nullptr) return QELHW_ERROR_ARG_INVALID;
  // An earlier first opener's outcome does not describe this attempt.
  entry->initialized = 0;
  entry->initError = QELHW_OK;
  const QelHwStatus status = BringUpBoard(board);
  if (status != QELHW_OK) {
    // initialized stays 0, so the stored error is what later openers see.
    entry->initError = status;
    return status;
  }
  // DMA owners are freed only on full success; after a failure they keep their previous values.
  FreeDmaOwners(entry);
  entry->initialized = 1;
  return QELHW_OK;
}
