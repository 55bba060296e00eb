// The EEPROM field slots of the board-management table (7 to 13): read and
// format, parse and write, default, validate and show, over the template of
// the sub-device's EEPROM component. EEPROM bytes go through the server
// driver's Man_Eeprom_ReadData and Man_Eeprom_WriteData only, and only the
// bytes of the field itself, up to the EEPROM's last byte.
#include "source/vkm/VkmFields.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "qellib/QelLog.h"
#include "source/vkm/VkmBoardModel.h"
#include "source/vkm/VkmFieldFormat.h"
#include "source/vkm/VkmModule.h"

namespace {

// Returned by ParseText when a part-number text does not format back to itself.
constexpr std::uint32_t kPartNumberMismatch = 53;
// Rows that QelShowEepromField reads from the EEPROM as the template version and the sub-template
// version.
constexpr std::uint32_t kTemplateVersionRow = 1;
constexpr std::uint32_t kSubTemplateVersionRow = 14;
// A linkedRow with all these bits set names a composite row, whose linked row is its low 16 bits:
// 0xFFF20005 links row 5. As 32-bit words, -1 and -2 carry these bits too, which is why KindOf
// tests them first.
constexpr std::uint32_t kCompositeMark = 0xFFF20000;

// Bits of a row's visibility rule; its low 24 bits are the version the rule compares against.
constexpr std::uint32_t kShownAnyVersion = 0x80000000;
constexpr std::uint32_t kShownWhenGreater = 0x40000000;
constexpr std::uint32_t kShownWhenSmaller = 0x20000000;
constexpr std::uint32_t kSubTemplateToo = 0x10000000;

enum class RowKind { kPlain, kPartNumber, kComposite };

// One row of one EEPROM component on one board; Linked keeps the board and component and changes
// only the row.
struct Field {
  std::uint32_t board;
  const VkmEepromComponent* eeprom;
  std::uint32_t index;
  const VkmFieldRow& Row() const { return eeprom->rows[index]; }
  Field Linked(std::uint32_t row) const { return {board, eeprom, row}; }
};

// A linked row out of range, or one linking to itself, falls back to plain, so the second read
// never leaves the row table; for -1 and -2, *linked is left as the caller set it.
RowKind KindOf(const Field& field, std::uint32_t* linked) {
  const std::int32_t link = field.Row().row.linkedRow;
  if (link == -1 || link == -2) return RowKind::kPlain;
  const auto bits = static_cast<std::uint32_t>(link);
  const bool composite = (bits & kCompositeMark) == kCompositeMark;
  *linked = composite ? bits & 0xFFFF : bits;
  if (*linked >= field.eeprom->rowCount || *linked == field.index) return RowKind::kPlain;
  return composite ? RowKind::kComposite : RowKind::kPartNumber;
}

// The field's bytes in the image: size/8 of them, cut at the EEPROM's end.
std::uint32_t FieldBytes(const VkmFieldRow& row) {
  // A field starting at or past the EEPROM's end has no bytes.
  if (row.offset >= kVkmEepromBytes) return 0;
  // Whole bytes only, cut at the end: sizeBits 20 gives 2 bytes, and a 32-bit field whose offset
  // is one byte before the end gives 1.
  return std::min(row.row.sizeBits / 8, kVkmEepromBytes - row.offset);
}

std::uint32_t ReadValue(const Field& field, VkmFieldValue* value) {
  const auto read = VkmSlot<ManEepromFn>(kManEepromReadData);
  if (read == nullptr) {
    VKM_LOG_MISSING("%s: QelEEPromRead => Man_Eeprom_ReadData function not implemented.", kVkmLabel);
    return kVkmNotImplemented;
  }
  // Sized to the whole EEPROM, so any count FieldBytes returns fits.
  std::array<std::uint8_t, kVkmEepromBytes> bytes{};
  const std::uint32_t count = FieldBytes(field.Row());
  *value = VkmFieldValue{};
  if (count == 0) return kVkmOk;
  const std::uint32_t status = read(field.board, field.eeprom->eepromIndex, field.Row().offset, bytes.data(), count);
  // Only the first 16 bytes are kept; the copy happens even when the read failed, and the status
  // tells the caller.
  std::memcpy(value->bytes.data(), bytes.data(), std::min(count, kVkmValueBytes));
  return status;
}

// The value's bytes, then zeros up to the field's size.
std::uint32_t WriteValue(const Field& field, const VkmFieldValue& value) {
  const auto write = VkmSlot<ManEepromFn>(kManEepromWriteData);
  if (write == nullptr) {
    VKM_LOG_MISSING("%s: QelEEPromWrite => Man_Eeprom_WriteData function not implemented.", kVkmLabel);
    return kVkmNotImplemented;
  }
  std::array<std::uint8_t, kVkmEepromBytes> bytes{};
  const std::uint32_t count = FieldBytes(field.Row());
  if (count == 0) return kVkmOk;
  std::memcpy(bytes.data(), value.bytes.data(), std::min(count, kVkmValueBytes));
  // The buffer starts zeroed, so a field wider than the 16 value bytes is written with zeros
  // beyond them.
  return write(field.board, field.eeprom->eepromIndex, field.Row().offset, bytes.data(), count);
}

// A value source: the EEPROM, or the rows' defaults.
using ValueOf = std::uint32_t (*)(const Field& field, VkmFieldValue* value);

// Only a 32-bit default exists, so the bytes beyond the first four are zero.
std::uint32_t DefaultValue(const Field& field, VkmFieldValue* value) {
  *value = VkmFieldValue::FromWord(field.Row().row.defaultValue);
  return kVkmOk;
}

// The linked row is read from the same source as the row itself, so defaults pair with defaults
// and EEPROM values with EEPROM values.
std::uint32_t FieldText(const Field& field, ValueOf valueOf, VkmFieldText* text) {
  VkmFieldValue value, linkedValue;
  if (const std::uint32_t status = valueOf(field, &value); status != kVkmOk) return status;
  std::uint32_t linked = 0;
  const RowKind kind = KindOf(field, &linked);
  if (kind != RowKind::kPlain)
    if (const std::uint32_t status = valueOf(field.Linked(linked), &linkedValue); status != kVkmOk) return status;
  const char* format = field.Row().row.format;
  if (kind == RowKind::kPartNumber) {
    *text = FormatPartNumber(value.Word(), linkedValue.Word(), format);
  } else if (kind == RowKind::kComposite) {
    // The linked row gives the high 16 bits and this row the low 16: linked 0x0012 and own 0x3456
    // make 0x00123456, the split that WriteParsed undoes.
    const std::uint32_t word = (linkedValue.Word() << 16) | (value.Word() & 0xFFFF);
    *text = FormatEepromValue(format, VkmFieldValue::FromWord(word));
  } else {
    *text = FormatEepromValue(format, value);
  }
  return kVkmOk;
}

std::uint32_t CopyText(const VkmFieldText& text, char* out, std::uint32_t size) {
  const std::size_t length = std::strlen(text.text);
  // The terminating zero needs room too: a text of 10 characters needs a size of 11; nothing is
  // written on failure.
  if (length >= size) return kVkmOutputTooSmall;
  std::memcpy(out, text.text, length + 1);
  return kVkmOk;
}

// Board and sub-device (51), then what the slot checks, then the field (51).
std::uint32_t FindEeprom(std::uint32_t board, std::uint32_t sub, const VkmEepromComponent** eeprom) {
  return VkmModelEeprom(board, sub, eeprom);
}

std::uint32_t CheckFieldIndex(const VkmEepromComponent* eeprom, std::uint32_t field) {
  return field < eeprom->rowCount ? kVkmOk : kVkmIndexOutOfRange;
}

// The checks run in this order, so an unknown board or sub-device is reported before a null
// buffer, and a null buffer before a bad field index.
std::uint32_t TextSlot(std::uint32_t board, std::uint32_t sub, std::uint32_t field, char* text, std::uint32_t size,
                       ValueOf valueOf) {
  const VkmEepromComponent* eeprom = nullptr;
  if (const std::uint32_t status = FindEeprom(board, sub, &eeprom); status != kVkmOk) return status;
  if (text == nullptr) return kVkmNullPointer;
  if (size == 0) return kVkmZeroSize;
  if (const std::uint32_t status = CheckFieldIndex(eeprom, field); status != kVkmOk) return status;
  VkmFieldText formatted;
  if (const std::uint32_t status = FieldText({board, eeprom, field}, valueOf, &formatted); status != kVkmOk)
    return status;
  return CopyText(formatted, text, size);
}

// A text read as the row's value, before anything is written.
struct ParsedText {
  RowKind kind = RowKind::kPlain;
  std::uint32_t linked = 0;
  VkmFieldValue value;
  std::uint32_t family = 0;  // of a part number
};

// 0; 53 for a part number that does not come out the same formatted again;
// 42 for a text that is not a value of the row's format, or whose number
// does not fit the field's bytes (a composite row's 32 bits).
std::uint32_t ParseText(const Field& field, const char* text, ParsedText* parsed) {
  // The row's kind decides both how the text is parsed and, in WriteParsed, which rows are
  // written.
  parsed->kind = KindOf(field, &parsed->linked);
  const char* format = field.Row().row.format;
  const std::uint32_t bytes = FieldBytes(field.Row());
  if (parsed->kind == RowKind::kPartNumber) {
    std::uint32_t number = 0;
    if (ParsePartNumber(text, format, bytes, &number, &parsed->family) != kVkmOk) return kPartNumberMismatch;
    parsed->value = VkmFieldValue::FromWord(number);
    return kVkmOk;
  }
  // A composite row parses against 4 bytes whatever its own size, since its 32-bit value is spread
  // over two rows.
  const std::uint32_t room = parsed->kind == RowKind::kComposite ? sizeof(std::uint32_t) : bytes;
  return ParseEepromValue(format, text, room, &parsed->value) ? kVkmOk : kVkmOutOfBounds;
}

std::uint32_t WriteParsed(const Field& field, const ParsedText& parsed) {
  // The family code goes to the linked row first; if that write fails, the number is not written.
  if (parsed.kind == RowKind::kPartNumber) {
    if (const std::uint32_t status = WriteValue(field.Linked(parsed.linked), VkmFieldValue::FromWord(parsed.family));
        status != kVkmOk)
      return status;
    return WriteValue(field, parsed.value);
  }
  // The linked row takes the high 16 bits; this row then gets the whole value cut to its own
  // bytes, e.g. 0x00123456 writes 0x0012 to the linked row and, in a 2-byte field, 0x3456 to this
  // one.
  if (parsed.kind == RowKind::kComposite)
    if (const std::uint32_t status =
            WriteValue(field.Linked(parsed.linked), VkmFieldValue::FromWord(parsed.value.Word() >> 16));
        status != kVkmOk)
      return status;
  return WriteValue(field, parsed.value);
}

// Equal always passes; greater and smaller pass where the rule says so.
bool VersionPasses(std::uint32_t version, std::uint32_t rule) {
  // With rule kShownWhenGreater|5, version 5 and version 7 pass and version 3 fails.
  const std::uint32_t wanted = rule & 0xFFFFFF;
  if (version == wanted) return true;
  if (version > wanted) return (rule & kShownWhenGreater) != 0;
  return (rule & kShownWhenSmaller) != 0;
}

}  // namespace

// The third argument is not used.
std::uint32_t QelReadEepromValue(std::uint32_t board, std::uint32_t sub, std::uint32_t, std::uint32_t field,
                                 char* text, std::uint32_t size) {
  return TextSlot(board, sub, field, text, size, ReadValue);
}

std::uint32_t QelGetDefaultEepromValue(std::uint32_t board, std::uint32_t sub, std::uint32_t, std::uint32_t field,
                                       char* text, std::uint32_t size) {
  return TextSlot(board, sub, field, text, size, DefaultValue);
}

std::uint32_t QelWriteEepromValue(std::uint32_t board, std::uint32_t sub, std::uint32_t, std::uint32_t field,
                                  const char* text) {
  const VkmEepromComponent* eeprom = nullptr;
  if (const std::uint32_t status = FindEeprom(board, sub, &eeprom); status != kVkmOk) return status;
  if (text == nullptr) return kVkmNullPointer;
  if (const std::uint32_t status = CheckFieldIndex(eeprom, field); status != kVkmOk) return status;
  const Field row{board, eeprom, field};
  ParsedText parsed;
  // The text is parsed in full before any write, so a rejected text leaves the EEPROM unchanged.
  if (const std::uint32_t status = ParseText(row, text, &parsed); status != kVkmOk) return status;
  return WriteParsed(row, parsed);
}

// A text is acceptable when the write would take it: a value of the row's
// format that fits the field; then, where the row has bounds, its leading
// decimal number within them.
std::uint32_t QelValidateEepromValue(std::uint32_t board, std::uint32_t sub, std::uint32_t, std::uint32_t field,
                                     const char* text) {
  const VkmEepromComponent* eeprom = nullptr;
  if (const std::uint32_t status = FindEeprom(board, sub, &eeprom); status != kVkmOk) return status;
  if (text == nullptr) return kVkmNullPointer;
  if (const std::uint32_t status = CheckFieldIndex(eeprom, field); status != kVkmOk) return status;
  const Field row{board, eeprom, field};
  ParsedText parsed;
  if (const std::uint32_t status = ParseText(row, text, &parsed); status != kVkmOk) return status;
  // Part-number and composite rows have no bounds check.
  if (parsed.kind != RowKind::kPlain) return kVkmOk;
  const EepromFieldTemplate& info = row.Row().row;
  // Bounds of 0 and 0 mean the row has none.
  if (info.minimum == 0 && info.maximum == 0) return kVkmOk;
  // Reads only the leading decimal digits: "12abc" is checked as 12, and a hex text such as "0x1F"
  // as 0.
  const long long value = std::strtoll(text, nullptr, 10);
  return value >= info.minimum && value <= info.maximum ? kVkmOk : kVkmOutOfBounds;
}

std::uint32_t QelGetNbEepromField(std::uint32_t board, std::uint32_t sub, std::uint32_t, std::uint32_t* count) {
  const VkmEepromComponent* eeprom = nullptr;
  if (const std::uint32_t status = FindEeprom(board, sub, &eeprom); status != kVkmOk) return status;
  if (count == nullptr) return kVkmNullPointer;
  *count = eeprom->rowCount;
  return kVkmOk;
}

std::uint32_t QelShowEepromField(std::uint32_t board, std::uint32_t sub, std::uint32_t, std::uint32_t field,
                                 std::uint32_t mode, std::uint32_t* show) {
  const VkmEepromComponent* eeprom = nullptr;
  if (const std::uint32_t status = FindEeprom(board, sub, &eeprom); status != kVkmOk) return status;
  if (show == nullptr) return kVkmNullPointer;
  *show = 0;
  if (const std::uint32_t status = CheckFieldIndex(eeprom, field); status != kVkmOk) return status;
  VkmFieldValue version, subVersion;
  // Both version rows are read before any flag is looked at, so a failed read returns its status
  // even for a fixed row.
  if (const std::uint32_t status = ReadValue({board, eeprom, kTemplateVersionRow}, &version); status != kVkmOk)
    return status;
  if (const std::uint32_t status = ReadValue({board, eeprom, kSubTemplateVersionRow}, &subVersion); status != kVkmOk)
    return status;
  const EepromFieldTemplate& row = eeprom->rows[field].row;
  // Fixed and reserved rows are never shown.
  if ((row.kindFlags & (kEepromFieldFixed | kEepromFieldReserved)) != 0) return kVkmOk;
  if (mode == 1 && (row.kindFlags & kEepromFieldHiddenInMode1) != 0) return kVkmOk;
  const std::uint32_t rule = row.visibility;
  // With kShownAnyVersion set the template version is ignored; without kSubTemplateToo the
  // sub-template version is.
  const bool byTemplate = (rule & kShownAnyVersion) != 0 || VersionPasses(version.Word(), rule);
  const bool bySubTemplate = (rule & kSubTemplateToo) == 0 || VersionPasses(subVersion.Word(), rule);
  *show = byTemplate && bySubTemplate ? 1 : 0;
  return kVkmOk;
}

std::uint32_t QelGetEepromFieldInfo(std::uint32_t board, std::uint32_t sub, std::uint32_t, std::uint32_t field,
                                    void* out, std::uint32_t size) {
  const VkmEepromComponent* eeprom = nullptr;
  if (const std::uint32_t status = FindEeprom(board, sub, &eeprom); status != kVkmOk) return status;
  if (out == nullptr) return kVkmNullPointer;
  if (size == 0) return kVkmZeroSize;
  if (const std::uint32_t status = CheckFieldIndex(eeprom, field); status != kVkmOk) return status;
  // The template row is copied as it stands, cut to the caller's size.
  std::memcpy(out, &eeprom->rows[field].row, std::min<std::size_t>(size, sizeof(EepromFieldTemplate)));
  return kVkmOk;
}
