// The board's flash through the board library: the fixed table of flash
// sections, the section names, and the flash operations (each one request of
// driver section 6). None is exported; the server driver reaches read and
// write-with-verify through the extended interface (slots 6 and 7).
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/user/requests/QelHwStatus.h"

// One row of the fixed flash section table; the asserts below fail the build if a field is added,
// removed or resized, keeping the record at 28 bytes with flags last.
struct YatFlashSection {
  std::uint32_t index;
  std::uint32_t offset;
  std::uint32_t size;
  std::uint32_t firstBlock;
  std::uint32_t lastBlock;
  std::uint32_t blockSizeKb;
  // Holds a combination of the YAT_FLASH_* bit values defined below.
  std::uint32_t flags;
};
static_assert(sizeof(YatFlashSection) == 28);
static_assert(offsetof(YatFlashSection, flags) == 24);

// Number of rows in both tables; callers such as FillKeyInfo reject section numbers at or above it
// before indexing the names.
inline constexpr std::uint32_t YAT_FLASH_SECTION_COUNT = 6;
// These two selectors lie far above the table range, so they can never be mistaken for a real
// section index.
inline constexpr std::uint32_t YAT_FLASH_SECTION_TEST = 0xFFFE;
inline constexpr std::uint32_t YAT_FLASH_SECTION_ALL = 0xFFFF;
inline constexpr std::uint32_t YAT_FLASH_HEADER_AREA = 0x3FB000;
// Slots are 512 bytes each, and the first 12 bytes of a slot are its header.
inline constexpr std::uint32_t YAT_FLASH_SLOT_SIZE = 512;
inline constexpr std::uint32_t YAT_FLASH_SLOT_MAGIC = 0xA5A55A5A;
inline constexpr std::uint32_t YAT_FLASH_SLOT_HEADER = 12;

// Single-bit flags (0x20 is not used) that combine with OR in YatFlashSection::flags and are
// tested with AND.
inline constexpr std::uint32_t YAT_FLASH_MAIN_FIRMWARE = 0x1;
inline constexpr std::uint32_t YAT_FLASH_BACKUP_FIRMWARE = 0x2;
inline constexpr std::uint32_t YAT_FLASH_NOT_IN_FLASH = 0x4;
inline constexpr std::uint32_t YAT_FLASH_PROTECTABLE = 0x8;
inline constexpr std::uint32_t YAT_FLASH_ERASABLE = 0x10;
inline constexpr std::uint32_t YAT_FLASH_TEST_SECTION = 0x40;
inline constexpr std::uint32_t YAT_FLASH_WHOLE = 0x80;
inline constexpr std::uint32_t YAT_FLASH_FIRMWARE_MARK = 0x100;

// Both arrays are indexed by section number and hold one entry per section, so row i and name i
// describe the same section.
extern const YatFlashSection YatFlashSections[YAT_FLASH_SECTION_COUNT];
extern const char* const YatFlashSectionNames[YAT_FLASH_SECTION_COUNT];

// On success *row points into the constant table, so the caller must not free or change it.
QelHwStatus Yat_Flash_GetSection(std::uint32_t board, std::uint32_t section, const YatFlashSection** row);
// Argument order differs between the pairs: Read and WriteVerify take a section and put the buffer
// before the size, while ReadData, Write and WriteVerifyData take no section and put the size
// before the buffer.
QelHwStatus Yat_Flash_Read(std::uint32_t board, std::uint32_t section, std::uint32_t offset, void* buffer,
                           std::uint32_t size);
QelHwStatus Yat_Flash_ReadData(std::uint32_t board, std::uint32_t offset, std::uint32_t size, void* buffer);
QelHwStatus Yat_Flash_Write(std::uint32_t board, std::uint32_t offset, std::uint32_t size, const void* buffer);
QelHwStatus Yat_Flash_WriteVerify(std::uint32_t board, std::uint32_t section, std::uint32_t offset,
                                  const void* buffer, std::uint32_t size);
QelHwStatus Yat_Flash_WriteVerifyData(std::uint32_t board, std::uint32_t offset, std::uint32_t size,
                                      const void* buffer);
// Takes an inclusive block range and reports the answer through result.
QelHwStatus Flash_IsBlockProtected(std::uint32_t board, std::uint32_t section, std::uint32_t first,
                                   std::uint32_t last, std::uint32_t* result);
QelHwStatus Yat_Flash_ProtectBlock(std::uint32_t board, std::uint32_t section, std::uint32_t first,
                                   std::uint32_t last);
QelHwStatus Yat_Flash_UnprotectBlock(std::uint32_t board, std::uint32_t section, std::uint32_t first,
                                     std::uint32_t last);
QelHwStatus Yat_Flash_EraseBlock(std::uint32_t board, std::uint32_t section, std::uint32_t first,
                                 std::uint32_t last);
QelHwStatus Yat_Flash_ReadIds(std::uint32_t board, std::uint32_t section, std::uint32_t selector,
                              std::uint32_t* identifier);
// Each of these takes a slot number; the header and record buffers are untyped, so the caller
// sizes them.
QelHwStatus Yat_Flash_ReadCbhHeader(std::uint32_t board, void* header, std::uint32_t slot);
QelHwStatus Yat_Flash_ReadCbhRecord(std::uint32_t board, void* record, std::uint32_t slot);
QelHwStatus Yat_Flash_VerifySection(std::uint32_t board, std::uint32_t sectionOffset, std::uint32_t slot);
