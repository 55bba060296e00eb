// Not tests: the main dialog at its first size on its "Firmware Update" and
// "Device Info" pages and the start-up dialog as a person sees them, over
// the real module and a kernel host with a "Full" and a "Dual" board, saved
// as pictures for tools/update-page-picture.sh. `varnis_windows_tests
// MainDialogPicture` saves the main dialog of "/u" answered with Manual to
// the file MAIN_DIALOG_PNG names, `varnis_windows_tests DeviceInfoPicture`
// the main dialog on its "Device Info" page to the file DEVICE_INFO_PNG
// names, `varnis_windows_tests StartupDialogPicture` the start-up dialog to
// the file STARTUP_DIALOG_PNG names.
#include <QPushButton>
#include <QtTest>
#include <cstdlib>
#include <functional>

#include "devmgr/deviceinfo/EEPromFlashPage.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/windows/DeviceInfoPage.h"
#include "devmgr/windows/MainDialog.h"
#include "devmgr/windows/StartupDlg.h"
#include "devmgr/windows/TabControl.h"
#include "devmgr/windows/tests/varnis_window_support.h"
#include "devmgr/windows/tests/window_test_support.h"

namespace {

using namespace varnis_window_test;

// On a machine of its own with both boards and their configurations, `show`
// shows a window and saves it into the file `variable` names; true once
// saved.
void SavePicture(const char* variable, const std::function<bool(const QString& file)>& show) {
  const char* file = std::getenv(variable);
  QVERIFY2(file != nullptr && *file != '\0', qPrintable(QString("%1 names no file").arg(variable)));
  RealBoards boards(true);
  QVERIFY(boards.Ready());
  QVERIFY2(show(QString::fromLocal8Bit(file)), file);
}

}  // namespace

class MainDialogPicture : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Manual: the "Firmware Update" page with both boards' rows, nothing run.
  void savePicture() {
    SavePicture("MAIN_DIALOG_PNG", [](const QString& file) {
      WhenShown<StartupDlg>([](StartupDlg* dialog) { dialog->ManualButton()->click(); });
      bool saved = false;
      OnMainDialog("/u", [&](MainDialog& window) {
        QTest::qWait(200);
        saved = window.Tabs()->CurrentPage() == 1 && window_test::Picture(&window).save(file, "PNG");
        window.close();
      });
      return saved;
    });
  }
};

class DeviceInfoPicture : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // The first board's "Information" node chosen: its EEPROM fields show.
  void savePicture() {
    SavePicture("DEVICE_INFO_PNG", [](const QString& file) {
      bool saved = false;
      OnDevicePage("", [&](MainDialog& window, DeviceInfoPage& page) {
        Select(page, NodeOf(page.Page(), "Information", NodeOf(page.Page(), "Tramond-CL_RZ6_1", -1)));
        QTest::qWait(200);
        saved = window.Tabs()->CurrentPage() == 0 && window_test::Picture(&window).save(file, "PNG");
        window.close();
      });
      return saved;
    });
  }
};

class StartupDialogPicture : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // The dialog of "/u", then Cancel.
  void savePicture() {
    SavePicture("STARTUP_DIALOG_PNG", [](const QString& file) {
      bool saved = false;
      WhenShown<StartupDlg>([&](StartupDlg* dialog) {
        QTest::qWait(200);
        saved = window_test::Picture(dialog).save(file, "PNG");
        dialog->findChild<QPushButton*>(QString("button%1").arg(kStartupCancel))->click();
      });
      OnMainDialog("/u", [](MainDialog& window) { window.close(); });
      return saved;
    });
  }
};

WINDOW_TEST_CLASS(MainDialogPicture, "MainDialogPicture")
WINDOW_TEST_CLASS(DeviceInfoPicture, "DeviceInfoPicture")
WINDOW_TEST_CLASS(StartupDialogPicture, "StartupDialogPicture")

#include "dialog_pictures.moc"
