// The firmware slots of the board-management table (14 to 17) and the
// parameter slots (20, 21). Section 65535 names the whole flash of the main
// board for slots 14 and 15.
#pragma once

#include <cstdint>

#include "source/vkm/QelDevManCtrl.h"

// Programs a section from a firmware file (options bit 0: even the firmware
// the flash holds), or the whole flash from a whole-flash image.
std::uint32_t QelWriteFirmware(std::uint32_t board, std::uint32_t sub, std::uint32_t section, const char* file,
                               std::uint8_t options, QelDevManProgress progress, void* context);
// Dumps the whole flash into a file (section 65535 only: 82 for a
// registry-only section, 70 for any other).
std::uint32_t QelReadFirmware(std::uint32_t board, std::uint32_t sub, std::uint32_t section, const char* file,
                              QelDevManProgress progress, void* context);
// The 1544-byte firmware description record, min(size, 1544) bytes of it.
std::uint32_t QelGetFirmwareDescInfo(std::uint32_t board, std::uint32_t sub, std::uint32_t section, void* out,
                                     std::uint32_t size);
std::uint32_t QelGetFirmwareState(std::uint32_t board, std::uint32_t sub, std::uint32_t section,
                                  std::uint32_t* state);
// Parameters 4 (the flash header), 12 (the registry header), 13 (the shared
// open counter) and 28 (bytes to the end of a sector) here; any other from
// the server driver with the section's id.
std::uint32_t QelGetFirmwarePrm(std::uint32_t board, std::uint32_t sub, std::uint32_t section, std::uint32_t prm,
                                std::uint32_t size, void* inOut);
std::uint32_t QelSetFirmwarePrm(std::uint32_t board, std::uint32_t sub, std::uint32_t section, std::uint32_t prm,
                                std::uint32_t size, std::int64_t value);
