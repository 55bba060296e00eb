// The information list's window over the core's rows: its in-place editors
// and their keys, which clicks open nothing, the drop-down, the button
// editors' choosers, its painting (hover, grid lines, the firmware update
// mode's check boxes), tooltips, column widths and its header.
#include <QComboBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>
#include <cstring>
#include <memory>

#include "devmgr/boards/Board.h"
#include "devmgr/infolist/CellChooser.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/windows/CFileDialogExt.h"
#include "devmgr/windows/InfoListEditors.h"
#include "devmgr/windows/InfoListView.h"
#include "devmgr/windows/SubInfoListDlg.h"
#include "devmgr/windows/ToolTip.h"
#include "devmgr/windows/WidgetInterface.h"
#include "devmgr/windows/WindowColours.h"
#include "devmgr/windows/tests/window_test_support.h"
#include "driver/user/firmware/Cbh.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/machine/paths.h"
#include "tools/mkfirmware/firmware_file.h"

namespace {

// Four name/value pairs for the drop-down and the bit-mask chooser. Names are matched by value (2
// shows "two"). Ticks are set by shared bits (5 = 1|4 ticks "one" and "four"), and 0 ticks only
// "none".
constexpr ValueName kNames[] = {{"none", 0}, {"one", 1}, {"two", 2}, {"four", 4}};

// The editor column and any extra row flags are ORed into one flags word, so kInfoRowNoEditor is
// passed in the same place as a column number.
InfoRow RowAt(std::uint32_t editorColumn, bool editable = true, std::uint32_t flags = 0) {
  InfoRow row{};
  row.flags = editorColumn | flags;
  row.editable = editable ? 1 : 0;
  return row;
}

// Builds an editor over kNames with the given current text, the format "%d", and the title
// "Options", which the bit-mask test expects as the chooser's title. snprintf cuts each text to
// its buffer.
CellEditor Editor(std::uint32_t flags, const char* text) {
  CellEditor editor{};
  editor.flags = flags;
  editor.nameCount = static_cast<std::uint32_t>(std::size(kNames));
  std::snprintf(editor.text, sizeof editor.text, "%s", text);
  // The doubled percent sign writes a literal "%d".
  std::snprintf(editor.format, sizeof editor.format, "%%d");
  std::snprintf(editor.title, sizeof editor.title, "Options");
  editor.names = kNames;
  return editor;
}

// An owner whose button editors run the core's choosers through the
// windows' interface, and which records the values picked.
class Owner : public InfoListOwner {
 public:
  // With no app, RunChooser returns false without running any chooser.
  explicit Owner(CVarnisApp* app = nullptr) : app_(app) {}
  void SetList(InfoListModel* list) { list_ = list; }
  // Only the text "refused" fails validation.
  bool ValidateCell(std::uint32_t, const std::string& text) override { return text != "refused"; }
  // Records each pick as "ownerWord group value". The column-2 drop-down test expects "7 3 2".
  void ValuePicked(std::uint32_t ownerWord, std::uint32_t group, std::uint32_t value) override {
    picked.push_back(QString("%1 %2 %3").arg(ownerWord).arg(group).arg(value));
  }
  // Needs both the app from the constructor and the model from SetList. Until SetList is called,
  // list_ is null.
  bool RunChooser(std::uint32_t row, CellEditor* editor) override {
    return app_ != nullptr && RunCellChooser(*app_, *list_, row, editor);
  }
  QStringList picked;

 private:
  CVarnisApp* app_;
  InfoListModel* list_ = nullptr;
};

// A list of three columns in a window of its own.
struct ListWindow {
  // The view gets three columns of 120, 170 and 200 pixels.
  explicit ListWindow(std::uint32_t mode, InfoListOwner* owner = nullptr) : model(mode, owner) {
    window.resize(520, 300);
    view = new InfoListView(model, &window);
    view->setGeometry(0, 0, 500, 280);
    view->InsertColumn("Device", 120);
    view->InsertColumn("Field", 170);
    view->InsertColumn("Value", 200);
    // A second widget that can take the focus, for the case where losing the focus commits an
    // edit.
    other = new QLineEdit(&window);
    other->setGeometry(0, 280, 100, 20);
  }
  // Rows are refreshed before showing. Waiting for the window to become active lets the clicks and
  // keys that follow reach the view.
  void Show() {
    view->Refresh();
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
  }
  // Clicks the middle of the cell, in viewport coordinates.
  void Click(std::uint32_t row, std::uint32_t column) {
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->CellRect(row, column).center());
  }
  QImage Picture() { return window_test::Picture(view->viewport()); }

  // The rows outlive the window that shows them.
  InfoListModel model;
  QWidget window;
  InfoListView* view;
  QLineEdit* other;
};

// Three rows whose column 1 is edited in place.
void ThreeEditableRows(InfoListModel& model) {
  // Row i shows "value i" in column 1, the text the edit tests expect to see.
  for (std::uint32_t i = 0; i < 3; ++i)
    model.SetRow(i, i, 0, RowAt(1), nullptr, {"", ("value " + std::to_string(i)).c_str(), nullptr, nullptr, nullptr});
}

// A column's text as a QString, for QCOMPARE.
QString Cell(const InfoListModel& model, std::uint32_t row, std::uint32_t column) {
  return QString::fromStdString(model.Text(row, column));
}

// A device whose one flash section ("FPGA") the file chooser serves.
std::uint32_t OneSection(std::uint32_t, std::uint32_t, void* out, std::uint32_t size) {
  QelDevManBoardInfo info{0, 0, 1};
  // Copies at most the caller's size, so a smaller buffer gets only the front of the struct. 0 is
  // returned for success.
  std::memcpy(out, &info, std::min<std::size_t>(size, sizeof info));
  return 0;
}
// Every section asked about is named "FPGA". The file setting is read under "Flash\\FPGA", the
// section's name.
std::uint32_t FpgaSection(std::uint32_t, std::uint32_t, std::uint32_t, void* out, std::uint32_t size) {
  QelFirmwareDescInfo info{};
  std::snprintf(info.sectionName, sizeof info.sectionName, "FPGA");
  std::snprintf(info.description, sizeof info.description, "Main firmware");
  std::memcpy(out, &info, std::min<std::size_t>(size, sizeof info));
  return 0;
}
// Only the board-info and firmware-description entries are filled; every other entry stays zero.
QelDevManCtrlInterface FlashTable() {
  QelDevManCtrlInterface table{};
  table.QelGetBoardInfo = &OneSection;
  table.QelGetFirmwareDescInfo = &FpgaSection;
  return table;
}

// Returns the Windows-form path, or an empty string if writing the file failed. The folder is
// created first.
std::string FirmwareFile(const std::string& windowsPath, const char* comment) {
  mkfirmware::FirmwareRecipe recipe = mkfirmware::default_firmware_recipe(plat::board::FpgaKind::kMain);
  recipe.comment = comment;
  std::string error;
  std::filesystem::create_directories(std::filesystem::path(plat::native_path(windowsPath)).parent_path());
  if (!mkfirmware::write_firmware_file(plat::native_path(windowsPath), recipe, &error)) return {};
  return windowsPath;
}

// An EEPROM-mode list whose row 0 holds the firmware file chooser of a
// device's flash section, run through the windows' interface.
struct FileChooserList {
  // Members are built in declaration order: the app over ui, the owner over the app, the list over
  // the owner, and the board over the table. That order is what lets each one take the one before
  // it.
  explicit FileChooserList(const char* file)
      : app(ui, "Varnis.exe"),
        owner(&app),
        list(kInfoListEeprom, &owner),
        table(FlashTable()),
        board(&table, 0, 0, "Fake.VKM") {
    // Gives the owner the model, so the chooser can rewrite the rows.
    owner.SetList(&list.model);
    // Section 0 of the board starts with the given file as a path.
    section = board.GetFlashComponent(0);
    section->SetFirmwareFile(file, kFileNameKindPath);
    CellEditor editor = Editor(kEditorFirmwareFile, "");
    editor.owner = section;
    // Row 0 holds the file-chooser button, row 1 the file path with no editor, and row 2 the
    // "Comment:" caption where the file's header lines begin.
    list.model.SetRow(0, 0, 0, RowAt(1), &editor, {"File Name:", "Browse...", nullptr, nullptr, nullptr});
    list.model.SetRow(1, 1, 0, RowAt(kInfoRowNoEditor), nullptr, {"", file, nullptr, nullptr, nullptr});
    list.model.SetRow(2, 2, 0, RowAt(kInfoRowNoEditor), nullptr, {"Comment:", "", nullptr, nullptr, nullptr});
  }
  WidgetInterface ui;
  CVarnisApp app;
  Owner owner;
  ListWindow list;
  QelDevManCtrlInterface table;
  Board board;
  FlashComponent* section = nullptr;
};

// Reads the section's stored file name into a zeroed 300-byte buffer. The checks expect an empty
// string where no file is kept.
QString Setting(CVarnisApp& app) {
  char text[300] = {};
  app.ReadDeviceManagerSetting("Flash\\FPGA", "FileName", text, sizeof text);
  return text;
}

}  // namespace

class InfoListViewTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // A key of 0 means the focus is moved to the other widget instead of pressing a key.
  void theEditsKeysCommitCancelAndMoveOn_data() {
    QTest::addColumn<int>("startRow");
    QTest::addColumn<int>("key");  // 0: the focus goes elsewhere
    QTest::addColumn<QString>("startRowText");
    QTest::addColumn<int>("openRow");  // -1: no editor afterwards
    QTest::newRow("Tab commits and opens the next row") << 0 << int(Qt::Key_Tab) << "typed" << 1;
    QTest::newRow("Tab on the last row wraps to row 0") << 2 << int(Qt::Key_Tab) << "typed" << 0;
    QTest::newRow("Escape keeps the old text") << 0 << int(Qt::Key_Escape) << "value 0" << -1;
    QTest::newRow("Enter commits") << 1 << int(Qt::Key_Return) << "typed" << -1;
    QTest::newRow("losing the focus commits") << 2 << 0 << "typed" << -1;
  }
  void theEditsKeysCommitCancelAndMoveOn() {
    QFETCH(int, startRow);
    QFETCH(int, key);
    QFETCH(QString, startRowText);
    QFETCH(int, openRow);
    // Each case starts a fresh plain list with three editable rows.
    ListWindow list(kInfoListPlain);
    ThreeEditableRows(list.model);
    list.Show();
    const auto start = static_cast<std::uint32_t>(startRow);
    list.Click(start, 1);
    SubEdit* edit = list.view->Edit();
    QVERIFY(edit->isVisible());
    QCOMPARE(edit->text(), QString("value %1").arg(startRow));
    // The editor covers its cell, except that its left edge is moved right by one pixel.
    QCOMPARE(edit->geometry(), list.view->CellRect(start, 1).adjusted(1, 0, 0, 0));
    // Selecting all makes the typed text replace "value N".
    edit->selectAll();
    QTest::keyClicks(edit, "typed");
    if (key != 0)
      QTest::keyClick(edit, static_cast<Qt::Key>(key));
    else
      list.other->setFocus();
    QCOMPARE(Cell(list.model, start, 1), startRowText);
    // A row is marked modified only when the edit was committed.
    QCOMPARE(list.model.GetModified(start, nullptr), startRowText == "typed");
    if (openRow < 0) {
      // Hiding can happen after further events, so the check is retried.
      QTRY_VERIFY(!edit->isVisible());
      return;
    }
    const auto next = static_cast<std::uint32_t>(openRow);
    QVERIFY(edit->isVisible());
    QCOMPARE(edit->text(), QString("value %1").arg(openRow));
    QCOMPARE(edit->geometry(), list.view->CellRect(next, 1).adjusted(1, 0, 0, 0));
  }

  // Only the editor column of an editable row with an editor opens the text editor. Column 0 opens
  // nothing outside the update mode.
  void aClickOpensAnEditorOnlyOnAnEditableRowsEditorColumn_data() {
    QTest::addColumn<int>("editorColumn");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<int>("clicked");
    QTest::addColumn<bool>("opens");
    QTest::newRow("the editor column of an editable row") << 1 << true << 1 << true;
    QTest::newRow("column 2 of an editable row at column 2") << 2 << true << 2 << true;
    QTest::newRow("another column") << 1 << true << 2 << false;
    QTest::newRow("column 0 outside the update mode") << 1 << true << 0 << false;
    QTest::newRow("a row not editable") << 1 << false << 1 << false;
    QTest::newRow("a row without an editor") << int(kInfoRowNoEditor) << true << 1 << false;
  }
  void aClickOpensAnEditorOnlyOnAnEditableRowsEditorColumn() {
    QFETCH(int, editorColumn);
    QFETCH(bool, editable);
    QFETCH(int, clicked);
    QFETCH(bool, opens);
    // EEPROM mode; the row's editor column and editability come from the case.
    ListWindow list(kInfoListEeprom);
    list.model.SetRow(0, 0, 0, RowAt(static_cast<std::uint32_t>(editorColumn), editable), nullptr,
                      {"Serial", "1234", "hex", nullptr, nullptr});
    list.Show();
    list.Click(0, static_cast<std::uint32_t>(clicked));
    QCOMPARE(list.view->Edit()->isVisible(), opens);
    QVERIFY(!list.view->DropDown()->isVisible());
    // A click alone leaves the cell's text as it was.
    QCOMPARE(list.model.Text(0, 1), std::string("1234"));
  }

  // At 18 pixels or less the open editor is moved out of the viewport; at 19 it stays on its cell.
  void anOpenEditorLeavesSightWhenItsCellIs18PixelsWideOrLess_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("inSight");
    QTest::newRow("10") << 10 << false;
    QTest::newRow("18") << 18 << false;
    QTest::newRow("19") << 19 << true;
  }
  void anOpenEditorLeavesSightWhenItsCellIs18PixelsWideOrLess() {
    QFETCH(int, width);
    QFETCH(bool, inSight);
    ListWindow list(kInfoListPlain);
    ThreeEditableRows(list.model);
    list.Show();
    list.Click(1, 1);
    QVERIFY(list.view->Edit()->isVisible());
    // The column is narrowed while the editor is open, and the repaint places the editor again.
    list.view->SetColumnWidth(1, width);
    list.view->viewport()->repaint();
    const QRect place = list.view->Edit()->geometry();
    // "In sight" means the editor's rectangle meets the viewport.
    QCOMPARE(place.intersects(list.view->viewport()->rect()), inSight);
    if (inSight) QCOMPARE(place, list.view->CellRect(1, 1).adjusted(1, 0, 0, 0));
  }

  // Forty rows are enough for the list to scroll.
  void anOpenEditorFollowsItsCellWhenTheListScrolls() {
    ListWindow list(kInfoListPlain);
    for (std::uint32_t i = 0; i < 40; ++i)
      list.model.SetRow(i, i, 0, RowAt(1), nullptr, {"", "text", nullptr, nullptr, nullptr});
    list.Show();
    list.Click(2, 1);
    // One scroll step puts row 2's top exactly one row height down, so the scroll bar counts whole
    // rows.
    list.view->verticalScrollBar()->setValue(1);
    list.view->viewport()->repaint();
    QCOMPARE(list.view->Edit()->geometry(), list.view->CellRect(2, 1).adjusted(1, 0, 0, 0));
    QCOMPARE(list.view->CellRect(2, 1).top(), list.view->RowHeight());
    // Scrolled above the top, the editor is out of sight.
    list.view->verticalScrollBar()->setValue(3);
    list.view->viewport()->repaint();
    QVERIFY(!list.view->Edit()->geometry().intersects(list.view->viewport()->rect()));
  }

  // A value with no name shows the first name, "none".
  void aDropDownShowsTheNameOfItsValueOrTheFirst_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a value that has a name") << "2" << "two";
    QTest::newRow("a value that matches no name") << "99" << "none";
  }
  void aDropDownShowsTheNameOfItsValueOrTheFirst() {
    QFETCH(QString, value);
    QFETCH(QString, shown);
    ListWindow list(kInfoListPlain);
    const CellEditor editor = Editor(kEditorDropDown, value.toStdString().c_str());
    // InsertFieldRow sets "Mode" as the caption and the editor's choice in column 1.
    list.model.InsertFieldRow(0, 0, "Mode", 0, RowAt(1), &editor);
    list.Show();
    QCOMPARE(Cell(list.model, 0, 1), shown);
    list.Click(0, 1);
    QComboBox* dropDown = list.view->DropDown();
    QVERIFY(dropDown->isVisible());
    QCOMPARE(dropDown->currentText(), shown);
    // Four items, one for each name in kNames.
    QCOMPARE(dropDown->count(), 4);
    // The drop-down covers its whole cell, without the text editor's one-pixel shift.
    QCOMPARE(dropDown->geometry(), list.view->CellRect(0, 1));
    QCOMPARE(dropDown->view()->height(), InfoListView::kDropDownListHeight);
    // Opened in column 1, its list waits for the person.
    QVERIFY(!dropDown->view()->isVisible());
  }

  // In the update mode, a column-2 drop-down opens its list at once and reports the choice to the
  // owner as the row's ownerWord, group and value.
  void aDropDownInColumn2OpensItsListAtOnceAndTellsTheUpdatePageItsChoice() {
    Owner owner;
    ListWindow list(kInfoListFirmwareUpdate, &owner);
    const CellEditor editor = Editor(kEditorDropDown, "1");
    InfoRow row = RowAt(2);
    // These two words come back to the owner with the chosen value.
    row.ownerWord = 7;
    row.group = 3;
    list.model.InsertFieldRow(0, 0, "Configuration", 0, row, &editor);
    list.Show();
    list.Click(0, 2);
    QComboBox* dropDown = list.view->DropDown();
    // The list opens after the click has been handled, so the check is retried.
    QTRY_VERIFY(dropDown->view()->isVisible());
    // With the list closed, the Down key moves from "one" (1) to "two" (2), which reports "7 3 2"
    // and marks the row modified.
    dropDown->hidePopup();
    QTest::keyClick(dropDown, Qt::Key_Down);
    QCOMPARE(owner.picked, QStringList{"7 3 2"});
    QCOMPARE(Cell(list.model, 0, 2), QString("two"));
    QVERIFY(list.model.GetModified(0, nullptr));
  }

  // Value 5 is 1|4, so "one" and "four" are ticked. Value 0 ticks only the row whose value is 0.
  void theBitMaskChooserTicksTheRowsSharingABitAndWritesTheTicksBack_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QList<bool>>("ticked");
    QTest::newRow("0 ticks the row of value 0") << "0" << QList<bool>{true, false, false, false};
    QTest::newRow("5 ticks one and four") << "5" << QList<bool>{false, true, false, true};
  }
  void theBitMaskChooserTicksTheRowsSharingABitAndWritesTheTicksBack() {
    QFETCH(QString, value);
    QFETCH(QList<bool>, ticked);
    // The bit-mask chooser runs through the app, so this test needs a real app and an owner linked
    // to the model.
    WidgetInterface ui;
    CVarnisApp app(ui, "Varnis.exe");
    Owner owner(&app);
    ListWindow list(kInfoListEeprom, &owner);
    owner.SetList(&list.model);
    const CellEditor editor = Editor(kEditorBitMask, value.toStdString().c_str());
    list.model.InsertFieldRow(0, 0, "Options", 0, RowAt(1), &editor);
    list.Show();
    QList<bool> shown;
    QString title, column;
    // Registered before the click that opens the modal chooser. It records the chooser's title,
    // caption and ticks, then leaves only row 2 ("two") ticked and accepts.
    window_test::WhenModal([&](QWidget* dialog) {
      auto* chooser = static_cast<SubInfoListDlg*>(dialog);
      title = chooser->windowTitle();
      column = chooser->List()->horizontalHeaderItem(0)->text();
      for (int i = 0; i < chooser->List()->rowCount(); ++i)
        shown.push_back(chooser->List()->item(i, 0)->checkState() == Qt::Checked);
      // The person ticks "two" alone.
      for (int i = 0; i < chooser->List()->rowCount(); ++i)
        chooser->List()->item(i, 0)->setCheckState(i == 2 ? Qt::Checked : Qt::Unchecked);
      chooser->accept();
    });
    list.Click(0, 1);
    QCOMPARE(shown, ticked);
    QCOMPARE(title, QString("Options"));
    // The chooser's column is captioned with the list's column-1 caption, "Field".
    QCOMPARE(column, QString("Field"));
    // The ticks are written back as the number 2, not as the name.
    QCOMPARE(Cell(list.model, 0, 1), QString("2"));
    QVERIFY(list.model.GetModified(0, nullptr));
  }

  // A chosen file goes to row 1, the section and the setting. "<No File>" clears all three. A
  // cancelled chooser changes nothing.
  void theFileChoosersChoicesGoToTheSectionItsSettingAndTheRows() {
    // An empty result would mean the file was not written.
    const std::string first = FirmwareFile("C:\\firmware\\first.cbf", "first firmware");
    QVERIFY(!first.empty());
    FileChooserList chooser(first.c_str());
    ListWindow& list = chooser.list;
    FlashComponent* section = chooser.section;
    QVERIFY(section != nullptr);
    CVarnisApp& app = chooser.app;
    list.Show();

    // A file chosen: its path in row 1, the section and the setting; its
    // header from row 2 on.
    const std::string second = FirmwareFile("C:\\firmware\\second.cbf", "second firmware");
    QStringList filters;
    QString suffix, directory;
    window_test::WhenModal([&](QWidget* dialog) {
      auto* chooser = static_cast<CFileDialogExt*>(dialog);
      filters = chooser->nameFilters();
      suffix = chooser->defaultSuffix();
      directory = chooser->directory().absolutePath();
      chooser->selectFile(QString::fromStdString(plat::native_path(second)));
      static_cast<QDialog*>(chooser)->accept();
    });
    list.Click(0, 1);
    // The chooser offers CBF and CBN filters, no default suffix, and opens in the current file's
    // folder.
    QCOMPARE(filters, (QStringList{"CBF Files (*.cbf)", "CBN Files (*.cbn)"}));
    QCOMPARE(suffix, QString());
    QCOMPARE(directory, QString::fromStdString(plat::native_path("C:\\firmware")));
    QCOMPARE(Cell(list.model, 1, 1), QString::fromStdString(second));
    QCOMPARE(QString(section->GetFileName(kFileNameKindPath)), QString::fromStdString(second));
    QCOMPARE(Setting(app), QString::fromStdString(second));
    // The expected header comes from Cbh_FormatFileVersionInfo, split at '\r' with empty parts
    // dropped. Each line, trimmed, fills column 1 from row 2 down.
    char header[1024] = {};
    QCOMPARE(Cbh_FormatFileVersionInfo(second.c_str(), header, sizeof header), QELHW_OK);
    const QStringList lines = QString(header).split('\r', Qt::SkipEmptyParts);
    QVERIFY(lines.size() > 1);
    QCOMPARE(Cell(list.model, 2, 0), QString());  // the header lines come without a caption
    for (int i = 0; i < lines.size(); ++i) QCOMPARE(Cell(list.model, 2 + i, 1), lines[i].trimmed());

    // "<No File>": no file anywhere, the header rows down to one empty line.
    window_test::WhenModal([](QWidget* dialog) { static_cast<CFileDialogExt*>(dialog)->NoFileButton()->click(); });
    // "<No File>" empties the path, the section's file and the setting, and cuts the header down
    // to one empty row, leaving three rows.
    list.Click(0, 1);
    QCOMPARE(Cell(list.model, 1, 1), QString());
    QCOMPARE(QString(section->GetFileName(kFileNameKindPath)), QString());
    QCOMPARE(Setting(app), QString());
    QCOMPARE(list.model.RowCount(), 3u);
    QCOMPARE(Cell(list.model, 2, 1), QString());

    // Closed: nothing changes.
    section->SetFirmwareFile(first.c_str(), kFileNameKindPath);
    // Rejecting the chooser writes nothing. The section keeps the file set just before, and the
    // setting stays empty from the "<No File>" step.
    window_test::WhenModal([](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
    list.Click(0, 1);
    QCOMPARE(QString(section->GetFileName(kFileNameKindPath)), QString::fromStdString(first));
    QCOMPARE(Setting(app), QString());
  }

  // A section file that no longer exists is cleared before the chooser opens, and the chooser does
  // not preselect it.
  void aFileThatHasGoneIsClearedBeforeTheChooserOpens() {
    FileChooserList chooser("C:\\firmware\\gone.cbf");
    ListWindow& list = chooser.list;
    FlashComponent* section = chooser.section;
    list.Show();
    // Overwritten with the chooser's selection when the handler runs.
    QStringList selected{"unset"};
    window_test::WhenModal([&](QWidget* dialog) {
      selected = static_cast<QFileDialog*>(dialog)->selectedFiles();
      static_cast<QDialog*>(dialog)->reject();
    });
    list.Click(0, 1);
    // The missing file has been removed from the section.
    QCOMPARE(QString(section->GetFileName(kFileNameKindPath)), QString());
    QVERIFY(selected.isEmpty() || !selected.front().endsWith("gone.cbf"));
  }

  void theUpdateModesCheckBoxSwitchesItsGroupAndGreysItsRows() {
    ListWindow list(kInfoListFirmwareUpdate);
    // All three rows share group 1 and have no editor.
    InfoRow row = RowAt(kInfoRowNoEditor);
    row.group = 1;
    list.model.SetRow(0, 0, 0, row, nullptr, {"Board 0", "Serial Number", "1234", nullptr, nullptr});
    list.model.SetRow(1, 1, 0, row, nullptr, {"", "Device Version", "1.0", nullptr, nullptr});
    list.model.SetRow(2, 2, 0, row, nullptr, {"", "FPGA", "Main", nullptr, nullptr});
    list.Show();
    // The check box sits 20 pixels left of column 0's right edge, level with the middle of row 1.
    const QRect cell = list.view->CellRect(1, 0);
    const QPoint box(cell.right() - 20, cell.center().y());
    QImage picture = list.Picture();
    // A black pixel 6 pixels to the left is the box's edge.
    QCOMPARE(picture.pixelColor(box.x() - 6, box.y()), QColor(Qt::black));
    // The row under the caption shows the check box; the caption row does not.
    QVERIFY(window_test::PixelsOf(picture, Qt::black, QRect(box.x() - 7, list.view->CellRect(0, 0).top(), 14,
                                                            list.view->RowHeight()))
                .isNull());
    // Clicking column 0 of the check-box row unchecks it, and the rows of its group become not
    // editable.
    list.Click(1, 0);
    QVERIFY(!list.model.Checked(1));
    QCOMPARE(list.model.Row(2).editable, 0u);
    picture = list.Picture();
    const QColor grey = list.view->palette().color(QPalette::Disabled, QPalette::Text);
    // The greyed row's text is painted in the palette's disabled text colour.
    QVERIFY(!window_test::PixelsOf(picture, grey, list.view->CellRect(2, 1)).isNull());
    // A second click checks the box again, and the row becomes editable again.
    list.Click(1, 0);
    QCOMPARE(list.model.Row(2).editable, 1u);
  }

  void theEditorCellUnderTheMouseIsBlueUntilTheMouseLeaves() {
    ListWindow list(kInfoListPlain);
    ThreeEditableRows(list.model);
    list.Show();
    const QRect cell = list.view->CellRect(0, 1);
    // Pure blue is absent before the mouse arrives.
    QVERIFY(window_test::PixelsOf(list.Picture(), QColor(0, 0, 255), cell).isNull());
    window_test::MoveMouse(list.view->viewport(), cell.center());
    // Hover is followed through mouse events, so the check is retried until the rectangle matches
    // the cell.
    QTRY_COMPARE(list.view->HoverRect(), cell);
    QVERIFY(!window_test::PixelsOf(list.Picture(), QColor(0, 0, 255), cell).isNull());
    window_test::MoveMouse(list.view->viewport(), list.view->CellRect(2, 0).center());
    // Moving to a cell that has no editor clears the hover rectangle, and the blue goes with it.
    QTRY_VERIFY(list.view->HoverRect().isNull());
    QVERIFY(window_test::PixelsOf(list.Picture(), QColor(0, 0, 255), cell).isNull());
  }

  void gridLinesFollowTheRowsLineBits_data() {
    QTest::addColumn<uint>("bits");     // row 1's line bits
    QTest::addColumn<int>("row");       // the row whose top edge is looked at
    QTest::addColumn<int>("column");    // the column along which
    QTest::addColumn<bool>("line");
    QTest::newRow("32: across the row's top") << 0x20u << 1 << 2 << true;
    QTest::newRow("64: column 1's top") << 0x40u << 1 << 1 << true;
    QTest::newRow("64: not column 0's top") << 0x40u << 1 << 0 << false;
    QTest::newRow("0x80: column 0's top") << 0x80u << 1 << 0 << true;
    QTest::newRow("0x100: column 2's top") << 0x100u << 1 << 2 << true;
    QTest::newRow("1: across the next row's top") << 0x1u << 2 << 1 << true;
    QTest::newRow("4: the next row's top along column 0") << 0x4u << 2 << 0 << true;
    QTest::newRow("4: not along column 1") << 0x4u << 2 << 1 << false;
    QTest::newRow("8: the next row's top along column 2") << 0x8u << 2 << 2 << true;
    QTest::newRow("16: none") << 0x10u << 2 << 1 << false;
    QTest::newRow("no bits: no line") << 0x0u << 1 << 1 << false;
  }
  void gridLinesFollowTheRowsLineBits() {
    QFETCH(uint, bits);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(bool, line);
    ListWindow list(kInfoListPlain);
    // Only row 1 gets the case's bits. Lines on row 2's top therefore come from row 1's bits for
    // the row after it.
    for (std::uint32_t i = 0; i < 4; ++i)
      list.model.SetRow(i, i, i == 1 ? bits : 0u, RowAt(kInfoRowNoEditor), nullptr, {"", "", "", nullptr, nullptr});
    list.Show();
    const QRect cell = list.view->CellRect(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column));
    // The pixel at the middle of the cell's top edge is compared with the grid colour 0x666666.
    QCOMPARE(list.Picture().pixelColor(cell.center().x(), cell.top()) == FromColorRef(0x666666), line);
  }

  // Row 0 carries 0x200, and row 1, the last row, carries 0x1.
  void theLastRowClosesTheListWithItsOwnBitsAndSeparatorsStandUnless0x200() {
    ListWindow list(kInfoListPlain);
    list.model.SetRow(0, 0, 0x200, RowAt(kInfoRowNoEditor), nullptr, {"", "", "", nullptr, nullptr});
    list.model.SetRow(1, 1, 0x1, RowAt(kInfoRowNoEditor), nullptr, {"", "", "", nullptr, nullptr});
    list.Show();
    const QImage picture = list.Picture();
    const QColor grid = FromColorRef(0x666666);
    const QRect last = list.view->CellRect(1, 1);
    // The last row gets a bottom line although no row follows it.
    QCOMPARE(picture.pixelColor(last.center().x(), last.bottom()), grid);
    // Row 0, which carries 0x200, has no column separator at column 1's right edge. The last row
    // does have one.
    QVERIFY(picture.pixelColor(list.view->CellRect(0, 1).right(), list.view->CellRect(0, 1).center().y()) != grid);
    QCOMPARE(picture.pixelColor(last.right(), last.center().y()), grid);
  }

  // A column-2 drop-down row draws black in the last 18 pixels of column 2; a row without one
  // draws nothing there.
  void aDropDownRowHasItsArrowBoxInColumn2sRightEdge() {
    ListWindow list(kInfoListPlain);
    const CellEditor editor = Editor(kEditorDropDown, "1");
    list.model.InsertFieldRow(0, 0, "Configuration", 0, RowAt(2), &editor);
    list.model.InsertFieldRow(1, 1, "Information", 0, RowAt(kInfoRowNoEditor), nullptr);
    list.Show();
    const QImage picture = list.Picture();
    const QRect box = list.view->CellRect(0, 2).adjusted(list.view->ColumnWidth(2) - 18, 0, 0, 0);
    QVERIFY(!window_test::PixelsOf(picture, Qt::black, box).isNull());
    QVERIFY(window_test::PixelsOf(picture, Qt::black, list.view->CellRect(1, 2).adjusted(
                                                          list.view->ColumnWidth(2) - 18, 0, 0, 0))
                .isNull());
  }

  void tooltipsShowColumn2OrTheLastColumnOfRowsThatAskForThem_data() {
    QTest::addColumn<uint>("flags");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("tip");
    QTest::newRow("0x10000 over column 2") << 0x10000u << 2 << "a long third text";
    QTest::newRow("0x10000 over column 1") << 0x10000u << 1 << "";
    QTest::newRow("0x40000 over the last column") << 0x40000u << 3 << "a long fourth text";
    QTest::newRow("no flag") << 0u << 2 << "";
  }
  void tooltipsShowColumn2OrTheLastColumnOfRowsThatAskForThem() {
    QFETCH(uint, flags);
    QFETCH(int, column);
    QFETCH(QString, tip);
    ListWindow list(kInfoListPlain);
    // A fourth column is added so that column 3 is the last one.
    list.view->InsertColumn("More", 60);
    list.model.SetRow(0, 0, 0, RowAt(kInfoRowNoEditor, true, flags), nullptr,
                      {"", "second", "a long third text", "a long fourth text", nullptr});
    list.Show();
    const QRect cell = list.view->CellRect(0, static_cast<std::uint32_t>(column));
    window_test::MoveMouse(list.view->viewport(), cell.center());
    // The tip shows only when a text is expected, and it carries exactly that text.
    QCOMPARE(list.view->Tip()->isVisible(), !tip.isEmpty());
    QCOMPARE(list.view->Tip()->Text(), tip);
  }

  // Column widths follow a wide caption and text blocks, with or without a third text, and the
  // viewport's width.
  void columnWidthsFollowCaptionsTextBlocksAndTheClientWidth() {
    ListWindow list(kInfoListPlain);
    list.Show();
    const QFontMetrics metrics(list.view->font());
    const int client = list.view->viewport()->width();
    // The last column takes what the others leave, less 4 pixels.
    QCOMPARE(list.view->ColumnWidth(2), client - 120 - 170 - 4);
    const char* caption = "A caption far wider than one hundred and twenty pixels";
    list.view->InsertFieldRow(0, 0, caption, 0, RowAt(kInfoRowNoEditor), nullptr);
    // A caption wider than its column widens column 0 to the text's width plus 8 pixels.
    QCOMPARE(list.view->ColumnWidth(0), metrics.horizontalAdvance(caption) + 8);
    list.model.DeleteAllRows();
    list.view->SetColumnWidth(0, 100);
    // A block without a third text: column 1 takes the rest of the client width.
    QCOMPARE(list.view->AddTextRow(0, "Comment:", "first line\r  second  ", nullptr), 2u);
    QCOMPARE(Cell(list.model, 1, 1), QString("second"));
    // With no third text, column 1 takes the client width left after column 0's 100 pixels.
    QCOMPARE(list.view->ColumnWidth(1), client - 100);
    // With a third text: column 1 as wide as its lines, column 2 the rest.
    list.view->SetColumnWidth(1, 10);
    list.view->AddTextRow(0, "Comment:", "first line\rsecond", "third");
    // With a third text, column 1 is as wide as its widest line, "first line", plus 8 pixels.
    QCOMPARE(list.view->ColumnWidth(1), metrics.horizontalAdvance("first line") + 8);
    QCOMPARE(list.view->ColumnWidth(2), client - 100 - list.view->ColumnWidth(1));
  }

  // A view shown before it has any columns must show its header once the columns and the first
  // rows arrive.
  void aListShownBeforeItsColumnsShowsTheirHeaderWithItsFirstShortList() {
    InfoListModel model(kInfoListEeprom);
    QWidget window;
    window.resize(520, 300);
    auto* view = new InfoListView(model, &window);
    view->setGeometry(0, 0, 500, 280);
    window.show();
    // The window is on screen before any column exists.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // As a page shows its first node's list: the columns, then a few rows.
    view->InsertColumn("Field", 150);
    view->InsertColumn("Value", 270);
    ThreeEditableRows(model);
    view->Refresh();
    SubHeader* header = view->Header();
    QVERIFY(header->isVisible());
    QVERIFY(header->height() > 0);
    // The header's height is its size hint, and the viewport starts on the pixel right below it.
    QCOMPARE(header->height(), header->sizeHint().height());
    QCOMPARE(view->viewport()->geometry().top(), header->geometry().bottom() + 1);
    // Some pixels in the button-text colour show that the captions were drawn.
    QVERIFY(!window_test::PixelsOf(window_test::Picture(header), header->palette().color(QPalette::ButtonText)).isNull());
  }

  void theHeaderKeepsTheArrowCursorIgnoresDoubleClicksAndRepaintsWhileDragged() {
    ListWindow list(kInfoListPlain);
    ThreeEditableRows(list.model);
    list.Show();
    SubHeader* header = list.view->Header();
    // The divider between columns 0 and 1 sits at x = 120, the end of column 0.
    const QPoint divider(120, header->height() / 2);
    window_test::MoveMouse(header->viewport(), divider);
    QCOMPARE(header->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(header->viewport()->cursor().shape(), Qt::ArrowCursor);
    QSignalSpy doubleClicked(header, &QHeaderView::sectionHandleDoubleClicked);
    QTest::mouseDClick(header->viewport(), Qt::LeftButton, {}, divider);
    // A double click on the divider emits nothing, and the width stays at 120.
    QCOMPARE(doubleClicked.count(), 0);
    QCOMPARE(list.view->ColumnWidth(0), 120);
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, divider);
    // Dragging the divider 30 pixels to the right makes column 0 150 pixels wide, and column 1
    // then starts at 150.
    window_test::MoveMouse(header->viewport(), divider + QPoint(30, 0), Qt::LeftButton);
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, divider + QPoint(30, 0));
    QCOMPARE(list.view->ColumnWidth(0), 150);
    QCOMPARE(list.view->CellRect(0, 1).left(), 150);
  }
};

// Registers the class under the name "InfoListView".
WINDOW_TEST_CLASS(InfoListViewTest, "InfoListView")
#include "info_list_view_test.moc"
