/*
 * Reads and writes a cell's number through a printf-style format, but only after
 * SingleIntegerConversion has found exactly one integer conversion in it; otherwise it falls back
 * to decimal. The bit-mask helpers build on ParseCellValue and FormatCellValue: both read the
 * editor's text into a number, and ApplyBitMaskTicks writes its result back in the same format.
 */
#include "devmgr/infolist/CellFormat.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The conversion letter of the format's only integer conversion, or 0 when
// it has none, another kind, or more than one.
char SingleIntegerConversion(const char* format) {
  if (format == nullptr) return 0;
  char found = 0;
  for (const char* at = format; *at != '\0'; ++at) {
    if (*at != '%') continue;
    ++at;
    if (*at == '%') continue;
    while (*at != '\0' && std::strchr("-+ #0", *at) != nullptr) ++at;
    while (std::isdigit(static_cast<unsigned char>(*at))) ++at;
    // Only flags and a digit width may sit between % and the letter, so a precision, a length
    // modifier or another letter gives 0. For example "0x%04x" gives 'x', while "%ld", "%.2d",
    // "%s" and "%d %d" give 0; "%%" is skipped.
    if (*at == '\0' || std::strchr("diuxXo", *at) == nullptr || found != 0) return 0;
    found = *at;
  }
  return found;
}

}  // namespace

bool ParseCellValue(const char* text, const char* format, std::uint32_t* value) {
  const char conversion = SingleIntegerConversion(format);
  if (conversion == 0 || text == nullptr) return false;
  unsigned int read = 0;
  int n = 0;
  if (conversion == 'd' || conversion == 'i') {
    // A signed conversion stores into the same unsigned word, so "-1" read with "%d" becomes
    // 4294967295.
    n = std::sscanf(text, format, reinterpret_cast<int*>(&read));
  } else {
    n = std::sscanf(text, format, &read);
  }
  if (n != 1) return false;
  *value = read;
  return true;
}

std::string FormatCellValue(std::uint32_t value, const char* format) {
  char text[kCellTextSize];
  const char conversion = SingleIntegerConversion(format);
  // Signed formats get the value as int, so 4294967295 printed with "%d" shows "-1". Output longer
  // than kCellTextSize - 1 characters is cut.
  if (conversion == 0)
    std::snprintf(text, sizeof text, "%u", value);
  else if (conversion == 'd' || conversion == 'i')
    std::snprintf(text, sizeof text, format, static_cast<int>(value));
  else
    std::snprintf(text, sizeof text, format, static_cast<unsigned int>(value));
  return text;
}

std::vector<bool> BitMaskTicks(const CellEditor& editor) {
  std::uint32_t current = 0;
  ParseCellValue(editor.text, editor.format, &current);
  std::vector<bool> ticks;
  for (std::uint32_t i = 0; editor.names != nullptr && i < editor.nameCount; ++i) {
    const std::uint32_t value = editor.names[i].value;
    // With names {0 None, 1 A, 2 B} and current 3, A and B are ticked. With current 0, which is
    // also the result when the text does not parse, only None is ticked.
    ticks.push_back((value & current) != 0 || (value == 0 && current == 0));
  }
  return ticks;
}

void ApplyBitMaskTicks(CellEditor* editor, const std::vector<bool>& ticks) {
  // The value as the cell shows it, in its own format; the bits no choice
  // covers stay as they are.
  auto result = static_cast<std::uint32_t>(std::strtoul(editor->text, nullptr, 10));
  // The decimal read stays when the format does not parse the text. Example: "0x0005" under
  // "0x%04x", with names 1, 4, 2 and ticks off, on, on, gives 5 & ~1 = 4, then | 4 = 4, then | 2 =
  // 6, written as "0x0006".
  ParseCellValue(editor->text, editor->format, &result);
  for (std::uint32_t i = 0; editor->names != nullptr && i < editor->nameCount && i < ticks.size(); ++i) {
    if (ticks[i])
      result |= editor->names[i].value;
    else
      result &= ~editor->names[i].value;
  }
  std::snprintf(editor->text, sizeof editor->text, "%s", FormatCellValue(result, editor->format).c_str());
}
