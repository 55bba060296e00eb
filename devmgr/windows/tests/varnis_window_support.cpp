/*
 * Builds a throwaway machine whose boards a kernel host serves, then runs the program's start with
 * a test's steps on its shown main dialog. RealBoards does all of its set-up in the constructor:
 * the driver directory, optional configuration and firmware files, the I/O board's firmware entry
 * in the driver's options file, the SDK module registry value and the host process. Ready reports
 * whether every one of those steps succeeded. StepsInterface replaces the modal run of the main
 * dialog with show, steps, result, and OnMainDialog and OnDevicePage feed it to the app's
 * InitInstance. The remaining helpers read flash and files, answer file dialogs, find nodes, rows
 * and buttons, and list captions wider than their controls.
 */
#include "devmgr/windows/tests/varnis_window_support.h"

#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "devmgr/deviceinfo/EEPromFlashPage.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/VarnisDlg.h"
#include "devmgr/windows/Button.h"
#include "devmgr/windows/DeviceInfoPage.h"
#include "devmgr/windows/InfoListEditors.h"
#include "devmgr/windows/InfoListView.h"
#include "devmgr/windows/MainDialog.h"
#include "devmgr/windows/TabControl.h"
#include "driver/user/firmware/CbhRecords.h"
#include "platform/board/i2c/eeprom_images.h"
#include "platform/board/flash/flash_device.h"
#include "platform/sdk/qelapi.h"
#include "platform/testing/board_control.h"
#include "platform/win/machine/paths.h"
#include "platform/win/registry/registry.h"
#include "tools/mkfirmware/firmware_file.h"

namespace varnis_window_test {

namespace {

// A configuration for both boards: the main board's section 1 and the I/O
// board's "XIO Firmware".
std::string Configuration(const std::string& name, std::uint32_t id, const std::string& general,
                          const std::string& mainFile) {
  // `general` is spliced in just before "[Main]", so it must be empty or end in a newline, as both
  // callers' values do. Firmware index 1 is the default; the [Main] section names `mainFile` in
  // the firmware folder, while [XIO] always names xio.cbf.
  return "[General]\nVersion=1\nName config=" + name + "\nID config=" + std::to_string(id) +
         "\nDefault Firmware Index=1\nInformation=Firmware " + name + "\n" + general +
         "[Main]\nModule Index=0\nFirmware Index=1\nFile=firmware\\" + mainFile +
         "\nRegistry Key=Main\nRevision='Revision'1.0,UP_VER\nCMI=0x0001\nBoard Model=4097,4098\n"
         "[XIO]\nModule Index=1\nFirmware Index=2\nFile=firmware\\xio.cbf\nRegistry Key=XIO\n"
         "Revision='Revision'1,UP_VER\nCMI=0x0001\n";
}

}  // namespace

RealBoards::RealBoards(bool withConfigurations) {
  // Either branch leaves driver_ holding a "bin" folder. NameIoBoardFirmware must come after it,
  // because it writes the options file inside driver_.
  if (withConfigurations) {
    WriteConfigurations();
  } else {
    driver_ = plat::testing::make_driver_directory(machine_);
    std::filesystem::create_directories(driver_ + "/bin");
  }
  NameIoBoardFirmware(withConfigurations);
  plat::RegistryKey* key = nullptr;
  // The module value is written only when the key is created (the call returns 0); a failure here
  // does not clear ready_. sizeof kModule counts the terminating NUL, so the stored string data
  // includes it.
  if (plat::reg_create_key(plat::RegistryRoot::kLocalMachine, qelapi::kModulesKey, &key) == 0) {
    constexpr char kModule[] = "Ormel.VKM";
    plat::reg_set_value(key, "Tramond-CL_RZ6", plat::kRegSz, kModule, sizeof kModule);
    plat::reg_close_key(key);
  }
  host_ = std::make_unique<plat::testing::KernelHostProcess>(std::vector<std::string>{"FolvantX4Full", "FolvantX4Dual"});
  // ready_ keeps any earlier firmware write failure. Because of the short-circuit, board 0's
  // daughter EEPROM is marked fitted only when the host is ready, and that call must return 0 for
  // ready_ to stay true.
  ready_ = ready_ && host_->ready() &&
           plat::testing::board_control_eeprom_set_fitted(0, plat::board::kEepromDaughter, true) == 0;
}

// The kernel driver opens the I/O board's file by the name the registry
// keeps: the driver directory is a Windows path, as an installation names it.
void RealBoards::WriteConfigurations() {
  // The directory lives under the machine's drives/c, so the Windows path "C:\Driver" given in
  // YATFOLVA4XDIR names it.
  driver_ = machine_.path("drives/c/Driver");
  std::filesystem::create_directories(driver_ + "/bin");
  std::filesystem::create_directories(driver_ + "/firmware");
  // Written empty here; NameIoBoardFirmware later reads it back and appends its section.
  plat::testing::write_file(driver_ + "/Yat_Tramond-CL_RZ6_Config.ini", "");
  ::setenv("YATFOLVA4XDIR", "C:\\Driver", 1);
  // The two main images get ids 0x238 and 0x239; the I/O image's 0 is ignored, because
  // WriteFirmware sets an id only for main images.
  MakeFirmware("standard.cbf", true, 0x238);
  MakeFirmware("special.cbf", true, 0x239);
  MakeFirmware("xio.cbf", false, 0);
  plat::testing::write_file(driver_ + "/bin/a-standard.cfc", Configuration("Standard", 5, "default=true\n", "standard.cbf"));
  plat::testing::write_file(driver_ + "/bin/b-special.cfc", Configuration("Special", 7, "", "special.cbf"));
}

// An installed machine names the I/O board's firmware file: without it the
// board library cannot load the I/O board's FPGA, and the "Full" board's
// set-up, at the first open and after every reset, fails. The kernel driver
// opens the file by that name: a Windows path.
void RealBoards::NameIoBoardFirmware(bool withConfigurations) {
  std::string path = "C:\\Driver\\firmware\\xio.cbf";
  // Without configurations there is no firmware folder in driver_, so the I/O image is written
  // under C:\Firmware instead.
  if (!withConfigurations) {
    path = "C:\\Firmware\\xio.cbf";
    std::filesystem::create_directories(machine_.path("drives/c/Firmware"));
    WriteFirmware(machine_.path("drives/c/Firmware/xio.cbf"), false, 0);
  }
  const std::string options = driver_ + "/Yat_Tramond-CL_RZ6_Config.ini";
  // The file's current content is read first so the section is appended rather than replacing
  // anything.
  plat::testing::write_file(options, plat::testing::read_file(options) +
                                         "[HKEY_LOCAL_MACHINE\\Software\\Marvanti Brenk\\Yat Tramond-CL RZ6 Device "
                                         "Driver\\Firmware\\Default\\XIO Firmware File]\nFileName=" +
                                         path + "\n");
}

void RealBoards::MakeFirmware(const std::string& name, bool main, std::uint32_t firmwareId) {
  WriteFirmware(driver_ + "/firmware/" + name, main, firmwareId);
}

void RealBoards::WriteFirmware(const std::string& path, bool main, std::uint32_t firmwareId) {
  // The recipe starts from the default for the FPGA kind. Only main images are given the requested
  // id and version 0.7.1.2.
  mkfirmware::FirmwareRecipe recipe =
      mkfirmware::default_firmware_recipe(main ? plat::board::FpgaKind::kMain : plat::board::FpgaKind::kXio);
  if (main) {
    recipe.firmware_id = firmwareId;
    recipe.version = CbhVersion{0, 7, 1, 2};
  }
  std::string error;
  // The write comes first, so it runs even when ready_ is already false; any failing write clears
  // ready_ for good. The error text is not kept.
  ready_ = mkfirmware::write_firmware_file(path, recipe, &error) && ready_;
}

bool RealBoards::Holds(int board, const std::string& file) const {
  const std::string bytes = plat::testing::read_file(driver_ + "/firmware/" + file);
  // An empty or missing file, or one no longer than the header, holds no image and never matches.
  if (bytes.size() <= kCbhHeaderSize) return false;
  // Only the bytes after the header are compared, against flash from offset 0. For example, a file
  // of header plus 1000 bytes matches when flash's first 1000 bytes equal them.
  const std::vector<std::uint8_t> image(bytes.begin() + kCbhHeaderSize, bytes.end());
  const std::vector<std::uint8_t> flash = Flash(board);
  return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
}

RealBoards::~RealBoards() {
  if (host_) host_->stop();
  ::unsetenv("YATFOLVA4XDIR");
}

// The window is registered as the main window only while it exists. If it is never exposed, the
// steps are skipped and the dialog's result is returned as it stands.
std::uint32_t StepsInterface::RunMainDialog(CVarnisDlg& dialog) {
  MainDialog window(dialog, *this);
  SetMainWindow(&window);
  window.show();
  if (QTest::qWaitForWindowExposed(&window)) steps_(window);
  SetMainWindow(nullptr);
  return dialog.Result();
}

void OnMainDialog(const std::string& switches, const std::function<void(MainDialog&)>& steps) {
  StepsInterface ui(steps);
  // The steps run from inside InitInstance, when the start reaches the interface's RunMainDialog.
  CVarnisApp app(ui, "Varnis.exe /bOrmel " + switches);
  app.InitInstance();
}

void OnDevicePage(const std::string& switches, const std::function<void(MainDialog&, DeviceInfoPage&)>& steps) {
  // Capturing `steps` by reference holds because OnMainDialog finishes before this call returns.
  OnMainDialog(switches, [&](MainDialog& window) { steps(window, *window.DevicePage()); });
}

// Returns the first match in tree order; with parent -2 any parent matches.
int NodeOf(const EEPromFlashPage& page, const std::string& label, int parent) {
  for (std::size_t i = 0; i < page.Tree().size(); ++i)
    if (page.Tree()[i].label == label && (parent == -2 || page.Tree()[i].parent == parent)) return static_cast<int>(i);
  return -1;
}

void Select(DeviceInfoPage& page, int node) { page.Tree()->setCurrentItem(page.Item(node)); }

Button* ButtonOf(DeviceInfoPage& page, std::int32_t code) {
  const int slot = page.Page().SlotOf(code);
  // A negative slot means the page shows no button for `code`, hence null.
  return slot >= 0 ? page.SlotButton(static_cast<std::size_t>(slot)) : nullptr;
}

std::vector<std::uint8_t> Flash(int board) {
  constexpr std::uint32_t kPiece = 0x10000;
  std::vector<std::uint8_t> bytes;
  // The flash is read in 64 KiB (0x10000-byte) pieces, from offset 0 up to kFlashBytes. A peek
  // that returns fewer bytes yields a shorter result.
  for (std::uint32_t at = 0; at < plat::board::kFlashBytes; at += kPiece) {
    std::vector<std::uint8_t> piece;
    plat::testing::board_control_flash_peek(board, at, kPiece, &piece);
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  }
  return bytes;
}

std::vector<std::uint8_t> FileBytes(const std::string& windowsPath, std::size_t from) {
  const std::string text = plat::testing::read_file(plat::native_path(windowsPath));
  // A `from` equal to or beyond the size gives an empty vector. For example, a 10-byte file with
  // from 4 gives its last 6 bytes.
  return from <= text.size() ? std::vector<std::uint8_t>(text.begin() + static_cast<std::ptrdiff_t>(from), text.end())
                             : std::vector<std::uint8_t>{};
}

void ChooseFile(const std::string& path) {
  // The watcher is armed before the dialog opens; `path` is copied because the lambda runs later,
  // from the timer.
  WhenShown<QFileDialog>([path](QFileDialog* dialog) {
    dialog->selectFile(QString::fromStdString(plat::native_path(path)));
    // The replace question is armed before accept, so its watcher is already polling when
    // accepting a save over an existing file asks it.
    if (dialog->acceptMode() == QFileDialog::AcceptSave && std::filesystem::exists(plat::native_path(path)))
      WhenShown<QMessageBox>([](QMessageBox* question) { question->button(QMessageBox::Yes)->click(); });
    static_cast<QDialog*>(dialog)->accept();
  });
}

QStringList OutputLines(const MainDialog& window) {
  // Splitting on '\n' makes a trailing newline yield a final empty line.
  return window.OutputPane()->toPlainText().split('\n');
}

int LinesEndingWith(const MainDialog& window, const QString& text) {
  int count = 0;
  for (const QString& line : OutputLines(window))
    if (line.endsWith(text)) ++count;
  return count;
}

// Returns true at once if `done` already holds. Otherwise it checks every 10 ms while qWait
// processes events, and gives up once elapsed exceeds `limit` (120 s by default).
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit.count()) return false;
    QTest::qWait(10);
  }
  return true;
}

namespace {

// Uses the object name, or the class name when it is empty. For example, an unnamed label reading
// Name gives QLabel "Name".
QString Named(const QWidget* control, const QString& text) {
  return QString("%1 \"%2\"").arg(control->objectName().isEmpty() ? control->metaObject()->className()
                                                                   : control->objectName(),
                                   text);
}

void CutListCaptions(InfoListView* list, QStringList* cut) {
  for (int c = 0; c < list->ColumnCount(); ++c)
    if (list->ColumnWidth(c) < list->TitleWidth(c))
      cut->append(Named(list, list->Header()->model()->headerData(c, Qt::Horizontal).toString()));
  const InfoListModel& rows = list->Model();
  // The width column 0 needs: the update text plus an inset on each side plus room for the check
  // box.
  const int checkColumn = list->fontMetrics().horizontalAdvance(InfoListView::kUpdateFirmware) +
                          2 * InfoListView::kTextInset + InfoListView::kCheckBoxRoom;
  bool checkRows = false;
  // Only the firmware update mode counts. Starting at 1 and reading row - 1 examines rows 0 to
  // RowCount - 2: with 3 rows, rows 0 and 1 are examined.
  for (std::uint32_t row = 1; row < rows.RowCount(); ++row)
    checkRows = checkRows || (rows.Mode() == kInfoListFirmwareUpdate && !rows.Text(row - 1, 0).empty());
  if (checkRows && list->ColumnWidth(0) < checkColumn) cut->append(Named(list, InfoListView::kUpdateFirmware));
}

void CutTabs(TabControl* tabs, QStringList* cut) {
  const QFontMetrics metrics = tabs->fontMetrics();
  for (int i = 0; i < tabs->PageCount(); ++i) {
    const QString title = tabs->Page(i)->windowTitle();
    // Two average character widths are taken from the tab's rectangle before measuring. For
    // example, with an 80-pixel tab and 6-pixel characters, a 70-pixel title is cut because only
    // 68 pixels remain.
    if (tabs->TabRect(i).width() - 2 * metrics.averageCharWidth() < metrics.horizontalAdvance(title))
      cut->append(Named(tabs, title));
  }
}

}  // namespace

QStringList CutCaptions(QWidget* window) {
  QStringList cut;
  for (QWidget* control : window->findChildren<QWidget*>()) {
    // Controls hidden relative to the window, such as those on unshown pages, are skipped even
    // when the window itself is not on screen.
    if (!control->isVisibleTo(window)) continue;
    if (auto* label = qobject_cast<QLabel*>(control)) {
      // The text is measured as a single line against the contents rectangle.
      if (label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width())
        cut.append(Named(label, label->text()));
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      // The tool buttons draw their text over their whole width; the others as the style lays them out.
      const bool whole = dynamic_cast<Button*>(button) != nullptr
                             ? button->fontMetrics().horizontalAdvance(button->text()) <= button->width()
                             : button->sizeHint().width() <= button->width();
      if (!whole) cut.append(Named(button, button->text()));
    } else if (auto* list = dynamic_cast<InfoListView*>(control)) {
      CutListCaptions(list, &cut);
    } else if (auto* tabs = dynamic_cast<TabControl*>(control)) {
      CutTabs(tabs, &cut);
    }
  }
  return cut;
}

void ClickCell(InfoListView* list, std::uint32_t row, std::uint32_t column) {
  // The click lands at the cell's centre, in viewport coordinates.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->CellRect(row, column).center());
}

int RowOf(InfoListView* list, const std::string& caption) {
  for (std::uint32_t row = 0; row < list->Model().RowCount(); ++row)
    if (list->Model().Text(row, 0) == caption) return static_cast<int>(row);
  return -1;
}

}  // namespace varnis_window_test
