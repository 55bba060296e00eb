// The EEPROM field slots of the board-management table (slots 7 to 13).
// Each validates the board and sub-device (51), then its pointer (54) and
// size (50), then the field index (51); the eeprom argument is not consulted:
// every sub-device of this family has one EEPROM component.
#pragma once

#include <cstdint>

std::uint32_t QelReadEepromValue(std::uint32_t board, std::uint32_t sub, std::uint32_t eeprom, std::uint32_t field,
                                 char* text, std::uint32_t size);
// Parses the text by the row's format (42 when it holds none; 53 for a part
// number that does not format back the same, nothing written) and writes it.
std::uint32_t QelWriteEepromValue(std::uint32_t board, std::uint32_t sub, std::uint32_t eeprom, std::uint32_t field,
                                  const char* text);
std::uint32_t QelGetDefaultEepromValue(std::uint32_t board, std::uint32_t sub, std::uint32_t eeprom,
                                       std::uint32_t field, char* text, std::uint32_t size);
std::uint32_t QelGetNbEepromField(std::uint32_t board, std::uint32_t sub, std::uint32_t eeprom, std::uint32_t* count);
// 1 when the field is to be shown: by its kind flags, and by its visibility
// rule against the EEPROM's template and sub-template versions.
std::uint32_t QelShowEepromField(std::uint32_t board, std::uint32_t sub, std::uint32_t eeprom, std::uint32_t field,
                                 std::uint32_t mode, std::uint32_t* show);
std::uint32_t QelGetEepromFieldInfo(std::uint32_t board, std::uint32_t sub, std::uint32_t eeprom, std::uint32_t field,
                                    void* out, std::uint32_t size);
std::uint32_t QelValidateEepromValue(std::uint32_t board, std::uint32_t sub, std::uint32_t eeprom,
                                     std::uint32_t field, const char* text);
