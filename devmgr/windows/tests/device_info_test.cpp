// The "Device Info" page over the real module and the kernel host's boards:
// the tree, EEPROM fields edited in place and programmed into the board,
// sections programmed and verified, and the resets.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QtTest>
#include <filesystem>

#include "devmgr/boards/Board.h"
#include "devmgr/deviceinfo/EEPromFlashPage.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/VarnisDlg.h"
#include "devmgr/windows/Button.h"
#include "devmgr/windows/CFileDialogExt.h"
#include "devmgr/windows/DeviceInfoPage.h"
#include "devmgr/windows/InfoListEditors.h"
#include "devmgr/windows/InfoListView.h"
#include "devmgr/windows/MainDialog.h"
#include "devmgr/windows/TabControl.h"
#include "devmgr/windows/WindowColours.h"
#include "devmgr/windows/tests/varnis_window_support.h"
#include "devmgr/windows/tests/window_test_support.h"
#include "platform/board/i2c/eeprom_images.h"
#include "platform/board/flash/flash_device.h"
#include "platform/testing/board_control.h"
#include "platform/testing/child_process.h"
#include "platform/win/machine/paths.h"
#include "platform/win/registry/registry.h"
#include "tools/mkfirmware/firmware_file.h"

namespace {

using namespace varnis_window_test;
namespace fs = std::filesystem;

// Byte offset of the "Output Value Default" field in the main EEPROM's image. The edit test writes
// 0x5a through the page and reads it back at this offset.
constexpr std::uint8_t kOutputValueDefaultOffset = 86;
// Byte offset of the "Device 0 Default Output Type" field in the daughter EEPROM's image. Choosing
// "NPN" in the drop-down must leave 2 here.
constexpr std::uint8_t kDefaultOutputTypeOffset = 76;

// Reads the board's EEPROM image straight from the board control, past the page and its list. The
// checks therefore see what the board holds, not what the list shows. The image starts zeroed
// before the peek fills it.
std::uint8_t EepromByte(int board, std::uint8_t address, std::uint8_t offset) {
  plat::board::EepromImage image{};
  plat::testing::board_control_eeprom_peek(board, address, &image);
  return image[offset];
}

// The Full board's "Information" node selected; its "Output Value Default"
// row, the row's text and the byte the board holds.
struct HeldOutputValue {
  // The page's list view as it was when the row was found.
  InfoListView* list;
  // Index of the "Output Value Default" row in that list.
  std::uint32_t row;
  // Column-1 text of the row before the test edits anything.
  std::string text;
  // The byte the board held at the field's offset before the test edits anything, so a refused or
  // failed write can be checked to leave it unchanged.
  std::uint8_t byte;
};

// Selects the Full board's "Information" node, finds the row by name, and records its text and the
// board's byte. It must run before any edit, because the recorded values are the "before" state
// that later checks compare against.
HeldOutputValue SelectOutputValueDefault(DeviceInfoPage& page) {
  EEPromFlashPage& core = page.Page();
  Select(page, NodeOf(core, "Information", NodeOf(core, "Tramond-CL_RZ6_1", -1)));
  InfoListView* list = page.List();
  const auto row = static_cast<std::uint32_t>(RowOf(list, "Output Value Default"));
  // The text is taken from the model and the byte from the board itself, so both sides of a later
  // change can be checked separately.
  return {list, row, list->Model().Text(row, 1), EepromByte(0, plat::board::kEepromMain, kOutputValueDefaultOffset)};
}

// A main firmware file at "C:\Firmware\<name>".
std::string MainFirmware(const std::string& name, std::uint32_t firmwareId) {
  // Starts from the default main-FPGA recipe and sets component 1, the given firmware id and
  // version 0.7.1.2. The path is returned in Windows form because that is how the page shows it.
  // native_path maps it onto the host's file system for creating the folder and writing the file.
  mkfirmware::FirmwareRecipe recipe = mkfirmware::default_firmware_recipe(plat::board::FpgaKind::kMain);
  recipe.component_id = 1;
  recipe.firmware_id = firmwareId;
  recipe.version = CbhVersion{0, 7, 1, 2};
  const std::string path = "C:\\Firmware\\" + name;
  fs::create_directories(fs::path(plat::native_path(path)).parent_path());
  std::string error;
  mkfirmware::write_firmware_file(plat::native_path(path), recipe, &error);
  return path;
}

}  // namespace

// Each test gets fresh boards: init builds them and cleanup frees them, so no board state carries
// from one test to the next.
class DeviceInfoTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Runs before each test. If the boards are not ready, the test stops here before any page opens.
  void init() {
    boards_ = std::make_unique<RealBoards>();
    QVERIFY(boards_->Ready());
  }
  // Releasing the boards after each test lets the next init start from scratch.
  void cleanup() { boards_.reset(); }

  // Checks that the page's tree mirrors the core's tree: two top-level boards, a fixed child
  // order, one icon per section, and the buttons a board node offers.
  void theTreeShowsEachBoardItsInformationFirmwareSectionsAndSubBoardWithIcons() {
    OnDevicePage("", [](MainDialog& window, DeviceInfoPage& page) {
      // The dialog has two pages, and page 0 is the "Device Info" page.
      QCOMPARE(window.Tabs()->PageCount(), 2);
      QCOMPARE(window.Tabs()->Page(0)->windowTitle(), QString("Device Info"));
      const EEPromFlashPage& core = page.Page();
      // A parent of -1 makes NodeOf look among the top-level nodes, which are found by the board's
      // label.
      const int full = NodeOf(core, "Tramond-CL_RZ6_1", -1);
      const int dual = NodeOf(core, "Tramond-CL_RZ6_2", -1);
      QVERIFY(full >= 0 && dual >= 0);
      // One top-level item per board, so exactly two.
      QCOMPARE(page.Tree()->topLevelItemCount(), 2);
      QTreeWidgetItem* fullItem = page.Item(full);
      QStringList children;
      for (int i = 0; i < fullItem->childCount(); ++i) children << fullItem->child(i)->text(0);
      // Only the first two children have a fixed order. The third child is the sub-board, checked
      // by the count below.
      QCOMPARE(children.mid(0, 2), (QStringList{"Information", "Firmware"}));
      QCOMPARE(children.size(), 3);  // the I/O board below the Full board
      // By the order just checked, child 1 is the "Firmware" node.
      QTreeWidgetItem* firmware = fullItem->child(1);
      QVERIFY(firmware->childCount() > 0);
      // Each section's icon is the one its state, attributes, lock and parameter 17 choose.
      Board* board = core.Tree()[full].info.board;
      for (int i = 0; i < firmware->childCount(); ++i) {
        // Each item's UserRole data holds its index into core.Tree(), which is how a widget item
        // is mapped back to the core's node.
        const int node = firmware->child(i)->data(0, Qt::UserRole).toInt();
        const TreeNodeInfo& info = core.Tree()[node].info;
        QCOMPARE(info.kind, kNodeFirmware);
        // componentIndex selects which of the board's flash sections this node stands for.
        const FlashComponent* section = board->GetFlashComponent(info.componentIndex);
        QCOMPARE(firmware->child(i)->text(0), QString(section->Name()));
        // The core stores the image index that SectionImage picks for the section. The icon is
        // then compared pixel for pixel, at 16 pixels, with the one TreeIcon gives for that index.
        QCOMPARE(core.Tree()[node].image, EEPromFlashPage::SectionImage(*section));
        QCOMPARE(firmware->child(i)->icon(0).pixmap(16).toImage(),
                 DeviceInfoPage::TreeIcon(core.Tree()[node].image).pixmap(16).toImage());
      }
      // Child 2 of the Full board is its I/O sub-board, which also starts with "Information".
      QTreeWidgetItem* io = fullItem->child(2);
      QCOMPARE(io->child(0)->text(0), QString("Information"));
      // The board node offers only Reset.
      Select(page, full);
      // On a board node, Reset is visible, the Program EEPROM button does not exist at all
      // (ButtonOf gives null), and slot button 1 is hidden.
      QCOMPARE(ButtonOf(page, kCodeReset)->isVisible(), true);
      QCOMPARE(ButtonOf(page, kCodeProgramEeprom), nullptr);
      QVERIFY(!page.SlotButton(1)->isVisible());
    });
  }

  // Edits one field with the text editor and one with the drop-down, programs both into the board,
  // and reads the board back.
  void eepromFieldsAreEditedInPlaceAndProgrammedIntoTheBoards() {
    OnDevicePage("", [](MainDialog& window, DeviceInfoPage& page) {
      EEPromFlashPage& core = page.Page();
      const int full = NodeOf(core, "Tramond-CL_RZ6_1", -1);
      Select(page, NodeOf(core, "Information", full));
      InfoListView* list = page.List();
      // The EEPROM list has two columns: field name and value.
      QCOMPARE(list->ColumnCount(), 2);
      // Nothing changed: nothing to write.
      QTest::mouseClick(ButtonOf(page, kCodeProgramEeprom), Qt::LeftButton);
      // With nothing modified, Program writes nothing and says so once.
      QCOMPARE(LinesEndingWith(window, "-- No need to update EEProm."), 1);

      // "Output Value Default" (kind 0x2) is edited in place and programmed.
      const int output = RowOf(list, "Output Value Default");
      QVERIFY(output >= 0);
      // Column 1 is this row's editor column, so the click opens the text editor.
      ClickCell(list, static_cast<std::uint32_t>(output), 1);
      QVERIFY(list->Edit()->isVisible());
      list->Edit()->setText("0x5a");
      // Return commits the typed text into the model.
      QTest::keyClick(list->Edit(), Qt::Key_Return);
      QCOMPARE(QString::fromStdString(list->Model().Text(static_cast<std::uint32_t>(output), 1)), QString("0x5a"));
      QTest::mouseClick(ButtonOf(page, kCodeProgramEeprom), Qt::LeftButton);
      // Reading the board directly proves the write reached the EEPROM, not just the model.
      QCOMPARE(EepromByte(0, plat::board::kEepromMain, kOutputValueDefaultOffset), 0x5A);
      QCOMPARE(LinesEndingWith(window, "-- Successfully updated EEProm."), 1);
      // Each output line is stamped with a time [hh:mm:ss], then the board's name in parentheses,
      // two spaces and the message. Exactly one line must match the whole form.
      const QRegularExpression stamped(R"(^\[\d\d:\d\d:\d\d\] \(Tramond-CL_RZ6_1\)  -- Successfully updated EEProm\.$)");
      QCOMPARE(OutputLines(window).filter(stamped).size(), 1);
      // A successful EEPROM write ends with the reset request and paints the Reset button in the
      // reset-needed colour.
      QVERIFY(OutputLines(window).last().endsWith("-- You must reset the device for the change to take effect"));
      QVERIFY(ButtonOf(page, kCodeReset)->Background(Button::kBackgroundPair) == FromColorRef(kResetNeededColour));

      // The I/O board's "Device 0 Default Output Type" chosen from its drop-down.
      const int io = page.Item(full)->child(2)->data(0, Qt::UserRole).toInt();
      // The same list pointer is used after this selection, now holding the I/O board's rows.
      Select(page, NodeOf(core, "Information", io));
      // "Serial Number" (kind 0x1) has no editor.
      const int serial = RowOf(list, "Serial Number");
      QVERIFY(serial >= 0);
      ClickCell(list, static_cast<std::uint32_t>(serial), 1);
      // A click on a row that has no editor shows neither the text editor nor any other editor;
      // the model reports kNone.
      QVERIFY(!list->Edit()->isVisible());
      QCOMPARE(list->Model().Shown(), CellEditorShown::kNone);
      const int type = RowOf(list, "Device 0 Default Output Type");
      QVERIFY(type >= 0);
      ClickCell(list, static_cast<std::uint32_t>(type), 1);
      // This row's editor is a drop-down, which the click shows over the cell.
      QVERIFY(list->DropDown()->isVisible());
      const int npn = list->DropDown()->findText("NPN");
      QVERIFY(npn >= 0);
      list->DropDown()->setCurrentIndex(npn);
      // setCurrentIndex alone does not emit activated in Qt, so the signal is emitted by hand, as
      // a person's choice would.
      Q_EMIT list->DropDown()->activated(npn);
      QCOMPARE(QString::fromStdString(list->Model().Text(static_cast<std::uint32_t>(type), 1)), QString("NPN"));
      QTest::mouseClick(ButtonOf(page, kCodeProgramEeprom), Qt::LeftButton);
      // "NPN" is stored as 2 at the field's offset in the daughter EEPROM.
      QCOMPARE(EepromByte(0, plat::board::kEepromDaughter, kDefaultOutputTypeOffset), 2);
      // The count is cumulative over the window's output: one line from the first program and one
      // from this one.
      QCOMPARE(LinesEndingWith(window, "-- Successfully updated EEProm."), 2);
      // Read back from the board, the field shows its name again.
      QTest::mouseClick(ButtonOf(page, kCodeRefresh), Qt::LeftButton);
      // Refresh reads the EEPROM back from the board. The row is found again by name before its
      // text is checked.
      QCOMPARE(LinesEndingWith(window, "-- EEProm information was read successfully."), 1);
      QCOMPARE(QString::fromStdString(list->Model().Text(static_cast<std::uint32_t>(RowOf(list, "Device 0 Default Output Type")), 1)),
               QString("NPN"));
    });
  }

  // With the board's EEPROM refusing writes, Program must report the failure, skip the reset
  // request, and put the list back to what the board holds.
  void aFieldTheBoardRefusesIsToldAsAFailureAndTheListShowsWhatTheBoardHolds() {
    OnDevicePage("", [](MainDialog& window, DeviceInfoPage& page) {
      const HeldOutputValue held = SelectOutputValueDefault(page);
      InfoListView* list = held.list;
      const std::uint32_t output = held.row;
      // The board's EEPROM answers no write.
      QCOMPARE(plat::testing::board_control_eeprom_set_no_acknowledge(0, plat::board::kEepromMain, true), 0);
      ClickCell(list, output, 1);
      list->Edit()->setText("0x5a");
      QTest::keyClick(list->Edit(), Qt::Key_Return);
      QTest::mouseClick(ButtonOf(page, kCodeProgramEeprom), Qt::LeftButton);
      QCOMPARE(LinesEndingWith(window, "Error: Unable to update field \"Output Value Default\" in EEProm."), 1);
      QCOMPARE(LinesEndingWith(window, "-- Successfully updated EEProm."), 0);
      QCOMPARE(LinesEndingWith(window, "-- You must reset the device for the change to take effect"), 0);
      QVERIFY(ButtonOf(page, kCodeReset)->Background(Button::kBackgroundPair) != FromColorRef(kResetNeededColour));
      // The board still holds the byte recorded before the edit.
      QCOMPARE(EepromByte(0, plat::board::kEepromMain, kOutputValueDefaultOffset), held.byte);
      const auto shown = static_cast<std::uint32_t>(RowOf(list, "Output Value Default"));
      // After the failure the list shows the recorded text again, not "0x5a". The row is looked up
      // again by name.
      QCOMPARE(QString::fromStdString(list->Model().Text(shown, 1)), QString::fromStdString(held.text));
      // The row is no longer marked modified, so a later Program has nothing pending from it.
      QVERIFY(!list->Model().GetModified(shown, nullptr));
      // The EEPROM is set to acknowledge again.
      QCOMPARE(plat::testing::board_control_eeprom_set_no_acknowledge(0, plat::board::kEepromMain, false), 0);
    });
  }

  // "0x12c" is a number of the 8-bit field's format that the field cannot
  // hold: the edit is refused at once, the row keeps its text, Program has
  // nothing to write and the board keeps its byte.
  void aValueTheFieldCannotHoldIsRefusedWhileEditedAndTheBoardKeepsItsByte() {
    OnDevicePage("", [](MainDialog& window, DeviceInfoPage& page) {
      const HeldOutputValue held = SelectOutputValueDefault(page);
      InfoListView* list = held.list;
      const std::uint32_t output = held.row;
      // The second value is not a number at all. Each refusal logs its own error line, so each
      // count is 1.
      for (const char* text : {"0x12c", "0x5z"}) {
        ClickCell(list, output, 1);
        list->Edit()->setText(text);
        QTest::keyClick(list->Edit(), Qt::Key_Return);
        QCOMPARE(LinesEndingWith(window, QString("Error: The value \"%1\" is invalid.").arg(text)), 1);
        // After each refusal the row keeps the recorded text.
        QCOMPARE(QString::fromStdString(list->Model().Text(output, 1)), QString::fromStdString(held.text));
      }
      QTest::mouseClick(ButtonOf(page, kCodeProgramEeprom), Qt::LeftButton);
      // No row was modified, so Program has nothing to write and no field error appears.
      QCOMPARE(LinesEndingWith(window, "-- No need to update EEProm."), 1);
      QCOMPARE(LinesEndingWith(window, "Error: Unable to update field \"Output Value Default\" in EEProm."), 0);
      QCOMPARE(EepromByte(0, plat::board::kEepromMain, kOutputValueDefaultOffset), held.byte);
    });
  }

  // Programs the main section from a file picked with "Browse..." and verifies it. A section with
  // no file gets a cancel message instead.
  void aSectionIsProgrammedFromAChosenFileAndVerifiedAndOneWithoutAFileIsNot() {
    // The firmware file is made before the page opens.
    const std::string file = MainFirmware("main.cbf", 0x238);
    OnDevicePage("", [&](MainDialog& window, DeviceInfoPage& page) {
      EEPromFlashPage& core = page.Page();
      // Of each board's main flash only its main section is shown (the others hide with attribute bit 0).
      const int mainSection = NodeOf(core, "Firmware", NodeOf(core, "Tramond-CL_RZ6_1", -1)) + 1;
      const int other = NodeOf(core, "Firmware", NodeOf(core, "Tramond-CL_RZ6_2", -1)) + 1;
      for (const int node : {mainSection, other}) {
        const TreeNodeInfo& info = core.Tree()[static_cast<std::size_t>(node)].info;
        QCOMPARE(info.subKind, kFirmwareSection);
        QCOMPARE(info.board->GetFlashComponent(info.componentIndex)->FirmwareIndex(), 1u);
      }

      // A section without a file: nothing programmed, the Reset button turns green all the same.
      Select(page, other);
      // The label is read to build the expected cancel message.
      const std::string otherName = core.Tree()[other].label;
      // No file is chosen for this section, so Program cancels and names the section.
      QTest::mouseClick(ButtonOf(page, kCodeProgramSection), Qt::LeftButton);
      QCOMPARE(LinesEndingWith(window, QString("-- Update of %1 cancelled. No Firmware file available.")
                                           .arg(QString::fromStdString(otherName))),
               1);
      QVERIFY(OutputLines(window).last().endsWith("-- You must reset the device for the change to take effect"));
      Button* reset = ButtonOf(page, kCodeReset);
      QVERIFY(reset->Background(Button::kBackgroundPair) == FromColorRef(kResetNeededColour));
      // The reset-needed colour must actually be painted: more than 10 pixels wide in the button's
      // picture, not just set as its background.
      QVERIFY(window_test::PixelsOf(window_test::Picture(reset), FromColorRef(kResetNeededColour)).width() > 10);

      // The main section from a file chosen with "Browse...".
      Select(page, mainSection);
      // Row 0, column 1 of a section's list is the "Browse..." button editor.
      InfoListView* list = page.List();
      QCOMPARE(QString::fromStdString(list->Model().Text(0, 1)), QString("Browse..."));
      // The handler is registered before the click that opens the chooser. It picks the file and
      // accepts.
      WhenShown<CFileDialogExt>([&](CFileDialogExt* chooser) {
        chooser->selectFile(QString::fromStdString(plat::native_path(file)));
        static_cast<QDialog*>(chooser)->accept();
      });
      ClickCell(list, 0, 1);
      // Row 1 shows the chosen file in its Windows-form path.
      QCOMPARE(QString::fromStdString(list->Model().Text(1, 1)), QString::fromStdString(file));
      QCOMPARE(QString::fromStdString(list->Model().Text(2, 0)), QString());  // the header without a caption
      QTest::mouseClick(ButtonOf(page, kCodeProgramSection), Qt::LeftButton);
      // The file's payload past its header must equal the start of flash 0. std::equal walks the
      // image's length over the flash.
      const std::vector<std::uint8_t> image = FileBytes(file, kCbhHeaderSize);
      const std::vector<std::uint8_t> flash = Flash(0);
      QVERIFY(std::equal(image.begin(), image.end(), flash.begin()));
      const QString name = QString::fromStdString(core.Tree()[mainSection].label);
      QCOMPARE(LinesEndingWith(window, QString("-- Successfully updated %1.").arg(name)), 1);
      // Programming also runs a verification, which is why the count is already 1 before Verify is
      // pressed.
      QCOMPARE(LinesEndingWith(window, "-- Firmware verification Ok."), 1);
      // Verify on its own.
      QTest::mouseClick(ButtonOf(page, kCodeVerify), Qt::LeftButton);
      // Verify on its own adds a second success line.
      QCOMPARE(LinesEndingWith(window, "-- Firmware verification Ok."), 2);
    });
  }

  // With the driver asking for a reboot on reset, Reset All must still go through every board node
  // in tree order and keep the first status as the page's result.
  void resetAllGoesOnPastBoardsThatNeedARestartAndTheFirstStatusIsTheResult() {
    OnDevicePage("/p", [&](MainDialog& window, DeviceInfoPage& page) {
      EEPromFlashPage& core = page.Page();
      const int full = NodeOf(core, "Tramond-CL_RZ6_1", -1);
      // Every board asks for a restart: Reset All still resets each board node, sub-board included.
      plat::RegistryKey* driver = nullptr;
      QCOMPARE(plat::reg_create_key(plat::RegistryRoot::kLocalMachine,
                                    "Software\\Marvanti Brenk\\Yat Tramond-CL RZ6 Device Driver", &driver),
               0u);
      const std::uint32_t on = 1;
      plat::reg_set_value(driver, "Reboot On Reset", plat::kRegDword, &on, sizeof on);
      plat::reg_close_key(driver);
      // A node is selected before Reset All so the test can check that the same node is selected
      // afterwards.
      Select(page, NodeOf(core, "Firmware", full));
      QTest::mouseClick(ButtonOf(page, kCodeResetAll), Qt::LeftButton);
      QStringList devices;
      // Collects the device named between the first '(' and the next ')' of each reboot warning,
      // in output order.
      for (const QString& line : OutputLines(window))
        if (line.endsWith("Warning: Computer reboot required to complete the reset of the board."))
          devices << line.section('(', 1).section(')', 0, 0);
      // The sub-board's device name starts with its parent's label followed by " --> ".
      const std::string io = core.Tree()[static_cast<std::size_t>(full)].label + " --> ";
      // Three warnings in order: the Full board, its sub-board, then the Dual board.
      QCOMPARE(devices.size(), 3);
      QCOMPARE(devices[0], QString("Tramond-CL_RZ6_1"));
      QVERIFY2(devices[1].startsWith(QString::fromStdString(io)), qPrintable(devices[1]));
      QCOMPARE(devices[2], QString("Tramond-CL_RZ6_2"));
      // The node selected before is selected again, and the first failure is the page's result.
      QCOMPARE(core.Selected(), NodeOf(core, "Firmware", full));
      QCOMPARE(core.ResetResult(), 137u);
      // After Reset All the Reset button is not left in the reset-needed colour.
      QVERIFY(ButtonOf(page, kCodeReset)->Background(Button::kBackgroundPair) != FromColorRef(kResetNeededColour));
      // Closed without a result of its own, the dialog ends with the page's.
      window.close();
      // The dialog's result equals the page's reset result.
      QCOMPARE(window.Dialog().Result(), 137u);
    });
  }

  // While a second program holds the module, Reset is refused. Once that program has exited, the
  // same Reset completes.
  void aResetIsRefusedWhileAnotherProcessHoldsTheModuleAndGoesThroughOnceItIsGone() {
    OnDevicePage("/p", [&](MainDialog& window, DeviceInfoPage& page) {
      EEPromFlashPage& core = page.Page();
      Select(page, NodeOf(core, "Tramond-CL_RZ6_2", -1));
      {
        // The test waits up to 120 s for the sibling program's first line, "main 0", so the reset
        // is tried only once that program is running.
        plat::testing::ChildProcess holder(plat::testing::sibling_program("varnis-scripted"), {"/bOrmel"});
        QCOMPARE(QString::fromStdString(holder.read_line(std::chrono::seconds(120))), QString("main 0"));
        QTest::mouseClick(ButtonOf(page, kCodeReset), Qt::LeftButton);
        QCOMPARE(LinesEndingWith(window, "Error: All Velisk applications must be closed in order to perform a reset."),
                 1);
        // "end 0" tells the program to finish, and it must exit with 0. The holder goes out of
        // scope before the second Reset.
        holder.write_line("end 0");
        QCOMPARE(holder.wait(std::chrono::seconds(120)), 0);
      }
      QTest::mouseClick(ButtonOf(page, kCodeReset), Qt::LeftButton);
      QCOMPARE(LinesEndingWith(window, "-- Device reset complete."), 1);
      QCOMPARE(core.ResetResult(), 84u);
    });
  }

 private:
  // Owns the boards for the length of one test, between init and cleanup.
  std::unique_ptr<RealBoards> boards_;
};

// Registers the class under the name "DeviceInfo".
WINDOW_TEST_CLASS(DeviceInfoTest, "DeviceInfo")
#include "device_info_test.moc"
