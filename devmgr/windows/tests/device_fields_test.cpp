// The "Device Info" page's EEPROM rows over the tests' own module, whose
// fields a test chooses: an EEPROM without its signature, values refused
// while they are edited, and the rows only "/x" lets a person edit.
#include <QLineEdit>
#include <QtTest>
#include "devmgr/windows/InfoListEditors.h"
#include <QTreeWidget>
#include <filesystem>

#include "devmgr/deviceinfo/EEPromFlashPage.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/windows/Button.h"
#include "devmgr/windows/DeviceInfoPage.h"
#include "devmgr/windows/InfoListView.h"
#include "devmgr/windows/MainDialog.h"
#include "devmgr/windows/tests/varnis_window_support.h"
#include "devmgr/windows/tests/window_test_support.h"
#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/machine/machine.h"

namespace {

using namespace varnis_window_test;
namespace fs = std::filesystem;

// Field 0 reads "0xA5": upper case is no signature.
constexpr const char* kModuleSettings = R"([Module]
Boards=1
Fields=5
[Field0]
Name=Signature
Kind=4
Default=0xa5
[Field1]
Name=Gain
Kind=2
Minimum=1
Maximum=10
Default=5
[Field2]
Name=Mode
Kind=2
Reject=bad
Default=plain
[Field3]
Name=Serial Number
Kind=1
Default=A0000001
[Field4]
Name=Factory Trim
Kind=34
Default=7
[Board0]
Signature=0xA5
Gain=3
Mode=fast
Serial Number=A0001234
Factory Trim=9
)";

// The tests' module linked into the machine as "Fake.VKM".
void LinkFakeModule(const plat::testing::ScopedMachine& machine) {
  // Links the varnis-fake-module program into the machine's system directory as Fake.VKM, writes
  // kModuleSettings to fake-module.ini, and points FAKEVKMDIR at the fake directory.
  fs::create_directories(plat::system_dir());
  fs::create_symlink(plat::testing::sibling_program("varnis-fake-module"), fs::path(plat::system_dir()) / "Fake.VKM");
  plat::testing::write_file(machine.path("fake-module.ini"), kModuleSettings);
  fs::create_directories(machine.path("fake/bin"));
  ::setenv("FAKEVKMDIR", machine.path("fake").c_str(), 1);
}

// Runs the whole application with "/bFake" and the test's switches. Once the main dialog is up, it
// selects tree item 1, checks that it is "Information" and then runs the steps.
void OnInformation(const std::string& switches, const std::function<void(MainDialog&, DeviceInfoPage&)>& steps) {
  StepsInterface ui([&](MainDialog& window) {
    DeviceInfoPage& page = *window.DevicePage();
    page.Tree()->setCurrentItem(page.Item(1));
    // On failure, QCOMPARE returns from this lambda, so the steps do not run.
    QCOMPARE(page.Page().Tree()[1].label, std::string("Information"));
    steps(window, page);
  });
  CVarnisApp app(ui, "Varnis.exe /bFake " + switches);
  app.InitInstance();
}

// Reads column 1, the value, of the row with the given caption.
QString Cell(InfoListView* list, const std::string& caption) {
  return QString::fromStdString(list->Model().Text(static_cast<std::uint32_t>(RowOf(list, caption)), 1));
}

// Clicking the value cell opens its editor, and Return commits the typed text.
void Type(InfoListView* list, const std::string& caption, const char* text) {
  ClickCell(list, static_cast<std::uint32_t>(RowOf(list, caption)), 1);
  list->Edit()->setText(text);
  QTest::keyClick(list->Edit(), Qt::Key_Return);
}

}  // namespace

class DeviceFieldsTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Each test gets a fresh machine and module link; cleanup drops both, along with the environment
  // variable.
  void init() {
    machine_ = std::make_unique<plat::testing::ScopedMachine>();
    LinkFakeModule(*machine_);
  }
  void cleanup() {
    machine_.reset();
    ::unsetenv("FAKEVKMDIR");
  }

  void withoutItsExactSignatureTheDefaultsAreLoadedAndEveryRowIsModified() {
    OnInformation("", [](MainDialog& window, DeviceInfoPage& page) {
      InfoListView* list = page.List();
      // Exactly one invalid-data line is reported, and the rows carry the field defaults (Gain 5,
      // not the board's 3).
      QCOMPARE(LinesEndingWith(window, "Error: EEProm data invalid"), 1);
      QCOMPARE(list->Model().RowCount(), 5u);
      // Because the defaults replaced the stored values, every row is modified except those
      // flagged never-modified.
      for (std::uint32_t row = 0; row < list->Model().RowCount(); ++row) {
        const bool neverModified = (list->Model().Row(row).flags & kInfoRowNeverModified) != 0;
        QCOMPARE(list->Model().GetModified(row, nullptr), !neverModified);
      }
      QCOMPARE(Cell(list, "Gain"), QString("5"));
      QCOMPARE(Cell(list, "Serial Number"), QString("A0000001"));
      // Program writes the defaults and the signature; read back, the EEPROM is valid.
      QTest::mouseClick(page.SlotButton(static_cast<std::size_t>(page.Page().SlotOf(kCodeProgramEeprom))),
                        Qt::LeftButton);
      QCOMPARE(LinesEndingWith(window, "-- Successfully updated EEProm."), 1);
      QTest::mouseClick(page.SlotButton(static_cast<std::size_t>(page.Page().SlotOf(kCodeRefresh))), Qt::LeftButton);
      QCOMPARE(LinesEndingWith(window, "-- EEProm information was read successfully."), 1);
      // Still only one invalid line: the refresh read a valid EEPROM and added none.
      QCOMPARE(LinesEndingWith(window, "Error: EEProm data invalid"), 1);
      // The signature now holds the default's lower-case text.
      QCOMPARE(Cell(list, "Signature"), QString("0xa5"));
      // After a successful write and read-back, no row is left modified.
      for (std::uint32_t row = 0; row < list->Model().RowCount(); ++row)
        QVERIFY(!list->Model().GetModified(row, nullptr));
    });
  }

  void aRefusedValueIsToldWithItsRangeOrAsInvalidAndTheOldTextStays() {
    OnInformation("", [](MainDialog& window, DeviceInfoPage& page) {
      InfoListView* list = page.List();
      // 99 lies outside Gain's range of 1 to 10, so it is refused with that range and the cell
      // keeps its 5.
      Type(list, "Gain", "99");
      QCOMPARE(LinesEndingWith(window, "Error: The value \"99\" is out of range (valid range, min: 1, max: 10)"), 1);
      QCOMPARE(Cell(list, "Gain"), QString("5"));
      // Mode rejects "bad", so it is refused as invalid, with no range given.
      Type(list, "Mode", "bad");
      QCOMPARE(LinesEndingWith(window, "Error: The value \"bad\" is invalid."), 1);
      QCOMPARE(Cell(list, "Mode"), QString("plain"));
      // An in-range value is taken.
      Type(list, "Gain", "7");
      QCOMPARE(Cell(list, "Gain"), QString("7"));
    });
  }

  void aRowOfKind0x20IsNeverSavedAndEditableOnlyWithX_data() {
    QTest::addColumn<QString>("switches");
    QTest::addColumn<uint>("editable");
    // Without /x the row's editable value is 0; with /x it is 1.
    QTest::newRow("without /x") << "" << 0u;
    QTest::newRow("with /x") << "/x" << 1u;
  }
  void aRowOfKind0x20IsNeverSavedAndEditableOnlyWithX() {
    QFETCH(QString, switches);
    QFETCH(uint, editable);
    OnInformation(switches.toStdString(), [&](MainDialog&, DeviceInfoPage& page) {
      InfoListView* list = page.List();
      const InfoRow& row = list->Model().Row(static_cast<std::uint32_t>(RowOf(list, "Factory Trim")));
      QVERIFY((row.flags & kInfoRowNeverModified) != 0);
      QCOMPARE(row.editable, editable);
      // Whatever the switches, the row is flagged never-modified and may not be saved.
      QCOMPARE(list->Model().MayBeSaved(static_cast<std::uint32_t>(RowOf(list, "Factory Trim"))), false);
    });
  }

 private:
  std::unique_ptr<plat::testing::ScopedMachine> machine_;
};

WINDOW_TEST_CLASS(DeviceFieldsTest, "DeviceFields")
#include "device_fields_test.moc"
