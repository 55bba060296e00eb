// EEPROM field values as text: formatting a field's stored bytes by its row's
// format and parsing a text back, including the forms with a meaning of
// their own (a letter, a serial number with its letter in the top 4 bits,
// wide hex, MAC and dotted forms) and part numbers with their FPGA family
// prefix and suffix. Every call works in the caller's buffers only, so any
// number of threads may format and parse at once.
#pragma once

#include <array>
#include <cstdint>

// A field's value: its first bytes as stored (little-endian); the 32-bit
// value of the ordinary forms is the first four.
inline constexpr std::uint32_t kVkmValueBytes = 16;
struct VkmFieldValue {
  std::array<std::uint8_t, kVkmValueBytes> bytes{};
  std::uint32_t Word() const;
  static VkmFieldValue FromWord(std::uint32_t word);
};

// Longest text a field formats into (without its zero).
inline constexpr std::uint32_t kVkmFieldTextMax = 255;
struct VkmFieldText {
  char text[kVkmFieldTextMax + 1] = {};
};

// The value as its row's format prints it, cut to 255 characters.
VkmFieldText FormatEepromValue(const char* format, const VkmFieldValue& value);
// The text read by its row's format, for a field of `fieldBytes` bytes; false
// when the whole text is not a value of the format, or holds a number the
// field would not give back as written (one that does not fit its bytes).
bool ParseEepromValue(const char* format, const char* text, std::uint32_t fieldBytes, VkmFieldValue* value);

// "<family prefix><number><family suffix>": the family table's text of
// (code & 0xF0) in front, of (code & 0x0F) behind.
VkmFieldText FormatPartNumber(std::uint32_t number, std::uint32_t familyCode, const char* format);
// 0, or 53 when the text does not come out the same when formatted again
// (also when its number does not fit the part number's `numberBytes`).
std::uint32_t ParsePartNumber(const char* text, const char* format, std::uint32_t numberBytes, std::uint32_t* number,
                              std::uint32_t* familyCode);
