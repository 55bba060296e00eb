// Field values as text. The formats are the templates' own constants, each
// printing or reading one value of the form that FormOf tells.
#include "source/vkm/VkmFieldFormat.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <span>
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

// A digit's value in any base up to 16; -1 for anything else.
int DigitOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Beyond every field's 32-bit value, and small enough to grow by a digit
// without overflowing.
constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 40;

// The digits of `base` that `text` begins with, at most `most` of them,
// taken off its front; false without one.
bool TakeDigits(std::string_view* text, unsigned base, std::size_t most, std::uint64_t* number) {
  std::size_t used = 0;
  std::uint64_t value = 0;
  for (; used < text->size() && used < most; ++used) {
    const int digit = DigitOf((*text)[used]);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) break;
    value = std::min(value * base + static_cast<unsigned>(digit), kTooLarge);
  }
  text->remove_prefix(used);
  *number = value;
  return used > 0;
}

// The largest value a field of `fieldBytes` bytes holds (its first four:
// wider fields keep a 32-bit value).
std::uint64_t Largest(std::uint32_t fieldBytes) {
  return fieldBytes >= 4 ? 0xFFFFFFFFu : (std::uint64_t{1} << (8 * fieldBytes)) - 1;
}

// "A" is 0: one letter at or above it, of a value the field holds.
bool ParseLetter(std::string_view text, std::uint32_t fieldBytes, VkmFieldValue* value) {
  if (text.size() != 1 || static_cast<unsigned char>(text[0]) < 'A') return false;
  const std::uint32_t word = static_cast<unsigned char>(text[0]) - 'A';
  if (word > Largest(fieldBytes)) return false;
  *value = VkmFieldValue::FromWord(word);
  return true;
}

// A letter, then up to seven hex digits: the low 28 bits.
bool ParseSerial(std::string_view text, VkmFieldValue* value) {
  if (text.empty() || std::isalpha(static_cast<unsigned char>(text[0])) == 0) return false;
  const char letter = text[0];
  text.remove_prefix(1);
  std::uint64_t number = 0;
  if (!TakeDigits(&text, 16, 7, &number) || !text.empty()) return false;
  *value = VkmFieldValue::FromWord(SerialLetterBits(letter) | static_cast<std::uint32_t>(number));
  return true;
}

// "[0x", two hex digits per byte, the first group being the last byte, "]".
bool ParseWide(std::string_view text, std::uint32_t count, VkmFieldValue* value) {
  if (!text.starts_with("[0x") || !text.ends_with("]") || text.size() != 4 + 2 * count) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view pair = text.substr(3 + 2 * i, 2);
    std::uint64_t byte = 0;
    if (!TakeDigits(&pair, 16, 2, &byte) || !pair.empty()) return false;
    value->bytes[count - 1 - i] = static_cast<std::uint8_t>(byte);
  }
  return true;
}

// One byte per group, in the order written, the groups parted by `separator`.
bool ParseGroups(std::string_view text, char separator, unsigned base, std::size_t digits,
                 std::span<std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0 && !text.starts_with(separator)) return false;
    if (i != 0) text.remove_prefix(1);
    std::uint64_t group = 0;
    if (!TakeDigits(&text, base, digits, &group) || group > 0xFF) return false;
    bytes[i] = static_cast<std::uint8_t>(group);
  }
  return text.empty();
}

// A format of one number: the text before it, its conversion, the text behind.
struct PlainFormat {
  std::string_view before, after;
  char conversion = 0;
};

bool SplitPlain(std::string_view format, PlainFormat* plain) {
  const std::size_t percent = format.find('%');
  if (percent == std::string_view::npos) return false;
  std::size_t at = percent + 1;
  while (at < format.size() && std::string_view("-+ #0123456789hlLjzt").find(format[at]) != std::string_view::npos) ++at;
  if (at >= format.size()) return false;
  plain->before = format.substr(0, percent);
  plain->conversion = format[at];
  plain->after = format.substr(at + 1);
  return plain->after.find('%') == std::string_view::npos;
}

// A number as a plain format reads it: its sign and its magnitude (capped).
struct PlainNumber {
  bool negative = false;
  std::uint64_t magnitude = 0;
  std::uint32_t Word() const {
    const std::uint32_t low = static_cast<std::uint32_t>(magnitude);
    return negative ? 0u - low : low;
  }
};

// The number the format reads at the front of `text`, after the format's own
// text before it: %i "0x" hex, a leading 0 octal, else decimal; %d decimal;
// both with a sign; %u decimal, %x and %X hex, %o octal, without one. `text`
// keeps what follows the number; false when there is none.
bool ReadPlain(const PlainFormat& plain, std::string_view* text, PlainNumber* number) {
  if (!text->starts_with(plain.before)) return false;
  text->remove_prefix(plain.before.size());
  const bool isSigned = plain.conversion == 'i' || plain.conversion == 'd';
  if (isSigned && (text->starts_with('-') || text->starts_with('+'))) {
    number->negative = (*text)[0] == '-';
    text->remove_prefix(1);
  }
  unsigned base = 0;
  switch (plain.conversion) {
    case 'd': case 'u': base = 10; break;
    case 'x': case 'X': base = 16; break;
    case 'o': base = 8; break;
    case 'i': {
      const bool hex = text->size() > 2 && (*text)[0] == '0' && ((*text)[1] == 'x' || (*text)[1] == 'X');
      base = hex ? 16 : text->starts_with('0') ? 8 : 10;
      if (hex) text->remove_prefix(2);
      break;
    }
    default: return false;
  }
  return TakeDigits(text, base, text->size(), &number->magnitude);
}

// The field gives the number back as written: it lies within the field's
// bytes, and for %i and %d in a field of four bytes or more (which those
// formats print signed) within the signed 32-bit range.
bool FitsPlain(const PlainFormat& plain, const PlainNumber& number, std::uint32_t fieldBytes) {
  const bool isSigned = plain.conversion == 'i' || plain.conversion == 'd';
  if (number.negative && number.magnitude != 0) return isSigned && fieldBytes >= 4 && number.magnitude <= 0x80000000u;
  return number.magnitude <= (isSigned && fieldBytes >= 4 ? 0x7FFFFFFFu : Largest(fieldBytes));
}

// The whole text one number of the format, with the format's own text
// around it, that the field gives back as written.
bool ParsePlain(std::string_view format, std::string_view text, std::uint32_t fieldBytes, VkmFieldValue* value) {
  PlainFormat plain;
  PlainNumber number;
  if (!SplitPlain(format, &plain) || !ReadPlain(plain, &text, &number) || text != plain.after ||
      !FitsPlain(plain, number, fieldBytes))
    return false;
  *value = VkmFieldValue::FromWord(number.Word());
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

bool ParseEepromValue(const char* format, const char* text, std::uint32_t fieldBytes, VkmFieldValue* value) {
  *value = VkmFieldValue{};
  const std::string_view whole(text);
  switch (FormOf(format)) {
    case Form::kLetter: return ParseLetter(whole, fieldBytes, value);
    case Form::kSerial: return ParseSerial(whole, value);
    case Form::kWide8: return ParseWide(whole, 8, value);
    case Form::kWide14: return ParseWide(whole, 14, value);
    case Form::kMac: return ParseGroups(whole, ':', 16, 2, std::span(value->bytes).first(6));
    case Form::kDotted: return ParseGroups(whole, '.', 10, 3, std::span(value->bytes).first(4));
    case Form::kPlain: return ParsePlain(format, whole, fieldBytes, value);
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

std::uint32_t ParsePartNumber(const char* text, const char* format, std::uint32_t numberBytes, std::uint32_t* number,
                              std::uint32_t* familyCode) {
  const std::string_view whole(text);
  std::size_t leading = 0, trailing = 0;
  const std::uint32_t front = LongestFamily(whole, whole.size(), true, &leading);
  const std::uint32_t back = LongestFamily(whole, whole.size() - leading, false, &trailing);
  // The piece between the families read as the row's format reads a number;
  // formatting the whole again shows whether the text was exactly that.
  std::string_view piece = whole.substr(leading, whole.size() - leading - trailing);
  PlainFormat plain;
  PlainNumber read;
  const bool numbered = SplitPlain(format, &plain) && ReadPlain(plain, &piece, &read);
  *number = numbered ? read.Word() : 0;
  *familyCode = front | back;
  const VkmFieldText again = FormatPartNumber(*number, *familyCode, format);
  const bool fits = numbered && FitsPlain(plain, read, numberBytes);
  return fits && whole == again.text ? 0 : kPartNumberMismatch;
}
