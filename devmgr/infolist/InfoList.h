// The information list's rows without a window: up to six texts per row,
// a check box, and the InfoRow record with the row's editor, kept in the
// order of their sort keys; and what a person's clicks, keys and choices do
// to them. The window that draws the rows and shows the editors sits over
// this model and asks it what to do.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devmgr/infolist/InfoListRecords.h"

// The sixth holds the start-up dialog's information beside its "INI
// Configuration" column.
inline constexpr std::uint32_t kInfoListColumns = 6;

// Modes: the firmware update page's (column 0's check boxes enable groups of
// rows), the EEPROM page's (the owner validates committed text), plain.
inline constexpr std::uint32_t kInfoListFirmwareUpdate = 1;
inline constexpr std::uint32_t kInfoListEeprom = 2;
inline constexpr std::uint32_t kInfoListPlain = 3;

// What the list asks of the page that owns it.
class InfoListOwner {
 public:
  virtual ~InfoListOwner() = default;
  // Mode 2: whether the committed text is taken for the row of that key.
  virtual bool ValidateCell(std::uint32_t key, const std::string& text) = 0;
  // Mode 1: a drop-down row took another value.
  virtual void ValuePicked(std::uint32_t ownerWord, std::uint32_t group, std::uint32_t value) = 0;
  // A button editor: runs its chooser over the row's editor record (whose
  // text it may change); true when the person confirmed.
  virtual bool RunChooser(std::uint32_t row, CellEditor* editor) = 0;
};

// Which editor a click opened.
enum class CellEditorShown { kNone, kEdit, kDropDown };

class InfoListModel {
 public:
  explicit InfoListModel(std::uint32_t mode, InfoListOwner* owner = nullptr);
  ~InfoListModel();
  InfoListModel(const InfoListModel&) = delete;
  InfoListModel& operator=(const InfoListModel&) = delete;

  std::uint32_t Mode() const { return mode_; }
  std::uint32_t InsertColumn() { return ++columns_; }
  std::uint32_t DeleteColumn() { return columns_ > 0 ? --columns_ : 0; }
  std::uint32_t ColumnCount() const { return columns_; }
  // 5, or 6 once a row was given a text for column 4, 7 for column 5.
  std::uint32_t LastTextColumn() const { return lastTextColumn_; }

  // A row from the caller's template: modified 0, the key, line bits and
  // sort key given, check box set, inserted before the first row whose sort
  // key is not lower; with an editor record its copy and the cell's value
  // (a drop-down shows the name of its value, the first name when none has
  // it). The row's index.
  std::uint32_t InsertFieldRow(std::uint32_t key, std::uint32_t sortKey, const char* caption, std::uint32_t lineBits,
                               const InfoRow& rowTemplate, const CellEditor* editor);
  // Row `index` set (or inserted, with the index as key, when past the
  // last): its texts of columns 0 to 5 (null leaves a column alone); the
  // row's index.
  std::uint32_t SetRow(std::uint32_t index, std::uint32_t sortKey, std::uint32_t lineBits, const InfoRow& rowTemplate,
                       const CellEditor* editor, const std::array<const char*, kInfoListColumns>& texts);
  // A text of several lines (split at carriage returns, each trimmed) into
  // column 1 of the rows from `row` on, the caption on the first; rows past
  // the end are added; rows left from a longer earlier text (column 0 empty)
  // are deleted. The index of the row after the block.
  std::uint32_t AddTextRow(std::uint32_t row, const char* caption, const char* value, const char* third);

  std::uint32_t RowCount() const { return static_cast<std::uint32_t>(rows_.size()); }
  const InfoRow& Row(std::uint32_t row) const { return rows_.at(row).record; }
  const std::string& Text(std::uint32_t row, std::uint32_t column) const;
  void SetText(std::uint32_t row, std::uint32_t column, const std::string& text);
  bool Checked(std::uint32_t row) const;
  void SetChecked(std::uint32_t row, bool checked);
  void DeleteRow(std::uint32_t row);
  void DeleteAllRows();

  // A row with kInfoRowNeverModified stays unmodified.
  void SetModified(std::uint32_t row, bool modified);
  bool GetModified(std::uint32_t row, std::uint32_t* key) const;
  bool MayBeSaved(std::uint32_t row) const;
  void SetEditable(std::uint32_t row, bool editable);
  // Mode 1: every row of the group.
  void SetGroupEditable(std::uint32_t group, bool editable);
  // A drop-down row takes value name `index`: its text, its number, the
  // editor's text in the editor's format; the row becomes modified.
  void SelectValue(std::uint32_t row, std::uint32_t index);

  // A click (also a double-click) on a cell: a shown drop-down is hidden, a
  // shown edit committed; column 0 in mode 1 toggles the check box (and,
  // under a row with a caption, the group's editable flags); an editable
  // row's editor cell opens its editor. What is shown afterwards.
  CellEditorShown Click(std::uint32_t row, std::uint32_t column);
  // The edit's text while it is shown.
  const std::string& EditText() const { return editText_; }
  void SetEditText(const std::string& text) { editText_ = text; }
  // Enter or the edit losing the focus: the cell takes the text (in mode 2
  // only when the owner validates it) and the row becomes modified.
  void CommitEdit();
  // Escape: the edit goes, the cell keeps its text.
  void CancelEdit();
  // Tab: commits, then opens the editor on column 1 of the next row (row 0
  // after the last), which is brought into view.
  CellEditorShown Tab();
  // The drop-down's entries and the one selected when it opened.
  std::vector<std::string> DropDownNames() const;
  std::uint32_t DropDownSelection() const { return dropDownSelection_; }
  bool DropDownOpensAtOnce() const { return dropDownOpensAtOnce_; }
  // The person picked entry `index` of the open drop-down.
  void DropDownChanged(std::uint32_t index);

  CellEditorShown Shown() const { return shown_; }
  std::uint32_t EditRow() const { return editRow_; }
  std::uint32_t EditColumn() const { return editColumn_; }
  std::uint32_t RowInView() const { return rowInView_; }

 private:
  struct ListRow {
    InfoRow record{};
    std::array<std::string, kInfoListColumns> texts;
    bool checked = true;
    std::unique_ptr<InfoRowEditor> editor;
  };

  std::uint32_t EditorColumn(const ListRow& row) const;
  void TakeEditor(ListRow& row, const CellEditor* editor);
  void SetEditorText(ListRow& row, const char* text);
  std::uint32_t InsertSorted(ListRow row);
  void ToggleCheck(std::uint32_t row);
  CellEditorShown OpenEditor(std::uint32_t row, std::uint32_t column);
  void RunButton(std::uint32_t row);

  std::uint32_t mode_;
  InfoListOwner* owner_;
  std::uint32_t columns_ = 0;
  std::uint32_t lastTextColumn_ = 5;
  std::vector<ListRow> rows_;
  CellEditorShown shown_ = CellEditorShown::kNone;
  std::uint32_t editRow_ = 0;
  std::uint32_t editColumn_ = 0;
  std::string editText_;
  std::uint32_t dropDownSelection_ = 0;
  bool dropDownOpensAtOnce_ = false;
  std::uint32_t rowInView_ = 0;
};
