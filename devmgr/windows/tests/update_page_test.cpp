// The "Firmware Update" page's window in the tab strip of a test window,
// over the real device-control module and a kernel host with a "Full" board
// (its I/O board fitted) and a "Dual" board: the rows it shows, a
// configuration picked in a board's drop-down, a board unticked, a
// configuration file saved and loaded, a person who is no administrator,
// and an update run followed while it runs.
//
// `varnis_windows_tests UpdatePagePicture` saves a picture of the page to
// the file UPDATE_PAGE_PNG names (tools/update-page-picture.sh).
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "devmgr/boards/Board.h"
#include "devmgr/boards/DeviceModule.h"
#include "devmgr/boards/FlashComponent.h"
#include "devmgr/update/UpdateFirmwareDlg.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/VarnisDlg.h"
#include "devmgr/windows/InfoListView.h"
#include "devmgr/windows/TabControl.h"
#include "devmgr/windows/UpdatePage.h"
#include "devmgr/windows/WidgetInterface.h"
#include "devmgr/windows/tests/window_test_support.h"
#include "platform/board/i2c/eeprom_images.h"
#include "platform/sdk/qelapi.h"
#include "platform/testing/board_control.h"
#include "platform/testing/kernel_host.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/accounts/administrator.h"
#include "platform/win/registry/registry.h"
#include "tools/mkfirmware/firmware_file.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kFpgaIdRegister = 0x400;
constexpr std::uint32_t kBoardFpgaId = 0x227;
constexpr std::uint32_t kStandardFpgaId = 0x238;
constexpr std::uint32_t kSpecialFpgaId = 0x239;
constexpr char kSerialPortKey[] = "SYSTEM\\CurrentControlSet\\Services\\QelSerial\\Tramond-CL_RZ6_1 Port 1";

// A configuration for both boards: the main board's section 1 and the I/O
// board's "XIO Firmware".
std::string Configuration(const std::string& name, std::uint32_t id, const std::string& general,
                          const std::string& mainFile) {
  return "[General]\nVersion=1\nName config=" + name + "\nID config=" + std::to_string(id) +
         "\nDefault Firmware Index=1\nInformation=Firmware " + name + "\n" + general +
         "[Main]\nModule Index=0\nFirmware Index=1\nFile=firmware\\" + mainFile +
         "\nRegistry Key=Main\nRevision='Revision'1.0,UP_VER\nCMI=0x0001\nBoard Model=4097,4098\n"
         "[XIO]\nModule Index=1\nFirmware Index=2\nFile=firmware\\xio.cbf\nRegistry Key=XIO\n"
         "Revision='Revision'1,UP_VER\nCMI=0x0001\n";
}

// A fresh machine: the driver directory a Windows path names (the kernel
// driver opens the I/O board's file by the name the registry keeps), two
// configurations in its "bin" folder ("Standard" the default, "Special"),
// their firmware files, the SDK told to load "Ormel.VKM", and the boards.
class Boards {
 public:
  Boards() {
    driver_ = machine_.path("drives/c/Driver");
    fs::create_directories(driver_ + "/bin");
    fs::create_directories(driver_ + "/firmware");
    plat::testing::write_file(driver_ + "/Yat_Tramond-CL_RZ6_Config.ini", "");
    ::setenv("YATFOLVA4XDIR", "C:\\Driver", 1);
    MakeFirmware("standard.cbf", plat::board::FpgaKind::kMain, kStandardFpgaId);
    MakeFirmware("special.cbf", plat::board::FpgaKind::kMain, kSpecialFpgaId);
    MakeFirmware("xio.cbf", plat::board::FpgaKind::kXio, 0);
    plat::testing::write_file(driver_ + "/bin/a-standard.cfc",
                              Configuration("Standard", 5, "default=true\n", "standard.cbf"));
    plat::testing::write_file(driver_ + "/bin/b-special.cfc", Configuration("Special", 7, "", "special.cbf"));
    plat::RegistryKey* key = nullptr;
    if (plat::reg_create_key(plat::RegistryRoot::kLocalMachine, qelapi::kModulesKey, &key) == 0) {
      constexpr char kModule[] = "Ormel.VKM";
      plat::reg_set_value(key, "Tramond-CL_RZ6", plat::kRegSz, kModule, sizeof kModule);
      plat::reg_close_key(key);
    }
    // The serial-port manager's key, with the Full board's one port, which
    // a saved configuration lists.
    if (plat::reg_create_key(plat::RegistryRoot::kLocalMachine, kSerialPortKey, &key) == 0) {
      const std::uint32_t index = 3;
      plat::reg_set_value(key, "ComPortIndex", plat::kRegDword, &index, sizeof index);
      plat::reg_close_key(key);
    }
    host_ = std::make_unique<plat::testing::KernelHostProcess>(
        std::vector<std::string>{"FolvantX4Full", "FolvantX4Dual"});
    ready_ = host_->ready() &&
             plat::testing::board_control_eeprom_set_fitted(0, plat::board::kEepromDaughter, true) == 0;
  }
  ~Boards() {
    if (host_) host_->stop();
    ::unsetenv("YATFOLVA4XDIR");
  }
  Boards(const Boards&) = delete;
  Boards& operator=(const Boards&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Driver() const { return driver_; }
  std::string Path(const std::string& name) const { return machine_.path(name); }

  // Whether board `board`'s section 1 (at flash offset 0) holds `file`'s firmware.
  bool Holds(int board, const std::string& file) const {
    const std::string bytes = plat::testing::read_file(driver_ + "/firmware/" + file);
    const std::vector<std::uint8_t> image(bytes.begin() + kCbhHeaderSize, bytes.end());
    std::vector<std::uint8_t> flash;
    constexpr std::uint32_t kPiece = 0x10000;
    for (std::uint32_t done = 0; done < image.size(); done += kPiece) {
      std::vector<std::uint8_t> piece;
      const std::uint32_t count = std::min<std::uint32_t>(kPiece, static_cast<std::uint32_t>(image.size()) - done);
      if (plat::testing::board_control_flash_peek(board, done, count, &piece) != 0) return false;
      flash.insert(flash.end(), piece.begin(), piece.end());
    }
    return flash == image;
  }

  static std::uint32_t FpgaId(int board) {
    std::uint32_t id = 0;
    plat::testing::board_control_register_read(board, kFpgaIdRegister, &id);
    return id & 0xFFFFF;
  }

 private:
  void MakeFirmware(const std::string& name, plat::board::FpgaKind kind, std::uint32_t firmwareId) {
    mkfirmware::FirmwareRecipe recipe = mkfirmware::default_firmware_recipe(kind);
    if (kind == plat::board::FpgaKind::kMain) {
      recipe.firmware_id = firmwareId;
      recipe.version = CbhVersion{0, 7, 1, 2};
    }
    std::string error;
    ready_ = mkfirmware::write_firmware_file(driver_ + "/firmware/" + name, recipe, &error) && ready_;
  }

  plat::testing::ScopedMachine machine_;
  std::string driver_;
  std::unique_ptr<plat::testing::KernelHostProcess> host_;
  bool ready_ = true;
};

// The test window: the page in a tab strip, the output pane and the
// progress bar below it, as the main dialog lays them out.
struct PageWindow {
  QWidget window;
  TabControl* tabs = nullptr;
  UpdatePage* page = nullptr;
  QPlainTextEdit* output = nullptr;
  QProgressBar* progress = nullptr;
  int shown = 0;

  UpdateFirmwareDlg& Core() const { return page->Page(); }
  InfoListView* List() const { return page->List(); }
  const InfoListModel& Rows() const { return page->Page().List(); }
  QString Cell(std::uint32_t row, std::uint32_t column) const {
    return QString::fromStdString(Rows().Text(row, column));
  }
  int LinesEndingWith(const QString& text) const {
    int count = 0;
    for (const QString& line : output->toPlainText().split('\n'))
      if (line.endsWith(text)) ++count;
    return count;
  }
  const BaseBoard& Board(std::uint32_t b) const { return *Core().Module(0)->GetBoard(b); }
  // The file board `b`'s main section (firmware index 1) was given.
  std::string MainFile(std::uint32_t b) const {
    for (std::uint32_t c = 0; c < Board(b).FlashComponentCount(); ++c) {
      const FlashComponent& component = *Board(b).GetFlashComponent(c);
      if (component.FirmwareIndex() != 1) continue;
      const char* file = component.GetFileName(kFileNameKindConfiguration);
      return file != nullptr ? file : "";
    }
    return "";
  }
};

// The windows' interface whose main dialog is the test window, `steps`
// running on it once it is shown.
class PageInterface : public WidgetInterface {
 public:
  explicit PageInterface(std::function<void(PageWindow&)> steps) : steps_(std::move(steps)) {}
  bool Ran() const { return ran_; }

  std::uint32_t RunMainDialog(CVarnisDlg& dialog) override {
    UpdateFirmwareDlg* update = dialog.UpdateObject();
    if (update == nullptr) return dialog.Result();
    PageWindow window;
    window.window.resize(900, 640);
    window.tabs = new TabControl(&window.window);
    window.tabs->setGeometry(0, 0, 900, 440);
    window.output = OutputPane();
    window.output->setParent(&window.window);
    window.output->setGeometry(0, 444, 900, 170);
    window.progress = ProgressBar();
    window.progress->setParent(&window.window);
    window.progress->setGeometry(0, 618, 900, 18);
    SetMainWindow(&window.window);
    // In the main dialog's order: the page's window first, then the page's own start.
    window.page = new UpdatePage(*update, [&window] { ++window.shown; });
    window.tabs->AddPage(window.page);
    update->OnInitDialog();
    window.window.show();
    if (QTest::qWaitForWindowExposed(&window.window)) {
      ran_ = true;
      steps_(window);
    }
    SetMainWindow(nullptr);
    return dialog.Result();
  }

 private:
  std::function<void(PageWindow&)> steps_;
  bool ran_ = false;
};

// The device manager started for the real module, its main dialog the test window.
bool RunPage(const std::function<void(PageWindow&)>& steps) {
  PageInterface ui(steps);
  CVarnisApp app(ui, "Varnis.exe /bOrmel");
  app.InitInstance();
  return ui.Ran();
}

void ClickCell(InfoListView* list, std::uint32_t row, std::uint32_t column) {
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->CellRect(row, column).center());
}

// Picks entry `index` of board `b`'s "Configuration" drop-down as a person does.
void PickConfiguration(PageWindow& window, std::uint32_t b, int index) {
  InfoListView* list = window.List();
  ClickCell(list, window.Core().ConfigurationRow(0, b), 2);
  QComboBox* dropDown = list->DropDown();
  QTRY_VERIFY(dropDown->view()->isVisible());
  dropDown->hidePopup();
  const int from = dropDown->currentIndex();
  for (int step = from; step < index; ++step) QTest::keyClick(dropDown, Qt::Key_Down);
  for (int step = from; step > index; --step) QTest::keyClick(dropDown, Qt::Key_Up);
}

// What a file dialog offered.
struct FileDialogSeen {
  QStringList filters;
  QString suffix;
  QString directory;
  bool overwritePrompt = false;
  bool mustExist = false;
};

// While it lives, answers a file dialog with `path` (what the dialog
// offered noted) and closes every message box with its caption and text noted.
class FileAndBoxes {
 public:
  explicit FileAndBoxes(QString path) : path_(std::move(path)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
    timer_.start(5);
  }
  const QStringList& Boxes() const { return boxes_; }
  const FileDialogSeen& Dialog() const { return seen_; }

 private:
  void Answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxes_ << box->windowTitle() + "|" + box->text();
      box->close();
    } else if (auto* files = qobject_cast<QFileDialog*>(modal)) {
      seen_.filters = files->nameFilters();
      seen_.suffix = files->defaultSuffix();
      seen_.directory = files->directory().absolutePath();
      seen_.overwritePrompt = !files->testOption(QFileDialog::DontConfirmOverwrite);
      seen_.mustExist = files->fileMode() == QFileDialog::ExistingFile;
      files->selectFile(path_);
      static_cast<QDialog*>(files)->accept();
    } else {
      boxes_ << "unexpected " + modal->windowTitle();
      modal->close();
    }
  }

  QString path_;
  QTimer timer_;
  QStringList boxes_;
  FileDialogSeen seen_;
};

// Whether a cell's text is drawn in `colour`.
bool DrawnIn(InfoListView* list, std::uint32_t row, std::uint32_t column, const QColor& colour) {
  const QImage picture = window_test::Picture(list->viewport());
  return !window_test::PixelsOf(picture, colour, list->CellRect(row, column)).isNull();
}

}  // namespace

class UpdatePageTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void theTabShowsBothBoardsRowsFromTheCoreAndThePageFillsItsTab() {
    Boards boards;
    QVERIFY(boards.Ready());
    QVERIFY(RunPage([&](PageWindow& window) {
      QCOMPARE(window.tabs->PageCount(), 1);
      QVERIFY(window.page->isVisible());
      QCOMPARE(window.shown, 1);
      QCOMPARE(window.page->geometry(), window.tabs->PageRect());
      // The list reaches 4 pixels short of the right edge, and the bottom.
      InfoListView* list = window.List();
      QCOMPARE(list->geometry().right(), window.page->width() - 1 - UpdatePage::kEdge);
      QCOMPARE(list->geometry().bottom(), window.page->height() - 1);
      QCOMPARE(list->RowHeight(), UpdatePage::kRowHeight);
      QCOMPARE(list->ColumnWidth(1), 170);
      QVERIFY(list->ColumnWidth(0) >= 120);
      const struct {
        const char* name;
        const char* serial;
      } shown[] = {{"Tramond-CL_RZ6_1", "S000a028"}, {"Tramond-CL_RZ6_2", "S000a029"}};
      for (std::uint32_t b = 0; b < 2; ++b) {
        const std::uint32_t first = window.Core().SelectionRow(0, b) - 1;
        QCOMPARE(window.Cell(first, 0), QString(shown[b].name));
        QCOMPARE(window.Cell(first, 1), QString("Serial Number"));
        QCOMPARE(window.Cell(first, 2), QString(shown[b].serial));
        QCOMPARE(window.Cell(first + 2, 1), QString("ACU/DTE + PCIe x4 Interface"));
        const std::uint32_t configuration = window.Core().ConfigurationRow(0, b);
        QCOMPARE(window.Cell(configuration, 1), QString("Configuration"));
        QCOMPARE(window.Cell(configuration, 2), QString("Standard"));
        QCOMPARE(window.Cell(configuration + 1, 1), QString("Information"));
        QCOMPARE(window.Cell(configuration + 1, 2), QString("Firmware Standard"));
        QVERIFY2(window.Cell(window.Core().StateRow(0, b), 2).startsWith("Update Required - "),
                 qPrintable(window.Cell(window.Core().StateRow(0, b), 2)));
        QVERIFY2(window.MainFile(b).ends_with("\\firmware\\standard.cbf"), window.MainFile(b).c_str());
      }
      // The Full board's I/O board has a block of its own.
      bool xio = false;
      for (std::uint32_t row = 0; row < window.Rows().RowCount(); ++row)
        xio = xio || window.Cell(row, 1) == "XIO Firmware";
      QVERIFY(xio);
      // Every row lies in the list's sight.
      const std::uint32_t last = window.Core().StateRow(0, 1);
      QVERIFY(list->viewport()->rect().contains(list->CellRect(last, 2)));
      QCOMPARE(window.page->SameBox()->isChecked(), window.Core().SameConfigForAll());
      QCOMPARE(window.page->SameBox()->isEnabled(), window.Core().CanShare());
      QVERIFY(window.page->StartButton()->isEnabled());
    }));
  }

  void aConfigurationPickedInTheDropDownChangesTheFileAndTheInformation() {
    Boards boards;
    QVERIFY(boards.Ready());
    QVERIFY(RunPage([&](PageWindow& window) {
      // In the shared mode only the first board's drop-down opens, and its choice is every board's.
      const bool shared = window.Core().SameConfigForAll();
      const std::uint32_t b = shared ? 0 : 1;
      PickConfiguration(window, b, 1);
      QCOMPARE(window.Cell(window.Core().ConfigurationRow(0, b), 2), QString("Special"));
      QCOMPARE(window.Cell(window.Core().ConfigurationRow(0, b) + 1, 2), QString("Firmware Special"));
      QVERIFY2(window.MainFile(b).ends_with("\\firmware\\special.cbf"), window.MainFile(b).c_str());
      const std::uint32_t other = 1 - b;
      QCOMPARE(window.Cell(window.Core().ConfigurationRow(0, other) + 1, 2),
               QString(shared ? "Firmware Special" : "Firmware Standard"));
      QCOMPARE(window.MainFile(other).ends_with("\\firmware\\special.cbf"), shared);
      // Shown again, the page builds its rows anew and keeps the choice.
      window.page->hide();
      window.page->show();
      QCOMPARE(window.shown, 2);
      QCOMPARE(window.Cell(window.Core().ConfigurationRow(0, b) + 1, 2), QString("Firmware Special"));
      QVERIFY(window.MainFile(b).ends_with("\\firmware\\special.cbf"));
      PickConfiguration(window, b, 0);
      QCOMPARE(window.Cell(window.Core().ConfigurationRow(0, b) + 1, 2), QString("Firmware Standard"));
      QVERIFY(window.MainFile(b).ends_with("\\firmware\\standard.cbf"));
      // The check box, where the module lets boards share, ends the shared
      // mode and the second board's drop-down opens; else a click changes nothing.
      QCheckBox* same = window.page->SameBox();
      const std::uint32_t second = window.Core().ConfigurationRow(0, 1);
      QCOMPARE(window.Rows().Row(second).editable != 0, !shared);
      QTest::mouseClick(same, Qt::LeftButton);
      QCOMPARE(window.Core().SameConfigForAll(), same->isEnabled() ? !shared : shared);
      QCOMPARE(same->isChecked(), window.Core().SameConfigForAll());
      QCOMPARE(window.Rows().Row(second).editable != 0, !window.Core().SameConfigForAll());
    }));
  }

  void saveThenLoadGivesTheSameSelectionAndTheTwoSuccessBoxes() {
    Boards boards;
    QVERIFY(boards.Ready());
    const QString typed = QString::fromStdString(boards.Path("chosen"));
    QVERIFY(RunPage([&](PageWindow& window) {
      // Each board its own configuration: the shared mode left first.
      if (window.page->SameBox()->isChecked()) QTest::mouseClick(window.page->SameBox(), Qt::LeftButton);
      QVERIFY(!window.Core().SameConfigForAll());
      PickConfiguration(window, 0, 1);
      QCOMPARE(window.Cell(window.Core().ConfigurationRow(0, 1), 2), QString("Standard"));
      QStringList boxes;
      FileDialogSeen dialog;
      {
        FileAndBoxes answers(typed);
        QTest::mouseClick(window.page->SaveButton(), Qt::LeftButton);
        boxes = answers.Boxes();
        dialog = answers.Dialog();
      }
      QCOMPARE(boxes, QStringList{"Configuration Saved|Configuration file was saved successfully"});
      QCOMPARE(dialog.filters, QStringList{"ini Files (.ini) (*.ini)"});
      QCOMPARE(dialog.suffix, QString("cbf"));
      QVERIFY(dialog.overwritePrompt);
      QCOMPARE(QDir(dialog.directory), QDir(QString::fromStdString(boards.Driver() + "/bin")));
      // A name typed bare takes the default extension.
      const std::string saved = plat::testing::read_file(typed.toStdString() + ".cbf");
      QVERIFY2(saved.find("Tramond-CL_RZ6_1 Port 1=3") != std::string::npos, saved.c_str());
      // Each board's section names its configuration.
      const std::size_t first = saved.find("[Tramond-CL_RZ6_1]"), second = saved.find("[Tramond-CL_RZ6_2]");
      QVERIFY(first < second && second != std::string::npos);
      QVERIFY(saved.find("Default CFC file Id=7", first) < second);
      QVERIFY(saved.find("Default CFC file Id=5", second) != std::string::npos);
      {
        FileAndBoxes answers(typed + ".cbf");
        QTest::mouseClick(window.page->LoadButton(), Qt::LeftButton);
        boxes = answers.Boxes();
        dialog = answers.Dialog();
      }
      QCOMPARE(boxes, QStringList{"Configuration Loaded|Configuration file was loaded successfully"});
      QCOMPARE(dialog.filters, QStringList({"Firmware Configuration Files (*.ini)", "All Files (*.*)"}));
      QVERIFY(dialog.mustExist);
      // The loaded file's configuration of each board is the one selected.
      for (std::uint32_t b = 0; b < 2; ++b)
        QCOMPARE(window.Board(b).Configurations().Chosen().priority, kPriorityLoaded);
      QCOMPARE(window.Cell(window.Core().ConfigurationRow(0, 0), 2), QString("Special"));
      QCOMPARE(window.Cell(window.Core().ConfigurationRow(0, 0) + 1, 2), QString("Firmware Special"));
      QCOMPARE(window.Cell(window.Core().ConfigurationRow(0, 1), 2), QString("Standard"));
      QCOMPARE(window.Cell(window.Core().ConfigurationRow(0, 1) + 1, 2), QString("Firmware Standard"));
      QVERIFY(window.MainFile(1).ends_with("\\firmware\\standard.cbf"));
      QVERIFY(window.MainFile(0).ends_with("\\firmware\\special.cbf"));
    }));
  }

  void forAPersonWhoIsNoAdministratorStartUpdateIsDisabledAndTheLineWritten() {
    Boards boards;
    QVERIFY(boards.Ready());
    QVERIFY(plat::set_root_administrator(false));
    QVERIFY(RunPage([&](PageWindow& window) {
      QVERIFY(!window.page->StartButton()->isEnabled());
      QCOMPARE(window.LinesEndingWith("You must have administrator rigths in order to update the firmware."), 1);
      QTest::mouseClick(window.page->StartButton(), Qt::LeftButton);
      QCOMPARE(window.LinesEndingWith("-- Update of ACU/DTE + PCIe x4 Interface in progress..."), 0);
    }));
    QCOMPARE(Boards::FpgaId(0), kBoardFpgaId);
  }

  void startUpdateRunsWithTheWindowsAliveAndAnUntickedBoardIsSkipped() {
    Boards boards;
    QVERIFY(boards.Ready());
    QVERIFY(RunPage([&](PageWindow& window) {
      InfoListView* list = window.List();
      const std::uint32_t dualInformation = window.Core().ConfigurationRow(0, 1) + 1;
      const QColor text = list->palette().color(QPalette::WindowText);
      const QColor grey = list->palette().color(QPalette::Disabled, QPalette::Text);
      QVERIFY(DrawnIn(list, dualInformation, 2, text));
      QVERIFY(!DrawnIn(list, dualInformation, 2, grey));
      // The Dual board unticked: its rows grey.
      ClickCell(list, window.Core().SelectionRow(0, 1), 0);
      QVERIFY(!window.Rows().Checked(window.Core().SelectionRow(0, 1)));
      QTRY_VERIFY(DrawnIn(list, dualInformation, 2, grey));
      QVERIFY(!DrawnIn(list, dualInformation, 2, text));

      // While the run goes on: what the windows show, sampled; a left click
      // on each of the page's buttons and "Start Update" asked of the page
      // again, none of which may start anything; any modal window closed and noted.
      struct Seen {
        std::set<int> progress;
        std::set<int> lines;
        int paints = 0;
        int busyTicks = 0;
        int startEnabled = 0;
        int waitCursor = 0;
        bool clicked = false;
        QStringList modals;
      } seen;
      struct PaintFilter : QObject {
        PaintFilter(int* paints, const UpdateFirmwareDlg& core) : paints_(paints), core_(core) {}
        bool eventFilter(QObject*, QEvent* event) override {
          if (event->type() == QEvent::Paint && core_.Updating()) ++*paints_;
          return false;
        }
        int* paints_;
        const UpdateFirmwareDlg& core_;
      } paints(&seen.paints, window.Core());
      list->viewport()->installEventFilter(&paints);
      QTimer sampler;
      sampler.setInterval(10);
      QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal->isVisible()) {
          seen.modals << modal->windowTitle();
          modal->close();
        }
        if (!window.Core().Updating()) return;
        ++seen.busyTicks;
        if (window.progress->isVisible()) seen.progress.insert(window.progress->value());
        seen.lines.insert(window.output->document()->blockCount());
        if (window.page->StartButton()->isEnabled()) ++seen.startEnabled;
        if (QApplication::overrideCursor() != nullptr &&
            QApplication::overrideCursor()->shape() == Qt::WaitCursor)
          ++seen.waitCursor;
        if (!seen.clicked && window.LinesEndingWith("-- Successfully updated ACU/DTE + PCIe x4 Interface.") == 1) {
          seen.clicked = true;
          for (QPushButton* button :
               {window.page->SaveButton(), window.page->LoadButton(), window.page->StartButton()})
            QTest::mouseClick(button, Qt::LeftButton);
          QTest::mouseClick(window.page->SameBox(), Qt::LeftButton);
          // Nor does the page start a second run inside the first.
          window.Core().OnStartUpdate();
        }
      });
      const bool same = window.page->SameBox()->isChecked();
      sampler.start();
      QTest::mouseClick(window.page->StartButton(), Qt::LeftButton);
      sampler.stop();
      list->viewport()->removeEventFilter(&paints);

      QVERIFY2(seen.modals.isEmpty(), qPrintable(seen.modals.join(", ")));
      QVERIFY(seen.busyTicks > 3);
      QCOMPARE(seen.startEnabled, 0);
      QCOMPARE(seen.waitCursor, seen.busyTicks);
      QVERIFY2(seen.progress.size() >= 3, qPrintable(QString::number(seen.progress.size())));
      // Lines came in at more than one moment of the run, before its end.
      QVERIFY2(seen.lines.size() >= 2, qPrintable(QString::number(seen.lines.size())));
      QVERIFY(*seen.lines.begin() < window.output->document()->blockCount());
      QVERIFY(seen.paints > 0);
      QVERIFY(seen.clicked);
      QCOMPARE(window.page->SameBox()->isChecked(), same);
      // Afterwards: the Full board programmed, reset and verified, the Dual board left alone.
      QVERIFY(window.page->StartButton()->isEnabled());
      QCOMPARE(QApplication::overrideCursor(), nullptr);
      QCOMPARE(window.LinesEndingWith("-- Successfully updated ACU/DTE + PCIe x4 Interface."), 1);
      QCOMPARE(window.LinesEndingWith("-- Device reset complete."), 1);
      QCOMPARE(window.LinesEndingWith("-- Device's firmware has been updated successfully"), 1);
      QCOMPARE(window.Cell(window.Core().StateRow(0, 0), 2), QString("Update Not Required"));
      QVERIFY(window.Cell(window.Core().StateRow(0, 1), 2).startsWith("Update Required - "));
      QCOMPARE(window.Core().Result(), 0u);
    }));
    QVERIFY(boards.Holds(0, "standard.cbf"));
    QCOMPARE(Boards::FpgaId(0), kStandardFpgaId);
    QVERIFY(!boards.Holds(1, "standard.cbf"));
  }
};

WINDOW_TEST_CLASS(UpdatePageTest, "UpdatePage")

// Not a test: the page as a person sees it, saved as a picture.
class UpdatePagePicture : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void savePicture() {
    const char* file = std::getenv("UPDATE_PAGE_PNG");
    QVERIFY2(file != nullptr, "UPDATE_PAGE_PNG names no file");
    Boards boards;
    QVERIFY(boards.Ready());
    QVERIFY(RunPage([&](PageWindow& window) {
      QVERIFY(window_test::Picture(&window.window).save(file, "PNG"));
    }));
  }
};

WINDOW_TEST_CLASS(UpdatePagePicture, "UpdatePagePicture")

#include "update_page_test.moc"
