// The board model of board management: per board its sub-devices (the main
// board and, when fitted, its I/O daughter board), each with its EEPROM
// components, whose fields a template describes row by row, and its flash
// sections. The board table is built by QelInitBoard and read by every slot
// of the board-management table; the templates and sections are constants.
#pragma once

#include <cstddef>
#include <cstdint>

#include "source/vkm/QelDevManCtrl.h"

inline constexpr std::uint32_t kVkmSubDeviceSlots = 3;
inline constexpr std::uint32_t kVkmSubDeviceNameSize = 64;
inline constexpr std::uint32_t kVkmSectionNameSize = 256;
inline constexpr std::uint32_t kVkmEepromBytes = 256;
// The section index of the whole flash, where the firmware slots allow it.
inline constexpr std::uint32_t kVkmWholeFlash = 65535;

// One template row and the byte offset of its field in the EEPROM image.
struct VkmFieldRow {
  EepromFieldTemplate row;
  std::uint32_t offset;
};
static_assert(offsetof(VkmFieldRow, offset) == sizeof(EepromFieldTemplate));

struct VkmEepromComponent {
  const VkmFieldRow* rows;
  std::uint32_t rowCount;
  std::uint32_t eepromIndex;  // handed to Man_Eeprom_ReadData / Man_Eeprom_WriteData
};
static_assert(sizeof(VkmEepromComponent) == 16);

// Attribute bits of a flash section.
inline constexpr std::uint32_t kVkmSectionRegistryOnly = 0x2;
inline constexpr std::uint32_t kVkmSectionActiveTracking = 128;  // this value and above

// Legacy header records beside the header area.
inline constexpr std::uint32_t kVkmLegacyNone = 0;
inline constexpr std::uint32_t kVkmLegacyRecord = 1;  // a 92-byte flash record
inline constexpr std::uint32_t kVkmLegacyHeader = 2;  // a 186-byte header

struct VkmFlashSection {
  std::uint32_t attributes;
  std::uint32_t reserved;
  std::uint32_t sectionId;
  std::uint32_t flashOffset;
  std::uint32_t headerIndex;
  std::uint32_t headerBase;
  std::uint32_t headerSize;
  std::uint32_t legacyKind;
  std::uint32_t legacyIndex;
  std::uint32_t legacyBase;
  char name[kVkmSectionNameSize];
};
static_assert(sizeof(VkmFlashSection) == 296);
static_assert(offsetof(VkmFlashSection, name) == 40);

struct VkmSubDevice {
  char name[kVkmSubDeviceNameSize];
  const VkmEepromComponent* eeproms;
  std::uint32_t eepromCount;
  const VkmFlashSection* sections;
  std::uint32_t sectionCount;
};
static_assert(sizeof(VkmSubDevice) == 96);
static_assert(offsetof(VkmSubDevice, sections) == 80);

struct VkmBoardEntry {
  VkmSubDevice sub[kVkmSubDeviceSlots];
  std::uint32_t subCount;
};

// The templates (VkmTemplateMain.cpp; VkmTemplateIo.cpp, which holds the memory template too).
struct VkmTemplate {
  const VkmFieldRow* rows;
  std::uint32_t count;
};
VkmTemplate VkmMainTemplate();    // 36 rows, the main board's EEPROM (index 0)
VkmTemplate VkmIoTemplate();      // 46 rows, the I/O board's EEPROM (index 2)
VkmTemplate VkmMemoryTemplate();  // 27 rows of an EEPROM of index 3, on no sub-device of this family
// The FPGA family codes and texts (list kind 0), also the part numbers' prefixes and suffixes.
const EepromFieldChoice* VkmFpgaFamilies();
std::uint32_t VkmFpgaFamilyCount();

// Builds the board table: the board count from the server driver (0 with a
// log line when it cannot tell), one or two sub-devices per board. 0 or 54.
std::uint32_t QelInitBoards(std::uint32_t* count);
std::uint32_t VkmModelBoardCount();

// Accessors; each validates its indexes and answers 51 when one is out of range.
std::uint32_t VkmModelBoard(std::uint32_t board, const VkmBoardEntry** entry);
std::uint32_t VkmModelSubDevice(std::uint32_t board, std::uint32_t sub, const VkmSubDevice** device);
std::uint32_t VkmModelEeprom(std::uint32_t board, std::uint32_t sub, const VkmEepromComponent** eeprom);
std::uint32_t VkmModelSection(std::uint32_t board, std::uint32_t sub, std::uint32_t section,
                              const VkmFlashSection** record);

// The byte offset of a row (its field's place in the EEPROM image).
std::uint32_t EepromFieldOffset(std::uint32_t row, const VkmFieldRow* rows, std::uint32_t count);
