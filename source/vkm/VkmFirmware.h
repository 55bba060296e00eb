// Firmware in flash for board management: checking a firmware file against a
// flash section, programming it sector by sector through the server driver,
// the copies of its header in the section's header area and in the registry,
// the whole-flash dump and load, and a section's description and state.
//
// Every operation reaches the board through a VkmFlash: a server driver's
// table and a board index (slots 2, 3, 4, 14 and 21 of that table are used).
#pragma once

#include <cstdint>

#include "driver/user/firmware/CbhRecords.h"
#include "driver/user/requests/QelHwStatus.h"
#include "firmware/win32/QelManagerInterface.h"
#include "source/vkm/QelDevManCtrl.h"
#include "source/vkm/VkmBoardModel.h"

struct VkmFlash {
  const QelManagerInterface* face;
  std::uint32_t board;
};

inline constexpr std::uint32_t kVkmProductId = 0x2500;
inline constexpr std::uint16_t kVkmWholeFlashComponent = 0xFFFF;
inline constexpr std::uint32_t kVkmHeaderAreaMarker = 0xA5A55A5A;
inline constexpr std::uint32_t kVkmHeaderAreaOffset = 12;
inline constexpr std::uint8_t kVkmHeaderAreaFill = 0xB7;
inline constexpr char kVkmFirmwareRootKey[] = "Software\\Marvanti Brenk\\Yat Tramond-CL RZ6 Device Driver\\Firmware";

// Statuses of the firmware slots beyond the module's common ones.
inline constexpr std::uint32_t kVkmFirmwareUnsuitable = 57;
inline constexpr std::uint32_t kVkmFileSeekFailed = 59;
inline constexpr std::uint32_t kVkmFileOpenFailed = 61;
inline constexpr std::uint32_t kVkmFileReadFailed = 62;
inline constexpr std::uint32_t kVkmFileWriteFailed = 63;
inline constexpr std::uint32_t kVkmRegistryOnlySection = 82;
inline constexpr std::uint32_t kVkmChecksumDiffers = 99;
inline constexpr std::uint32_t kVkmHeaderAreaUnreadable = 131;
inline constexpr std::uint32_t kVkmRegistryHeaderInvalid = 156;

// Options of a programming: bit 0 programs even the firmware the flash holds.
inline constexpr std::uint8_t kVkmProgramAlways = 0x1;

// --- The flash's sector map (VkmFlashSectors.cpp) ---
struct VkmSector {
  std::uint32_t start;
  std::uint32_t size;
};
// The flash kind of every board of this family.
inline constexpr std::uint32_t kVkmFlashKind = 3;
// The sectors of the layout a flash kind selects (0, or 50 for an unknown kind).
std::uint32_t VkmSectorMap(std::uint32_t flashKind, const VkmSector** sectors, std::uint32_t* count);
// Bytes from `address` to the end of the sector that holds it; 51 when none does.
std::uint32_t VkmBytesToSectorEnd(std::uint32_t address, std::uint32_t* bytes);
// The bytes the section has for its data, from the board library's own
// section table (its device parameter 23); 70 without the slot.
std::uint32_t VkmSectionRoom(const VkmFlash& flash, const VkmFlashSection& section, std::uint32_t* room);

// A header or file routine's status as the slots answer it: 61, 59, 62, 71,
// or `otherwise`.
std::uint32_t VkmFileStatus(QelHwStatus status, std::uint32_t otherwise);

// The server driver's flash read or write slot (kManFlashRead or
// kManFlashWrite); null, after its log line, when the slot is empty.
ManFlashFn VkmFlashFunction(const VkmFlash& flash, QelManagerSlot slot);

// --- Headers (VkmFlashHeader.cpp) ---
// The two headers describe the same firmware: their creation dates, firmware
// checksums and firmware sizes agree, each looked at on its own.
bool VkmSameFirmware(const CbhHeader& a, const CbhHeader& b);
// The header kept in the section's header area (or legacy record); 131 when
// the area holds none.
std::uint32_t VkmReadFlashHeader(const VkmFlash& flash, const VkmFlashSection& section, CbhHeader* header);
// The section's registry key under kVkmFirmwareRootKey, from the server driver.
std::uint32_t VkmSectionKey(const VkmFlash& flash, const VkmFlashSection& section, char* key, std::uint32_t size);
// The header of the file the registry names as last programmed; 186 zero
// bytes when it names none.
std::uint32_t VkmReadRegistryHeader(const VkmFlash& flash, const VkmFlashSection& section, CbhHeader* header);
// "FileName" and the file's header under the section's key, and for a
// section that takes part in active-firmware tracking the active values in
// the board's key.
std::uint32_t VkmStoreRegistryHeader(const VkmFlash& flash, const VkmFlashSection& section,
                                     std::uint32_t sectionIndex, const char* file);
// The header area: the marker, its offset, the section's flash offset and the header.
std::uint32_t VkmWriteHeaderArea(const VkmFlash& flash, const VkmFlashSection& section, const void* header,
                                 std::uint32_t headerSize);
std::uint32_t VkmFillHeaderArea(const VkmFlash& flash, const VkmFlashSection& section);

// --- The section's data on the flash (VkmFlashData.cpp) ---
class VkmFirmwareFile;
// Whether the flash holds the file's firmware data at the section's offset,
// read back and compared byte for byte; 0, or the status of a failed read.
std::uint32_t VkmFlashHoldsData(const VkmFlash& flash, const VkmFlashSection& section, const VkmFirmwareFile& file,
                                bool* holds);
// The sum of `size` bytes of the section's data on the flash, each added
// unsigned as a section's checksum adds them; 0, or the status of a failed read.
std::uint32_t VkmFlashDataSum(const VkmFlash& flash, const VkmFlashSection& section, std::uint32_t size,
                              std::uint32_t* sum);

// --- Programming (VkmFirmwareProgram.cpp, VkmFirmwareWhole.cpp) ---
struct VkmProgress {
  QelDevManProgress callback;
  void* context;
  void operator()(std::uint64_t step, std::uint64_t total) const;
};
// `eepromIndex`: the EEPROM of the section's sub-device, whose compatibility
// version the file must reach.
std::uint32_t VkmProgramSection(const VkmFlash& flash, const VkmFlashSection& section, std::uint32_t sectionIndex,
                                std::uint32_t eepromIndex, const char* file, std::uint8_t options,
                                const VkmProgress& progress);
std::uint32_t VkmProgramWholeFlash(const VkmFlash& flash, const char* file, const VkmProgress& progress);
std::uint32_t VkmDumpWholeFlash(const VkmFlash& flash, const char* file, const VkmProgress& progress);

// --- Description and state (VkmFirmwareInfo.cpp) ---
using VkmFirmwareDescription = QelFirmwareDescInfo;
std::uint32_t VkmDescribeSection(const VkmFlash& flash, const VkmFlashSection& section,
                                 VkmFirmwareDescription* record);
// Firmware state bits: 0x400 multi-firmware configuration, 0x8 and 0x10 the
// flash header against the registry's (0x10 also for a flash header that
// describes more data than its section has room for), 156 no valid registry
// header.
inline constexpr std::uint32_t kVkmStateMultiFirmware = 0x400;
std::uint32_t VkmSectionState(const VkmFlash& flash, const VkmFlashSection& section, std::uint32_t* state);
