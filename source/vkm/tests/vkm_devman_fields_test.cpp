// Board management's table and EEPROM fields, used as the device manager
// uses them: a process that loads the module by file name, on a machine with
// a "Full" board (I/O board fitted) and a "Dual" board. What the fields read
// is checked against the simulated EEPROMs' bytes.
#include <cstdio>
#include <map>
#include <sstream>

#include "source/vkm/tests/devman_support.h"

namespace {

using namespace devman_test;

// Every test here inherits from DevManRoad unchanged, so each one starts its own client process,
// and its EEPROM writes do not carry into the next test.
class DevManFields : public DevManRoad {};

// Runs before any init: the table query and the board slots are exercised on a client that has not
// yet counted boards.
TEST_F(DevManFields, TheTableIsCutOrZeroFilledToTheCallersSizeAndNoBoardSlotAnswersBeforeInit) {
  ChildProcess& client = Start(kClient);
  EXPECT_EQ(Ask(client, "table 8"), "table 0 0 0");
  EXPECT_EQ(Ask(client, "table 400"), "table 0 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22 216");
  // Each line names a different board slot with plausible arguments; before init every one of them
  // must answer status 51, whatever its own checks would say.
  for (const char* line : {"reset 1", "info 0 0 12", "subs 0", "name 0 0 64", "read 0 0 1 16", "default 0 0 1 16",
                           "write 0 0 1 3", "validate 0 0 1 3", "count 0 0", "show 0 0 1 0", "field 0 0 1",
                           "program 0 0 1 0 x.cbf", "dump 0 0 65535 x.cbf", "desc 0 0 1 1544", "state 0 0 1",
                           "prm 0 0 0 13 4", "setprm 0 0 0 18 00000000"})
  {
    // Only the status, which is the second word of the answer, is compared, because the rest of
    // the answer differs from slot to slot.
    std::istringstream words(Ask(client, line));
    std::string name, status;
    words >> name >> status;
    EXPECT_EQ(status, "51") << line;
  }
  // The environment queries answer without init, unlike the board slots above.
  EXPECT_EQ(Ask(client, "env 13"), "env 80 ");
  EXPECT_EQ(Ask(client, "env 14"), "env 0 YATFOLVA4XDIR");
  EXPECT_EQ(Ask(client, "version"), "version 0 1");
}

TEST_F(DevManFields, BoardsSubDevicesAndTheirRecordsFollowTheFittedIoBoard) {
  ChildProcess& client = Manager();
  // Board 0, the Full board with its I/O board, has 2 sub-devices and the Dual board has 1; board
  // 2 does not exist and gets 51 with a count of 0.
  EXPECT_EQ(Ask(client, "subs 0"), "subs 0 2");
  EXPECT_EQ(Ask(client, "subs 1"), "subs 0 1");
  EXPECT_EQ(Ask(client, "subs 2"), "subs 51 0");
  EXPECT_EQ(Ask(client, "name 0 0 64"), "name 0 Tramond-CL_RZ6");
  EXPECT_EQ(Ask(client, "name 0 1 64"), "name 0 XIO Board");
  // A 5-byte buffer holds four characters and the terminator, so the name is cut to "Tram".
  EXPECT_EQ(Ask(client, "name 0 0 5"), "name 0 Tram");
  EXPECT_EQ(Ask(client, "name 1 1 64").substr(0, 8), "name 51 ");
  EXPECT_EQ(Ask(client, "info 0 0 12"), "info 0 " + Word(0) + Word(1) + Word(4));
  EXPECT_EQ(Ask(client, "info 0 1 12"), "info 0 " + Word(0) + Word(1) + Word(1));
  // With only 4 bytes offered, just the first word is written; the other 8 bytes come back as ee
  // bytes, untouched.
  EXPECT_EQ(Ask(client, "info 0 0 4"), "info 0 " + Word(0) + "eeeeeeee" + "eeeeeeee");
  // The row count follows the template: 36 rows for a main board, Full or Dual, and 46 for the I/O
  // board.
  EXPECT_EQ(Ask(client, "count 0 0"), "count 0 36");
  EXPECT_EQ(Ask(client, "count 0 1"), "count 0 46");
  EXPECT_EQ(Ask(client, "count 1 0"), "count 0 36");
  // Validation order: board, sub-device, then the slot's pointer and size, the field last.
  EXPECT_EQ(Ask(client, "read 0 2 99 0"), "read 51 ");
  // Sub-device and size are checked before the field, so a zero size gives 50 even though row 99
  // does not exist. With a size of 16 (next line), row 36 is then refused as one past the last of
  // the 36 rows.
  EXPECT_EQ(Ask(client, "read 0 0 99 0"), "read 50 ");
  EXPECT_EQ(Ask(client, "read 0 0 36 16"), "read 51 ");
  EXPECT_EQ(Ask(client, "show 0 0 36 0"), "show 51 0");
  // Eight bytes for this parameter get 54, and the bytes come back as they were sent.
  EXPECT_EQ(Ask(client, "prm 0 0 0 28 8 23b13f00"), "prm 54 23b13f0000000000");
  // The four bytes 23b13f00, read low byte first, are 0x3FB123; the answer is 0x400000 − 0x3FB123
  // = 0x4EDD.
  EXPECT_EQ(Ask(client, "prm 0 0 0 28 4 23b13f00"), "prm 0 " + Word(0x3FFFFF + 1 - 0x3FB123));
  // 00004000 read low byte first is 0x400000, one past 0x3FFFFF, and is refused with 51.
  EXPECT_EQ(Ask(client, "prm 0 0 0 28 4 00004000"), "prm 51 00004000");
  // The same parameter in section 4 is refused where section 0 takes it.
  EXPECT_EQ(Ask(client, "prm 0 0 4 28 4 00000000"), "prm 51 00000000");
  EXPECT_EQ(Ask(client, "prm 0 0 0 13 4"), "prm 0 " + Word(0));
  // Parameter 3 reads 01 on board 0 and 00 on board 1.
  EXPECT_EQ(Ask(client, "prm 0 0 0 3 1"), "prm 0 01");
  EXPECT_EQ(Ask(client, "prm 1 0 0 3 1"), "prm 0 00");
  // A field description is name|format|bit width|then four further numbers. The round-trip test
  // below uses the format and the width to build a sample text.
  EXPECT_EQ(Ask(client, "field 0 0 16"), "field 0 Fpga Part Number|%i|16|17|18|0|0");
  EXPECT_EQ(Ask(client, "field 0 0 19"), "field 0 Board Model|%i|16|1|-1|3|2");
  EXPECT_EQ(Ask(client, "field 0 0 32"), "field 0 Processsing 00-31|0x%08x|32|1|-1|32|1");
  EXPECT_EQ(Ask(client, "field 0 1 45"), "field 0 Padding|0x%02x|1440|17|-2|0|0");
  EXPECT_EQ(Ask(client, "connect 0 0"), "connect 0");
  EXPECT_EQ(Ask(client, "disconnect 0 0"), "disconnect 0");
}

// A value list, "<value>=<text>|...", of bits `from` to `to`, each entry
// 1 << bit with the text `text(bit)`.
template <typename Text>
std::string BitList(std::uint32_t from, std::uint32_t to, Text text) {
  // Values are written in hex with a 0x prefix, so BitList(3, 5, f) gives
  // "0x8=f(3)|0x10=f(4)|0x20=f(5)". When from > to the list is empty.
  std::ostringstream list;
  list << std::hex;
  for (std::uint32_t bit = from; bit <= to; ++bit)
    list << (bit == from ? "" : "|") << "0x" << (1u << bit) << "=" << text(bit);
  return list.str();
}

std::string BitText(const char* form, std::uint32_t bit) {
  // snprintf cuts any text that is longer than 31 characters.
  char text[32];
  std::snprintf(text, sizeof text, form, bit);
  return text;
}

// The value lists of both templates, entry by entry: value and text.
TEST_F(DevManFields, TheValueListsGiveEachEntrysValueAndText) {
  ChildProcess& client = Manager();
  const auto reserved = [](std::uint32_t bit) { return BitText("Bit %2u: Reserved", bit); };
  // The Fpga part number rows 18 and 23 share this family list; the lines further on check that
  // EP2S is stored as 0x90.
  const std::string families = "0x0=|0x1=E|0x2=XL|0x3=XLA|0x4=XV|0x5=EX|0x6=T|0x10=XC|0x20=XCV|0x30=XCS|0x40=XC2V|"
                               "0x50=XC2S|0x60=XC2VP|0x70=XC3S|0x80=XC4VSX|0x90=EP2S|0xa0=XC5VSX|0xb0=EP2C|0xc0=XC5VLX";
  const auto processing = [](std::uint32_t bit) {
    const std::map<std::uint32_t, std::string> named{
        {0, "Dynamic LUT"}, {1, "Multi-FlatField Correction"}, {2, "Edge Enhancement"}, {3, "Bayer To RGB"},
        {9, "Filter"},      {10, "RGB to LAB"},                {11, "RGB to YUV"},      {12, "Labeling"},
        {14, "RLE"}};
    // Unnamed bits outside 19..24 keep only the prefix, so bit 5 gives "Bit 05: ".
    std::string text = BitText("Bit %02u: ", bit);
    if (named.contains(bit)) return text + named.at(bit);
    // Bits 19 to 24 are named SE1 to SE6: bit − 18 turns 19 into 1 and 24 into 6.
    if (bit >= 19 && bit <= 24) return text + "XFER_PROCESSING_MODE_SE" + std::to_string(bit - 18);
    return text;
  };
  const auto inputLevel = [](std::uint32_t bit) -> std::string {
    const char* const switches[] = {"General Input #0: SW1-1", "General Input #1: SW1-2", "General Input #2: SW1-3",
                                    "General Input #3: SW1-4", "",  "", "", "", "Trigger Input #0: SW2-1",
                                    "Trigger Input #1: SW2-2"};
    // Bits 4 to 7 and 10 to 15 have empty text but still appear as entries of the list.
    if (bit >= std::size(switches) || switches[bit][0] == '\0') return "";
    return std::string(switches[bit]) + ", OFF(0)=5 Volts, ON(1)=24 Volts";
  };
  const std::string pins = BitList(0, 7, [](std::uint32_t bit) { return BitText("Pin %2u", bit); });
  const std::pair<std::string, std::string> cases[] = {
      {"0 0 7", "0x1=CMI No:262, High Speed Shaft Encoder|0x2=CMI No:265, Feed FVAL to Strobe Output|"
                "0x4=CMI No:274: New CPLD code|" + BitList(3, 15, reserved)},
      {"0 0 12", "0x1=PHY Rev D, 1.9 volt|0x2=PoCL|0x4=Flash S29GL032N|" + BitList(3, 15, reserved)},
      {"0 0 18", families},
      {"0 0 23", families},
      {"0 0 19", "0x0=None|0x1001=Tramond-CL_RZ6 Full|0x1002=Tramond-CL_RZ6 Dual/Medium"},
      {"0 0 28", BitList(0, 15, [](std::uint32_t bit) { return bit == 3 ? "Optocopled" : ""; })},
      {"0 0 30", "0x3=TTL 5 Volts or RS422|0x8=TTL 24 Volts"},
      {"0 0 31", BitList(0, 15, inputLevel)},
      {"0 0 32", BitList(0, 31, processing)},
      {"0 0 33", BitList(0, 31, [](std::uint32_t bit) { return BitText("Bit %u: Reserved", bit + 32); })},
      {"0 1 7", BitList(0, 15, reserved)},
      {"0 1 20", pins},
      {"0 1 43", pins},
      {"0 1 38", "0x1=TTL 5 Volts|0x8=TTL 24 Volts"},
      {"0 1 39", "0x0=Tristate|0x1=PNP|0x2=NPN"},
      {"0 1 41", "0x1=DB37|0x2=50 Pins Header"},
      {"0 0 11", ""},
  };
  for (const auto& [row, list] : cases) EXPECT_EQ(Ask(client, "list " + row), "list 0 " + list) << row;
}

// Rows by index and what each reads from the boards' default EEPROM images.
TEST_F(DevManFields, EveryFieldOfBothTemplatesReadsAndFormatsFromTheSimulatedEeproms) {
  ChildProcess& client = Manager();
  // Only the rows in this map have their text checked; every other row must still read with status
  // 0.
  const std::map<std::uint32_t, std::string> main{
      {0, "0xa5"},   {1, "1"},        {2, "10817"},    {3, "B"},    {4, "2"},     {5, "0x11ec"},
      {6, "1100"},   {7, "0x0001"},   {9, "S000a028"}, {10, "1"},   {11, "S000a028"}, {13, "0"},
      {14, "1"},     {16, "336T"},    {17, "2"},       {19, "4097"}, {20, "512"}, {24, "512"},
      {25, "85"},    {26, "1"},       {29, "0x03"},    {30, "0x03"}, {34, "[0x0000000000000000]"},
      {35, "0xffffffff"}};
  for (std::uint32_t row = 0; row < 36; ++row) {
    const std::string answer = Ask(client, "read 0 0 " + std::to_string(row) + " 256");
    ASSERT_EQ(answer.substr(0, 7), "read 0 ") << row;
    if (main.contains(row)) {
      EXPECT_EQ(answer.substr(7), main.at(row)) << row;
    }
  }
  const std::map<std::uint32_t, std::string> io{{0, "0xa5"}, {2, "10832"}, {3, "B"}, {5, "0x11EC"},
                                                 {9, "S000CB20"}, {11, "S000CB20"}, {14, "0"}, {18, "0"}};
  for (std::uint32_t row = 0; row < 46; ++row) {
    const std::string answer = Ask(client, "read 0 1 " + std::to_string(row) + " 256");
    ASSERT_EQ(answer.substr(0, 7), "read 0 ") << row;
    if (io.contains(row)) {
      EXPECT_EQ(answer.substr(7), io.at(row)) << row;
    }
  }
  // The Dual board's image differs from board 0 in its model (4098 against 4097) and its serial
  // number.
  EXPECT_EQ(Ask(client, "read 1 0 19 256"), "read 0 4098");
  EXPECT_EQ(Ask(client, "read 1 0 11 256"), "read 0 S000a029");
  // A buffer of exactly the text's length is too small.
  EXPECT_EQ(Ask(client, "read 0 0 2 5"), "read 80 ");
  EXPECT_EQ(Ask(client, "read 0 0 2 6"), "read 0 10817");
}

TEST_F(DevManFields, SerialNumbersAndPartNumbersAreStoredAsTheirFieldsDefineThem) {
  ChildProcess& client = Manager();
  EXPECT_EQ(Ask(client, "write 0 0 11 C1234567"), "write 0");
  std::vector<std::uint8_t> image = Eeprom(0, plat::board::kEepromMain);
  // With format %c%07x, the letter C is held as the top hex digit 2 and the seven digits sit below
  // it: 0x21234567 at offset 18.
  EXPECT_EQ(helper::Hex(image.data() + 18, 4), Word(0x21234567));
  EXPECT_EQ(Ask(client, "read 0 0 11 256"), "read 0 C1234567");
  EXPECT_EQ(Ask(client, "write 0 0 16 EP2S60"), "write 0");
  image = Eeprom(0, plat::board::kEepromMain);
  // EP2S60 is split into the number 60 (0x3c, low byte first, at offset 32) and the family EP2S
  // (0x90 in the family list, at offset 36).
  EXPECT_EQ(helper::Hex(image.data() + 32, 2), "3c00");
  EXPECT_EQ(helper::Hex(image.data() + 36, 2), "9000");
  EXPECT_EQ(Ask(client, "read 0 0 16 256"), "read 0 EP2S60");
  EXPECT_EQ(Ask(client, "validate 0 0 16 EP2S60Q"), "validate 53");
  // A trailing letter the part number format cannot take gives 53, and the image stays byte for
  // byte the same.
  EXPECT_EQ(Ask(client, "write 0 0 16 EP2S60Q"), "write 53");
  EXPECT_EQ(Eeprom(0, plat::board::kEepromMain), image);
  EXPECT_EQ(Ask(client, "write 0 0 3 D"), "write 0");
  // Issue D is stored as 3, its distance from A.
  EXPECT_EQ(Eeprom(0, plat::board::kEepromMain)[4], 3);
  // A text that the row's format cannot read is refused, with nothing written.
  image = Eeprom(0, plat::board::kEepromMain);
  // Row 5 reads as 0x-prefixed hex, so "beef" without the prefix gets 42.
  EXPECT_EQ(Ask(client, "write 0 0 5 beef"), "write 42");
  EXPECT_EQ(Eeprom(0, plat::board::kEepromMain), image);
}

// A text is parsed in its field's own format and must fit the field's
// bytes: one that is no whole value of the format, or whose number the field
// cannot hold, is refused by the validation and by the write (42; 53 for a
// part number), and both EEPROMs keep every byte. Beside them, texts that fit
// are taken and read back.
TEST_F(DevManFields, TextsThatAreNoValueOfTheFieldsFormatOrDoNotFitItAreRefusedWithTheBytesUnchanged) {
  ChildProcess& client = Manager();
  // Sub-device and row: 0 4 "Revision" (8 bits, %i), 0 2 "Drawing Number" (16
  // bits, %i), 0 7 "CMI" (16 bits, 0x%04x), 0 27 "Output Value Default" (8
  // bits, 0x%02x), 0 3 "Issue" (%c), 0 11 "Serial Number", 0 16 "Fpga Part
  // Number", 0 34 "Test Result" ([0x%16X]), 1 38 "Device 1 Default Input Level" (8 bits, %d).
  const std::pair<std::string, std::string> refused[] = {
      {"0 4", "300"},     {"0 4", "256"},        {"0 4", "-1"},         {"0 4", "12abc"},      {"0 4", ""},
      {"0 4", " 12"},     {"0 4", "12 "},        {"0 4", "1.5"},        {"0 4", "0x"},         {"0 4", "099"},
      {"0 2", "70000"},   {"0 2", "65536"},      {"0 2", "99999999999999999999"},             {"0 7", "0x12345"},
      {"0 7", "0x1g"},    {"0 7", "12"},         {"0 7", "0x-1"},       {"0 27", "0x100"},     {"0 3", "AB"},
      {"0 3", "1"},       {"0 11", "C12345678"}, {"0 11", "C12345G"},   {"0 11", "11234567"},
      {"0 34", "[0x0123456789ABCDEF]0"},        {"1 38", "-5"},        {"1 38", "+256"},
  };
  const std::vector<std::uint8_t> main = Eeprom(0, plat::board::kEepromMain);
  const std::vector<std::uint8_t> io = Eeprom(0, plat::board::kEepromDaughter);
  for (const auto& [row, text] : refused) {
    EXPECT_EQ(Ask(client, "validate 0 " + row + " " + text), "validate 42") << row << " '" << text << "'";
    EXPECT_EQ(Ask(client, "write 0 " + row + " " + text), "write 42") << row << " '" << text << "'";
  }
  // 70000 overflows the part number's 16 bits, while EP2S65535 below fits, so this gives 53 rather
  // than 42.
  EXPECT_EQ(Ask(client, "validate 0 0 16 EP2S70000"), "validate 53");
  EXPECT_EQ(Ask(client, "write 0 0 16 EP2S70000"), "write 53");
  // Both images are compared only after all the refused texts, so a stray write by any of them
  // fails here.
  EXPECT_EQ(Eeprom(0, plat::board::kEepromMain), main);
  EXPECT_EQ(Eeprom(0, plat::board::kEepromDaughter), io);

  // Each accepted text has the text read back after the write, the sub-device and byte offset
  // where it lands, and the bytes expected there in hex.
  struct Taken {
    std::string row, text, readBack;
    int sub;
    std::uint32_t offset;
    std::string stored;
  };
  const Taken taken[] = {
      {"0 4", "255", "255", 0, 5, "ff"},           {"0 4", "0x1f", "31", 0, 5, "1f"},
      {"0 4", "010", "8", 0, 5, "08"},             {"0 2", "65535", "65535", 0, 2, "ffff"},
      {"0 7", "0xffff", "0xffff", 0, 10, "ffff"},  {"0 27", "0xff", "0xff", 0, 86, "ff"},
      {"0 16", "EP2S65535", "EP2S65535", 0, 32, "ffff"}, {"1 38", "+7", "7", 1, 75, "07"},
  };
  for (const Taken& t : taken) {
    EXPECT_EQ(Ask(client, "validate 0 " + t.row + " " + t.text), "validate 0") << t.row << " " << t.text;
    EXPECT_EQ(Ask(client, "write 0 " + t.row + " " + t.text), "write 0") << t.row << " " << t.text;
    EXPECT_EQ(Ask(client, "read 0 " + t.row + " 256"), "read 0 " + t.readBack) << t.row;
    const std::vector<std::uint8_t> image =
        Eeprom(0, t.sub == 0 ? plat::board::kEepromMain : plat::board::kEepromDaughter);
    // stored holds two hex characters per byte, so its length halved is the number of bytes to
    // compare.
    EXPECT_EQ(helper::Hex(image.data() + t.offset, static_cast<std::uint32_t>(t.stored.size() / 2)), t.stored)
        << t.row << " " << t.text;
  }
}

TEST_F(DevManFields, DefaultsThenAWriteOfPaddingWriteZeroBytesOfTheFieldOnly) {
  ChildProcess& client = Manager();
  // The defaults come from the template, not from the EEPROM, as row 9's S0000000 against the
  // S000a028 read earlier shows.
  EXPECT_EQ(Ask(client, "default 0 0 35 256"), "default 0 0x00");
  EXPECT_EQ(Ask(client, "default 0 0 16 256"), "default 0 EP2S60");
  EXPECT_EQ(Ask(client, "default 0 0 9 256"), "default 0 S0000000");
  EXPECT_EQ(Ask(client, "default 0 1 5 256"), "default 0 0x11EC");
  const std::vector<std::uint8_t> before = Eeprom(0, plat::board::kEepromMain);
  EXPECT_EQ(Ask(client, "write 0 0 35 0x00"), "write 0");
  std::vector<std::uint8_t> expected = before;
  // The padding row covers bytes 115 to 128, 14 bytes, and the write zeroes only those.
  std::fill(expected.begin() + 115, expected.begin() + 115 + 14, 0);
  EXPECT_EQ(Eeprom(0, plat::board::kEepromMain), expected);
  // The I/O board's padding runs past the EEPROM's end: it is written up to it.
  const std::vector<std::uint8_t> io = Eeprom(0, plat::board::kEepromDaughter);
  EXPECT_EQ(Ask(client, "write 0 1 45 0x00"), "write 0");
  expected = io;
  // The I/O padding starts at byte 84 and is cut at the image's end rather than refused.
  std::fill(expected.begin() + 84, expected.end(), 0);
  EXPECT_EQ(Eeprom(0, plat::board::kEepromDaughter), expected);
}

// A text each row's format reads, of the row's width.
std::string Sample(const std::string& format, std::uint32_t bits, const std::string& name) {
  // Part numbers need a family prefix from the value list, so they get fixed texts instead of a
  // text built from the format.
  if (name == "Fpga Part Number") return "EP2S60";
  if (name == "Fpga2 Part Number") return "XC3S1000E";
  const std::map<std::string, std::string> byFormat{
      {"%c", "C"},           {"%c%07x", "C1234567"}, {"%c%07X", "H0ABCDEF"},  {"[0x%16X]", "[0x0123456789ABCDEF]"},
      {"0x%04x", "0xbeef"},  {"0x%04X", "0xBEEF"},   {"0x%08x", "0x89abcdef"}, {"0x%02x", "0x5a"}};
  if (byFormat.contains(format)) return byFormat.at(format);
  if (format == "0x%x") return bits == 8 ? "0x5a" : "0x1234";
  if (format == "0x%X") return "0x1234";
  // For decimal formats, the sample is a value that fits the width but would overflow a narrower
  // one: 200 in 8 bits, 40000 in 16 bits.
  return bits == 8 ? "200" : bits == 16 ? "40000" : "123456789";
}

TEST_F(DevManFields, EveryRowsFormatRoundTripsFromTextThroughTheEepromToText) {
  ChildProcess& client = Manager();
  for (const auto& [sub, rows] : {std::pair{0, 36}, std::pair{1, 46}}) {
    for (int row = 0; row < rows; ++row) {
      const std::string where = std::to_string(sub) + " " + std::to_string(row);
      // substr(8) drops "field 0 " and keeps the bar-separated description.
      const std::string info = Ask(client, "field 0 " + where).substr(8);
      std::vector<std::string> parts;
      // Since at runs up to info.size() inclusive, a trailing empty part after a final bar is
      // kept; find's npos is clamped to the size.
      for (std::size_t at = 0, bar; at <= info.size(); at = bar + 1) {
        bar = std::min(info.find('|', at), info.size());
        parts.push_back(info.substr(at, bar - at));
      }
      const std::string text = Sample(parts[1], std::stoul(parts[2]), parts[0]);
      // The write comes first, because the read back must return exactly the sample text for the
      // format to round-trip.
      EXPECT_EQ(Ask(client, "write 0 " + where + " " + text), "write 0") << where << " " << text;
      EXPECT_EQ(Ask(client, "read 0 " + where + " 256"), "read 0 " + text) << where;
    }
  }
}

TEST_F(DevManFields, ShowFollowsKindTemplateVersionAndSubTemplateVersion) {
  ChildProcess& client = Manager();
  // Template version 1, sub-template version 1 on the board's image.
  EXPECT_EQ(Ask(client, "show 0 0 9 0"), "show 0 1");
  EXPECT_EQ(Ask(client, "show 0 0 11 0"), "show 0 0");
  EXPECT_EQ(Ask(client, "show 0 0 34 0"), "show 0 0");
  EXPECT_EQ(Ask(client, "show 0 0 0 0"), "show 0 0");
  EXPECT_EQ(Ask(client, "show 0 0 13 0"), "show 0 0");
  EXPECT_EQ(Ask(client, "show 0 0 2 1"), "show 0 1");
  EXPECT_EQ(Ask(client, "show 0 0 16 1"), "show 0 0");
  EXPECT_EQ(Ask(client, "write 0 0 1 3"), "write 0");
  EXPECT_EQ(Ask(client, "show 0 0 9 0"), "show 0 0");
  EXPECT_EQ(Ask(client, "show 0 0 11 0"), "show 0 1");
  EXPECT_EQ(Ask(client, "write 0 0 1 2"), "write 0");
  EXPECT_EQ(Ask(client, "show 0 0 9 0"), "show 0 1");
  EXPECT_EQ(Ask(client, "write 0 0 14 4"), "write 0");
  // Row 34 is shown when row 14 holds 4 and is hidden again once it holds 3.
  EXPECT_EQ(Ask(client, "show 0 0 34 0"), "show 0 1");
  EXPECT_EQ(Ask(client, "show 0 0 34 1"), "show 0 0");
  EXPECT_EQ(Ask(client, "write 0 0 14 3"), "write 0");
  EXPECT_EQ(Ask(client, "show 0 0 34 0"), "show 0 0");
}

// Slot 21 hands the server driver the section's id and the parameter's
// bytes: the test section (id 4, the main board's third section) is
// protected and unprotected on its own, and the processing field's 8 bytes
// land in the EEPROM.
TEST_F(DevManFields, AParameterSetThroughSlot21ReachesItsSectionAndTheEeprom) {
  ChildProcess& client = Manager();
  constexpr char kProtect[] = "0x80000001";
  EXPECT_EQ(Ask(client, "prm 0 0 2 5 4"), "prm 0 " + Word(0));
  EXPECT_EQ(Ask(client, std::string("setprm 0 0 2 ") + kProtect + " 01000000"), "setprm 0");
  // The protect write reaches section 2 only; section 1's parameter stays 0.
  EXPECT_EQ(Ask(client, "prm 0 0 2 5 4"), "prm 0 " + Word(1));
  EXPECT_EQ(Ask(client, "prm 0 0 1 5 4"), "prm 0 " + Word(0));
  EXPECT_EQ(Ask(client, std::string("setprm 0 0 2 ") + kProtect + " 00000000"), "setprm 0");
  EXPECT_EQ(Ask(client, "prm 0 0 2 5 4"), "prm 0 " + Word(0));
  EXPECT_EQ(Ask(client, "setprm 0 0 0 10 0102030405060708"), "setprm 0");
  // The 8 processing bytes land at offset 99 as sent and read back through the parameter slot.
  EXPECT_EQ(helper::Hex(Eeprom(0, plat::board::kEepromMain).data() + 99, 8), "0102030405060708");
  EXPECT_EQ(Ask(client, "prm 0 0 0 10 8"), "prm 0 0102030405060708");
}

// A server driver that counts 20 boards: the board table holds 16, the
// last of them board 16 (index 15), and no board slot reaches beyond.
TEST_F(DevManFields, ABoardCountAbove16IsTakenAs16) {
  // Isolated puts ManyBoards.DLL, which counts 20 boards, in place of Quillet.DLL for this client.
  ChildProcess& client = Start(Isolated(kClient, "Quillet.DLL", "ManyBoards.DLL"));
  // Asking for exactly the table's 184 bytes leaves no zero fill.
  ASSERT_EQ(Ask(client, "table 184"), "table 0 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22 0");
  EXPECT_EQ(Ask(client, "init"), "init 0 16");
  EXPECT_EQ(Ask(client, "subs 15"), "subs 0 1");
  EXPECT_EQ(Ask(client, "name 15 0 64"), "name 0 Tramond-CL_RZ6");
  // Indexes 16 and up are beyond the 16 boards the table holds and get 51.
  EXPECT_EQ(Ask(client, "subs 16"), "subs 51 0");
  EXPECT_EQ(Ask(client, "count 16 0"), "count 51 0");
  EXPECT_EQ(Ask(client, "reset 17"), "reset 51");
}

TEST_F(DevManFields, TwoThreadsFormattingAndParsingAtOnceGetTheirOwnAnswers) {
  ChildProcess& client = Manager();
  // The race command's own answer carries the check: status 0 means every thread got its own
  // answers.
  EXPECT_EQ(Ask(client, "race 0 300"), "race 0");
}

TEST_F(DevManFields, ASlotThatNeedsTheServerDriverAnswers70OnceTheModuleIsClosed) {
  ChildProcess& client = Manager();
  EXPECT_EQ(Ask(client, "close"), "close 0");
  // After close, the slots that go through the server driver answer 70, and each one logs its own
  // line, while count, which needs only the template, still gives 36.
  EXPECT_EQ(Ask(client, "read 0 0 1 16"), "read 70 ");
  EXPECT_EQ(Ask(client, "connect 0 0"), "connect 70");
  EXPECT_EQ(Ask(client, "state 0 0 1"), "state 70 0");
  EXPECT_EQ(Ask(client, "reset 1"), "reset 70");
  EXPECT_EQ(Ask(client, "count 0 0"), "count 0 36");
  EXPECT_TRUE(LogShows({"Ormel.VKM: QelEEPromRead => Man_Eeprom_ReadData function not implemented.",
                        "Ormel.VKM: QelConnect => Man_Connect function not implemented.",
                        "Ormel.VKM: HDInterface_QelReset => Man_ResetBoard Function Not Implemented."}));
  // A new init loads the driver again and finds the 2 boards, and the reads work once more.
  EXPECT_EQ(Ask(client, "init"), "init 0 2");
  EXPECT_EQ(Ask(client, "read 0 0 1 16"), "read 0 1");
}

}  // namespace
