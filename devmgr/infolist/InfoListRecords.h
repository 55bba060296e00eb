// The records of the information list's rows: what each row carries beside
// its texts (InfoRow), the editor an owner gives a cell (CellEditor) with its
// value names (ValueName), and the row's own copy of that editor.
#pragma once

#include <cstddef>
#include <cstdint>

// InfoRow flags: the low 16 bits name the column of the row's editor.
inline constexpr std::uint32_t kInfoRowEditorColumnMask = 0xFFFF;
inline constexpr std::uint32_t kInfoRowNoEditor = 0xFFFF;
inline constexpr std::uint32_t kInfoRowTooltipColumn2 = 0x10000;
inline constexpr std::uint32_t kInfoRowNeverModified = 0x20000;
inline constexpr std::uint32_t kInfoRowTooltipLastColumn = 0x40000;

// CellEditor flags: bit 0 a button that runs a chooser (the whole value 3 the
// bit-mask chooser, 5 the firmware file chooser), bit 3 a drop-down list.
inline constexpr std::uint32_t kEditorButton = 0x1;
inline constexpr std::uint32_t kEditorDropDown = 0x8;
inline constexpr std::uint32_t kEditorBitMask = 0x3;
inline constexpr std::uint32_t kEditorFirmwareFile = 0x5;

inline constexpr std::size_t kCellTextSize = 256;

struct ValueName {
  const char* name;
  std::uint32_t value;
};
static_assert(sizeof(ValueName) == 16);
static_assert(offsetof(ValueName, value) == 8);

struct CellEditor {
  std::uint32_t flags;
  std::uint32_t nameCount;
  char text[kCellTextSize];
  char format[kCellTextSize];
  char title[kCellTextSize];
  const ValueName* names;
  void* owner;
};
static_assert(sizeof(CellEditor) == 792);
static_assert(offsetof(CellEditor, text) == 8);
static_assert(offsetof(CellEditor, format) == 264);
static_assert(offsetof(CellEditor, title) == 520);
static_assert(offsetof(CellEditor, names) == 776);
static_assert(offsetof(CellEditor, owner) == 784);

// The row's copy of its editor, freed with the row; `value` is the cell's
// current number.
struct InfoRowEditor {
  std::uint32_t zero;
  std::uint32_t word;
  CellEditor record;
  std::uint32_t value;
  std::uint8_t reserved[12];
};
static_assert(sizeof(InfoRowEditor) == 816);
static_assert(offsetof(InfoRowEditor, record) == 8);
static_assert(offsetof(InfoRowEditor, value) == 800);

struct InfoRow {
  std::uint32_t modified;
  std::uint32_t key;
  std::uint32_t flags;
  std::uint32_t editable;
  std::uint32_t lines;
  std::uint32_t ownerWords[2];
  std::uint32_t sortKey;
  std::uint32_t group;
  std::uint32_t ownerWord;
  InfoRowEditor* editor;
};
static_assert(sizeof(InfoRow) == 48);
static_assert(offsetof(InfoRow, lines) == 16);
static_assert(offsetof(InfoRow, sortKey) == 28);
static_assert(offsetof(InfoRow, ownerWord) == 36);
static_assert(offsetof(InfoRow, editor) == 40);
