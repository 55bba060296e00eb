/*
 * Builds the extended-interface table from the library's EEPROM, flash, firmware and
 * device-parameter exports, and hands a copy to the caller. MakeInterface fills a fresh
 * value-initialized table on each call. QelHw_Man_GetExtendedInterface copies that table into the
 * caller's buffer. Two local adapters reorder the device-parameter arguments into the table's
 * value-then-size order.
 */
#include "driver/user/library/YatExtendedInterface.h"

#include <algorithm>
#include <cstring>

#include "driver/user/firmware/EepromI2c.h"
#include "driver/user/firmware/YatFlash.h"

namespace {

// The table's order puts the value before its size; the exports take the size first.
QelHwStatus ReadDevicePrm(std::uint32_t board, std::uint32_t section, std::uint32_t parameter, void* value,
                          std::uint32_t size) {
  return Yat_Man_GetDevicePrm(board, section, parameter, size, value);
}

QelHwStatus WriteDevicePrm(std::uint32_t board, std::uint32_t section, std::uint32_t parameter, void* value,
                           std::uint32_t size) {
  return Yat_Man_SetDevicePrm(board, section, parameter, size, value);
}

// Slots 4, 5, 8, 9 and 14 stay null through the value-initialization. The untyped slots take casts
// of the flash and firmware exports.
QelHwExtendedInterface MakeInterface() {
  QelHwExtendedInterface face{};
  face.eepromGetInfo = Yat_Eeprom_GetInfo;
  face.eepromSetInfo = Yat_Eeprom_SetInfo;
  face.eepromRead = Yat_Eeprom_Read;
  face.eepromWriteData = Yat_Eeprom_WriteData;
  face.flashRead = reinterpret_cast<void*>(&Yat_Flash_Read);
  face.flashWriteVerify = reinterpret_cast<void*>(&Yat_Flash_WriteVerify);
  face.firmwareGetVersionInfo = reinterpret_cast<void*>(&QelHw_X_Firmware_GetVersionInfo);
  face.firmwareGetName = reinterpret_cast<void*>(&QelHw_X_Firmware_GetName);
  face.devicePrmRead = ReadDevicePrm;
  face.devicePrmWrite = WriteDevicePrm;
  return face;
}

}  // namespace

PARDOW_API QelHwStatus QelHw_Man_GetExtendedInterface(void* table, std::uint32_t size) {
  // A null table is answered with QELHW_OK and nothing is written.
  if (table == nullptr) return QELHW_OK;
  std::memset(table, 0, size);
  const QelHwExtendedInterface face = MakeInterface();
  // For example, a size of 64 receives slots 0 to 7, and a size of 200 gets all 120 bytes followed
  // by zeroes.
  std::memcpy(table, &face, std::min<std::size_t>(size, sizeof face));
  return QELHW_OK;
}
