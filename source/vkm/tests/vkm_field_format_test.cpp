// The field value forms that no template row uses (MAC, dotted, 14-byte
// hex) and the part-number and serial forms, through the formatting and
// parsing that the field slots use.
#include <gtest/gtest.h>

#include <cstring>

#include "source/vkm/VkmFieldFormat.h"

namespace {

// A printf-style format, the text it prints, and the bytes stored for it, lowest byte first in
// every multi-byte form.
struct Form {
  const char* format;
  const char* text;
  std::vector<std::uint8_t> stored;
};

// Copies the bytes to the front of a default-constructed value, so it compares with a parsed value
// over the whole array.
VkmFieldValue Stored(const std::vector<std::uint8_t>& bytes) {
  VkmFieldValue value;
  std::memcpy(value.bytes.data(), bytes.data(), bytes.size());
  return value;
}

TEST(FieldFormat, EveryFormRoundTripsBetweenTextAndStoredBytes) {
  // In "%c%07x" the letter sits in the top nibble of the fourth byte: C is 2 (0x21234567), A is 3
  // (0x30ABCDEF), H is 1 (0x10000001). The bare "%c" stores C as 2 as well. "%i" stores -1 as four
  // 0xFF bytes.
  const Form forms[] = {
      {"%02X:%02X:%02X:%02X:%02X:%02X", "00:1B:2C:3D:4E:FF", {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0xFF}},
      {"%d.%d.%d.%d", "192.168.7.254", {192, 168, 7, 254}},
      {"[0x%28X]", "[0x0102030405060708090A0B0C0DFE]", {0xFE, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x07, 0x06, 0x05,
                                                        0x04, 0x03, 0x02, 0x01}},
      {"[0x%16X]", "[0x8877665544332211]", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
      {"%c%07x", "C1234567", {0x67, 0x45, 0x23, 0x21}},
      {"%c%07X", "A0ABCDEF", {0xEF, 0xCD, 0xAB, 0x30}},
      {"%c%07x", "H0000001", {0x01, 0x00, 0x00, 0x10}},
      {"%c", "C", {2}},
      {"0x%04x", "0x11ec", {0xEC, 0x11}},
      {"%i", "-1", {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Form& form : forms) {
    VkmFieldValue parsed;
    // The parse is given the number of bytes the row stores.
    const auto bytes = static_cast<std::uint32_t>(form.stored.size());
    ASSERT_TRUE(ParseEepromValue(form.format, form.text, bytes, &parsed)) << form.text;
    EXPECT_EQ(parsed.bytes, Stored(form.stored).bytes) << form.text;
    // The printed text must match exactly, so hex letter case and zero padding count.
    EXPECT_STREQ(FormatEepromValue(form.format, Stored(form.stored)).text, form.text) << form.format;
  }
}

TEST(FieldFormat, AStoredSerialWithoutAKnownLetterReadsAsS) {
  // A top nibble of 5 stands for no letter and prints as "S"; parsing "S" back stores 0 there, so
  // 0x51234567 comes back as 0x01234567.
  EXPECT_STREQ(FormatEepromValue("%c%07x", VkmFieldValue::FromWord(0x51234567)).text, "S1234567");
  VkmFieldValue value;
  ASSERT_TRUE(ParseEepromValue("%c%07x", "S1234567", 4, &value));
  EXPECT_EQ(value.Word(), 0x01234567u);
}

TEST(FieldFormat, TextsThatHoldNoValueOfTheFormAreRefused) {
  const std::pair<const char*, const char*> refused[] = {
      {"%02X:%02X:%02X:%02X:%02X:%02X", "00:1B:2C"}, {"%02X:%02X:%02X:%02X:%02X:%02X", "100:1:2:3:4:5"},
      {"%d.%d.%d.%d", "10.0.0.256"},                 {"[0x%16X]", "0x8877665544332211"},
      {"[0x%16X]", "[0x88776655443322]"},            {"%c", ""},
      {"0x%04x", "11ec"},                            {"%c%07x", "C"},
  };
  for (const auto& [format, text] : refused) {
    VkmFieldValue value;
    // Each refused text fails to fit its form: too few groups, three hex digits, 256 in a byte,
    // missing brackets, 14 digits for 16, empty text, no "0x", or a letter with no digits.
    EXPECT_FALSE(ParseEepromValue(format, text, 8, &value)) << format << " " << text;
  }
}

TEST(FieldFormat, PartNumbersTakeTheLongestFamilyInFrontAndBehindAndMustFormatBackTheSame) {
  struct Case {
    const char* text;
    std::uint32_t status, number, family;
  };
  // A family code is taken from the longest known prefix and suffix around the number. Status 53
  // rows still set what was found: "EP2S60Q" yields 60 and 0x90, "EP2S" yields 0 and 0x90, "E100"
  // yields 100 and 0x01.
  const Case cases[] = {
      {"EP2S60", 0, 60, 0x90},     {"XC3S1000E", 0, 1000, 0x71}, {"336T", 0, 336, 0x06},
      {"XC5VLX110T", 0, 110, 0xC6}, {"EP2S60Q", 53, 60, 0x90},   {"EP2S", 53, 0, 0x90},
      {"E100", 53, 100, 0x01},
  };
  for (const Case& c : cases) {
    std::uint32_t number = 0, family = 0;
    EXPECT_EQ(ParsePartNumber(c.text, "%i", 2, &number, &family), c.status) << c.text;
    EXPECT_EQ(number, c.number) << c.text;
    EXPECT_EQ(family, c.family) << c.text;
  }
  EXPECT_STREQ(FormatPartNumber(60, 0x90, "%i").text, "EP2S60");
  // Family 0x0F adds no letters, so only the number is printed.
  EXPECT_STREQ(FormatPartNumber(7, 0x0F, "%i").text, "7");
}

}  // namespace
