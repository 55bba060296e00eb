/*
 * Keeps the list's rows in a vector ordered by sort key. Each row holds its InfoRow record, six
 * column texts, a check flag and an owned copy of its editor, and the owner's inserts and updates
 * are applied to them. Whenever a row's editor copy is made or dropped, record.editor is pointed
 * at that copy or cleared with it, so the record never refers to the owner's editor. TakeEditor
 * and SetEditorText keep the editor's value and the editor column's text in step: drop-downs go
 * through their value names, other editors through CellFormat's parsing.
 */
#include "devmgr/infolist/InfoList.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "devmgr/infolist/CellFormat.h"

namespace {

// Returned by reference for rows or columns out of range, so it has to outlive every caller.
const std::string kEmpty;

// A text split at carriage returns; a last carriage return ends the last
// line rather than starting an empty one. An empty text is one empty line.
std::vector<std::string> Lines(const char* text) {
  // Example: "a\rb\r" gives "a" and "b", and "a\r\rb" gives "a", "" and "b".
  std::vector<std::string> lines;
  std::string_view rest = text != nullptr ? text : "";
  for (;;) {
    const std::size_t end = rest.find('\r');
    lines.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
    if (rest.empty()) break;
  }
  return lines;
}

std::string Trimmed(const std::string& text) {
  constexpr const char* kBlanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlanks);
  // A text of only blanks becomes empty instead of reaching substr with npos.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The index of the name whose value is `value`; the first when none is.
std::uint32_t NameIndexOf(const CellEditor& editor, std::uint32_t value) {
  for (std::uint32_t i = 0; editor.names != nullptr && i < editor.nameCount; ++i)
    if (editor.names[i].value == value) return i;
  // Also 0 when there are no names; NameAt then gives an empty text.
  return 0;
}

const char* NameAt(const CellEditor& editor, std::uint32_t index) {
  // Out-of-range indexes and missing names read as empty, so callers can pass NameIndexOf's
  // fallback without checking it.
  if (editor.names == nullptr || index >= editor.nameCount || editor.names[index].name == nullptr) return "";
  return editor.names[index].name;
}

}  // namespace

InfoListModel::InfoListModel(std::uint32_t mode, InfoListOwner* owner) : mode_(mode), owner_(owner) {}

InfoListModel::~InfoListModel() = default;

std::uint32_t InfoListModel::EditorColumn(const ListRow& row) const {
  const std::uint32_t column = row.record.flags & kInfoRowEditorColumnMask;
  // The low 16 flag bits name the column. No editor, or a column past the last, falls back to 1,
  // so 0x20003 gives 3 while 0xFFFF or 7 give 1.
  return column == kInfoRowNoEditor || column >= kInfoListColumns ? 1 : column;
}

// The row's copy of the editor, its number and the cell's text: a drop-down
// reads the editor's text as a decimal number and shows the name of that
// number (the first name when none has it); any other editor reads the text
// with its format and shows it.
void InfoListModel::TakeEditor(ListRow& row, const CellEditor* editor) {
  row.editor.reset();
  row.record.editor = nullptr;
  // Only button and drop-down editors are kept; any other record leaves the row with no editor.
  if (editor == nullptr || (editor->flags & (kEditorButton | kEditorDropDown)) == 0) return;
  row.editor = std::make_unique<InfoRowEditor>();
  CellEditor& record = row.editor->record;
  record = *editor;
  // The owner's arrays may lack a terminator, so each copy's last byte is forced to one before
  // anything reads it.
  record.text[kCellTextSize - 1] = '\0';
  record.format[kCellTextSize - 1] = '\0';
  record.title[kCellTextSize - 1] = '\0';
  // The copy lives on the heap behind the unique_ptr, so this pointer stays valid when rows_ grows
  // or rows move.
  row.record.editor = row.editor.get();
  if ((record.flags & kEditorDropDown) != 0) {
    // strtoul stops at the first non-digit, so text without a leading number gives 0.
    row.editor->value = static_cast<std::uint32_t>(std::strtoul(record.text, nullptr, 10));
    row.texts[EditorColumn(row)] = NameAt(record, NameIndexOf(record, row.editor->value));
  } else {
    ParseCellValue(record.text, record.format, &row.editor->value);
    row.texts[EditorColumn(row)] = record.text;
  }
}

// A new value for a row with an editor: a drop-down looks the text up among
// its names (the first when none is it), any other editor parses it.
void InfoListModel::SetEditorText(ListRow& row, const char* text) {
  CellEditor& record = row.editor->record;
  if ((record.flags & kEditorDropDown) != 0) {
    std::uint32_t index = 0;
    for (std::uint32_t i = 0; record.names != nullptr && i < record.nameCount; ++i)
      if (std::strcmp(NameAt(record, i), text) == 0) {
        index = i;
        break;
      }
    // An unmatched text keeps index 0, so the first name and its value are taken; with no names
    // the value is 0.
    row.editor->value = record.names != nullptr && index < record.nameCount ? record.names[index].value : 0;
    row.texts[EditorColumn(row)] = NameAt(record, index);
  } else {
    ParseCellValue(text, record.format, &row.editor->value);
    row.texts[EditorColumn(row)] = text;
  }
  // The editor's text keeps exactly what was given, even when the cell shows a different name.
  std::snprintf(record.text, sizeof record.text, "%s", text);
}

std::uint32_t InfoListModel::InsertSorted(ListRow row) {
  std::size_t at = 0;
  while (at < rows_.size() && rows_[at].record.sortKey < row.record.sortKey) ++at;
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
  return static_cast<std::uint32_t>(at);
}

std::uint32_t InfoListModel::InsertFieldRow(std::uint32_t key, std::uint32_t sortKey, const char* caption,
                                            std::uint32_t lineBits, const InfoRow& rowTemplate,
                                            const CellEditor* editor) {
  ListRow row;
  row.record = rowTemplate;
  row.record.modified = 0;
  row.record.key = key;
  row.record.lines = lineBits;
  row.record.sortKey = sortKey;
  // The template's editor pointer belongs to the caller; only TakeEditor sets it, and only to the
  // row's own copy.
  row.record.editor = nullptr;
  row.texts[0] = caption != nullptr ? caption : "";
  TakeEditor(row, editor);
  return InsertSorted(std::move(row));
}

std::uint32_t InfoListModel::SetRow(std::uint32_t index, std::uint32_t sortKey, std::uint32_t lineBits,
                                    const InfoRow& rowTemplate, const CellEditor* editor,
                                    const std::array<const char*, kInfoListColumns>& texts) {
  if (index >= rows_.size()) {
    // The given index becomes the new row's key, but the returned index is wherever its sort key
    // places it.
    index = InsertFieldRow(index, sortKey, texts[0], lineBits, rowTemplate, editor);
  } else {
    ListRow& row = rows_[index];
    // The modified state, key and editor pointer survive the template; the line bits and sort key
    // come from the arguments, and all other fields from the template.
    const InfoRow kept = row.record;
    row.record = rowTemplate;
    row.record.modified = kept.modified;
    row.record.key = kept.key;
    row.record.lines = lineBits;
    row.record.sortKey = sortKey;
    row.record.editor = kept.editor;
    if (editor != nullptr) {
      TakeEditor(row, editor);
    } else if ((rowTemplate.flags & kInfoRowEditorColumnMask) == kInfoRowNoEditor) {
      // A row of another kind now: no editor.
      row.editor.reset();
      row.record.editor = nullptr;
    } else if (row.editor && texts[EditorColumn(row)] != nullptr) {
      // An existing row's value: its text looked up or parsed anew.
      SetEditorText(row, texts[EditorColumn(row)]);
    }
  }
  ListRow& row = rows_[index];
  for (std::uint32_t column = 0; column < kInfoListColumns; ++column) {
    // The editor column's text was already set by TakeEditor or SetEditorText (for a drop-down,
    // the name), so the raw text must not overwrite it.
    if (texts[column] == nullptr || (row.editor && column == EditorColumn(row))) continue;
    row.texts[column] = texts[column];
  }
  // Depends only on this call's texts: a row with column 5 makes it 7, and a later call without
  // columns 4 and 5 sets it back to 5.
  lastTextColumn_ = texts[5] != nullptr ? 7 : texts[4] != nullptr ? 6 : 5;
  return index;
}

std::uint32_t InfoListModel::AddTextRow(std::uint32_t row, const char* caption, const char* value, const char* third) {
  std::uint32_t at = row;
  const std::vector<std::string> lines = Lines(value);
  for (std::size_t i = 0; i < lines.size(); ++i, ++at) {
    if (at >= rows_.size()) {
      ListRow added;
      added.record.flags = kInfoRowNoEditor;
      added.record.editable = 1;
      // Only a row added for the block's last line gets line bits 1.
      added.record.lines = i + 1 == lines.size() ? 1 : 0;
      rows_.push_back(std::move(added));
      at = static_cast<std::uint32_t>(rows_.size() - 1);
    }
    // Continuation lines get an empty caption, which the deletion below relies on to recognise
    // rows left over from an earlier text.
    rows_[at].texts[0] = i == 0 && caption != nullptr ? caption : "";
    rows_[at].texts[1] = Trimmed(lines[i]);
    if (third != nullptr && *third != '\0') rows_[at].texts[2] = third;
  }
  while (at < rows_.size() && rows_[at].texts[0].empty()) rows_.erase(rows_.begin() + at);
  return at;
}

const std::string& InfoListModel::Text(std::uint32_t row, std::uint32_t column) const {
  if (row >= rows_.size() || column >= kInfoListColumns) return kEmpty;
  return rows_[row].texts[column];
}

void InfoListModel::SetText(std::uint32_t row, std::uint32_t column, const std::string& text) {
  if (row < rows_.size() && column < kInfoListColumns) rows_[row].texts[column] = text;
}

bool InfoListModel::Checked(std::uint32_t row) const { return row < rows_.size() && rows_[row].checked; }

void InfoListModel::SetChecked(std::uint32_t row, bool checked) {
  if (row < rows_.size()) rows_[row].checked = checked;
}

void InfoListModel::DeleteRow(std::uint32_t row) {
  if (row < rows_.size()) rows_.erase(rows_.begin() + row);
}

void InfoListModel::DeleteAllRows() {
  rows_.clear();
  shown_ = CellEditorShown::kNone;
}

void InfoListModel::SetModified(std::uint32_t row, bool modified) {
  if (row >= rows_.size()) return;
  InfoRow& record = rows_[row].record;
  // kInfoRowNeverModified overrides the request, so this call cannot mark such a row modified.
  record.modified = modified && (record.flags & kInfoRowNeverModified) == 0 ? 1 : 0;
}

bool InfoListModel::GetModified(std::uint32_t row, std::uint32_t* key) const {
  if (row >= rows_.size()) return false;
  // The key is reported even when the row is not modified.
  if (key != nullptr) *key = rows_[row].record.key;
  return rows_[row].record.modified != 0;
}

bool InfoListModel::MayBeSaved(std::uint32_t row) const {
  return row < rows_.size() && (rows_[row].record.flags & kInfoRowNeverModified) == 0;
}

void InfoListModel::SetEditable(std::uint32_t row, bool editable) {
  if (row < rows_.size()) rows_[row].record.editable = editable ? 1 : 0;
}

void InfoListModel::SetGroupEditable(std::uint32_t group, bool editable) {
  // Touches every row of that group, whatever the list's mode.
  for (ListRow& row : rows_)
    if (row.record.group == group) row.record.editable = editable ? 1 : 0;
}

void InfoListModel::SelectValue(std::uint32_t row, std::uint32_t index) {
  if (row >= rows_.size() || !rows_[row].editor) return;
  ListRow& target = rows_[row];
  CellEditor& record = target.editor->record;
  // An index outside the names is ignored and the row is left unchanged.
  if (record.names == nullptr || index >= record.nameCount) return;
  target.texts[EditorColumn(target)] = NameAt(record, index);
  target.editor->value = record.names[index].value;
  // The editor's text takes the name's value in the editor's format; for example, value 4 under
  // "0x%02x" becomes "0x04". Without a single integer conversion the value is written in decimal.
  std::snprintf(record.text, sizeof record.text, "%s", FormatCellValue(target.editor->value, record.format).c_str());
  SetModified(row, true);
}
