// The Device Info page's "Information" node: the EEPROM fields in the list
// with their editors, the edits checked as they are committed, and Program
// and Refresh.
#include <cstdio>
#include <cstring>

#include "devmgr/boards/Board.h"
#include "devmgr/infolist/CellFormat.h"
#include "devmgr/deviceinfo/EEPromFlashPage.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/VarnisDlg.h"

namespace {

// The exact text field 0 must hold; ProgramEeprom writes it back whenever that field has been
// modified.
constexpr const char* kSignature = "0xa5";
constexpr std::uint32_t kSignatureField = 0;
constexpr std::uint32_t kShownInPage = 1;
// kindFlags is compared with ==, so 0x22 is not editable here; it gets kInfoRowNoEditor, then the
// 0x20 branch makes it editable only when EditAllFields allows, marked never-modified.
constexpr std::uint32_t kKindEditable = 0x2;
constexpr std::uint32_t kKindEditedWithX = 0x20;
constexpr std::uint32_t kListBits = 1;
constexpr std::uint32_t kListValues = 2;
constexpr std::uint32_t kVerify = 1;
constexpr std::uint32_t kValueColumn = 1;
constexpr std::uint32_t kRowLineBelow = 1;

// Bit-mask editors for bit lists, drop-downs for value lists, 0 for plain text rows.
std::uint32_t EditorFlags(std::uint32_t listKind) {
  if (listKind == kListBits) return kEditorBitMask;
  if (listKind == kListValues) return kEditorDropDown;
  return 0;
}

}  // namespace

EepromComponent* EEPromFlashPage::SelectedEeprom() const {
  const TreeNodeInfo* info = SelectedInfo();
  // Null unless the selected node is the EEPROM node.
  return info != nullptr && info->kind == kNodeEeprom ? info->board->GetEepromComponent() : nullptr;
}

void EEPromFlashPage::FillEeprom() {
  AssignButtons();
  EepromComponent* eeprom = SelectedEeprom();
  if (eeprom == nullptr) return;
  // The comparison is exact: "0xA5" is no signature.
  const bool valid = std::strcmp(eeprom->GetValueText(kSignatureField), kSignature) == 0;
  if (!valid) {
    eeprom->LoadDefaults();
    Output(kOutputError, "EEProm data invalid");
  }
  bool anyEditable = false;
  EepromFieldTemplate field{};
  // Fields are numbered from 0 until GetFieldInfo answers nonzero.
  for (std::uint32_t index = 0; eeprom->GetFieldInfo(index, &field, sizeof field) == 0; ++index) {
    if (!eeprom->IsFieldShown(index, kShownInPage)) continue;
    const bool editable = field.kindFlags == kKindEditable;
    anyEditable = anyEditable || editable;
    InfoRow row{};
    row.flags = editable ? kValueColumn : kInfoRowNoEditor;
    row.editable = editable ? 1 : 0;
    if ((field.kindFlags & kKindEditedWithX) != 0) {
      row.editable = App().EditAllFields() ? 1 : 0;
      row.flags |= kInfoRowNeverModified;
    }
    CellEditor editor{};
    editor.flags = EditorFlags(field.listKind);
    std::snprintf(editor.text, sizeof editor.text, "%s", eeprom->GetValueText(index));
    std::snprintf(editor.format, sizeof editor.format, "%s", field.format);
    std::snprintf(editor.title, sizeof editor.title, "%s", field.name);
    // The editor points into this entry of valueNames_, so RefreshEeprom clears valueNames_ only
    // after deleting the rows.
    std::vector<ValueName>& names = valueNames_.emplace_back();
    for (std::uint32_t i = 0; field.choices != nullptr && i < field.choiceCount; ++i)
      names.push_back(ValueName{field.choices[i].text, field.choices[i].value});
    editor.names = names.data();
    editor.nameCount = static_cast<std::uint32_t>(names.size());
    const std::uint32_t at = list_.InsertFieldRow(index, field.fieldId, field.name, kRowLineBelow, row, &editor);
    // Rows with a list editor show the editor's text; plain rows take the value as cell text.
    if (editor.flags == 0) list_.SetText(at, kValueColumn, eeprom->GetValueText(index));
  }
  if (!valid)
    for (std::uint32_t row = 0; row < list_.RowCount(); ++row) list_.SetModified(row, true);
  if (const int program = SlotOf(kCodeProgramEeprom); program >= 0 && !anyEditable)
    slots_[program].enabled = slots_[program].wasEnabled = false;
  if (view_ != nullptr) view_->ButtonsChanged();
}

bool EEPromFlashPage::ValidateCell(std::uint32_t key, const std::string& text) {
  EepromComponent* eeprom = SelectedEeprom();
  if (eeprom == nullptr || eeprom->ValidateValue(key, text.c_str())) return true;
  const std::uint32_t minimum = eeprom->GetMinimum(key);
  const std::uint32_t maximum = eeprom->GetMaximum(key);
  // Without a range a generic message; with minimum 1 and maximum 10 the text reads "min: 1, max:
  // 10".
  if (minimum == 0 && maximum == 0)
    OutputFormat(kOutputError, "The value \"%s\" is invalid.", text.c_str());
  else
    OutputFormat(kOutputError, "The value \"%s\" is out of range (valid range, min: %s, max: %s)", text.c_str(),
                 std::to_string(minimum).c_str(), std::to_string(maximum).c_str());
  return false;
}

// The list's edits into the component, nothing written yet.
void EEPromFlashPage::CopyEdits() {
  EepromComponent* eeprom = SelectedEeprom();
  if (eeprom == nullptr) return;
  for (std::uint32_t row = 0; row < list_.RowCount(); ++row) {
    std::uint32_t key = 0;
    // The key from GetModified is the field's index in the component; unmodified rows are skipped.
    if (!list_.GetModified(row, &key)) continue;
    const InfoRow& record = list_.Row(row);
    // List-editor rows format the editor's value with the field's format; others take the cell
    // text as typed.
    const std::string text = record.editor != nullptr
                                 ? FormatCellValue(record.editor->value, record.editor->record.format)
                                 : list_.Text(row, kValueColumn);
    eeprom->SetValueText(key, text.c_str());
  }
}

// Writes one changed field with verification. A field the board refused
// takes back what the board holds, so that the list never shows a value the
// board has not.
bool EEPromFlashPage::WriteEepromField(EepromComponent& eeprom, std::uint32_t index) {
  if (eeprom.WriteValue(index, kVerify)) return true;
  eeprom.ReadValues(index);
  return false;
}

bool EEPromFlashPage::ProgramEeprom() {
  EepromComponent* eeprom = SelectedEeprom();
  // No EEPROM selected still answers true, so the caller asks for a reset.
  if (eeprom == nullptr) return true;
  CopyEdits();
  std::uint32_t written = 0, failed = 0;
  // The signature is written before the other fields.
  if (eeprom->IsModified(kSignatureField)) {
    eeprom->SetValueText(kSignatureField, kSignature);
    const bool done = WriteEepromField(*eeprom, kSignatureField);
    (done ? written : failed) += 1;
    if (!done) Output(kOutputError, "Unable to write signature in EEProm.");
  }
  EepromFieldTemplate field{};
  for (std::uint32_t index = 0; eeprom->GetFieldInfo(index, &field, sizeof field) == 0; ++index) {
    if (!eeprom->IsModified(index)) continue;
    const bool done = WriteEepromField(*eeprom, index);
    (done ? written : failed) += 1;
    if (!done) OutputFormat(kOutputError, "Unable to update field \"%s\" in EEProm.", field.name);
    // The row's modified mark is cleared for every field tried, whether its write succeeded or
    // not.
    for (std::uint32_t row = 0; row < list_.RowCount(); ++row) {
      std::uint32_t key = 0;
      list_.GetModified(row, &key);
      if (key == index) list_.SetModified(row, false);
    }
  }
  // A mix of successes and failures gives only the per-field errors, not a summary line.
  if (written + failed == 0) Output(kOutputInformation, "No need to update EEProm.");
  if (written > 0 && failed == 0) Output(kOutputInformation, "Successfully updated EEProm.");
  if (view_ != nullptr) view_->ListChanged();
  // Only a field the board took asks for a reset; with nothing to write the
  // request stands as after every Program.
  return written > 0 || failed == 0;
}

void EEPromFlashPage::RefreshEeprom() {
  EepromComponent* eeprom = SelectedEeprom();
  if (eeprom == nullptr) return;
  // A failed read leaves the list and its rows as they were.
  if (!eeprom->ReadValues(kAllFields)) {
    Output(kOutputInformation, "Unable to read and display EEProm information.");
    return;
  }
  list_.DeleteAllRows();
  valueNames_.clear();
  FillEeprom();
  if (view_ != nullptr) view_->ListRebuilt();
  Output(kOutputInformation, "EEProm information was read successfully.");
}
