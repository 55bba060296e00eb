// Device parameters: board-level facts by flash section and number (firmware
// state, flash geometry, EEPROM fields, PCI location, multi-firmware
// settings), and the changes the device manager may ask for (EEPROM fields,
// firmware erase, block protection).
#include <algorithm>
#include <cstring>

#include "driver/user/firmware/CbhRecords.h"
#include "driver/user/firmware/EepromI2c.h"
#include "driver/user/library/Pardow.h"
#include "driver/user/library/YatBoardSetup.h"
#include "driver/user/firmware/YatFlash.h"
#include "driver/user/library/YatLibrary.h"
#include "driver/user/requests/YatManRequests.h"
#include "qellib/QelFlashClaim.h"
#include "qellib/QelLog.h"

namespace {

// Its top bit (kRunsBackup) is one of the two inputs FirmwareState checks before it reports
// kStateBackup; the other is the row's backup flag.
constexpr std::uint32_t kRegFpgaState = 0x10008;
constexpr std::uint32_t kRunsBackup = 0x80000000;
// FirmwareState compares only the low 20 bits of this register with 2, so higher bits never affect
// the firmware mark.
constexpr std::uint32_t kRegFirmwareId = 1024;
// The two result bits of parameter 1 are added, so a row with both flags set can report 0, 0x200,
// 0x1000 or 0x1200.
constexpr std::uint32_t kStateBackup = 0x200;
constexpr std::uint32_t kStateFirmwareMark = 0x1000;
// These are byte offsets into the board's first EEPROM copy. EepromField reads 8 bytes there, and
// Yat_Man_SetDevicePrm writes exactly 8 bytes to the same offset.
constexpr std::uint32_t kProcessingOffset = 99;
constexpr std::uint32_t kTestResultOffset = 107;
// Parameter 15 always uses this selector. Parameter 16 takes the selector from the first four
// bytes of the caller's buffer instead.
constexpr std::uint32_t kFlashIdSelector = 3;
// Gives each section index its header slot inside YAT_FLASH_HEADER_AREA. Sections 0, 2 and 3 share
// slot 0. EraseFirmware never reads the entries for indexes 4 and 5, because it skips blanking the
// slot for those indexes.
constexpr std::uint32_t kSlotOfSection[YAT_FLASH_SECTION_COUNT] = {0, 1, 0, 0, 2, 3};

// Numbers with the top bit set are handled only by Yat_Man_SetDevicePrm. Parameters 10, 11 and 18
// also reach it, and 18 gives QELHW_ERROR_NOT_IMPLEMENTED from Yat_Man_GetDevicePrm.
enum : std::uint32_t {
  kPrmFirmwareState = 1, kPrmSectionRow = 2, kPrmXioPresent = 3, kPrmProtection = 5, kPrmFpgaPresent = 6,
  kPrmMultiEnable = 7, kPrmMultiConfig = 8, kPrmProcessing = 10, kPrmTestResult = 11, kPrmPciLocation = 14,
  kPrmFlashId = 15, kPrmFlashIdSelected = 16, kPrmErasable = 17, kPrmErase = 18, kPrmOffset = 20,
  kPrmFirstBlock = 21, kPrmLastBlock = 22, kPrmSize = 23, kPrmFlags = 24, kPrmBlockSize = 25, kPrmSlotArea = 26,
  kPrmSlotArea2 = 27, kPrmIndex = 30, kPrmProductId = 31, kPrmComment = 32, kPrmInitError = 33,
  kPrmProtect = 0x80000001, kPrmSetMultiEnable = 0x80000002, kPrmSetMultiConfig = 0x80000003,
  kPrmCanErase = 0x80000004, kPrmEraseEepromNumber = 0x80000005,
};

// Copies exactly sizeof(T) bytes and leaves the rest of a larger buffer as it was. For example,
// parameter 6 writes one byte and needs a size of only 1, while parameter 2 writes 8 bytes and
// rejects a size of 4.
template <typename T>
QelHwStatus Put(void* value, std::uint32_t size, T data) {
  if (size < sizeof data) return QELHW_ERROR_PARAMETER_INVALID;
  std::memcpy(value, &data, sizeof data);
  return QELHW_OK;
}

// Answers QELHW_ERROR_RESOURCE_NOT_INITIALIZED while the FPGA is not loaded, before any register
// is read. A failed read of either register returns that read's status and writes nothing.
QelHwStatus FirmwareState(std::uint32_t board, const YatFlashSection& row, void* value, std::uint32_t size) {
  if (size < 4) return QELHW_ERROR_PARAMETER_INVALID;
  if (Yat_FPGA_IsLoaded(board) == 0) return QELHW_ERROR_RESOURCE_NOT_INITIALIZED;
  std::uint32_t state = 0, id = 0, result = 0;
  QelHwStatus status = Yat_ReadDataReg(board, kRegFpgaState, &state);
  if (status == QELHW_OK) status = Yat_ReadDataReg(board, kRegFirmwareId, &id);
  if (status != QELHW_OK) return status;
  if ((state & kRunsBackup) != 0 && (row.flags & YAT_FLASH_BACKUP_FIRMWARE) != 0) result = kStateBackup;
  if ((id & 0xFFFFF) == 2 && (row.flags & YAT_FLASH_FIRMWARE_MARK) != 0) result += kStateFirmwareMark;
  return Put(value, size, result);
}

// Rows without YAT_FLASH_PROTECTABLE are refused before the flash is asked. Otherwise the row's
// whole block range is checked.
QelHwStatus Protection(std::uint32_t board, std::uint32_t section, const YatFlashSection& row, std::uint32_t* locked) {
  if ((row.flags & YAT_FLASH_PROTECTABLE) == 0) return QELHW_ERROR_INCOMPATIBLE_FIRMWARE;
  return Flash_IsBlockProtected(board, section, row.firstBlock, row.lastBlock, locked);
}

// Serves only section 0 and reads from the board entry's stored copy, not from the device. The
// entry is not checked here; Yat_Man_GetDevicePrm has already rejected an unknown board.
QelHwStatus EepromField(std::uint32_t board, std::uint32_t section, std::uint32_t offset, void* value,
                        std::uint32_t size) {
  if (section != 0 || size < 8) return QELHW_ERROR_PARAMETER_INVALID;
  std::memcpy(value, Yat_GetBoardEntry(board)->eeprom[0] + offset, 8);
  return QELHW_OK;
}

// Parameters that need the section's row.
QelHwStatus GetRowPrm(std::uint32_t board, std::uint32_t section, std::uint32_t parameter, void* value,
                      std::uint32_t size) {
  // A failed section lookup returns its own status for every parameter. So an unknown parameter on
  // a bad section gives the lookup error, not QELHW_ERROR_NOT_IMPLEMENTED.
  const YatFlashSection* row = nullptr;
  QelHwStatus status = Yat_Flash_GetSection(board, section, &row);
  if (status != QELHW_OK) return status;
  switch (parameter) {
    case kPrmFirmwareState: return FirmwareState(board, *row, value, size);
    // Returns the address of the section row inside this process as a 64-bit number.
    case kPrmSectionRow: return Put(value, size, reinterpret_cast<std::uint64_t>(row));
    case kPrmProtection: {
      if (size < 4) return QELHW_ERROR_PARAMETER_INVALID;
      std::uint32_t locked = 0;
      // Passes the row's own index, not the section number the caller gave.
      status = Protection(board, row->index, *row, &locked);
      return status == QELHW_OK ? Put(value, size, locked) : status;
    }
    // Writes nothing. The answer is carried only by the status, yet the buffer must still be at
    // least 4 bytes.
    case kPrmErasable:
      if (size < 4) return QELHW_ERROR_PARAMETER_INVALID;
      return (row->flags & YAT_FLASH_ERASABLE) != 0 ? QELHW_OK : QELHW_ERROR_INCOMPATIBLE_FIRMWARE;
    case kPrmOffset: return Put(value, size, row->offset);
    case kPrmFirstBlock: return Put(value, size, row->firstBlock);
    case kPrmLastBlock: return Put(value, size, row->lastBlock);
    case kPrmSize: return Put(value, size, row->size);
    case kPrmFlags: return Put(value, size, row->flags);
    case kPrmBlockSize: return Put(value, size, row->blockSizeKb);
    case kPrmIndex: return Put(value, size, row->index);
    default: return QELHW_ERROR_NOT_IMPLEMENTED;
  }
}

// Handles parameters that do not need a flash row and hands every other number to GetRowPrm. The
// entry is assumed non-null.
QelHwStatus GetBoardPrm(std::uint32_t board, std::uint32_t section, std::uint32_t parameter, void* value,
                        std::uint32_t size) {
  const YatBoardEntry* entry = Yat_GetBoardEntry(board);
  switch (parameter) {
    case kPrmXioPresent:
      if (size < 1) return QELHW_ERROR_PARAMETER_INVALID;
      *static_cast<std::uint8_t*>(value) = section == 0 ? static_cast<std::uint8_t>(entry->xioPresent) : 0;
      return section == 0 ? QELHW_OK : QELHW_ERROR_NOT_SUPPORTED;
    // Always reports 1 and reads nothing from the board.
    case kPrmFpgaPresent: return Put<std::uint8_t>(value, size, 1);
    case kPrmMultiEnable:
      if (size < 4) return QELHW_ERROR_PARAMETER_INVALID;
      return Yat_Man_GetMultiFirmwareConfigEnable(board, static_cast<std::uint32_t*>(value));
    case kPrmMultiConfig:
      // No size check here; the size goes on to Yat_Man_GetMultiFirmwareConfig unchanged.
      return Yat_Man_GetMultiFirmwareConfig(board, static_cast<QelMultiFirmwareCfgInfo*>(value), size);
    case kPrmProcessing: return EepromField(board, section, kProcessingOffset, value, size);
    case kPrmTestResult: return EepromField(board, section, kTestResultOffset, value, size);
    case kPrmPciLocation: {
      if (size < 16) return QELHW_ERROR_PARAMETER_INVALID;
      // The location is written 12 bytes long from offset 4. The buffer's first four bytes are
      // left as the caller set them.
      return Yat_Man_GetPciLocation(board, static_cast<std::uint8_t*>(value) + 4, 12);
    }
    case kPrmFlashId: {
      if (size < 4) return QELHW_ERROR_PARAMETER_INVALID;
      return Yat_Flash_ReadIds(board, section, kFlashIdSelector, static_cast<std::uint32_t*>(value));
    }
    case kPrmFlashIdSelected: {
      if (size < 4) return QELHW_ERROR_PARAMETER_INVALID;
      std::uint32_t selector;
      // The buffer is both input and output: the selector is read first, then the same buffer
      // receives the ids.
      std::memcpy(&selector, value, sizeof selector);
      return Yat_Flash_ReadIds(board, section, selector, static_cast<std::uint32_t*>(value));
    }
    case kPrmSlotArea:
    // Both parameters give the same address, the start of the header slots.
    case kPrmSlotArea2: return Put(value, size, YAT_FLASH_HEADER_AREA);
    case kPrmProductId: return Put(value, size, YAT_FIRMWARE_PRODUCT_ID);
    case kPrmComment: {
      if (section != 0 || size == 0) return QELHW_ERROR_PARAMETER_INVALID;
      // The extra zero byte stops snprintf even when the header's comment fills all
      // kCbhCommentSize bytes. The copy is then cut to size - 1 characters plus a terminator.
      char comment[kCbhCommentSize + 1] = {};
      std::memcpy(comment, entry->activeFirmwareHeader + offsetof(CbhHeader, comment), kCbhCommentSize);
      std::snprintf(static_cast<char*>(value), size, "%s", comment);
      return QELHW_OK;
    }
    case kPrmInitError: return Put(value, size, entry->initError);
    default: return GetRowPrm(board, section, parameter, value, size);
  }
}

// Steps run in order: find the row, refuse rows not in flash, claim the flash, refuse locked
// blocks, blank the header slot, erase the blocks. Any failure returns before the later steps.
QelHwStatus EraseFirmware(std::uint32_t board, std::uint32_t section) {
  const YatFlashSection* row = nullptr;
  QelHwStatus status = Yat_Flash_GetSection(board, section, &row);
  if (status != QELHW_OK) return status;
  if ((row->flags & YAT_FLASH_NOT_IN_FLASH) != 0) return QELHW_ERROR_INCOMPATIBLE_FIRMWARE;
  // The header slot and the blocks go in one run, which no programming enters.
  const QelFlashClaim claim(board, kPardowLabel);
  if (claim.Status() != QELHW_OK) return claim.Status();
  std::uint32_t locked = 0;
  status = Flash_IsBlockProtected(board, row->index, row->firstBlock, row->lastBlock, &locked);
  if (status != QELHW_OK) return status;
  if (locked != 0) {
    LogPutLog(kQelLogError, __FILE__, __LINE__,
              "QELHW_DEVICE_PRM_FIRMWARE_ERASE: Flash location is locked. Cannot erase firmware.");
    return QELHW_ERROR_RESOURCE_LOCKED;
  }
  // Indexes 4 and 5 have no slot blanked; only their blocks are erased.
  if (row->index != 4 && row->index != 5) {
    std::uint8_t erased[YAT_FLASH_SLOT_SIZE];
    std::memset(erased, 0xFF, sizeof erased);
    // Example: a row with index 1 is blanked at YAT_FLASH_HEADER_AREA + 1 * YAT_FLASH_SLOT_SIZE,
    // and index 2 at the area's start. The write is verified before the blocks are erased.
    status = Yat_Flash_WriteVerifyData(board, YAT_FLASH_HEADER_AREA + kSlotOfSection[row->index] * YAT_FLASH_SLOT_SIZE,
                                       sizeof erased, erased);
    if (status != QELHW_OK) return status;
  }
  return Yat_Flash_EraseBlock(board, row->index, row->firstBlock, row->lastBlock);
}

// A null value, a size of 0 or an all-zero value unprotects the blocks; anything nonzero protects
// them. At most four bytes are read, so a one-byte value of 1 protects the range.
QelHwStatus ProtectSection(std::uint32_t board, std::uint32_t section, const void* value, std::uint32_t size) {
  const YatFlashSection* row = nullptr;
  QelHwStatus status = Yat_Flash_GetSection(board, section, &row);
  if (status != QELHW_OK) return status;
  if ((row->flags & YAT_FLASH_PROTECTABLE) == 0) return QELHW_ERROR_INCOMPATIBLE_FIRMWARE;
  std::uint32_t wanted = 0;
  if (value != nullptr) std::memcpy(&wanted, value, std::min<std::uint32_t>(size, sizeof wanted));
  return wanted == 0 ? Yat_Flash_UnprotectBlock(board, row->index, row->firstBlock, row->lastBlock)
                     : Yat_Flash_ProtectBlock(board, row->index, row->firstBlock, row->lastBlock);
}

}  // namespace

PARDOW_API QelHwStatus Yat_Man_GetDevicePrm(std::uint32_t board, std::uint32_t section, std::uint32_t parameter,
                                            std::uint32_t size, void* value) {
  // A null buffer is reported before the board is checked, so a bad board with a null buffer
  // answers QELHW_ERROR_NULL_PTR.
  if (value == nullptr) return QELHW_ERROR_NULL_PTR;
  if (Yat_GetBoardEntry(board) == nullptr) return QELHW_ERROR_ARG_INVALID;
  std::uint8_t image[YAT_EEPROM_IMAGE_SIZE];
  Yat_Eeprom_GetInfo(board, 0, image, sizeof image);
  return GetBoardPrm(board, section, parameter, value, size);
}

PARDOW_API QelHwStatus Yat_Man_SetDevicePrm(std::uint32_t board, std::uint32_t section, std::uint32_t parameter,
                                            std::uint32_t size, void* value) {
  // Only the board is checked up front. Each case decides whether it needs the value; erase,
  // protect and the two erase checks accept a null value.
  if (Yat_GetBoardEntry(board) == nullptr) return QELHW_ERROR_ARG_INVALID;
  switch (parameter) {
    case kPrmProcessing:
    case kPrmTestResult:
      // Unlike the read side, which accepts any size of 8 or more, a write must be exactly 8
      // bytes.
      if (section != 0 || size != 8 || value == nullptr) return QELHW_ERROR_PARAMETER_INVALID;
      return Yat_Eeprom_WriteData(board, 0, parameter == kPrmProcessing ? kProcessingOffset : kTestResultOffset,
                                  value, size);
    case kPrmErase: return EraseFirmware(board, section);
    case kPrmProtect: return ProtectSection(board, section, value, size);
    case kPrmSetMultiEnable: {
      if (value == nullptr || size < 4) return QELHW_ERROR_PARAMETER_INVALID;
      std::uint32_t enable;
      std::memcpy(&enable, value, sizeof enable);
      return Yat_Man_SetMultiFirmwareConfigEnable(board, enable);
    }
    case kPrmSetMultiConfig: {
      if (value == nullptr || size == 0) return QELHW_ERROR_PARAMETER_INVALID;
      const QelHwStatus status =
          Yat_Man_SetMultiFirmwareConfig(board, static_cast<const QelMultiFirmwareCfgInfo*>(value), size);
      if (status != QELHW_OK)
        LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: Registry Entry not accessible: %s,  status=%d ", kPardowLabel,
                  YAT_FIRMWARE_ROOT_KEY, static_cast<int>(status));
      return status;
    }
    // Same test as parameter 17, but with no buffer size requirement.
    case kPrmCanErase: {
      const YatFlashSection* row = nullptr;
      const QelHwStatus status = Yat_Flash_GetSection(board, section, &row);
      if (status != QELHW_OK) return status;
      return (row->flags & YAT_FLASH_ERASABLE) != 0 ? QELHW_OK : QELHW_ERROR_INCOMPATIBLE_FIRMWARE;
    }
    case kPrmEraseEepromNumber: {
      std::uint8_t erased[YAT_EEPROM_IMAGE_SIZE];
      std::memset(erased, 0xFF, sizeof erased);
      // Here section is taken as the EEPROM copy number and is not range-checked. The whole image
      // is overwritten with 0xFF from offset 0.
      return Yat_Eeprom_WriteData(board, section, 0, erased, sizeof erased);
    }
    default: return QELHW_ERROR_NOT_IMPLEMENTED;
  }
}
