// The EEPROM fields of one device, read as texts through the module and
// written back field by field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "source/vkm/QelDevManCtrl.h"

class Board;

inline constexpr std::uint32_t kAllFields = 0xFFFFFFFFu;
inline constexpr std::uint32_t kNoField = 0xFFFFFFFFu;
inline constexpr std::uint32_t kFieldTextSize = 256;
inline constexpr std::uint32_t kMaxFilePath = 260;

// Statuses of the field queries.
inline constexpr std::uint32_t kStatusZeroSize = 50;

class EepromComponent {
 public:
  // Reads every field's value.
  EepromComponent(Board* owner, std::uint32_t boardIndex, std::uint32_t subIndex, std::uint32_t componentIndex);

  std::uint32_t FieldCount() const { return static_cast<std::uint32_t>(values_.size()); }
  // One field, or every one (kAllFields) under one lock; false when the lock
  // or a read failed. Reading all clears each value just before its read and
  // stops at the first failure; a single field whose read fails keeps its text.
  bool ReadValues(std::uint32_t index);
  // The field's cached text; empty past the last field.
  const char* GetValueText(std::uint32_t field) const;
  void SetValueText(std::uint32_t field, const char* text);
  bool IsModified(std::uint32_t field) const;
  void SetModified(std::uint32_t field, bool modified);
  // Writes the field's text; with verify 1 it must read back the same,
  // case aside.
  bool WriteValue(std::uint32_t field, std::uint32_t verify);
  // Every field but the reserved ones takes its default (and is marked
  // modified); fields that others link to are then marked unmodified.
  bool LoadDefaults();

  // The field's template row; 50 for a null record or a field out of range.
  // A field without a name reads as a plain editable one.
  std::uint32_t GetFieldInfo(std::uint32_t field, EepromFieldTemplate* record, std::uint32_t size) const;
  std::uint32_t GetMinimum(std::uint32_t field) const;
  std::uint32_t GetMaximum(std::uint32_t field) const;
  bool IsEditable(std::uint32_t field) const;
  const EepromFieldChoice* GetValueList(std::uint32_t field) const;
  std::uint32_t GetValueCount(std::uint32_t field) const;
  std::uint32_t GetListKind(std::uint32_t field) const;
  // The last field of that name, case aside; kNoField when none.
  std::uint32_t FindField(const char* name) const;
  bool IsFieldShown(std::uint32_t field, std::uint32_t mode) const;
  bool ValidateValue(std::uint32_t field, const char* text) const;
  // Fields 3 and 4 joined, or with a prefix the fields "<prefix>Issue" and
  // "<prefix>Revision" from field 14 on; false when it does not fit.
  bool GetVersionText(char* buffer, std::uint32_t size, const char* prefix) const;

  void SetFile(const char* path);
  const char* FilePath() const { return filePath_; }
  const char* FileName() const { return fileName_; }

 private:
  struct Value {
    char text[kFieldTextSize];
    std::uint32_t modified;
  };
  static_assert(sizeof(Value) == 260);
  bool ReadField(std::uint32_t field, bool clearFirst);

  Board* owner_;
  const QelDevManCtrlInterface* table_;
  std::vector<Value> values_;
  std::uint32_t boardIndex_;
  std::uint32_t subIndex_;
  std::uint32_t componentIndex_;
  char filePath_[kMaxFilePath + 1] = {};
  char fileName_[512] = {};
};
