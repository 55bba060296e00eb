// The information list's rows without a window: their order, editors,
// check boxes and modified marks, the edit's keys, the drop-down's names and
// the bit-mask chooser's arithmetic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devmgr/infolist/CellFormat.h"
#include "devmgr/infolist/InfoList.h"

namespace {

constexpr ValueName kNames[] = {{"none", 0}, {"one", 1}, {"two", 2}, {"four", 4}};

InfoRow EditableAt(std::uint32_t column, std::uint32_t flags = 0) {
  InfoRow row{};
  row.flags = column | flags;
  row.editable = 1;
  return row;
}

CellEditor Editor(std::uint32_t flags, const char* text, const char* format = "%d") {
  CellEditor editor{};
  editor.flags = flags;
  editor.nameCount = static_cast<std::uint32_t>(std::size(kNames));
  std::snprintf(editor.text, sizeof editor.text, "%s", text);
  std::snprintf(editor.format, sizeof editor.format, "%s", format);
  editor.names = kNames;
  return editor;
}

// An owner that refuses one text and records the values picked.
class Owner : public InfoListOwner {
 public:
  bool ValidateCell(std::uint32_t key, const std::string& text) override {
    validated.push_back(std::to_string(key) + " " + text);
    return text != "refused";
  }
  void ValuePicked(std::uint32_t ownerWord, std::uint32_t group, std::uint32_t value) override {
    picked.push_back(std::to_string(ownerWord) + " " + std::to_string(group) + " " + std::to_string(value));
  }
  bool RunChooser(std::uint32_t, CellEditor* editor) override {
    ApplyBitMaskTicks(editor, ticks);
    return true;
  }
  std::vector<std::string> validated, picked;
  std::vector<bool> ticks;
};

// Three rows whose column 1 is edited in place.
void ThreeEditableRows(InfoListModel& list) {
  for (std::uint32_t i = 0; i < 3; ++i)
    list.SetRow(i, i, 0, EditableAt(1), nullptr, {"", ("value " + std::to_string(i)).c_str(), nullptr, nullptr, nullptr});
}

TEST(InfoList, RowsStandInTheOrderOfTheirSortKeysANewOneBeforeItsEquals) {
  InfoListModel list(kInfoListPlain);
  const InfoRow row = EditableAt(kInfoRowNoEditor);
  list.InsertFieldRow(1, 30, "c", 0, row, nullptr);
  list.InsertFieldRow(2, 10, "a", 0, row, nullptr);
  EXPECT_EQ(list.InsertFieldRow(3, 30, "b", 0, row, nullptr), 1u);
  std::string order;
  for (std::uint32_t i = 0; i < list.RowCount(); ++i) order += list.Text(i, 0);
  EXPECT_EQ(order, "abc");
  EXPECT_EQ(list.Row(1).key, 3u);
  EXPECT_TRUE(list.Checked(1));
}

TEST(InfoList, TheEditsKeysCommitCancelAndTabWrapsToTheFirstRow) {
  InfoListModel list(kInfoListPlain);
  ThreeEditableRows(list);
  // Escape: the cell keeps its text, the row is not modified.
  ASSERT_EQ(list.Click(0, 1), CellEditorShown::kEdit);
  EXPECT_EQ(list.EditText(), "value 0");
  list.SetEditText("typed");
  list.CancelEdit();
  EXPECT_EQ(list.Text(0, 1), "value 0");
  EXPECT_FALSE(list.GetModified(0, nullptr));
  // Tab on the last row commits it and opens row 0's editor.
  ASSERT_EQ(list.Click(2, 1), CellEditorShown::kEdit);
  list.SetEditText("last");
  EXPECT_EQ(list.Tab(), CellEditorShown::kEdit);
  EXPECT_EQ(list.Text(2, 1), "last");
  std::uint32_t key = 99;
  EXPECT_TRUE(list.GetModified(2, &key));
  EXPECT_EQ(key, 2u);
  EXPECT_EQ(list.EditRow(), 0u);
  EXPECT_EQ(list.EditColumn(), 1u);
  EXPECT_EQ(list.RowInView(), 0u);
  EXPECT_EQ(list.EditText(), "value 0");
  // A click elsewhere commits the shown edit.
  list.SetEditText("clicked away");
  list.Click(1, 0);
  EXPECT_EQ(list.Text(0, 1), "clicked away");
}

TEST(InfoList, OnlyTheEditorColumnOfAnEditableRowOpensAndMode2AsksTheOwner) {
  Owner owner;
  InfoListModel list(kInfoListEeprom, &owner);
  ThreeEditableRows(list);
  list.SetEditable(1, false);
  EXPECT_EQ(list.Click(0, 2), CellEditorShown::kNone);
  EXPECT_EQ(list.Click(1, 1), CellEditorShown::kNone);
  ASSERT_EQ(list.Click(0, 1), CellEditorShown::kEdit);
  list.SetEditText("refused");
  list.CommitEdit();
  EXPECT_EQ(list.Text(0, 1), "value 0");
  EXPECT_FALSE(list.GetModified(0, nullptr));
  list.Click(0, 1);
  list.SetEditText("taken");
  list.CommitEdit();
  EXPECT_EQ(list.Text(0, 1), "taken");
  EXPECT_EQ(owner.validated, (std::vector<std::string>{"0 refused", "0 taken"}));
}

TEST(InfoList, ADropDownShowsTheNameOfItsValueOrTheFirstNameAndTellsThePickInMode1) {
  Owner owner;
  InfoListModel list(kInfoListFirmwareUpdate, &owner);
  const struct {
    const char* text;
    const char* shown;
    std::uint32_t selection;
  } cases[] = {{"2", "two", 2}, {"4", "four", 3}, {"7", "none", 0}, {"x", "none", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    list.DeleteAllRows();
    InfoRow row = EditableAt(2);
    row.ownerWord = 5;
    row.group = 6;
    const CellEditor editor = Editor(kEditorDropDown, c.text);
    list.InsertFieldRow(0, 0, "", 0, row, &editor);
    EXPECT_EQ(list.Text(0, 2), c.shown);
    ASSERT_EQ(list.Click(0, 2), CellEditorShown::kDropDown);
    EXPECT_EQ(list.DropDownSelection(), c.selection);
    EXPECT_TRUE(list.DropDownOpensAtOnce());
    EXPECT_EQ(list.DropDownNames(), (std::vector<std::string>{"none", "one", "two", "four"}));
  }
  // The same entry again changes nothing; another one is selected and told.
  list.DropDownChanged(0);
  EXPECT_FALSE(list.GetModified(0, nullptr));
  list.DropDownChanged(1);
  EXPECT_EQ(list.Text(0, 2), "one");
  EXPECT_STREQ(list.Row(0).editor->record.text, "1");
  EXPECT_TRUE(list.GetModified(0, nullptr));
  EXPECT_EQ(owner.picked, (std::vector<std::string>{"5 6 1"}));
  // An existing row given a name looks it up, the first name when none is it.
  const std::array<const char*, kInfoListColumns> texts{nullptr, nullptr, "four", nullptr, nullptr};
  list.SetRow(0, 0, 0, EditableAt(2), nullptr, texts);
  EXPECT_EQ(list.Row(0).editor->value, 4u);
  list.SetRow(0, 0, 0, EditableAt(2), nullptr, {nullptr, nullptr, "eight", nullptr, nullptr});
  EXPECT_EQ(list.Text(0, 2), "none");
}

TEST(InfoList, ModifiedMarksSpareRowsThatAreNeverSavedAndGroupsFollowTheirCheckBox) {
  InfoListModel list(kInfoListFirmwareUpdate);
  InfoRow plain = EditableAt(1);
  plain.group = 1;
  InfoRow unsaved = EditableAt(1, kInfoRowNeverModified);
  unsaved.group = 1;
  list.InsertFieldRow(0, 0, "Board", 0, plain, nullptr);
  list.InsertFieldRow(1, 1, "", 0, unsaved, nullptr);
  list.InsertFieldRow(2, 2, "", 0, plain, nullptr);
  for (std::uint32_t i = 0; i < 3; ++i) list.SetModified(i, true);
  EXPECT_TRUE(list.GetModified(0, nullptr));
  EXPECT_FALSE(list.GetModified(1, nullptr));
  EXPECT_FALSE(list.MayBeSaved(1));
  // The check box under the row with a caption switches the whole group.
  list.Click(1, 0);
  EXPECT_FALSE(list.Checked(1));
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(list.Row(i).editable, 0u) << i;
  EXPECT_EQ(list.Click(2, 1), CellEditorShown::kNone);
  list.Click(1, 0);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(list.Row(i).editable, 1u) << i;
  // A check box under a row without a caption switches only itself.
  list.Click(2, 0);
  EXPECT_FALSE(list.Checked(2));
  EXPECT_EQ(list.Row(0).editable, 1u);
}

TEST(InfoList, ATextOfSeveralLinesIsABlockOfRowsThatReplacesALongerOne) {
  InfoListModel list(kInfoListPlain);
  EXPECT_EQ(list.AddTextRow(0, "Firmware", "Version : 1.00\r  Created : today \rSize : 12\r", "x"), 3u);
  ASSERT_EQ(list.RowCount(), 3u);
  EXPECT_EQ(list.Text(0, 0), "Firmware");
  EXPECT_EQ(list.Text(1, 1), "Created : today");
  EXPECT_EQ(list.Text(2, 2), "x");
  EXPECT_EQ(list.Row(2).lines, 1u);
  EXPECT_EQ(list.Row(1).lines, 0u);
  list.SetRow(3, 3, 0, EditableAt(kInfoRowNoEditor), nullptr, {"Next", "kept", nullptr, nullptr, nullptr});
  // A shorter text: the rows left over from the longer one go, the next
  // captioned row stays.
  EXPECT_EQ(list.AddTextRow(0, "Firmware", "", nullptr), 1u);
  ASSERT_EQ(list.RowCount(), 2u);
  EXPECT_EQ(list.Text(0, 1), "");
  EXPECT_EQ(list.Text(1, 0), "Next");
}

TEST(InfoList, TheBitMaskChooserTicksBitsItsValueHasAndTheZeroNameForZero) {
  const struct {
    const char* text;
    std::vector<bool> ticks;
  } starts[] = {
      {"0", {true, false, false, false}},
      {"6", {false, false, true, true}},
      {"1", {false, true, false, false}},
  };
  for (const auto& start : starts) EXPECT_EQ(BitMaskTicks(Editor(kEditorBitMask, start.text)), start.ticks) << start.text;
  // OK: from the text read in its format, ticked bits set, the others cleared.
  CellEditor editor = Editor(kEditorBitMask, "13");
  ApplyBitMaskTicks(&editor, {false, true, false, false});
  EXPECT_STREQ(editor.text, "9");
  // A value shown in hexadecimal is read so; bits no name covers (8, 16) stay.
  CellEditor hex = Editor(kEditorBitMask, "0x19", "0x%x");
  ApplyBitMaskTicks(&hex, {false, false, true, false});
  EXPECT_STREQ(hex.text, "0x1a");
  // Through a button row: the cell takes the chooser's text, the row is modified.
  Owner owner;
  owner.ticks = {false, false, true, true};
  InfoListModel list(kInfoListEeprom, &owner);
  const CellEditor button = Editor(kEditorBitMask, "0x1", "0x%x");
  list.InsertFieldRow(0, 0, "", 0, EditableAt(1), &button);
  EXPECT_EQ(list.Row(0).editor->value, 1u);
  list.Click(0, 1);
  EXPECT_EQ(list.Text(0, 1), "0x6");
  EXPECT_EQ(list.Row(0).editor->value, 6u);
  EXPECT_TRUE(list.GetModified(0, nullptr));
}

TEST(InfoList, ACellFormatIsUsedOnlyWhenItHoldsOneIntegerConversion) {
  const struct {
    const char* text;
    const char* format;
    bool parsed;
    std::uint32_t value;
    const char* sixteen;  // 16 written with the format
  } cases[] = {
      {"0x1f", "0x%x", true, 31, "0x10"},
      {"42", "%i", true, 42, "16"},
      {"0x0010", "0x%04X", true, 16, "0x0010"},
      {"C1234567", "%c%07x", false, 0, "16"},
      {"abc", "%s", false, 0, "16"},
      {"5", "%d%d", false, 0, "16"},
      {"7", "%n", false, 0, "16"},
  };
  for (const auto& c : cases) {
    std::uint32_t value = 0;
    EXPECT_EQ(ParseCellValue(c.text, c.format, &value), c.parsed) << c.format;
    EXPECT_EQ(value, c.value) << c.format;
    EXPECT_EQ(FormatCellValue(16, c.format), c.sixteen) << c.format;
  }
}

}  // namespace
