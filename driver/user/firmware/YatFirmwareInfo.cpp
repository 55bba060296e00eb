// What the board says about the firmware of each flash section: its header
// (from flash, or from the configured file for the daughter boards), its
// state flags and its name.
#include <algorithm>
#include <cstring>

#include "driver/user/firmware/Cbh.h"
#include "driver/user/library/Pardow.h"
#include "driver/user/library/YatBoardSetup.h"
#include "driver/user/firmware/YatFlash.h"
#include "driver/user/library/YatLibrary.h"
#include "qellib/QelLog.h"

namespace {

constexpr std::uint32_t kRecordPlaces[] = {1, 10, 14, 15};  // sections 0 to 3, in records (and headers)
// Slot number for each table section. Sections 0 and 1 use slots 0 and 1, the test section uses
// slot 2 and the whole-flash section slot 3. The daughter sections fall back to slot 0.
constexpr std::uint32_t kSlotOfSection[YAT_FLASH_SECTION_COUNT] = {0, 1, 0, 0, 2, 3};
// Header size reported for the daughter sections, whose header comes from a file rather than from
// flash.
constexpr std::uint32_t kHeaderInFileSize = 186;
constexpr std::uint32_t kRegFpgaState = 0x10008;
constexpr std::uint32_t kRunsBackup = 0x80000000;
constexpr std::uint32_t kProtectionPrm = 5;

constexpr std::uint32_t kStatePresent = 0x1;
constexpr std::uint32_t kStateHeaderValid = 0x2;
constexpr std::uint32_t kStateRunning = 0x4;
constexpr std::uint32_t kStateProtected = 0x8;
constexpr std::uint32_t kStateUnprotected = 0x10;
constexpr std::uint32_t kStateIdle = 0x20;

// Sections 0, 1, 4 and 5 keep their headers in flash; 2 and 3 are the daughter boards.
bool IsFlashSection(std::uint32_t section) { return section <= 1 || section == 4 || section == 5; }

QelHwStatus FromSlot(std::uint32_t board, std::uint32_t section, void* header, std::uint32_t size) {
  std::uint8_t slot[YAT_FLASH_SLOT_SIZE];
  const QelHwStatus status = Yat_Flash_ReadData(
      board, YAT_FLASH_HEADER_AREA + kSlotOfSection[section] * YAT_FLASH_SLOT_SIZE, sizeof slot, slot);
  if (status != QELHW_OK) return status;
  std::uint32_t magic = 0, at = 0, length = 0;
  std::memcpy(&magic, slot, 4);
  std::memcpy(&at, slot + 4, 4);
  // The second prefix word is the header's offset within the slot. A wrong magic, or an offset
  // greater than the slot size minus 15, counts as no header.
  if (magic != YAT_FLASH_SLOT_MAGIC || at > YAT_FLASH_SLOT_SIZE - 15) return QELHW_ERROR_DATA_INVALID_HEADER;
  std::memcpy(&length, slot + at + offsetof(CbhHeader, headerSize), 4);
  // Copies the size the header itself claims, capped by the caller's buffer and by what is left of
  // the slot. For example, a header claiming 500 bytes copied into a 256-byte buffer copies 256.
  const std::uint32_t count = std::min({length, size, YAT_FLASH_SLOT_SIZE - at});
  std::memcpy(header, slot + at, count);
  return QELHW_OK;
}

bool FromRecordPlace(std::uint32_t board, std::uint32_t section, void* header) {
  std::uint8_t record[kCbhFlashRecordSize];
  // The fixed place is tried first as a flash record and expanded into a header. If that fails,
  // the same index times the header size is tried as a plain header. Returns false when neither is
  // valid.
  if (Yat_Flash_ReadData(board, kRecordPlaces[section] * kCbhFlashRecordSize, sizeof record, record) == QELHW_OK &&
      Cbh_IsValidFlashRecord(record, sizeof record, nullptr))
    return Cbh_BuildFromFlashRecord(record, header) == QELHW_OK;
  std::uint8_t plain[kCbhHeaderSize];
  if (Yat_Flash_ReadData(board, kRecordPlaces[section] * kCbhHeaderSize, sizeof plain, plain) == QELHW_OK &&
      Cbh_IsValid(plain, sizeof plain)) {
    std::memcpy(header, plain, sizeof plain);
    return true;
  }
  return false;
}

std::uint32_t ProtectionFlag(std::uint32_t board, std::uint32_t section) {
  std::uint32_t locked = 0;
  // Any nonzero value of parameter kProtectionPrm marks the section protected; a failed read
  // counts as unprotected.
  if (Yat_Man_GetDevicePrm(board, section, kProtectionPrm, sizeof locked, &locked) == QELHW_OK && locked != 0)
    return kStateProtected;
  return kStateUnprotected;
}

std::uint32_t StateFlags(std::uint32_t board, std::uint32_t section, bool headerValid) {
  std::uint32_t flags = headerValid ? kStateHeaderValid : 0;
  const YatBoardEntry* entry = Yat_GetBoardEntry(board);
  if (section <= 1) {
    flags |= kStatePresent | ProtectionFlag(board, section);
    std::uint32_t state = 0;
    if (Yat_ReadDataReg(board, kRegFpgaState, &state) == QELHW_OK) {
      const bool runsBackup = (state & kRunsBackup) != 0;
      // Register bit 31 set means the backup is running, so section 0 gets running and section 1
      // idle; a clear bit gives the reverse. If the read fails, neither flag is set.
      flags |= (runsBackup == (section == 0)) ? kStateRunning : kStateIdle;
    }
  } else if (section == 2 || section == 3) {
    // Daughter sections are present and running exactly when their board is fitted. They get no
    // protection flag.
    if ((section == 2 ? entry->xioPresent : entry->ipuPresent) != 0) flags |= kStatePresent | kStateRunning;
  } else {
    flags |= kStatePresent | ProtectionFlag(board, section);
  }
  return flags;
}

// Sections 2 and 3: the header of the file the configuration store names.
void FromConfiguredFile(std::uint32_t board, std::uint32_t section, std::uint8_t* header) {
  char key[2 * YAT_REGISTRY_TEXT_SIZE + 2] = {};
  // The key is built as the firmware root key, a backslash, and then the section's key, which
  // Yat_Man_GetRegistryFirmwareKey writes after it.
  const int used = std::snprintf(key, sizeof key, "%s\\", YAT_FIRMWARE_ROOT_KEY);
  if (Yat_Man_GetRegistryFirmwareKey(board, section, key + used, static_cast<std::uint32_t>(sizeof key - used)) !=
      QELHW_OK)
    return;
  std::uint8_t keyed[kCbhHeaderSize] = {};
  char file[CbhKeyedText::kFileNameSize] = {};
  // The header info found under the key names the file. An empty name or any failure leaves the
  // header as it was, zeroed by the caller.
  if (Cbh_ReadHeaderInfo(key, keyed, file, sizeof file) != QELHW_OK || file[0] == '\0') return;
  Cbh_ReadHeaderFromFile(file, header);
}

}  // namespace

QelHwStatus Yat_Man_ReadSectionHeader(std::uint32_t board, std::uint32_t section, void* header, std::uint32_t size) {
  if (section >= YAT_FLASH_SECTION_COUNT || header == nullptr || size < kCbhHeaderSize) return QELHW_ERROR_ARG_INVALID;
  // Sections 0 to 3 try their fixed record place first. If that misses, and always for sections 4
  // and 5, the header is read from the section's slot.
  if (section < 4 && FromRecordPlace(board, section, header)) return QELHW_OK;
  return FromSlot(board, section, header, size);
}

PARDOW_API QelHwStatus QelHw_X_Firmware_GetVersionInfo(std::uint32_t board, std::uint32_t section,
                                                       std::uint32_t* stateFlags, std::uint8_t* buffer,
                                                       std::uint32_t bufferSize, std::uint32_t* headerSize) {
  if (board >= YAT_MAX_BOARD) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, Board %d, QelHw_X_Firmware_GetVersionInfo ARGUMENT INVALID",
              kPardowLabel, static_cast<int>(board));
    return QELHW_ERROR_ARG_INVALID;
  }
  // buffer may be null only when bufferSize is 0, which asks for the header size alone.
  if (stateFlags == nullptr || headerSize == nullptr || (bufferSize != 0 && buffer == nullptr))
    return QELHW_ERROR_ARG_INVALID;
  if (section >= YAT_FLASH_SECTION_COUNT) return QELHW_ERROR_RESOURCE_RANGE;
  *stateFlags = 0;
  *headerSize = 0;
  std::uint8_t header[YAT_FLASH_SLOT_SIZE] = {};
  bool valid = false;
  if (IsFlashSection(section)) {
    valid = Yat_Man_ReadSectionHeader(board, section, header, sizeof header) == QELHW_OK &&
            Cbh_IsValid(header, sizeof header);
    std::uint32_t size = 0;
    if (valid && Cbh_GetHeaderSize(header, sizeof header, &size) == QELHW_OK)
      *headerSize = std::min<std::uint32_t>(size, sizeof header);
  } else {
    *headerSize = kHeaderInFileSize;
  }
  // A zero or too small buffer gets only headerSize, with stateFlags left 0, so a caller can ask
  // for the size and call again. For example, a daughter section reports 186, so a bufferSize of
  // 100 returns with nothing copied.
  if (bufferSize == 0 || bufferSize < *headerSize) return QELHW_OK;
  if (!IsFlashSection(section)) {
    // The daughter's file is read only once the buffer is known to be large enough.
    FromConfiguredFile(board, section, header);
    valid = Cbh_IsValid(header, sizeof header);
  }
  *stateFlags = StateFlags(board, section, valid);
  // Copies at most headerSize bytes and reports the count actually copied.
  const std::uint32_t count = std::min(bufferSize, *headerSize);
  std::memcpy(buffer, header, count);
  *headerSize = count;
  return QELHW_OK;
}

PARDOW_API QelHwStatus QelHw_X_Firmware_GetName(std::uint32_t board, std::uint32_t section, char* name,
                                                std::uint32_t size) {
  if (board >= YAT_MAX_BOARD) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, Board %d, QelHw_X_Firmware_GetName ARGUMENT INVALID",
              kPardowLabel, static_cast<int>(board));
    return QELHW_ERROR_ARG_INVALID;
  }
  if (name == nullptr) return QELHW_ERROR_ARG_INVALID;
  if (section >= YAT_FLASH_SECTION_COUNT) return QELHW_ERROR_RESOURCE_RANGE;
  const char* text = YatFlashSectionNames[section];
  // The name needs room for its terminator: "XIO Firmware" is 12 characters, so size must be at
  // least 13.
  if (std::strlen(text) >= size) return QELHW_ERROR_ARG_INVALID;
  std::memcpy(name, text, std::strlen(text) + 1);
  return QELHW_OK;
}
