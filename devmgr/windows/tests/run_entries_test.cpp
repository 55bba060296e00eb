// "Firmware Update Manager" over the machine's Run key: which values it
// lists, how ticking and unticking them is stored, what Cancel leaves, and
// a key it cannot open.
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include "devmgr/VarnisApp.h"
#include "devmgr/windows/DlgUpdateMgr.h"
#include "devmgr/windows/MainDialog.h"
#include "devmgr/windows/tests/varnis_window_support.h"
#include "devmgr/windows/tests/window_test_support.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/registry/registry.h"

namespace {

using varnis_window_test::WhenShown;

// A registry value's type and text. The defaulted == compares both, so a changed type fails a
// check as well.
struct Value {
  std::uint32_t type;
  std::string data;
  bool operator==(const Value&) const = default;
};

// Creates the Run key under the local machine if needed. The text is written with its terminating
// null, so the size is the text's length plus 1.
void SetValue(const char* name, std::uint32_t type, const std::string& data) {
  plat::RegistryKey* key = nullptr;
  plat::reg_create_key(plat::RegistryRoot::kLocalMachine, kRunKeyPath, &key);
  plat::reg_set_value(key, name, type, data.c_str(), static_cast<std::uint32_t>(data.size() + 1));
  plat::reg_close_key(key);
}

// Returns type 0 and empty text when the key cannot be opened or the value cannot be read. The
// buffer starts zeroed and holds 512 bytes, more than any value written here.
Value GetValue(const std::string& name) {
  plat::RegistryKey* key = nullptr;
  Value value{0, {}};
  if (plat::reg_open_key(plat::RegistryRoot::kLocalMachine, kRunKeyPath, &key) != 0) return value;
  char data[512] = {};
  std::uint32_t size = sizeof data;
  if (plat::reg_query_value(key, name.c_str(), &value.type, data, &size) == 0) value.data = data;
  plat::reg_close_key(key);
  return value;
}

// A 30-character prefix plus 40 'x' gives 70 characters. The first test shows this value is not
// listed and is left unchanged.
const std::string kLongName = "Marvanti Brenk Device Manager " + std::string(40, 'x');

// Run values: one whose name is too long to read, switched-off and on
// entries, a lower-case prefix, an expandable text, one of another program.
void WriteRunValues() {
  SetValue(kLongName.c_str(), plat::kRegSz, "C:\\Long\\Varnis.exe /bOrmel /f");
  SetValue("Device Manager Ormel", plat::kRegSz, "DISABLED C:\\Program Files\\Varnis.exe /bOrmel /f");
  // The lower-case "disabled" is listed as ticked with its text intact: only the upper-case prefix
  // marks an entry as off.
  SetValue("Device Manager Lower", plat::kRegSz, "disabled C:\\Lower\\Varnis.exe /bOrmel /s");
  SetValue("Device Manager Expand", plat::kRegExpandSz, "%ProgramFiles%\\Varnis.exe /ball /f");
  SetValue("Other Program", plat::kRegSz, "DISABLED C:\\Other\\other.exe");
}

// Reads column 0 of each row as "[x] " or "[ ] " followed by its text. An upper-case DISABLED
// prefix is not shown in the text.
QStringList Rows(const DlgUpdateMgr& dialog) {
  QStringList rows;
  for (int row = 0; row < dialog.List()->rowCount(); ++row) {
    const QTableWidgetItem* item = dialog.List()->item(row, 0);
    rows << (item->checkState() == Qt::Checked ? "[x] " : "[ ] ") + item->text();
  }
  return rows;
}

}  // namespace

class RunEntriesTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Runs before each test, so each one starts on a fresh machine holding the same five Run values.
  // cleanup drops that machine.
  void init() {
    machine_ = std::make_unique<plat::testing::ScopedMachine>();
    WriteRunValues();
  }
  void cleanup() { machine_.reset(); }

  // On OK, ticking the first row removes its DISABLED prefix. Unticking the third prepends
  // "DISABLED " but keeps the expandable type. The second row, the other program's value and the
  // long name are left as written.
  void theDeviceManagerValuesAreListedAndOkStoresWhatIsTicked() {
    WidgetInterface ui;
    DlgUpdateMgr dialog(ui);
    QStringList listed, header;
    WhenShown<DlgUpdateMgr>([&](DlgUpdateMgr* shown) {
      listed = Rows(*shown);
      header << shown->List()->horizontalHeaderItem(0)->text();
      QCOMPARE(shown->windowTitle(), QString("Firmware Update Manager"));
      QTableWidget* list = shown->List();
      list->item(0, 0)->setCheckState(Qt::Checked);    // switched on
      list->item(2, 0)->setCheckState(Qt::Unchecked);  // switched off, its type kept
      shown->findChild<QPushButton*>("buttonOK")->click();
    });
    QCOMPARE(dialog.Run(), int(QDialog::Accepted));
    // The over-long name is passed over; the values after it are listed.
    QCOMPARE(listed, (QStringList{"[ ] C:\\Program Files\\Varnis.exe /bOrmel /f",
                                  "[x] disabled C:\\Lower\\Varnis.exe /bOrmel /s",
                                  "[x] %ProgramFiles%\\Varnis.exe /ball /f"}));
    QCOMPARE(header, QStringList{"Enable these firmware updates on startup"});
    QVERIFY(GetValue("Device Manager Ormel") == (Value{plat::kRegSz, "C:\\Program Files\\Varnis.exe /bOrmel /f"}));
    QVERIFY(GetValue("Device Manager Lower") == (Value{plat::kRegSz, "disabled C:\\Lower\\Varnis.exe /bOrmel /s"}));
    QVERIFY(GetValue("Device Manager Expand") ==
            (Value{plat::kRegExpandSz, "DISABLED %ProgramFiles%\\Varnis.exe /ball /f"}));
    QVERIFY(GetValue("Other Program") == (Value{plat::kRegSz, "DISABLED C:\\Other\\other.exe"}));
    QVERIFY(GetValue(kLongName) == (Value{plat::kRegSz, "C:\\Long\\Varnis.exe /bOrmel /f"}));
  }

  void enableAllTicksEveryEntryAndCancelWritesNothing() {
    // The machine's stored registry file is compared byte for byte after Cancel, to show nothing
    // was written.
    const std::string before = plat::testing::read_file(machine_->path("registry.reg"));
    WidgetInterface ui;
    DlgUpdateMgr dialog(ui);
    QStringList listed;
    WhenShown<DlgUpdateMgr>([&](DlgUpdateMgr* shown) {
      // After this button every listed row reads as ticked.
      shown->findChild<QPushButton*>("button1048")->click();
      listed = Rows(*shown);
      shown->findChild<QPushButton*>("buttonCancel")->click();
    });
    QCOMPARE(dialog.Run(), int(QDialog::Rejected));
    QCOMPARE(listed, (QStringList{"[x] C:\\Program Files\\Varnis.exe /bOrmel /f",
                                  "[x] disabled C:\\Lower\\Varnis.exe /bOrmel /s",
                                  "[x] %ProgramFiles%\\Varnis.exe /ball /f"}));
    QCOMPARE(plat::testing::read_file(machine_->path("registry.reg")), before);
  }

  void disableAllThenOkSwitchesEveryEntryOff() {
    WidgetInterface ui;
    DlgUpdateMgr dialog(ui);
    WhenShown<DlgUpdateMgr>([&](DlgUpdateMgr* shown) {
      // After this button and OK, each listed value gains the "DISABLED " prefix. The lower-case
      // entry becomes "DISABLED disabled ...".
      shown->findChild<QPushButton*>("button1049")->click();
      shown->findChild<QPushButton*>("buttonOK")->click();
    });
    QCOMPARE(dialog.Run(), int(QDialog::Accepted));
    QVERIFY(GetValue("Device Manager Ormel") ==
            (Value{plat::kRegSz, "DISABLED C:\\Program Files\\Varnis.exe /bOrmel /f"}));
    QVERIFY(GetValue("Device Manager Lower") ==
            (Value{plat::kRegSz, "DISABLED disabled C:\\Lower\\Varnis.exe /bOrmel /s"}));
  }

  void aKeyThatCannotBeOpenedIsToldAndTheDialogGoesNoFurther() {
    WidgetInterface ui;
    // A key name longer than a key name may be.
    const std::string unopenable = "SOFTWARE\\" + std::string(300, 'k');
    DlgUpdateMgr dialog(ui, nullptr, unopenable.c_str());
    QString text;
    WhenShown<QMessageBox>([&](QMessageBox* box) {
      text = box->text();
      box->accept();
    });
    QCOMPARE(dialog.Run(), int(QDialog::Rejected));
    QCOMPARE(text, QString("Failed to access the registry. Verify that you have sufficient access rights."));
    // After the failure the dialog's entries stay closed, and Run returns Rejected.
    QVERIFY(!dialog.Entries().IsOpen());
  }

 private:
  std::unique_ptr<plat::testing::ScopedMachine> machine_;
};

WINDOW_TEST_CLASS(RunEntriesTest, "RunEntries")
#include "run_entries_test.moc"
