// The board part of the general I/O module: unit descriptions built from a
// static template and the board information (component 0 for the main
// board's units, component 2 for the I/O board's), and the line operations
// through the board library's general-purpose I/O exports. Callback slots
// 7-9 are in YatGioEvents.cpp.
#include <array>
#include <cstring>

#include "driver/user/gpio/YatGpio.h"
#include "firmware/win32/QelExtInterface.h"
#include "source/QelAPI/QelStatus.h"
#include "source/qelgio/GioTable.h"
#include "source/firmware/HostFirmware.h"

namespace {

// Component numbers ReadInfo passes to ExtEepromGetInfo: 0 for the base board, 2 for the I/O
// board.
constexpr std::uint32_t kBaseInfo = 0, kIoInfo = 2;
// Info is sized for the larger I/O board read. A base read fills only the first 256 bytes, and the
// rest stay zero from ReadInfo's fill.
constexpr std::uint32_t kBaseInfoSize = 256, kIoInfoSize = 262;
// Covers all eight lines in each library read and write. It is also the largest value a line word
// may hold.
constexpr std::uint8_t kAllLines = 0xFF;
// Unlike the small kinds, this already carries the module part; it equals kGioNotSupported.
constexpr QelStatus kNotOffered = 0x6400046;

using Info = std::array<std::uint8_t, kIoInfoSize>;

// Built at compile time. set takes a byte offset and stores at word offset/4; e.g. set(2, 4, 8)
// puts 8 lines in unit 2's word 1. Describe copies a unit's entry and then patches it from the
// board information.
constexpr std::array<GioUnitDescription, kGioUnits> kTemplate = [] {
  std::array<GioUnitDescription, kGioUnits> t{};
  auto set = [&](std::uint32_t unit, std::uint32_t offset, std::uint32_t value) { t[unit].words[offset / 4] = value; };
  set(0, 4, 4), set(0, 12, 0xF), set(0, 16, 0xF), set(0, 36, 2), set(0, 64, 0xF), set(0, 88, 2);
  set(1, 0, 1), set(1, 4, 4), set(1, 8, 0xF), set(1, 40, 9), set(1, 48, 3), set(1, 60, 1), set(1, 92, 1),
      set(1, 96, 1);
  set(2, 0, 2), set(2, 4, 8), set(2, 12, 0xFF), set(2, 16, 0xFF), set(2, 36, 3), set(2, 48, 4), set(2, 52, 1),
      set(2, 60, 2), set(2, 64, 0xFF), set(2, 68, 0xFF), set(2, 88, 2);
  set(3, 0, 3), set(3, 4, 8), set(3, 8, 0xFF), set(3, 40, 9), set(3, 44, 3), set(3, 48, 3), set(3, 60, 3),
      set(3, 92, 1), set(3, 96, 1);
  return t;
}();

QelStatus Board(QelHwStatus status) { return TranslateStatus(status); }

// The base board's information (read between a board connect and disconnect) or the I/O board's.
QelStatus ReadInfo(std::uint32_t board, std::uint32_t component, Info* info) {
  // Zeroing first means a base read leaves bytes 256-261 zero, and a failed read leaves no stale
  // bytes.
  info->fill(0);
  if (component == kIoInfo) return ExtEepromGetInfo(board, kIoInfo, info->data(), kIoInfoSize);
  // Only the base board's read is bracketed by connect and disconnect. The disconnect runs
  // whatever the read answers.
  ManConnectBoard(board);
  const QelStatus status = ExtEepromGetInfo(board, kBaseInfo, info->data(), kBaseInfoSize);
  ManDisconnectBoard(board);
  return status;
}

// Little-endian: bytes 0x34, 0x12 give 0x1234.
std::uint32_t Word16(const Info& info, std::uint32_t offset) { return info[offset] | info[offset + 1] << 8; }

// Overrides template words with values from the information bytes, keyed by the same byte offsets
// as kTemplate.
void Patch(std::uint32_t unit, const Info& b, GioUnitDescription& d) {
  auto set = [&](std::uint32_t offset, std::uint32_t value) { d.words[offset / 4] = value; };
  switch (unit) {
    case 0:
      // A zero byte 87 leaves the template's driver type 2.
      if (b[87] != 0) set(88, b[87]);
      set(68, 0), set(36, b[88] & 0xB), set(16, 0);
      break;
    // Unit 1: bit 0 of byte 98 chooses input level 8 over 1.
    case 1: set(92, (b[98] & 1) != 0 ? 8 : 1), set(96, 0), set(40, b[89] & 0xB), set(8, 0xF); break;
    case 2:
      // Unit 2: a non-zero byte 76 sets the driver type and output setting 0. A zero one leaves
      // type 2 and sets 255, which SetOutputSetting maps to setting 0.
      if (b[76] != 0) set(88, b[76]);
      set(68, b[76] != 0 ? 0 : 255);
      set(36, (Word16(b, 62) != 0 ? 2 : 0) + (Word16(b, 66) != 0 ? 1 : 0));
      set(96, b[78]), set(16, Word16(b, 70)), set(12, Word16(b, 46));
      break;
    // Unit 3, the only one left since Describe refuses units past 3. Byte 40 sums flags 1, 8 and 2
    // from three words; e.g. only Word16(b, 56) non-zero gives 8.
    default:
      set(92, b[75]);
      set(40, (Word16(b, 52) != 0 ? 1 : 0) + (Word16(b, 56) != 0 ? 8 : 0) + (Word16(b, 60) != 0 ? 2 : 0));
      set(96, b[79]), set(8, Word16(b, 44));
  }
}

QelStatus Describe(std::uint32_t board, std::uint32_t unit, GioUnitDescription* out) {
  if (unit >= kGioUnits) return kGioKindArgument;
  if (out == nullptr) return kGioKindArgument;
  Info info{};
  // Units 0 and 1 describe the base board, units 2 and 3 the I/O board. On failure *out is left
  // untouched, because patching happens on a local copy.
  if (const QelStatus status = ReadInfo(board, unit < 2 ? kBaseInfo : kIoInfo, &info); status != QEL_OK)
    return status;
  GioUnitDescription description = kTemplate[unit];
  Patch(unit, info, description);
  *out = description;
  return QEL_OK;
}

QelStatus DriverType(std::uint32_t board, std::uint32_t unit, GioUnitDescription* record) {
  // Each record slot reads or writes one word of the given record. Only the output units 0 and 2
  // reach the library here.
  const std::uint32_t type = record->words[kGioWordDriverType];
  if (unit == 0) return Board(Yat_GenPurposeIO_Output_Type2(board, 0, type));
  if (unit == 2) return Board(Yat_GenPurposeIO_Output_Type(board, 0, type));
  return kGioKindNotOffered;
}

QelStatus InputLevel(std::uint32_t board, std::uint32_t unit, GioUnitDescription* record) {
  const std::uint32_t level = record->words[kGioWordInputLevel];
  if (unit == 1) return Board(Yat_GenPurposeIO_Input_Level2(board, 0, level));
  if (unit == 3) return Board(Yat_GenPurposeIO_Input_Level(board, 0, level));
  return kGioKindNotOffered;
}

QelStatus Connector(std::uint32_t board, std::uint32_t unit, GioUnitDescription* record) {
  const std::uint32_t connector = record->words[kGioWordConnector];
  if (unit == 1) return Board(Yat_GenPurposeIO_Connector2(board, 0, connector));
  if (unit == 3) return Board(Yat_GenPurposeIO_Connector(board, 0, connector));
  return kGioKindNotOffered;
}

QelStatus ReadFault(std::uint32_t board, std::uint32_t unit, GioUnitDescription* record) {
  // The library writes the fault straight into word 25 of the record.
  std::uint32_t* fault = &record->words[kGioWordFault];
  if (unit == 0) return Board(Yat_GenPurposeIO_Get_Fault2(board, 0, 0, fault));
  if (unit == 2) return Board(Yat_GenPurposeIO_Get_Fault(board, 0, 0, fault));
  return kGioKindNotOffered;
}

QelStatus PowerGood(std::uint32_t board, std::uint32_t unit, GioUnitDescription* record) {
  if (unit != 0) return kGioKindNotOffered;
  return Board(Yat_GenPurposeIO_Set_Power_Good2(board, 0, record->words[kGioWordPowerGood]));
}

// Serves slots 11 and 12.
QelStatus NotOffered(std::uint32_t, std::uint32_t, GioUnitDescription*) { return kNotOffered; }

// 255 selects setting 0, any other value setting 1.
QelStatus SetOutputSetting(std::uint32_t board, std::uint32_t unit, std::uint32_t value) {
  // E.g. 255 gives setting 0, while 0 or 254 give setting 1.
  const std::uint32_t setting = value == 255 ? 0 : 1;
  if (unit == 0) return Board(Yat_GenPurposeIO_Output_Setting2(board, 0, setting));
  if (unit == 2) return Board(Yat_GenPurposeIO_Output_Setting(board, 0, setting));
  return kGioKindWrongUnit;
}

// The driver type, the initial outputs under the line word and the output
// setting of an output unit (the I/O board's also its connector), from the
// board information. A type or connector of 0 is one the information does
// not set, and is left as it is.
QelStatus InitOutputs(std::uint32_t board, std::uint32_t unit) {
  // Input units have nothing to initialise and succeed at once.
  if (unit != 0 && unit != 2) return QEL_OK;
  GioUnitDescription d{};
  // Describe reads the information itself. The second read supplies raw bytes the description does
  // not keep, so the base board is connected twice.
  if (const QelStatus status = Describe(board, unit, &d); status != QEL_OK) return status;
  Info info{};
  if (const QelStatus status = ReadInfo(board, unit == 0 ? kBaseInfo : kIoInfo, &info); status != QEL_OK)
    return status;
  QelStatus status = d.words[kGioWordDriverType] != 0 ? DriverType(board, unit, &d) : QEL_OK;
  // Truncated to 8 bits; the initial write changes only lines under this mask.
  const auto mask = static_cast<std::uint8_t>(d.words[kGioWordLineWord]);
  // Initial values come from byte 86 for unit 0, and from the low byte of the 16-bit word at 80
  // for unit 2.
  if (status == QEL_OK)
    status = unit == 0 ? Board(Yat_GenPurposeIO_Output_Write2(board, 0, info[86], mask))
                       : Board(Yat_GenPurposeIO_Output_Write(board, 0, static_cast<std::uint8_t>(Word16(info, 80)), mask));
  // Each step runs only after the previous one succeeded, so the first failure is the answer.
  if (status == QEL_OK) status = SetOutputSetting(board, unit, d.words[kGioWordOutputSetting]);
  if (status == QEL_OK && unit == 2 && d.words[kGioWordConnector] != 0)
    status = Board(Yat_GenPurposeIO_Connector(board, 0, d.words[kGioWordConnector]));
  return status;
}

QelStatus CheckLineWord(std::uint32_t, std::uint32_t unit, std::uint32_t value) {
  // The board is not consulted. A value above 0xFF, or any input unit, is refused with 52.
  return (unit == 0 || unit == 2) && value <= kAllLines ? QEL_OK : kGioKindWrongUnit;
}

QelStatus ReadLines(std::uint32_t board, std::uint32_t unit, std::uint32_t* value) {
  if (value == nullptr) return kGioKindArgument;
  std::uint8_t lines = 0;
  QelHwStatus status = QELHW_OK;
  switch (unit) {
    case 0: status = Yat_GenPurposeIO_Output_Read2(board, 0, &lines, kAllLines); break;
    case 1: status = Yat_GenPurposeIO_Input_Read2(board, 0, &lines, kAllLines); break;
    case 2: status = Yat_GenPurposeIO_Output_Read(board, 0, &lines, kAllLines); break;
    case 3: status = Yat_GenPurposeIO_Input_Read(board, 0, &lines, kAllLines); break;
    // A unit past 3 makes no read, so it answers 0 with the untouched OK status.
    default: break;
  }
  *value = lines;
  return Board(status);
}

QelStatus WriteOutputs(std::uint32_t board, std::uint32_t unit, std::uint32_t value) {
  if (unit != 0 && unit != 2) return kGioKindWrongUnit;
  // Checked after the unit, so an input unit answers 52 even with a bad value.
  if (value > kAllLines) return kGioKindArgument;
  const auto lines = static_cast<std::uint8_t>(value);
  if (unit == 0) return Board(Yat_GenPurposeIO_Output_Write2(board, 0, lines, kAllLines));
  return Board(Yat_GenPurposeIO_Output_Write(board, 0, lines, kAllLines));
}

QelStatus UnitCount(std::uint32_t board, std::uint32_t* count) {
  if (count == nullptr) return kGioKindArgument;
  Info info{};
  *count = ReadInfo(board, kIoInfo, &info) == QEL_OK ? 4 : 2;
  return QEL_OK;
}

// The second value is unused. Only a unit whose description has a non-zero output mask takes the
// first value as its output setting; unit 2's mask comes from the I/O board's information and may
// be zero.
QelStatus DeviceValue(std::uint32_t board, std::uint32_t unit, std::uint32_t first, std::uint32_t) {
  GioUnitDescription d{};
  if (const QelStatus status = Describe(board, unit, &d); status != QEL_OK) return status;
  if (d.words[kGioWordOutputMask] == 0) return kNotOffered;
  return SetOutputSetting(board, unit, first);
}

// Entries follow the slot numbers of GioFunctionTable; slots 4 and 19 stay null.
constexpr GioFunctionTable kTable = {
    Describe,     InitOutputs,  CheckLineWord, SetOutputSetting, nullptr,     ReadLines, WriteOutputs,
    YatGioRegisterCallback, YatGioUnregisterCallback, YatGioUnregisterAll, UnitCount, NotOffered, NotOffered,
    DeviceValue,  DriverType,   InputLevel,    Connector,        ReadFault,   PowerGood, nullptr,
};

}  // namespace

// One static table serves every board, and callers pass the board number to each slot.
const GioFunctionTable* GetGioFunctions() { return &kTable; }
