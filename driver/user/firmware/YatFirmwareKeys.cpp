// The keys under which the configuration store records, per flash section,
// which firmware file a board was configured with.
#include <cstdio>
#include <cstring>

#include "driver/user/firmware/Cbh.h"
#include "driver/user/firmware/EepromI2c.h"
#include "driver/user/library/YatBoardSetup.h"
#include "driver/user/firmware/YatFlash.h"
#include "driver/user/library/YatLibrary.h"
#include "driver/user/requests/YatManRequests.h"
#include "qellib/QelLog.h"

namespace {

// Section indices as FillKeyInfo and ValueKind treat them: section 1 always gets a model-dependent
// "A0 File" kind and a configuration name, sections 2 and 3 get the plain "File" kind, and any
// other section gets neither unless YAT_FIRMWARE_KEY_MODEL is set in the flags.
constexpr std::uint32_t kMainSection = 1;
constexpr std::uint32_t kXioSection = 2;
constexpr std::uint32_t kIpuSection = 3;
// Yat_Man_BoardSlotString refuses smaller buffers before it queries the board; the text it formats
// is 12 characters plus the terminator, because both printed values are masked to one byte.
constexpr std::uint32_t kBoardSlotMinSize = 17;
// Cap on the bytes Yat_Man_GetFpgaFileName clears and hands to Cbh_ReadHeaderInfo, whatever size
// the caller's buffer has.
constexpr std::uint32_t kFileNameLimit = 260;

// Truncates to size - 1 characters and terminates; a zero size writes nothing.
void CopyText(char* destination, std::uint32_t size, const char* text) {
  if (size == 0) return;
  std::snprintf(destination, size, "%s", text);
}

// The value kind that follows the section name in its key, or null.
const char* ValueKind(std::uint32_t section, std::uint32_t flags, bool full) {
  // Example: section 1 on a board whose model word equals YAT_MODEL_FULL yields "Full A0 File",
  // and on any other model "Dual A0 File"; with YAT_FIRMWARE_KEY_MODEL set, any section index gets
  // the same choice.
  if (section == kMainSection || (flags & YAT_FIRMWARE_KEY_MODEL) != 0) return full ? "Full A0 File" : "Dual A0 File";
  if (section == kXioSection || section == kIpuSection) return "File";
  return nullptr;
}

// The EEPROM read and the board slot text must both succeed before the other fields are written,
// so on failure only boardSlot may have been changed.
QelHwStatus FillKeyInfo(std::uint32_t board, std::uint32_t section, std::uint32_t flags,
                        YatRegistryFirmwareKeyInfo* info) {
  // Bounds the section before it indexes YatFlashSectionNames.
  if (section >= YAT_FLASH_SECTION_COUNT) return QELHW_ERROR_ARG_INVALID;
  std::uint8_t image[YAT_EEPROM_IMAGE_SIZE];
  // Only the status of this read is used; the image bytes are not consulted afterwards.
  QelHwStatus status = Yat_Eeprom_GetInfo(board, 0, image, sizeof image);
  if (status != QELHW_OK) return status;
  if (status == QELHW_OK) status = Yat_Man_BoardSlotString(board, info->boardSlot, sizeof info->boardSlot);
  if (status != QELHW_OK) return status;
  const bool full = Yat_Man_ModelWord(board) == YAT_MODEL_FULL;
  CopyText(info->rootKey, sizeof info->rootKey, YAT_FIRMWARE_ROOT_KEY);
  // The same condition ValueKind uses to choose an "A0 File" kind, so the configuration name is
  // set exactly for those keys and is empty otherwise.
  const bool named = section == kMainSection || (flags & YAT_FIRMWARE_KEY_MODEL) != 0;
  CopyText(info->configurationName, sizeof info->configurationName,
           named ? (full ? "FolvantX4Full" : "FolvantX4Dual") : "");
  const char* kind = ValueKind(section, flags, full);
  // Example: section 1 on a full-model board gives "Default\" + the name of section 1 + " Full A0
  // File"; a section with no kind gives "Default\" + its name with no trailing space.
  std::snprintf(info->sectionKey, sizeof info->sectionKey, "Default\\%s%s%s", YatFlashSectionNames[section],
                kind != nullptr ? " " : "", kind != nullptr ? kind : "");
  reinterpret_cast<char*>(info)[sizeof *info - 1] = '\0';
  return QELHW_OK;
}

}  // namespace

// PCI location is fetched as three 32-bit words, and only the low byte of words 0 and 1 is
// printed: bus 3 and slot 0x1a give "Bus03_Slot1a".
QelHwStatus Yat_Man_BoardSlotString(std::uint32_t board, char* text, std::uint32_t size) {
  if (text == nullptr) return QELHW_ERROR_NULL_PTR;
  if (size < kBoardSlotMinSize) return QELHW_ERROR_RESOURCE_LACK;
  std::uint32_t location[3] = {};
  const QelHwStatus status = Yat_Man_GetPciLocation(board, reinterpret_cast<std::uint8_t*>(location), sizeof location);
  if (status != QELHW_OK) {
    LogPutLog(kQelLogError, __FILE__, __LINE__,
              "%s: GenerateBoardSlotString: Yat_Man_GetBoardInfoFromKernel failed status=%d.", kPardowLabel,
              static_cast<int>(status));
    return status;
  }
  std::snprintf(text, size, "Bus%02x_Slot%02x", location[0] & 0xFF, location[1] & 0xFF);
  return QELHW_OK;
}

PARDOW_API QelHwStatus Yat_Man_GetRegistryFirmwareKeyInfo(std::uint32_t board, std::uint32_t section,
                                                          std::uint32_t flags, YatRegistryFirmwareKeyInfo* info) {
  if (info == nullptr) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: GetRegistryFirmwareKeyInfo(): pRegistryNameInfo is NULL. ",
              kPardowLabel);
    return QELHW_ERROR_NULL_PTR;
  }
  // Failures are logged at trace level only, with the status in hex.
  const QelHwStatus status = FillKeyInfo(board, section, flags, info);
  if (status != QELHW_OK)
    LogPutLog(kQelLogTrace, __FILE__, __LINE__, "%s: Yat_Man_GetRegistryFirmwareKey(%d,%d) 0x%x", kPardowLabel,
              static_cast<int>(board), static_cast<int>(section), static_cast<unsigned>(status));
  return status;
}

PARDOW_API QelHwStatus Yat_Man_GetRegistryFirmwareKey(std::uint32_t board, std::uint32_t section, char* key,
                                                      std::uint32_t size) {
  if (key == nullptr) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: GetRegistryFirmwareKey(): pKeyName is NULL. ", kPardowLabel);
    return QELHW_ERROR_NULL_PTR;
  }
  // Flags of zero mean that only the section number picks the value kind and configuration name.
  YatRegistryFirmwareKeyInfo info{};
  info.size = sizeof info;
  QelHwStatus status = Yat_Man_GetRegistryFirmwareKeyInfo(board, section, 0, &info);
  if (status != QELHW_OK) return status;
  std::uint32_t enable = 0;
  // The multi-firmware setting decides whether the board slot is part of the key; a failed query
  // fails the call even though the key info was filled.
  status = Yat_Man_GetMultiFirmwareConfigEnable(board, &enable);
  if (status != QELHW_OK) {
    LogPutLog(kQelLogError, __FILE__, __LINE__,
              "%s: GetRegistryFirmwareKey(): GetMultiFirmwareConfig failed status = %x. ", kPardowLabel,
              static_cast<unsigned>(status));
    return status;
  }
  // A zero size reports success after both queries and leaves key untouched.
  if (size == 0) return QELHW_OK;
  // Example: with the setting enabled the key is "Bus03_Slot1a\Default\…", so each board has its
  // own key; with it disabled every board shares "Default\…" for the same section.
  if (enable != 0)
    std::snprintf(key, size, "%s\\%s", info.boardSlot, info.sectionKey);
  else
    std::snprintf(key, size, "%s", info.sectionKey);
  return QELHW_OK;
}

PARDOW_API QelHwStatus Yat_Man_GetFpgaFileName(std::uint32_t board, std::uint32_t section, char* name,
                                               std::uint32_t size) {
  if (name == nullptr || size == 0) return QELHW_ERROR_ARG_INVALID;
  // Holds the root key, one backslash, and the key that Yat_Man_GetRegistryFirmwareKey writes
  // after them, which receives the remaining space as its size; zero-filled so the prefix stays
  // terminated.
  char key[2 * YAT_REGISTRY_TEXT_SIZE + 2] = {};
  std::memcpy(key, YAT_FIRMWARE_ROOT_KEY, std::strlen(YAT_FIRMWARE_ROOT_KEY));
  std::size_t used = std::strlen(key);
  key[used++] = '\\';
  QelHwStatus status = Yat_Man_GetRegistryFirmwareKey(board, section, key + used,
                                                      static_cast<std::uint32_t>(sizeof key - used));
  if (status != QELHW_OK) return status;
  // Example: a caller size of 1024 clears and reads only 260 bytes; a size of 64 uses all 64.
  const std::uint32_t limit = size < kFileNameLimit ? size : kFileNameLimit;
  std::memset(name, 0, limit);
  status = Cbh_ReadHeaderInfo(key, nullptr, name, limit);
  // The caller's last byte is set to a terminator whatever status the header read returned.
  name[size - 1] = '\0';
  return status;
}

// Builds the key in the same form as Yat_Man_GetFpgaFileName (root key, backslash, section key),
// and accepts only boards whose model word is full or dual.
PARDOW_API QelHwStatus Yat_Man_SetFpgaFileName(std::uint32_t board, std::uint32_t section, const char* file) {
  const std::uint16_t model = Yat_Man_ModelWord(board);
  if ((model != YAT_MODEL_FULL && model != YAT_MODEL_DUAL) || file == nullptr) return QELHW_ERROR_ARG_INVALID;
  char key[2 * YAT_REGISTRY_TEXT_SIZE + 2] = {};
  // used is the length of the root key plus the backslash, which is the offset where the section
  // key is appended.
  const int used = std::snprintf(key, sizeof key, "%s\\", YAT_FIRMWARE_ROOT_KEY);
  const QelHwStatus status = Yat_Man_GetRegistryFirmwareKey(board, section, key + used,
                                                            static_cast<std::uint32_t>(sizeof key - used));
  if (status != QELHW_OK) return status;
  return Cbh_StoreFileHeader(key, file);
}
