// Building blocks of the EEPROM templates, all evaluated at compile time so
// that the templates and their value lists are constant data: a row, a row
// with its value list, a part-number row, and value lists of one entry per bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "source/vkm/VkmBoardModel.h"

namespace vkm_rows {

inline constexpr std::uint32_t kShownAlways = 0x80000000;
inline constexpr std::int32_t kNoLink = -1;
inline constexpr std::int32_t kNoLinkWide = -2;  // "Test Result" and "Padding"

constexpr void CopyText(char* to, const char* from) {
  for (std::size_t i = 0; from[i] != '\0'; ++i) to[i] = from[i];
}

constexpr VkmFieldRow Row(const char* name, std::uint32_t id, std::uint32_t bits, std::uint32_t offset,
                          std::uint32_t kind, std::uint32_t fallback, const char* format,
                          std::uint32_t visibility = kShownAlways, std::int32_t link = kNoLink) {
  VkmFieldRow field{};
  field.row.fieldId = id;
  field.row.sizeBits = bits;
  field.row.kindFlags = kind;
  field.row.visibility = visibility;
  field.row.defaultValue = fallback;
  CopyText(field.row.name, name);
  CopyText(field.row.format, format);
  field.row.linkedRow = link;
  field.offset = offset;
  return field;
}

template <std::size_t N>
constexpr VkmFieldRow WithList(VkmFieldRow field, const std::array<EepromFieldChoice, N>& choices,
                               std::uint32_t kind) {
  field.row.choices = choices.data();
  field.row.choiceCount = static_cast<std::uint32_t>(N);
  field.row.listKind = kind;
  return field;
}

// The FPGA family codes: the list of the family rows and the table of the
// part numbers' prefixes (code & 0xF0) and suffixes (code & 0x0F).
inline constexpr std::array<EepromFieldChoice, 19> kFpgaFamilies{{
    {"", 0x0, 0},      {"E", 0x1, 0},       {"XL", 0x2, 0},     {"XLA", 0x3, 0},    {"XV", 0x4, 0},
    {"EX", 0x5, 0},    {"T", 0x6, 0},       {"XC", 0x10, 0},    {"XCV", 0x20, 0},   {"XCS", 0x30, 0},
    {"XC2V", 0x40, 0}, {"XC2S", 0x50, 0},   {"XC2VP", 0x60, 0}, {"XC3S", 0x70, 0},  {"XC4VSX", 0x80, 0},
    {"EP2S", 0x90, 0}, {"XC5VSX", 0xA0, 0}, {"EP2C", 0xB0, 0},  {"XC5VLX", 0xC0, 0},
}};

constexpr VkmFieldRow WithFamilies(VkmFieldRow field) { return WithList(field, kFpgaFamilies, kEepromListFamilies); }

// The row of a part number whose family code lies in row `familyRow`.
constexpr VkmFieldRow PartNumber(VkmFieldRow field, std::int32_t familyRow) {
  field.row.linkedRow = familyRow;
  return field;
}

struct ChoiceText {
  char text[64];
};

// "Bit  3: Reserved" (blank-padded) or "Bit 03: " (zero-padded) and a tail.
constexpr ChoiceText BitText(unsigned bit, bool zeroPad, const char* tail) {
  ChoiceText out{};
  CopyText(out.text, "Bit ");
  out.text[4] = bit < 10 ? (zeroPad ? '0' : ' ') : static_cast<char>('0' + bit / 10);
  out.text[5] = static_cast<char>('0' + bit % 10);
  out.text[6] = ':';
  out.text[7] = ' ';
  CopyText(out.text + 8, tail);
  return out;
}

template <std::size_t N>
constexpr std::array<ChoiceText, N> BitTexts(unsigned firstBit, bool zeroPad, const char* tail) {
  std::array<ChoiceText, N> texts{};
  for (std::size_t i = 0; i < N; ++i) texts[i] = BitText(firstBit + static_cast<unsigned>(i), zeroPad, tail);
  return texts;
}

// One entry per bit: entry n is 1 << n with its text.
template <std::size_t N>
constexpr std::array<EepromFieldChoice, N> BitChoices(const std::array<ChoiceText, N>& texts) {
  std::array<EepromFieldChoice, N> choices{};
  for (std::size_t i = 0; i < N; ++i) choices[i] = {texts[i].text, 1u << i, 0};
  return choices;
}

// A bit list whose first entries have texts of their own.
template <std::size_t N, std::size_t M>
constexpr std::array<EepromFieldChoice, N> BitChoices(const std::array<ChoiceText, N>& texts,
                                                      const std::array<EepromFieldChoice, M>& named) {
  std::array<EepromFieldChoice, N> choices = BitChoices(texts);
  for (const EepromFieldChoice& entry : named)
    for (auto& choice : choices)
      if (choice.value == entry.value) choice.text = entry.text;
  return choices;
}

}  // namespace vkm_rows
