// The copies of a section's firmware header: in the section's header area of
// the flash (or a legacy record beside it) and in the registry.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/user/firmware/Cbh.h"
#include "qellib/QelLog.h"
#include "qellib/QelWinRegistry.h"
#include "source/vkm/VkmFirmware.h"
#include "source/vkm/VkmModule.h"

namespace {

// Size of the buffers for the board library's own key name and for the firmware file path; a full
// key buffer is twice this, so it can hold the root, a backslash and that name.
constexpr std::uint32_t kKeySize = 260;
// The largest header area this code will read, write or fill; a larger `section.headerSize` is
// refused before any buffer is allocated.
constexpr std::uint32_t kLongestHeaderArea = 0x10000;
// Value names written under the board's key, and only for sections whose attributes reach
// `kVkmSectionActiveTracking`.
constexpr char kActiveId[] = "Active Firmware ID";
constexpr char kActiveString[] = "Active Firmware String";

// Yields null when the flash has no table, so callers treat a missing table and an empty slot the
// same way.
template <typename Fn>
Fn Slot(const VkmFlash& flash, QelManagerSlot slot) {
  return flash.face != nullptr ? ManagerSlotAs<Fn>(*flash.face, slot) : nullptr;
}

// Takes (address, buffer, size) but passes (address, size, buffer) to the slot; an empty read slot
// gives `kVkmNotImplemented` after `VkmFlashFunction` has logged it.
std::uint32_t FlashRead(const VkmFlash& flash, std::uint32_t sectionId, std::uint32_t address, void* buffer,
                        std::uint32_t size) {
  const ManFlashFn read = VkmFlashFunction(flash, kManFlashRead);
  return read != nullptr ? read(flash.board, sectionId, address, size, buffer) : kVkmNotImplemented;
}

// True only when the legacy copy both reads and validates. On the header path a failed check still
// leaves the raw bytes in `header`.
bool LegacyHeader(const VkmFlash& flash, const VkmFlashSection& section, CbhHeader* header) {
  if (section.legacyKind == kVkmLegacyRecord) {
    std::array<std::uint8_t, kCbhFlashRecordSize> record{};
    // Records sit one after another from `legacyBase`. For example, base 0x1000 and index 2 give
    // 0x1000 + 2 * `kCbhFlashRecordSize`.
    const std::uint32_t at = section.legacyBase + section.legacyIndex * kCbhFlashRecordSize;
    return FlashRead(flash, section.sectionId, at, record.data(), kCbhFlashRecordSize) == kVkmOk &&
           Cbh_IsValidFlashRecord(record.data(), kCbhFlashRecordSize, nullptr) &&
           Cbh_BuildFromFlashRecord(record.data(), header) == QELHW_OK;
  }
  if (section.legacyKind == kVkmLegacyHeader) {
    const std::uint32_t at = section.legacyBase + section.legacyIndex * kCbhHeaderSize;
    return FlashRead(flash, section.sectionId, at, header, kCbhHeaderSize) == kVkmOk &&
           Cbh_IsValid(header, kCbhHeaderSize);
  }
  // Any other kind has no legacy copy, so the caller goes on to the header area.
  return false;
}

// Header areas of equal size follow one another. For example, base 0x8000, index 3 and size 0x100
// give 0x8300.
std::uint32_t HeaderAreaAddress(const VkmFlashSection& section) {
  return section.headerBase + section.headerIndex * section.headerSize;
}

// The parameter order differs from `FlashRead`: the address comes first and the section id last.
std::uint32_t FlashWrite(const VkmFlash& flash, std::uint32_t address, void* buffer, std::uint32_t size,
                         std::uint32_t sectionId) {
  const ManFlashFn write = VkmFlashFunction(flash, kManFlashWrite);
  return write != nullptr ? write(flash.board, sectionId, address, size, buffer) : kVkmNotImplemented;
}

}  // namespace

// Logs the read message for `kManFlashRead` and the write message for any other slot.
ManFlashFn VkmFlashFunction(const VkmFlash& flash, QelManagerSlot slot) {
  const auto function = Slot<ManFlashFn>(flash, slot);
  if (function != nullptr) return function;
  if (slot == kManFlashRead)
    VKM_LOG_MISSING("%s: QelFlashRead => Man_Flash_Read function not implemented.", kVkmLabel);
  else
    VKM_LOG_MISSING("%s: QelFlashWrite => Man_Flash_Write function not implemented.", kVkmLabel);
  return nullptr;
}

// Seek and tell failures both map to `kVkmFileSeekFailed`. Any unlisted status becomes
// `otherwise`, so each caller chooses its own fallback.
std::uint32_t VkmFileStatus(QelHwStatus status, std::uint32_t otherwise) {
  switch (status) {
    case QELHW_OK: return kVkmOk;
    case QELHW_ERROR_FILE_OPEN: return kVkmFileOpenFailed;
    case QELHW_ERROR_FILE_SEEK:
    case QELHW_ERROR_FILE_TELL: return kVkmFileSeekFailed;
    case QELHW_ERROR_FILE_READ: return kVkmFileReadFailed;
    case QELHW_ERROR_INSUFFICIENT_MEMORY: return kVkmNoMemory;
    default: return otherwise;
  }
}

// Only the creation date, checksum and size are compared; the other header fields may differ.
bool VkmSameFirmware(const CbhHeader& a, const CbhHeader& b) {
  return Cbh_CompareDates(&a.creationDate, &b.creationDate) == 0 && a.firmwareChecksum == b.firmwareChecksum &&
         a.firmwareSize == b.firmwareSize;
}

std::uint32_t VkmReadFlashHeader(const VkmFlash& flash, const VkmFlashSection& section, CbhHeader* header) {
  // A valid legacy copy wins over the header area.
  if (LegacyHeader(flash, section, header)) return kVkmOk;
  const std::uint32_t size = section.headerSize;
  // The area must hold at least the marker word and the offset word, that is 8 bytes.
  if (size < 2 * sizeof(std::uint32_t) || size > kLongestHeaderArea) return kVkmHeaderAreaUnreadable;
  std::vector<std::uint8_t> area(size);
  if (const std::uint32_t status = FlashRead(flash, section.sectionId, HeaderAreaAddress(section), area.data(), size);
      status != kVkmOk)
    return status;
  std::uint32_t marker = 0, offset = 0;
  std::memcpy(&marker, area.data(), sizeof marker);
  std::memcpy(&offset, area.data() + 4, sizeof offset);
  // Without the marker, the header is taken from the start of the area.
  if (marker != kVkmHeaderAreaMarker) offset = 0;
  // The sum is done in 64 bits so a huge offset cannot wrap. For example, 0xFFFFFFF0 plus the
  // header size would wrap in 32 bits and pass the check.
  if (std::uint64_t{offset} + kCbhHeaderSize > size) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: QelFlashReadFirmwareHeader => CBH Header Size Invalid: 0x%x",
              kVkmLabel, offset);
    return kVkmHeaderAreaUnreadable;
  }
  std::memcpy(header, area.data() + offset, kCbhHeaderSize);
  // `header` is filled even when validation fails.
  return Cbh_IsValid(header, kCbhHeaderSize) ? kVkmOk : kVkmHeaderAreaUnreadable;
}

std::uint32_t VkmSectionKey(const VkmFlash& flash, const VkmFlashSection& section, char* key, std::uint32_t size) {
  const auto name = Slot<ManGetRegistryFirmwareKeyFn>(flash, kManGetRegistryFirmwareKey);
  if (name == nullptr) {
    VKM_LOG_MISSING("%s: QelGetRegistryFirmwareKey => Man_GetRegistryFirmwareKey function not implemented.", kVkmLabel);
    return kVkmNotImplemented;
  }
  std::array<char, kKeySize> own{};
  if (const std::uint32_t status = name(flash.board, section.sectionId, kKeySize, own.data()); status != kVkmOk)
    return status;
  // Terminates the name in case the slot filled the whole buffer.
  own.back() = '\0';
  const int length = std::snprintf(key, size, "%s\\%s", kVkmFirmwareRootKey, own.data());
  // `snprintf` returns the full length it wanted. A length equal to or above `size` means
  // truncation: for example, size 10 and length 10 would lose the terminator.
  return length >= 0 && static_cast<std::uint32_t>(length) < size ? kVkmOk : kVkmOutputTooSmall;
}

std::uint32_t VkmReadRegistryHeader(const VkmFlash& flash, const VkmFlashSection& section, CbhHeader* header) {
  // Zeroed first, so any early return, including a failed key lookup, leaves no stale bytes.
  std::memset(header, 0, sizeof *header);
  std::array<char, 2 * kKeySize> key{};
  if (const std::uint32_t status = VkmSectionKey(flash, section, key.data(), key.size()); status != kVkmOk)
    return status;
  std::array<char, kKeySize> file{};
  // A section never programmed has no key: no file, and a header of zeros.
  if (Cbh_ReadHeaderInfo(key.data(), nullptr, file.data(), file.size()) != QELHW_OK || file[0] == '\0')
    return kVkmOk;
  file.back() = '\0';
  // File errors that `VkmFileStatus` does not map become `kVkmFirmwareUnsuitable`.
  return VkmFileStatus(Cbh_ReadHeaderFromFile(file.data(), header), kVkmFirmwareUnsuitable);
}

// First stores the file's header under the section's key; tracking sections then also record
// `sectionIndex` and the key's last component on the parent key.
std::uint32_t VkmStoreRegistryHeader(const VkmFlash& flash, const VkmFlashSection& section,
                                     std::uint32_t sectionIndex, const char* file) {
  std::array<char, 2 * kKeySize> key{};
  if (const std::uint32_t status = VkmSectionKey(flash, section, key.data(), key.size()); status != kVkmOk)
    return status;
  if (const QelHwStatus stored = Cbh_StoreFileHeader(key.data(), file); stored != QELHW_OK)
    return VkmFileStatus(stored, kVkmFileWriteFailed);
  if (section.attributes < kVkmSectionActiveTracking) return kVkmOk;
  // The board's key holds which configuration of it is active.
  char* last = std::strrchr(key.data(), '\\');
  *last = '\0';
  const char* configuration = last + 1;
  // Either write failing reports `kVkmFileWriteFailed`; the first value may already be written by
  // then.
  if (QelWinWriteRegistry(kQelWinRootLocalMachine, key.data(), kActiveId, kQelWinTypeDword, &sectionIndex,
                          sizeof sectionIndex) != QELHW_OK ||
      QelWinWriteRegistry(kQelWinRootLocalMachine, key.data(), kActiveString, kQelWinTypeString, configuration,
                          static_cast<std::uint32_t>(std::strlen(configuration) + 1)) != QELHW_OK)
    return kVkmFileWriteFailed;
  return kVkmOk;
}

// Lays out three words (marker, header offset, `flashOffset`), then the header at
// `kVkmHeaderAreaOffset`, with zeros after it, and writes the whole area at once.
std::uint32_t VkmWriteHeaderArea(const VkmFlash& flash, const VkmFlashSection& section, const void* header,
                                 std::uint32_t headerSize) {
  const std::uint32_t size = section.headerSize;
  if (size < kVkmHeaderAreaOffset || size > kLongestHeaderArea) return kVkmHeaderAreaUnreadable;
  std::vector<std::uint8_t> area(size, 0);
  const std::uint32_t words[3] = {kVkmHeaderAreaMarker, kVkmHeaderAreaOffset, section.flashOffset};
  std::memcpy(area.data(), words, sizeof words);
  // The header is cut to the room left. For example, size 0x100 and offset 0x10 allow at most 0xF0
  // header bytes.
  std::memcpy(area.data() + kVkmHeaderAreaOffset, header, std::min(headerSize, size - kVkmHeaderAreaOffset));
  std::uint32_t status = FlashWrite(flash, HeaderAreaAddress(section), area.data(), size, section.sectionId);
  if (status != kVkmOk) return status;
  // A legacy record would still describe the old firmware: it is erased.
  const std::uint32_t legacy = section.legacyKind == kVkmLegacyRecord   ? kCbhFlashRecordSize
                               : section.legacyKind == kVkmLegacyHeader ? kCbhHeaderSize
                                                                        : 0;
  if (legacy == 0) return kVkmOk;
  // The legacy slot is overwritten with 0xFF bytes; the status of this second write is the result.
  std::vector<std::uint8_t> erased(legacy, 0xFF);
  status = FlashWrite(flash, section.legacyBase + section.legacyIndex * legacy, erased.data(), legacy,
                      section.sectionId);
  return status;
}

std::uint32_t VkmFillHeaderArea(const VkmFlash& flash, const VkmFlashSection& section) {
  const std::uint32_t size = section.headerSize;
  // A zero size is refused here, while reads need at least 8 bytes and writes at least
  // `kVkmHeaderAreaOffset`.
  if (size == 0 || size > kLongestHeaderArea) return kVkmHeaderAreaUnreadable;
  std::vector<std::uint8_t> fill(size, kVkmHeaderAreaFill);
  return FlashWrite(flash, HeaderAreaAddress(section), fill.data(), size, section.sectionId);
}
