// Firmware headers in the flash's header slots, and the check of a
// section's content against its header's byte sum.
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "driver/user/firmware/CbhRecords.h"
#include "driver/user/firmware/YatFlash.h"

namespace {

// Each slot in the header area is YAT_FLASH_SLOT_SIZE bytes long and starts with a
// YAT_FLASH_SLOT_HEADER-byte prefix, so this is where the slot's header begins. For example, slot
// 2's header begins two slot sizes into the area, plus the prefix.
std::uint32_t SlotHeaderOffset(std::uint32_t slot) {
  return YAT_FLASH_HEADER_AREA + slot * YAT_FLASH_SLOT_SIZE + YAT_FLASH_SLOT_HEADER;
}

// Copies the bytes instead of casting the pointer, so a field can be read at any offset, aligned
// or not. The value keeps the host's byte order.
template <typename T>
T Field(const std::uint8_t* header, std::size_t offset) {
  T value{};
  std::memcpy(&value, header + offset, sizeof value);
  return value;
}

template <typename T>
void Put(std::uint8_t* record, std::size_t offset, T value) {
  std::memcpy(record + offset, &value, sizeof value);
}

}  // namespace

QelHwStatus Yat_Flash_ReadCbhHeader(std::uint32_t board, void* header, std::uint32_t slot) {
  return Yat_Flash_ReadData(board, SlotHeaderOffset(slot), kCbhHeaderSize, header);
}

QelHwStatus Yat_Flash_ReadCbhRecord(std::uint32_t board, void* record, std::uint32_t slot) {
  std::array<std::uint8_t, kCbhFlashRecordSize> header{};
  const QelHwStatus status = Yat_Flash_ReadData(board, SlotHeaderOffset(slot), kCbhFlashRecordSize, header.data());
  if (status != QELHW_OK) return status;
  // If the first bytes don't match kCbhMagic, the slot holds no header and nothing is written to
  // record.
  if (std::memcmp(header.data(), kCbhMagic.data(), kCbhMagic.size()) != 0) return QELHW_ERROR_INCOMPATIBLE_FIRMWARE;
  auto* out = static_cast<std::uint8_t*>(record);
  if (out == nullptr) return QELHW_ERROR_ARG_INVALID;
  const std::uint8_t* h = header.data();
  Put<std::uint16_t>(out, offsetof(CbhFlashRecord, optionBits), Field<std::uint16_t>(h, offsetof(CbhHeader, optionBits)));
  out[offsetof(CbhFlashRecord, day)] = h[23];
  out[offsetof(CbhFlashRecord, month)] = h[24];
  Put<std::uint16_t>(out, offsetof(CbhFlashRecord, year), Field<std::uint16_t>(h, 25));
  // Two header bytes are folded into one number: with 2 in byte 31 and 5 in byte 30, the version
  // is 2*1000 + 5*10 = 2050.
  Put<std::uint16_t>(out, offsetof(CbhFlashRecord, version), static_cast<std::uint16_t>(h[31] * 1000 + h[30] * 10));
  Put<std::uint16_t>(out, offsetof(CbhFlashRecord, headerVersion), h[offsetof(CbhHeader, headerVersion)]);
  Put<std::uint32_t>(out, offsetof(CbhFlashRecord, firmwareChecksum),
                     Field<std::uint32_t>(h, offsetof(CbhHeader, firmwareChecksum)));
  Put<std::uint32_t>(out, offsetof(CbhFlashRecord, firmwareSize),
                     Field<std::uint32_t>(h, offsetof(CbhHeader, firmwareSize)));
  return QELHW_OK;
}

QelHwStatus Yat_Flash_VerifySection(std::uint32_t board, std::uint32_t sectionOffset, std::uint32_t slot) {
  CbhHeader header{};
  QelHwStatus status = Yat_Flash_ReadCbhHeader(board, &header, slot);
  if (status != QELHW_OK) return status;
  const std::uint32_t size = header.firmwareSize;
  // A header naming more than the whole flash cannot describe a section.
  if (size > 0x400000) return QELHW_ERROR_DATA_CHECKSUM;
  // Value-initialized to zero, with four spare bytes past size. With nothrow, a failed allocation
  // gives a null pointer, which the next line turns into QELHW_ERROR_INSUFFICIENT_MEMORY instead
  // of an exception.
  std::unique_ptr<std::uint8_t[]> content(new (std::nothrow) std::uint8_t[size + 4]());
  if (!content) return QELHW_ERROR_INSUFFICIENT_MEMORY;
  status = Yat_Flash_ReadData(board, sectionOffset, size, content.get());
  if (status != QELHW_OK) return status;
  std::uint32_t sum = 0;
  // Plain byte sum that wraps modulo 2^32: bytes 0x01 and 0xFF give 0x100. A size of zero sums to
  // 0, so it matches only a zero checksum.
  for (std::uint32_t i = 0; i < size; ++i) sum += content[i];
  return sum == header.firmwareChecksum ? QELHW_OK : QELHW_ERROR_DATA_CHECKSUM;
}
