// Field values as text. The formats are the templates' own constants, each
// printing or reading one value of the form that FormOf tells.
#include "source/vkm/VkmFieldFormat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "source/vkm/VkmBoardModel.h"

#pragma GCC diagnostic ignored "-Wformat-nonliteral"

namespace {

enum class Form { kLetter, kSerial, kWide8, kWide14, kMac, kDotted, kPlain };

constexpr std::uint32_t kPartNumberMismatch = 53;

Form FormOf(std::string_view format) {
  if (format == "%c") return Form::kLetter;
  if (format == "%c%07X" || format == "%c%07x") return Form::kSerial;
  if (format == "[0x%16X]") return Form::kWide8;
  if (format == "[0x%28X]") return Form::kWide14;
  if (format == "%02X:%02X:%02X:%02X:%02X:%02X") return Form::kMac;
  if (format == "%d.%d.%d.%d") return Form::kDotted;
  return Form::kPlain;
}

// The serial number's letter lives in its top 4 bits.
char SerialLetter(std::uint32_t word) {
  switch (word >> 28) {
    case 0x1: return 'H';
    case 0x2: return 'C';
    case 0x3: return 'A';
    default: return 'S';
  }
}

std::uint32_t SerialLetterBits(char letter) {
  switch (letter) {
    case 'H': case 'h': return 0x10000000;
    case 'C': case 'c': return 0x20000000;
    case 'A': case 'a': return 0x30000000;
    default: return 0;
  }
}

// "[0x" and the first `count` bytes from the last down to the first, "]".
VkmFieldText FormatWide(const VkmFieldValue& value, std::uint32_t count) {
  VkmFieldText out;
  int used = std::snprintf(out.text, sizeof out.text, "[0x");
  for (std::uint32_t i = count; i-- > 0;)
    used += std::snprintf(out.text + used, sizeof out.text - used, "%02X", value.bytes[i]);
  std::snprintf(out.text + used, sizeof out.text - used, "]");
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two-digit groups after "[0x", the first group being the last byte.
bool ParseWide(const char* text, std::uint32_t count, VkmFieldValue* value) {
  if (std::strncmp(text, "[0x", 3) != 0) return false;
  const char* digits = text + 3;
  for (std::uint32_t i = 0; i < count; ++i) {
    const int high = HexDigit(digits[2 * i]);
    const int low = high < 0 ? -1 : HexDigit(digits[2 * i + 1]);
    if (low < 0) return false;
    value->bytes[count - 1 - i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return true;
}

template <std::size_t N>
bool StoreBytes(const unsigned (&groups)[N], VkmFieldValue* value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (groups[i] > 0xFF) return false;
    value->bytes[i] = static_cast<std::uint8_t>(groups[i]);
  }
  return true;
}

const char* FamilyText(std::uint32_t code) {
  for (std::uint32_t i = 0; i < VkmFpgaFamilyCount(); ++i)
    if (VkmFpgaFamilies()[i].value == code) return VkmFpgaFamilies()[i].text;
  return VkmFpgaFamilies()[0].text;
}

// The longest family text the text begins with (from the front) or ends
// with, within `room` characters; its code.
std::uint32_t LongestFamily(std::string_view text, std::size_t room, bool front, std::size_t* length) {
  std::uint32_t code = 0;
  *length = 0;
  for (std::uint32_t i = 0; i < VkmFpgaFamilyCount(); ++i) {
    const std::string_view family = VkmFpgaFamilies()[i].text;
    if (family.size() <= *length || family.size() > room) continue;
    const bool matches = front ? text.starts_with(family) : text.ends_with(family);
    if (!matches) continue;
    *length = family.size();
    code = VkmFpgaFamilies()[i].value;
  }
  return code;
}

}  // namespace

std::uint32_t VkmFieldValue::Word() const {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

VkmFieldValue VkmFieldValue::FromWord(std::uint32_t word) {
  VkmFieldValue value;
  for (std::size_t i = 0; i < 4; ++i) value.bytes[i] = static_cast<std::uint8_t>(word >> (8 * i));
  return value;
}

VkmFieldText FormatEepromValue(const char* format, const VkmFieldValue& value) {
  VkmFieldText out;
  const std::uint32_t word = value.Word();
  const auto& b = value.bytes;
  switch (FormOf(format)) {
    case Form::kLetter: out.text[0] = static_cast<char>('A' + word); break;
    case Form::kSerial: std::snprintf(out.text, sizeof out.text, format, SerialLetter(word), word & 0x0FFFFFFF); break;
    case Form::kWide8: return FormatWide(value, 8);
    case Form::kWide14: return FormatWide(value, 14);
    case Form::kMac: std::snprintf(out.text, sizeof out.text, format, b[0], b[1], b[2], b[3], b[4], b[5]); break;
    case Form::kDotted: std::snprintf(out.text, sizeof out.text, format, b[0], b[1], b[2], b[3]); break;
    case Form::kPlain: std::snprintf(out.text, sizeof out.text, format, word); break;
  }
  return out;
}

bool ParseEepromValue(const char* format, const char* text, VkmFieldValue* value) {
  *value = VkmFieldValue{};
  std::uint32_t word = 0;
  switch (FormOf(format)) {
    case Form::kLetter:
      if (text[0] == '\0') return false;
      *value = VkmFieldValue::FromWord(static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) - 65);
      return true;
    case Form::kSerial: {
      char letter = 0;
      if (std::sscanf(text, format, &letter, &word) != 2) return false;
      *value = VkmFieldValue::FromWord(SerialLetterBits(letter) | (word & 0x0FFFFFFF));
      return true;
    }
    case Form::kWide8: return ParseWide(text, 8, value);
    case Form::kWide14: return ParseWide(text, 14, value);
    case Form::kMac: {
      unsigned groups[6] = {};
      return std::sscanf(text, "%x:%x:%x:%x:%x:%x", &groups[0], &groups[1], &groups[2], &groups[3], &groups[4],
                         &groups[5]) == 6 &&
             StoreBytes(groups, value);
    }
    case Form::kDotted: {
      unsigned groups[4] = {};
      return std::sscanf(text, "%u.%u.%u.%u", &groups[0], &groups[1], &groups[2], &groups[3]) == 4 &&
             StoreBytes(groups, value);
    }
    case Form::kPlain:
      if (std::sscanf(text, format, &word) != 1) return false;
      *value = VkmFieldValue::FromWord(word);
      return true;
  }
  return false;
}

VkmFieldText FormatPartNumber(std::uint32_t number, std::uint32_t familyCode, const char* format) {
  VkmFieldText out;
  const VkmFieldText digits = FormatEepromValue(format, VkmFieldValue::FromWord(number));
  std::snprintf(out.text, sizeof out.text, "%s%s%s", FamilyText(familyCode & 0xF0), digits.text,
                FamilyText(familyCode & 0x0F));
  return out;
}

std::uint32_t ParsePartNumber(const char* text, const char* format, std::uint32_t* number,
                              std::uint32_t* familyCode) {
  const std::string_view whole(text);
  std::size_t leading = 0, trailing = 0;
  const std::uint32_t front = LongestFamily(whole, whole.size(), true, &leading);
  const std::uint32_t back = LongestFamily(whole, whole.size() - leading, false, &trailing);
  VkmFieldText middle;
  const std::string_view piece = whole.substr(leading, whole.size() - leading - trailing);
  std::memcpy(middle.text, piece.data(), std::min<std::size_t>(piece.size(), kVkmFieldTextMax));
  VkmFieldValue value;
  *number = ParseEepromValue(format, middle.text, &value) ? value.Word() : 0;
  *familyCode = front | back;
  const VkmFieldText again = FormatPartNumber(*number, *familyCode, format);
  return whole == again.text ? 0 : kPartNumberMismatch;
}
