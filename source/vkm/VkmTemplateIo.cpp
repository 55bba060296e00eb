// The I/O daughter board's EEPROM template (sub-device 1, EEPROM index 2)
// and its value lists.
#include "source/vkm/VkmTemplateRows.h"

namespace {

using namespace vkm_rows;

// Sixteen texts, "Bit  0: Reserved" to "Bit 15: Reserved", blank-padded below bit 10; they are a
// named constant because the list below keeps pointers into them, and those pointers must stay
// valid for the whole program.
constexpr auto kReservedTexts = BitTexts<16>(0, false, "Reserved");
// One entry per bit of a 16-bit row, entry n with value 1 << n, so bit 12 is 0x1000 with the text
// "Bit 12: Reserved".
constexpr auto kReserved = BitChoices(kReservedTexts);

// A bit list for the pin rows: bits 0 to 7 only, so just the low byte of a 16-bit pin value has
// names.
constexpr std::array<EepromFieldChoice, 8> kPins{{
    {"Pin  0", 0x1, 0},
    {"Pin  1", 0x2, 0},
    {"Pin  2", 0x4, 0},
    {"Pin  3", 0x8, 0},
    {"Pin  4", 0x10, 0},
    {"Pin  5", 0x20, 0},
    {"Pin  6", 0x40, 0},
    {"Pin  7", 0x80, 0},
}};

// A value list: the row holds one of these codes, 1 or 8, not a set of bits.
constexpr std::array<EepromFieldChoice, 2> kInputLevels{{
    {"TTL 5 Volts", 0x1, 0},
    {"TTL 24 Volts", 0x8, 0},
}};

constexpr std::array<EepromFieldChoice, 3> kOutputTypes{{
    {"Tristate", 0x0, 0},
    {"PNP", 0x1, 0},
    {"NPN", 0x2, 0},
}};

constexpr std::array<EepromFieldChoice, 2> kConnectors{{
    {"DB37", 0x1, 0},
    {"50 Pins Header", 0x2, 0},
}};

constexpr std::uint32_t kBits = kEepromListBits;
constexpr std::uint32_t kValues = kEepromListValues;

// A 16-bit hex row with the pin bits as its list; its fallback is a pin mask, so 0xFF sets pins 0
// to 7, 0xFC pins 2 to 7 and 3 pins 0 and 1.
constexpr VkmFieldRow Pin(const char* name, std::uint32_t id, std::uint32_t offset, std::uint32_t kind,
                          std::uint32_t fallback) {
  return WithList(Row(name, id, 16, offset, kind, fallback, "0x%04X"), kPins, kBits);
}

// Offsets advance by each row's size in bytes (the 16-bit row at 2 is followed by one at 4), so a
// size and the offsets after it change together. Both "Serial Number" rows carry id 8 and differ
// in offset and visibility. "Fpga Part Number" links to index 18, the "Fpga Family" row, whose
// fallback 0x70 reads "XC3S" from prefix 0x70 and suffix 0x0.
constexpr std::array<VkmFieldRow, 46> kIoRows{{
    Row("Signature", 0, 8, 0, 0x4, 0xA5, "0x%x"),
    Row("Template version", 0, 8, 1, 0x1, 3, "%i"),
    Row("Drawing Number", 1, 16, 2, 0x1, 2078, "%i"),
    Row("Issue", 2, 8, 4, 0x1, 0, "%c"),
    Row("Revision", 3, 8, 5, 0x1, 2, "%i"),
    Row("Vendor ID", 4, 16, 6, 0x1, 0x11EC, "0x%04X"),
    Row("Last ECO", 5, 16, 8, 0x1, 0, "%i"),
    WithList(Row("CMI", 6, 16, 10, 0x1, 0, "0x%04X"), kReserved, kBits),
    Row("Extension", 7, 8, 12, 0x1, 0, "%i"),
    Row("Serial Number", 8, 32, 13, 0x1, 0, "%c%07X", 0x20000002),
    Row("Component Version", 9, 8, 17, 0x1, 0, "%i"),
    Row("Serial Number", 8, 32, 18, 0x1, 0, "%c%07X", 0x40000003),
    WithList(Row("Optional ECO", 10, 16, 22, 0x1, 0, "0x%X"), kReserved, kBits),
    Row("Reserved", 0, 48, 24, 0xC, 0, "%i"),
    Row("Sub-Template Version", 11, 8, 30, 0x1, 2, "%i"),
    Row("Available", 0, 8, 31, 0xC, 4, "%i"),
    PartNumber(Row("Fpga Part Number", 12, 16, 32, 0x11, 50, "%i"), 18),
    Row("Fpga Speed Rating", 13, 16, 34, 0x11, 5, "%i"),
    WithFamilies(Row("Fpga Family", 0, 16, 36, 0x4, 0x70, "%i")),
    Row("Device 0 Optocoupled Pin", 14, 16, 38, 0x11, 0, "0x%04X"),
    Pin("Device 1 Optocoupled Pin", 27, 40, 0x1, 3),
    Row("Device 0 Input Pin", 15, 16, 42, 0x11, 0, "0x%04X"),
    Pin("Device 1 Input Pin", 28, 44, 0x1, 0xFF),
    Pin("Device 0 Output Pin", 16, 46, 0x1, 0xFF),
    Row("Device 1 Output Pin", 29, 16, 48, 0x11, 0, "0x%04X"),
    Pin("Device 0 TTL 5 Volts Pin", 17, 50, 0x11, 0),
    Pin("Device 1 TTL 5 Volts Pin", 30, 52, 0x1, 0xFC),
    Row("Device 0 TTL 24 Volts Pin", 18, 16, 54, 0x11, 0, "0x%04X"),
    Pin("Device 1 TTL 24 Volts Pin", 31, 56, 0x1, 0xFC),
    Pin("Device 0 LVDS/422 Pin", 19, 58, 0x1, 0),
    Pin("Device 1 LVDS/422 Pin", 32, 60, 0x11, 3),
    Pin("Device 0 NPN Pin", 20, 62, 0x1, 0xFF),
    Row("Device 1 NPN Pin", 33, 16, 64, 0x11, 0, "0x%04X"),
    Pin("Device 0 PNP Pin", 21, 66, 0x1, 0xFF),
    Row("Device 1 PNP Pin", 34, 16, 68, 0x11, 0, "0x%04X"),
    Pin("Device 0 Tristate Pin", 22, 70, 0x1, 0xFF),
    Row("Device 1 Tristate Pin", 35, 16, 72, 0x11, 0, "0x%04X"),
    Row("Device 0 Default Input Level", 23, 8, 74, 0x11, 0, "%d"),
    WithList(Row("Device 1 Default Input Level", 36, 8, 75, 0x2, 1, "%d"), kInputLevels, kValues),
    WithList(Row("Device 0 Default Output Type", 24, 8, 76, 0x2, 0, "%d"), kOutputTypes, kValues),
    Row("Device 1 Default Output Type", 37, 8, 77, 0x11, 0, "%d"),
    WithList(Row("Device 0 Default Connector", 25, 8, 78, 0x11, 1, "%d"), kConnectors, kValues),
    WithList(Row("Device 1 Default Connector", 38, 8, 79, 0x2, 1, "%d"), kConnectors, kValues),
    Pin("Device 0 Default Output Pin State", 26, 80, 0x2, 0xFF),
    Row("Device 1 Default Output Pin State", 39, 16, 82, 0x11, 0, "0x%04X"),
    Row("Padding", 40, 1440, 84, 0x11, 0, "0x%02x", kShownAlways, kNoLinkWide),
}};

// The common rows up to "Fpga Family", then the memory banks of a board with
// DDR2 and RLDRAM2 banks.
constexpr std::array<VkmFieldRow, 27> MemoryRows() {
  std::array<VkmFieldRow, 27> rows{};
  // Rows 0 to 18, Signature through Fpga Family, keep their indices, so the copied part-number
  // row's link to row 18 still finds its family.
  for (std::size_t i = 0; i < 19; ++i) rows[i] = kIoRows[i];
  constexpr const char* kBanks[] = {"DDR2 Bank 1 (MB)",    "DDR2 Bank 2 (MB)",    "RLDRAM2 Bank 1 (MB)",
                                    "RLDRAM2 Bank 2 (MB)", "RLDRAM2 Bank 3 (MB)", "RLDRAM2 Bank 4 (MB)",
                                    "RLDRAM2 Bank 5 (MB)"};
  // Bank i takes id 14 + i at offset 38 + 2i, where the I/O rows start, so the last bank lies at
  // 50 and the padding follows at 52.
  for (std::uint32_t i = 0; i < 7; ++i) rows[19 + i] = Row(kBanks[i], 14 + i, 16, 38 + 2 * i, 0x1, 0, "%i");
  rows[26] = Row("Padding", 21, 1440, 52, 0x11, 0, "0x%02x", kShownAlways, kNoLinkWide);
  return rows;
}
constexpr std::array<VkmFieldRow, 27> kMemoryRows = MemoryRows();

}  // namespace

// Both templates point into namespace-scope constant arrays, so the row pointers they return stay
// valid for the whole program.
VkmTemplate VkmIoTemplate() { return {kIoRows.data(), static_cast<std::uint32_t>(kIoRows.size())}; }
VkmTemplate VkmMemoryTemplate() { return {kMemoryRows.data(), static_cast<std::uint32_t>(kMemoryRows.size())}; }
