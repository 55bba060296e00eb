// What the person's clicks, keys and choices do to the information list's
// rows: check boxes, the edit, the drop-down and the choosers of button editors.
#include <cstdio>

#include "devmgr/infolist/CellFormat.h"
#include "devmgr/infolist/InfoList.h"

namespace {

// A drop-down opened on this column reports through DropDownOpensAtOnce that its list should open
// at once.
constexpr std::uint32_t kDropDownOpenColumn = 2;

}  // namespace

// Row 0 never switches a group, since there is no row above it.
void InfoListModel::ToggleCheck(std::uint32_t row) {
  ListRow& target = rows_[row];
  target.checked = !target.checked;
  // The check box under a row that carries a caption switches its group.
  if (row > 0 && !rows_[row - 1].texts[0].empty()) SetGroupEditable(target.record.group, target.checked);
}

CellEditorShown InfoListModel::Click(std::uint32_t row, std::uint32_t column) {
  // A shown drop-down just closes and a shown edit is committed to its own row first, so any
  // click, even one outside the rows, ends what was open.
  if (shown_ == CellEditorShown::kDropDown) shown_ = CellEditorShown::kNone;
  if (shown_ == CellEditorShown::kEdit) CommitEdit();
  if (row >= rows_.size()) return shown_;
  if (column == 0) {
    // Column 0 never opens an editor; it toggles the check box, and only in mode 1.
    if (mode_ == kInfoListFirmwareUpdate) ToggleCheck(row);
    return shown_;
  }
  return OpenEditor(row, column);
}

CellEditorShown InfoListModel::OpenEditor(std::uint32_t row, std::uint32_t column) {
  // Set even when nothing opens, so Tab advances from the last cell tried.
  editRow_ = row;
  editColumn_ = column;
  const ListRow& target = rows_[row];
  // Unlike EditorColumn, there is no fallback to column 1: the column must match the flag bits
  // exactly. Rows with kInfoRowNoEditor therefore never open, and neither do rows that are not
  // editable.
  if (column >= kInfoListColumns || (target.record.flags & kInfoRowEditorColumnMask) != column ||
      target.record.editable == 0)
    return shown_;
  if (!target.editor) {
    // A row without an editor copy gets a plain edit seeded with the cell's text.
    editText_ = target.texts[column];
    shown_ = CellEditorShown::kEdit;
    return shown_;
  }
  const CellEditor& record = target.editor->record;
  if ((record.flags & kEditorButton) != 0) {
    // The chooser runs within this call, so nothing stays shown afterwards.
    RunButton(row);
    return shown_;
  }
  if ((record.flags & kEditorDropDown) != 0) {
    std::uint32_t selection = 0;
    for (std::uint32_t i = 0; record.names != nullptr && i < record.nameCount; ++i)
      if (record.names[i].value == target.editor->value) {
        // The first name matching the current value is selected, or the first entry when none
        // matches.
        selection = i;
        break;
      }
    dropDownSelection_ = selection;
    dropDownOpensAtOnce_ = column == kDropDownOpenColumn;
    shown_ = CellEditorShown::kDropDown;
  }
  return shown_;
}

void InfoListModel::RunButton(std::uint32_t row) {
  // The editor's record stays where it is while the chooser runs; the rows
  // may not (a file chooser adds its header lines), so the row is looked up
  // again afterwards.
  CellEditor& record = rows_[row].editor->record;
  const bool confirmed = owner_ != nullptr && owner_->RunChooser(row, &record);
  if (row >= rows_.size()) return;
  ListRow& target = rows_[row];
  // Only the bit-mask chooser's confirmed text is copied into the cell and marks the row modified.
  // The value is read again from the editor's text either way.
  if (confirmed && record.flags == kEditorBitMask) {
    target.texts[EditorColumn(target)] = record.text;
    SetModified(row, true);
  }
  ParseCellValue(record.text, record.format, &target.editor->value);
}

void InfoListModel::CommitEdit() {
  if (shown_ != CellEditorShown::kEdit) return;
  // Cleared before validation, so a rejected text still closes the edit while the cell and its
  // modified state stay unchanged.
  shown_ = CellEditorShown::kNone;
  if (editRow_ >= rows_.size() || editColumn_ >= kInfoListColumns) return;
  ListRow& target = rows_[editRow_];
  if (mode_ == kInfoListEeprom && owner_ != nullptr && !owner_->ValidateCell(target.record.key, editText_)) return;
  target.texts[editColumn_] = editText_;
  SetModified(editRow_, true);
}

void InfoListModel::CancelEdit() {
  if (shown_ == CellEditorShown::kEdit) shown_ = CellEditorShown::kNone;
}

CellEditorShown InfoListModel::Tab() {
  CommitEdit();
  if (rows_.empty()) return shown_;
  // With three rows, editRow_ 2 wraps to row 0.
  const std::uint32_t next = editRow_ + 1 < rows_.size() ? editRow_ + 1 : 0;
  rowInView_ = next;
  return OpenEditor(next, 1);
}

std::vector<std::string> InfoListModel::DropDownNames() const {
  std::vector<std::string> names;
  if (shown_ != CellEditorShown::kDropDown || editRow_ >= rows_.size() || !rows_[editRow_].editor) return names;
  const CellEditor& record = rows_[editRow_].editor->record;
  for (std::uint32_t i = 0; record.names != nullptr && i < record.nameCount; ++i)
    names.emplace_back(record.names[i].name != nullptr ? record.names[i].name : "");
  return names;
}

void InfoListModel::DropDownChanged(std::uint32_t index) {
  // Picking the entry already selected does nothing, so the row is not marked modified and the
  // owner is not told.
  if (shown_ != CellEditorShown::kDropDown || editRow_ >= rows_.size() || index == dropDownSelection_) return;
  dropDownSelection_ = index;
  SelectValue(editRow_, index);
  const ListRow& target = rows_[editRow_];
  if (mode_ == kInfoListFirmwareUpdate && owner_ != nullptr && target.editor)
    owner_->ValuePicked(target.record.ownerWord, target.record.group, target.editor->value);
}
