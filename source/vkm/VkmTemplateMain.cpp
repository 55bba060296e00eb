// The main board's EEPROM template (sub-device 0, EEPROM index 0) and its
// value lists, and the FPGA family table shared by every template.
#include "source/vkm/VkmTemplateRows.h"

namespace {

using namespace vkm_rows;

// Default texts for 16-bit lists, "Bit  0: Reserved" up to "Bit 15: Reserved".
constexpr auto kReserved16 = BitTexts<16>(0, false, "Reserved");
// Sixteen empty texts: a bit with no named entry gets an empty text.
constexpr auto kEmpty16 = std::array<ChoiceText, 16>{};

constexpr std::array<EepromFieldChoice, 3> kCmiNamed{{
    {"CMI No:262, High Speed Shaft Encoder", 0x1, 0},
    {"CMI No:265, Feed FVAL to Strobe Output", 0x2, 0},
    {"CMI No:274: New CPLD code", 0x4, 0},
}};
// Named entries replace the texts of the bits with the same value, so 0x4 takes entry 2's text,
// while bits 3 to 15 keep "Bit  n: Reserved".
constexpr auto kCmi = BitChoices(kReserved16, kCmiNamed);

constexpr std::array<EepromFieldChoice, 3> kEcoNamed{{
    {"PHY Rev D, 1.9 volt", 0x1, 0},
    {"PoCL", 0x2, 0},
    {"Flash S29GL032N", 0x4, 0},
}};
constexpr auto kOptionalEco = BitChoices(kReserved16, kEcoNamed);

// A value list; the Board Model fallback 0x1002 is its third entry.
constexpr std::array<EepromFieldChoice, 3> kBoardModels{{
    {"None", 0x0, 0},
    {"Tramond-CL_RZ6 Full", 0x1001, 0},
    {"Tramond-CL_RZ6 Dual/Medium", 0x1002, 0},
}};

constexpr std::array<EepromFieldChoice, 1> kOptocoupledNamed{{{"Optocopled", 0x8, 0}}};
// Only bit 3 (0x8) has a text; the Output Type rows' fallback 8 is that bit.
constexpr auto kOutputTypes = BitChoices(kEmpty16, kOptocoupledNamed);

// Entry 0x3 spans bits 0 and 1, so the capability fallback 0xB is both entries together (0x3 |
// 0x8).
constexpr std::array<EepromFieldChoice, 2> kInputLevelCapability{{
    {"TTL 5 Volts or RS422", 0x3, 0},
    {"TTL 24 Volts", 0x8, 0},
}};

constexpr std::array<EepromFieldChoice, 6> kInputLevelNamed{{
    {"General Input #0: SW1-1, OFF(0)=5 Volts, ON(1)=24 Volts", 0x1, 0},
    {"General Input #1: SW1-2, OFF(0)=5 Volts, ON(1)=24 Volts", 0x2, 0},
    {"General Input #2: SW1-3, OFF(0)=5 Volts, ON(1)=24 Volts", 0x4, 0},
    {"General Input #3: SW1-4, OFF(0)=5 Volts, ON(1)=24 Volts", 0x8, 0},
    {"Trigger Input #0: SW2-1, OFF(0)=5 Volts, ON(1)=24 Volts", 0x100, 0},
    {"Trigger Input #1: SW2-2, OFF(0)=5 Volts, ON(1)=24 Volts", 0x200, 0},
}};
// Values 0x100 and 0x200 name entries 8 and 9; bits 4 to 7 and 10 to 15 keep empty texts.
constexpr auto kInputLevel = BitChoices(kEmpty16, kInputLevelNamed);

// Zero-padded "Bit 00: " to "Bit 31: " with nothing after, so an unnamed bit such as 4 still reads
// "Bit 04: ".
constexpr auto kProcessingLowTexts = BitTexts<32>(0, true, "");
constexpr std::array<EepromFieldChoice, 15> kProcessingNamed{{
    {"Bit 00: Dynamic LUT", 1u << 0, 0},
    {"Bit 01: Multi-FlatField Correction", 1u << 1, 0},
    {"Bit 02: Edge Enhancement", 1u << 2, 0},
    {"Bit 03: Bayer To RGB", 1u << 3, 0},
    {"Bit 09: Filter", 1u << 9, 0},
    {"Bit 10: RGB to LAB", 1u << 10, 0},
    {"Bit 11: RGB to YUV", 1u << 11, 0},
    {"Bit 12: Labeling", 1u << 12, 0},
    {"Bit 14: RLE", 1u << 14, 0},
    {"Bit 19: XFER_PROCESSING_MODE_SE1", 1u << 19, 0},
    {"Bit 20: XFER_PROCESSING_MODE_SE2", 1u << 20, 0},
    {"Bit 21: XFER_PROCESSING_MODE_SE3", 1u << 21, 0},
    {"Bit 22: XFER_PROCESSING_MODE_SE4", 1u << 22, 0},
    {"Bit 23: XFER_PROCESSING_MODE_SE5", 1u << 23, 0},
    {"Bit 24: XFER_PROCESSING_MODE_SE6", 1u << 24, 0},
}};
constexpr auto kProcessingLow = BitChoices(kProcessingLowTexts, kProcessingNamed);
// The texts count from bit 32 while the values restart at 1 << 0: entry 0 reads "Bit 32: Reserved"
// with value 0x1, the low bit of its own 32-bit row.
constexpr auto kProcessingHighTexts = BitTexts<32>(32, false, "Reserved");
constexpr auto kProcessingHigh = BitChoices(kProcessingHighTexts);

constexpr std::uint32_t kBits = kEepromListBits;
constexpr std::uint32_t kValues = kEepromListValues;

// Rows 0 to 18 match the I/O template's, so Fpga Part Number links to 18 as there, and its family
// fallback 0x90 reads "EP2S". Fpga2 Part Number links to 23, the Fpga2 Family row. Offsets are
// given per row, not derived from sizes: Memory Size Bank 1 sits at 41 after the 16-bit Board
// Model at 38.
constexpr std::array<VkmFieldRow, 36> kMainRows{{
    Row("Signature", 0, 8, 0, 0x4, 0xA5, "0x%x"),
    Row("Template Version", 0, 8, 1, 0x1, 3, "%i"),
    Row("Drawing Number", 1, 16, 2, 0x1, 2500, "%i"),
    Row("Issue", 2, 8, 4, 0x1, 0, "%c"),
    Row("Revision", 3, 8, 5, 0x1, 2, "%i"),
    Row("Vendor ID", 4, 16, 6, 0x1, 0x11EC, "0x%04x"),
    Row("ECO Number", 5, 16, 8, 0x1, 0, "%i"),
    WithList(Row("CMI", 6, 16, 10, 0x1, 0, "0x%04x"), kCmi, kBits),
    Row("Extension", 7, 8, 12, 0x1, 0, "%i"),
    Row("Serial #", 8, 32, 13, 0x1, 0, "%c%07x", 0x20000002),
    Row("Compatibility Version", 9, 8, 17, 0x1, 0, "%i"),
    Row("Serial Number", 8, 32, 18, 0x1, 0, "%c%07x", 0x40000003),
    WithList(Row("Optional ECO", 10, 16, 22, 0x1, 0, "0x%x"), kOptionalEco, kBits),
    Row("Reserved", 0, 48, 24, 0xC, 0, "%i"),
    Row("Sub-Template Version", 11, 8, 30, 0x1, 4, "%i"),
    Row("Available", 0, 8, 31, 0xC, 4, "%i"),
    PartNumber(Row("Fpga Part Number", 16, 16, 32, 0x11, 60, "%i"), 18),
    Row("Fpga Speed Rating", 17, 16, 34, 0x11, 5, "%i"),
    WithFamilies(Row("Fpga Family", 0, 16, 36, 0x4, 0x90, "%i")),
    WithList(Row("Board Model", 12, 16, 38, 0x1, 0x1002, "%i"), kBoardModels, kValues),
    Row("Memory Size Bank 1 (MB)", 14, 16, 41, 0x1, 128, "%i"),
    PartNumber(Row("Fpga2 Part Number", 18, 16, 43, 0x4, 0, "%i"), 23),
    Row("Fpga2 Speed Rating", 19, 16, 45, 0x4, 0, "%i"),
    WithFamilies(Row("Fpga2 Family", 0, 16, 47, 0x4, 0, "%i")),
    Row("Memory Size Bank 2 (MB)", 15, 16, 49, 0x1, 0, "%i"),
    Row("CameraLink Chip Speed Max (MHz)", 20, 8, 51, 0x1, 85, "%i"),
    Row("Default Firmware", 25, 16, 84, 0x1, 0, "%i"),
    Row("Output Value Default", 26, 8, 86, 0x2, 0, "0x%02x"),
    WithList(Row("Output Type Default", 27, 8, 87, 0x1, 8, "0x%02x"), kOutputTypes, kBits),
    WithList(Row("Output Type Capability", 28, 8, 88, 0x1, 8, "0x%02x"), kOutputTypes, kBits),
    WithList(Row("Input Level Capability", 29, 8, 89, 0x1, 0xB, "0x%02x"), kInputLevelCapability, kBits),
    WithList(Row("Input Level", 30, 8, 98, 0x1, 0, "0x%02x"), kInputLevel, kBits),
    WithList(Row("Processsing 00-31", 32, 32, 99, 0x1, 0, "0x%08x"), kProcessingLow, kBits),
    WithList(Row("Processsing 32-63", 33, 32, 103, 0x1, 0, "0x%08x"), kProcessingHigh, kBits),
    Row("Test Result", 34, 64, 107, 0x31, 0, "[0x%16X]", 0xD0000004, kNoLinkWide),
    Row("Padding", 35, 114, 115, 0x11, 0, "0x%02x", kShownAlways, kNoLinkWide),
}};

}  // namespace

VkmTemplate VkmMainTemplate() { return {kMainRows.data(), static_cast<std::uint32_t>(kMainRows.size())}; }

// The inline table is one object across the program, the same one the family rows' lists point at,
// so callers see exactly those 19 codes.
const EepromFieldChoice* VkmFpgaFamilies() { return kFpgaFamilies.data(); }
std::uint32_t VkmFpgaFamilyCount() { return static_cast<std::uint32_t>(kFpgaFamilies.size()); }
