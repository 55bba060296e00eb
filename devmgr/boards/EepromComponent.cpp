/*
 * Caches the text of every EEPROM field of one component and moves it between that cache and the
 * device through the module's table. The constructor sizes the cache from the module's field count
 * and reads all fields. Callers then edit texts with SetValueText, which marks a field modified,
 * and push each one back with WriteValue, which clears the mark on success. Reads and writes hold
 * the owning board's device lock. Field descriptions come fresh from the module on every
 * GetFieldInfo call, and the getters for minimum, maximum, choices and kind answer 0 or null when
 * that call fails.
 */
#include "devmgr/boards/EepromComponent.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "devmgr/boards/Board.h"
#include "platform/win/machine/paths.h"

namespace {

constexpr std::uint32_t kKindPlain = 0x2;
// GetFieldInfo strips these flags from a nameless row before setting kKindPlain. Other flag bits
// survive, so such a row counts as editable only when none of them are set.
constexpr std::uint32_t kKindClearedWithoutName = 0x1 | 0x4 | 0x10;
constexpr std::uint32_t kVersionFieldIssue = 3;
constexpr std::uint32_t kVersionFieldRevision = 4;
// GetVersionText looks up prefixed fields only from this index on, so fields below it never match
// a prefix.
constexpr std::uint32_t kFirstPrefixedField = 14;
// LoadDefaults ignores a linked row outside 0..255.
constexpr std::int32_t kRowsOfTemplate = 256;

}  // namespace

EepromComponent::EepromComponent(Board* owner, std::uint32_t boardIndex, std::uint32_t subIndex,
                                 std::uint32_t componentIndex)
    : owner_(owner),
      table_(owner->Table()),
      boardIndex_(boardIndex),
      subIndex_(subIndex),
      componentIndex_(componentIndex) {
  // A failed count query leaves the component with no fields rather than a count of unknown
  // validity, and then nothing is read.
  std::uint32_t count = 0;
  if (table_->QelGetNbEepromField != nullptr &&
      table_->QelGetNbEepromField(boardIndex_, subIndex_, componentIndex_, &count) != 0)
    count = 0;
  values_.assign(count, Value{});
  if (!values_.empty()) ReadValues(kAllFields);
}

bool EepromComponent::ReadField(std::uint32_t field, bool clearFirst) {
  // The field must be in range; ReadValues checks this before calling.
  Value& value = values_[field];
  // A single field whose read fails keeps the text it had.
  if (clearFirst) value.text[0] = '\0';
  const bool read = table_->QelReadEepromValue != nullptr &&
                    table_->QelReadEepromValue(boardIndex_, subIndex_, componentIndex_, field, value.text,
                                               kFieldTextSize) == 0;
  // The module may fill all 256 bytes, so the last byte is forced to a terminator whether or not
  // the read succeeded. The modified mark is dropped even when the read fails.
  value.text[kFieldTextSize - 1] = '\0';
  value.modified = 0;
  return read;
}

bool EepromComponent::ReadValues(std::uint32_t index) {
  if (index != kAllFields && index >= values_.size()) return false;
  // When the lock fails, nothing is read and nothing is unlocked.
  if (owner_->LockDevice(true) != 0) return false;
  bool read = true;
  if (index == kAllFields) {
    // The loop condition stops at the first failure. The failed field stays cleared, and later
    // fields keep their old text.
    for (std::uint32_t field = 0; read && field < values_.size(); ++field) read = ReadField(field, true);
  } else {
    read = ReadField(index, false);
  }
  owner_->UnlockDevice();
  return read;
}

const char* EepromComponent::GetValueText(std::uint32_t field) const {
  return field < values_.size() ? values_[field].text : "";
}

void EepromComponent::SetValueText(std::uint32_t field, const char* text) {
  if (field >= values_.size() || text == nullptr) return;
  // Longer texts are cut to 255 characters plus the terminator.
  std::snprintf(values_[field].text, kFieldTextSize, "%s", text);
  values_[field].modified = 1;
}

bool EepromComponent::IsModified(std::uint32_t field) const {
  return field < values_.size() && values_[field].modified != 0;
}

void EepromComponent::SetModified(std::uint32_t field, bool modified) {
  if (field < values_.size()) values_[field].modified = modified ? 1 : 0;
}

bool EepromComponent::WriteValue(std::uint32_t field, std::uint32_t verify) {
  if (field >= values_.size() || table_->QelWriteEepromValue == nullptr) return false;
  if (owner_->LockDevice(true) != 0) return false;
  bool written =
      table_->QelWriteEepromValue(boardIndex_, subIndex_, componentIndex_, field, values_[field].text) == 0;
  if (written && verify == 1) {
    char readBack[kFieldTextSize] = {};
    // The read-back is compared without regard to case over at most 256 characters, so writing
    // "ab" and reading "AB" counts as verified. A module without a read function fails
    // verification.
    written = table_->QelReadEepromValue != nullptr &&
              table_->QelReadEepromValue(boardIndex_, subIndex_, componentIndex_, field, readBack, kFieldTextSize) ==
                  0 &&
              strncasecmp(readBack, values_[field].text, kFieldTextSize) == 0;
  }
  owner_->UnlockDevice();
  // The mark clears only after a write that succeeded and, with verify, matched. A failed write
  // leaves the field pending.
  if (written) values_[field].modified = 0;
  return written;
}

bool EepromComponent::LoadDefaults() {
  for (std::uint32_t field = 0; field < values_.size(); ++field) {
    EepromFieldTemplate row{};
    // A failing description stops the pass with false, but defaults already set on earlier fields
    // stay in place and stay marked modified.
    if (GetFieldInfo(field, &row, sizeof row) != 0) return false;
    if ((row.kindFlags & kEepromFieldReserved) != 0 || table_->QelGetDefaultEepromValue == nullptr) continue;
    char text[kFieldTextSize] = {};
    if (table_->QelGetDefaultEepromValue(boardIndex_, subIndex_, componentIndex_, field, text, kFieldTextSize) == 0) {
      text[kFieldTextSize - 1] = '\0';
      SetValueText(field, text);
    }
  }
  for (std::uint32_t field = 0; field < values_.size(); ++field) {
    EepromFieldTemplate row{};
    if (GetFieldInfo(field, &row, sizeof row) != 0) return false;
    // Example: if field 5's row names linkedRow 2, field 2 keeps its default text but
    // IsModified(2) then answers false.
    if (row.linkedRow >= 0 && row.linkedRow < kRowsOfTemplate) SetModified(static_cast<std::uint32_t>(row.linkedRow), false);
  }
  return true;
}

std::uint32_t EepromComponent::GetFieldInfo(std::uint32_t field, EepromFieldTemplate* record,
                                            std::uint32_t size) const {
  if (record == nullptr || field >= values_.size()) return kStatusZeroSize;
  if (table_->QelGetEepromFieldInfo == nullptr) return kStatusNotImplemented;
  const std::uint32_t status = table_->QelGetEepromFieldInfo(boardIndex_, subIndex_, componentIndex_, field, record,
                                                             std::min<std::uint32_t>(size, sizeof *record));
  if (status != 0) return status;
  // Name and format are terminated here because the module may fill them completely.
  record->name[sizeof record->name - 1] = '\0';
  record->format[sizeof record->format - 1] = '\0';
  if (record->name[0] == '\0') record->kindFlags = (record->kindFlags & ~kKindClearedWithoutName) | kKindPlain;
  return 0;
}

std::uint32_t EepromComponent::GetMinimum(std::uint32_t field) const {
  EepromFieldTemplate row{};
  return GetFieldInfo(field, &row, sizeof row) == 0 ? row.minimum : 0;
}

std::uint32_t EepromComponent::GetMaximum(std::uint32_t field) const {
  EepromFieldTemplate row{};
  return GetFieldInfo(field, &row, sizeof row) == 0 ? row.maximum : 0;
}

bool EepromComponent::IsEditable(std::uint32_t field) const {
  EepromFieldTemplate row{};
  return GetFieldInfo(field, &row, sizeof row) == 0 && row.kindFlags == kKindPlain;
}

const EepromFieldChoice* EepromComponent::GetValueList(std::uint32_t field) const {
  EepromFieldTemplate row{};
  return GetFieldInfo(field, &row, sizeof row) == 0 ? row.choices : nullptr;
}

std::uint32_t EepromComponent::GetValueCount(std::uint32_t field) const {
  EepromFieldTemplate row{};
  return GetFieldInfo(field, &row, sizeof row) == 0 ? row.choiceCount : 0;
}

std::uint32_t EepromComponent::GetListKind(std::uint32_t field) const {
  EepromFieldTemplate row{};
  return GetFieldInfo(field, &row, sizeof row) == 0 ? row.listKind : 0;
}

std::uint32_t EepromComponent::FindField(const char* name) const {
  std::uint32_t found = kNoField;
  for (std::uint32_t field = 0; name != nullptr && field < values_.size(); ++field) {
    EepromFieldTemplate row{};
    // There is no break, so when two fields share a name the higher index wins.
    if (GetFieldInfo(field, &row, sizeof row) == 0 && strcasecmp(row.name, name) == 0) found = field;
  }
  return found;
}

bool EepromComponent::IsFieldShown(std::uint32_t field, std::uint32_t mode) const {
  std::uint32_t shown = 0;
  return table_->QelShowEepromField != nullptr &&
         table_->QelShowEepromField(boardIndex_, subIndex_, componentIndex_, field, mode, &shown) == 0 && shown != 0;
}

bool EepromComponent::ValidateValue(std::uint32_t field, const char* text) const {
  return table_->QelValidateEepromValue != nullptr &&
         table_->QelValidateEepromValue(boardIndex_, subIndex_, componentIndex_, field, text) == 0;
}

bool EepromComponent::GetVersionText(char* buffer, std::uint32_t size, const char* prefix) const {
  if (buffer == nullptr || size == 0) return false;
  std::uint32_t issue = kVersionFieldIssue, revision = kVersionFieldRevision;
  if (prefix != nullptr && *prefix != '\0') {
    // A prefixed name that is not found leaves its index at kNoField, whose text is empty.
    issue = revision = kNoField;
    const std::string issueName = std::string(prefix) + "Issue", revisionName = std::string(prefix) + "Revision";
    for (std::uint32_t field = kFirstPrefixedField; field < values_.size(); ++field) {
      EepromFieldTemplate row{};
      if (GetFieldInfo(field, &row, sizeof row) != 0) continue;
      if (strcasecmp(row.name, issueName.c_str()) == 0) issue = field;
      if (strcasecmp(row.name, revisionName.c_str()) == 0) revision = field;
    }
  }
  // Example: prefix "Boot" with BootIssue "B" and BootRevision "07" gives "B07", length 3. With
  // size 3 the text is cut to "B0" and the call answers false.
  const int length = std::snprintf(buffer, size, "%s%s", GetValueText(issue), GetValueText(revision));
  return length >= 0 && static_cast<std::uint32_t>(length) < size;
}

void EepromComponent::SetFile(const char* path) {
  if (path == nullptr) return;
  std::snprintf(filePath_, sizeof filePath_, "%s", path);
  // The file name is taken from the stored, possibly shortened copy, not from path.
  std::snprintf(fileName_, sizeof fileName_, "%s", std::string(plat::path_file_name(filePath_)).c_str());
}
