// The four EEPROMs of a board: reads of the main one from its copy in the
// shared board table, the others over I2C; writes in chunks that never cross
// an 8-byte page of the device, each followed by the device's write time, and
// then into the copy.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <thread>

#include "driver/user/firmware/EepromI2c.h"
#include "driver/user/library/YatLibrary.h"
#include "qellib/QelLog.h"

namespace {

// Device addresses of the four positions, indexed by position: index 0 is the main EEPROM and
// index 2 the XIO one. Callers with an index from outside go through Yat_Eeprom_I2C_IndexToAddr,
// which checks the index first; Init indexes it directly with kMainEeprom.
constexpr std::array<std::uint8_t, YAT_EEPROM_POSITIONS> kEepromAddresses{0xA0, 0xA2, 0xAA, 0xA4};
constexpr std::uint32_t kMainEeprom = 0;
constexpr std::uint32_t kXioEeprom = 2;
// Pause after every chunk written, including the last. A 20-byte write from offset 0 goes out as
// chunks of 8, 8 and 4, so the call waits 60 ms in all.
constexpr auto kWriteCycle = std::chrono::milliseconds(20);

// Returns the copy of position `index` in the board's table entry, or null when Yat_GetBoardEntry
// finds no entry for the board.
std::uint8_t* Page(std::uint32_t board, std::uint32_t index) {
  YatBoardEntry* entry = Yat_GetBoardEntry(board);
  return entry == nullptr ? nullptr : entry->eeprom[index];
}

// Shared by the argument checks below: logs the operation's name and returns
// QELHW_ERROR_ARG_INVALID.
QelHwStatus ArgumentInvalid(const char* operation) {
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: %s ARGUMENT INVALID", kPardowLabel, operation);
  return QELHW_ERROR_ARG_INVALID;
}

// The XIO daughter board answers, or not: either is a working board.
QelHwStatus ProbeXio(std::uint32_t board, YatBoardEntry* entry) {
  // Quiet read (last argument 1) of the whole XIO image into its copy, so an absent module does
  // not log an I2C error on every init. It goes over I2C because ReadEx serves only position 0
  // from the copy.
  const QelHwStatus status = Yat_Eeprom_ReadEx(board, kXioEeprom, 0, entry->eeprom[kXioEeprom],
                                               YAT_EEPROM_IMAGE_SIZE, 1);
  if (status != QELHW_OK) {
    entry->xioPresent = 0;
    LogPutLog(kQelLogTrace, __FILE__, __LINE__, "%s: Board %d, Yat_Eeprom_Init: No XIO Module detected: 0x%x",
              kPardowLabel, static_cast<int>(board), static_cast<unsigned>(status));
    // An absent module is not an error: Init still succeeds, with xioPresent 0.
    return QELHW_OK;
  }
  entry->xioPresent = 1;
  LogPutLog(kQelLogTrace, __FILE__, __LINE__, "%s: Board %d, Yat_Eeprom_Init: XIO Module detected", kPardowLabel,
            static_cast<int>(board));
  // A first byte equal to the signature marks a programmed image. A module that answers with any
  // other first byte makes Init fail.
  if (entry->eeprom[kXioEeprom][0] == YAT_EEPROM_SIGNATURE) return QELHW_OK;
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: Board %d, Yat_Eeprom_Init: XIO Eeprom Not Initialized",
            kPardowLabel, static_cast<int>(board));
  return QELHW_ERROR_EEPROM_NOT_INITIALIZED;
}

}  // namespace

// Maps position 0..3 to its device address. The index is checked before the pointer, so an
// out-of-range index with a null pointer reports ARG_INVALID, not NULL_PTR.
QelHwStatus Yat_Eeprom_I2C_IndexToAddr(std::uint32_t index, std::uint32_t* address) {
  if (index >= YAT_EEPROM_POSITIONS) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, Yat_Eeprom_I2C_IndexToAddr, Invalid eepromIndex(%d)",
              kPardowLabel, static_cast<int>(index));
    return QELHW_ERROR_ARG_INVALID;
  }
  if (address == nullptr) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, Yat_Eeprom_I2C_IndexToAddr, Invalid Pointer", kPardowLabel);
    return QELHW_ERROR_NULL_PTR;
  }
  *address = kEepromAddresses[index];
  return QELHW_OK;
}

// Must run before reads of position 0, because Yat_Eeprom_ReadEx serves that position only from
// the copy this fills. It reads the whole main image over I2C, checks its signature, and then lets
// the extension byte decide whether the XIO module is probed.
QelHwStatus Yat_Eeprom_Init(std::uint32_t board) {
  YatBoardEntry* entry = Yat_GetBoardEntry(board);
  if (entry == nullptr) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: Board %d, Yat_Eeprom_Init ARGUMENT INVALID", kPardowLabel,
              static_cast<int>(board));
    return QELHW_ERROR_ARG_INVALID;
  }
  const QelHwStatus status = Yat_I2C_ReadDataReg(board, kEepromAddresses[kMainEeprom], 0, entry->eeprom[kMainEeprom],
                                                 YAT_EEPROM_IMAGE_SIZE, 1);
  // An I2C failure returns the driver's status unchanged and leaves xioPresent as it was.
  if (status != QELHW_OK) return status;
  if (entry->eeprom[kMainEeprom][0] != YAT_EEPROM_SIGNATURE) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: Board %d, Yat_Eeprom_Init: Eeprom Not Initialized", kPardowLabel,
              static_cast<int>(board));
    return QELHW_ERROR_EEPROM_NOT_INITIALIZED;
  }
  // When this bit is set the board declares no XIO module, so none is probed and xioPresent is
  // cleared.
  if (entry->eeprom[kMainEeprom][YAT_EEPROM_EXTENSION_OFFSET] & YAT_EEPROM_NO_XIO) {
    entry->xioPresent = 0;
    return QELHW_OK;
  }
  return ProbeXio(board, entry);
}

QelHwStatus Yat_Eeprom_ReadData(std::uint32_t board, std::uint8_t device, std::uint32_t offset, void* buffer,
                                std::uint32_t count, std::uint8_t quiet) {
  // Only board, buffer and count are checked here. The offset is narrowed to one byte and sent as
  // the device's register address.
  if (board >= YAT_MAX_BOARD || buffer == nullptr || count == 0) return ArgumentInvalid("Yat_Eeprom_ReadData");
  // Always bus 0 and mode 1. quiet only suppresses YatI2cRead's status line.
  return YatI2cRead(board, 0, device, static_cast<std::uint8_t>(offset), buffer, count, 1, quiet != 0);
}

// Reads stay inside the device: past its 256 bytes there is nothing to read.
QelHwStatus Yat_Eeprom_ReadEx(std::uint32_t board, std::uint32_t index, std::uint32_t offset, void* buffer,
                              std::uint32_t count, std::uint8_t quiet) {
  if (board >= YAT_MAX_BOARD) return ArgumentInvalid("Yat_Eeprom_Read");
  std::uint32_t address = 0;
  const QelHwStatus status = Yat_Eeprom_I2C_IndexToAddr(index, &address);
  if (status != QELHW_OK) return status;
  // Comparing count with the room left after offset, instead of adding them, cannot wrap around,
  // so a count near 2^32 is refused. count 0 passes and copies nothing.
  if (buffer == nullptr || offset >= YAT_EEPROM_IMAGE_SIZE || count > YAT_EEPROM_IMAGE_SIZE - offset)
    return ArgumentInvalid("Yat_Eeprom_Read");
  // Position 0 comes from the copy Init filled, not from the device. Yat_Eeprom_WriteData and
  // Yat_Eeprom_SetInfo change that copy, and a read returns whatever it holds.
  if (index == kMainEeprom) {
    std::memcpy(buffer, Page(board, kMainEeprom) + offset, count);
    return QELHW_OK;
  }
  return Yat_Eeprom_ReadData(board, static_cast<std::uint8_t>(address), offset, buffer, count, quiet);
}

QelHwStatus Yat_Eeprom_Read(std::uint32_t board, std::uint32_t index, std::uint32_t offset, void* buffer,
                            std::uint32_t count) {
  return Yat_Eeprom_ReadEx(board, index, offset, buffer, count, 0);
}

QelHwStatus EepromWriteData(std::uint32_t board, std::uint8_t device, std::uint32_t offset, const void* data,
                            std::uint32_t count) {
  if (board >= YAT_MAX_BOARD || offset >= YAT_EEPROM_IMAGE_SIZE) return ArgumentInvalid("Yat_Eeprom_WriteData");
  // An overlong write is logged and shortened so that it ends at the image's end, rather than
  // refused. For a 256-byte image, offset 250 with count 10 writes 6 bytes.
  if (count > YAT_EEPROM_IMAGE_SIZE - offset) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: EepromWriteData overflow. (off=x%x + sz=x%x = x%x)", kPardowLabel,
              offset, count, offset + count);
    count = YAT_EEPROM_IMAGE_SIZE - offset;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::uint32_t done = 0;
  while (done < count) {
    const std::uint32_t at = offset + done;
    // Each chunk runs to the next page boundary at most. For offset 5 and count 10, the first
    // chunk is min(8 - 5, 10) = 3 bytes at 5, and the second is min(8 - 0, 7) = 7 bytes at 8.
    const std::uint32_t chunk = std::min(YAT_EEPROM_PAGE_BYTES - at % YAT_EEPROM_PAGE_BYTES, count - done);
    const QelHwStatus status = Yat_I2C_WriteDataReg(board, device, static_cast<std::uint8_t>(at), bytes + done, chunk, 1);
    // A failing chunk ends the write. Chunks already sent stay on the device.
    if (status != QELHW_OK) return status;
    std::this_thread::sleep_for(kWriteCycle);
    done += chunk;
  }
  return QELHW_OK;
}

QelHwStatus Yat_Eeprom_WriteData(std::uint32_t board, std::uint32_t index, std::uint32_t offset, const void* data,
                                 std::uint32_t count) {
  if (board >= YAT_MAX_BOARD || offset >= YAT_EEPROM_IMAGE_SIZE || (data == nullptr && count != 0))
    return ArgumentInvalid("Yat_Eeprom_WriteData");
  std::uint32_t address = 0;
  QelHwStatus status = Yat_Eeprom_I2C_IndexToAddr(index, &address);
  if (status != QELHW_OK) return status;
  status = EepromWriteData(board, static_cast<std::uint8_t>(address), offset, data, count);
  if (status != QELHW_OK) return status;
  // The same clamp EepromWriteData applies, so the copy takes exactly the bytes the device took.
  const std::uint32_t written = std::min(count, YAT_EEPROM_IMAGE_SIZE - offset);
  // The copy is updated only after every chunk succeeded, so a failed write leaves the copy with
  // its old bytes.
  if (written != 0) std::memcpy(Page(board, index) + offset, data, written);
  return QELHW_OK;
}

// Copies from the table's copy, not the device. The buffer is filled even when the result is
// NOT_INITIALIZED, and size 0 always gives NOT_INITIALIZED.
QelHwStatus Yat_Eeprom_GetInfo(std::uint32_t board, std::uint32_t index, void* buffer, std::uint32_t size) {
  if (board >= YAT_MAX_BOARD || index >= YAT_EEPROM_POSITIONS || buffer == nullptr)
    return ArgumentInvalid("Yat_Eeprom_GetInfo");
  const std::uint32_t copied = std::min(size, YAT_EEPROM_IMAGE_SIZE);
  std::memcpy(buffer, Page(board, index), copied);
  if (copied == 0 || Page(board, index)[0] != YAT_EEPROM_SIGNATURE) return QELHW_ERROR_EEPROM_NOT_INITIALIZED;
  return QELHW_OK;
}

QelHwStatus Yat_Eeprom_SetInfo(std::uint32_t board, std::uint32_t index, const void* data, std::uint32_t size) {
  if (board >= YAT_MAX_BOARD || index >= YAT_EEPROM_POSITIONS || data == nullptr)
    return ArgumentInvalid("Yat_Eeprom_SetInfo");
  // Writes only the copy and never the device, with no signature check. Later reads of position 0
  // and GetInfo return these bytes.
  std::memcpy(Page(board, index), data, std::min(size, YAT_EEPROM_IMAGE_SIZE));
  return QELHW_OK;
}
